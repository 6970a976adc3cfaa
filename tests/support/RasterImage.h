#pragma once
// A CUPS or PWG raster stream read back into an image, as a printer that
// reads raster would: the first page, gray, with its page header.

#include <QByteArray>
#include <QImage>

#include <cups/raster.h>

#include <cstring>
#include <vector>

namespace testsupport {

struct RasterPage {
    cups_page_header2_t header{};
    QImage image; // Grayscale8, the imageable area; null when unreadable
    // The sync word: "RaS2" (CUPS raster, compressed) or the same for PWG,
    // told apart by the header's PWG fields.
    QByteArray sync;
};

inline RasterPage readRaster(const QByteArray &stream)
{
    struct Reader {
        const QByteArray &data;
        qsizetype at = 0;
        static ssize_t read(void *ctx, unsigned char *buffer, size_t length)
        {
            auto *self = static_cast<Reader *>(ctx);
            const size_t n = std::min<size_t>(length, size_t(self->data.size() - self->at));
            std::memcpy(buffer, self->data.constData() + self->at, n);
            self->at += qsizetype(n);
            return ssize_t(n);
        }
    } reader{stream};
    RasterPage page;
    page.sync = stream.left(4);
    cups_raster_t *raster = cupsRasterOpenIO(Reader::read, &reader, CUPS_RASTER_READ);
    if (!raster)
        return page;
    if (cupsRasterReadHeader2(raster, &page.header) && page.header.cupsBitsPerPixel == page.header.cupsBitsPerColor &&
        (page.header.cupsBitsPerColor == 1 || page.header.cupsBitsPerColor == 8)) {
        const cups_page_header2_t &h = page.header;
        const bool inkIsOne = h.cupsColorSpace == CUPS_CSPACE_K;
        QImage image(int(h.cupsWidth), int(h.cupsHeight), QImage::Format_Grayscale8);
        std::vector<unsigned char> row(h.cupsBytesPerLine);
        bool complete = true;
        for (unsigned y = 0; y < h.cupsHeight && complete; ++y) {
            complete = cupsRasterReadPixels(raster, row.data(), h.cupsBytesPerLine) == h.cupsBytesPerLine;
            uchar *out = image.scanLine(int(y));
            for (unsigned x = 0; x < h.cupsWidth; ++x) {
                int value = h.cupsBitsPerColor == 1 ? ((row[x / 8] >> (7 - x % 8)) & 1) * 255 : row[x];
                out[x] = uchar(inkIsOne ? 255 - value : value);
            }
        }
        if (complete)
            page.image = image;
    }
    cupsRasterClose(raster);
    return page;
}

} // namespace testsupport
