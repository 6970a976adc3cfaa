#include "report/RasterForm.h"

#include "report/Printers.h"

#include <QFile>
#include <QStringList>
#include <QVarLengthArray>

#include <cups/cups.h>
// CUPS 2.4 marks its PPD interface deprecated, yet the PPD is still where a
// queue's driver states the formats its filters read and the page set-up its
// raster must carry; the newer destination interface tells neither.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>
#include <cups/raster.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace {

constexpr const char *kCupsRaster = "application/vnd.cups-raster";
constexpr const char *kPwgRaster = "image/pwg-raster";
// The printer reads the bytes as they are: CUPS runs only the backend.
constexpr const char *kRaw = "application/vnd.cups-raw";

struct PpdCloser {
    void operator()(ppd_file_t *ppd) const { ppdClose(ppd); }
};

// The source format of each filter the driver declares: cupsFilter2 lines
// when there are any (CUPS then ignores the cupsFilter ones), else cupsFilter.
QStringList driverSources(ppd_file_t *ppd)
{
    const auto firstWord = [](const char *line) {
        return QString::fromLatin1(line).simplified().section(QLatin1Char(' '), 0, 0);
    };
    QStringList sources;
    for (ppd_attr_t *a = ppdFindAttr(ppd, "cupsFilter2", nullptr); a; a = ppdFindNextAttr(ppd, "cupsFilter2", nullptr))
        if (a->value)
            sources << firstWord(a->value);
    if (sources.isEmpty())
        for (int i = 0; i < ppd->num_filters; ++i)
            sources << firstWord(ppd->filters[i]);
    return sources;
}

bool isGray(cups_cspace_t space)
{
    return space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW || space == CUPS_CSPACE_K;
}

bool isRgb(cups_cspace_t space)
{
    return space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB || space == CUPS_CSPACE_ADOBERGB;
}

// Pixel layouts written here: one gray or black channel of 1 or 8 bits, and
// 8-bit RGB or CMYK with the colours of a pixel together.
bool writable(const cups_page_header2_t &h)
{
    if (isGray(h.cupsColorSpace))
        return (h.cupsBitsPerColor == 1 || h.cupsBitsPerColor == 8) && h.cupsBitsPerPixel == h.cupsBitsPerColor;
    if (isRgb(h.cupsColorSpace) || h.cupsColorSpace == CUPS_CSPACE_CMYK)
        return h.cupsBitsPerColor == 8 && h.cupsColorOrder == CUPS_ORDER_CHUNKED &&
               h.cupsBitsPerPixel == (h.cupsColorSpace == CUPS_CSPACE_CMYK ? 32u : 24u);
    return false;
}

// The PWG raster type for the colour the driver's default page set-up asks.
const char *pwgType(const cups_page_header2_t &h)
{
    switch (h.cupsColorSpace) {
    case CUPS_CSPACE_K: return h.cupsBitsPerColor == 1 ? "black_1" : "black_8";
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW: return h.cupsBitsPerColor == 1 ? "sgray_1" : "sgray_8";
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB: return "srgb_8";
    case CUPS_CSPACE_ADOBERGB: return "adobe-rgb_8";
    case CUPS_CSPACE_CMYK: return "cmyk_8";
    default: return nullptr;
    }
}

ssize_t appendTo(void *ctx, unsigned char *buffer, size_t length)
{
    static_cast<QByteArray *>(ctx)->append(reinterpret_cast<const char *>(buffer), qsizetype(length));
    return ssize_t(length);
}

// One row of printer dots from a page drawn at `times` pixels per dot each
// way: each dot the average of its block of pixels. Dots outside the page
// are paper.
void readDots(const QImage &page, int times, int y, int left, std::vector<QRgb> &dots)
{
    std::fill(dots.begin(), dots.end(), qRgb(255, 255, 255));
    const int pageDotsX = page.width() / times;
    if (y < 0 || y >= page.height() / times)
        return;
    // The average by a multiply and a shift, exact for sums of up to 64
    // pixels (a division per colour was most of the time spent here).
    const unsigned area = unsigned(times * times);
    const unsigned magic = ((1u << 20) + area - 1) / area;
    const auto average = [area, magic](unsigned sum) { return int(area <= 64 ? (sum * magic) >> 20 : sum / area); };
    QVarLengthArray<const QRgb *, 8> lines(times);
    for (int j = 0; j < times; ++j)
        lines[j] = reinterpret_cast<const QRgb *>(page.constScanLine(y * times + j));
    const int end = std::min(int(dots.size()), pageDotsX - left);
    for (int x = std::max(0, -left); x < end; ++x) {
        unsigned r = 0, g = 0, b = 0;
        const int first = (left + x) * times;
        for (int j = 0; j < times; ++j) {
            const QRgb *pixel = lines[j] + first;
            for (int i = 0; i < times; ++i) {
                r += qRed(pixel[i]);
                g += qGreen(pixel[i]);
                b += qBlue(pixel[i]);
            }
        }
        dots[size_t(x)] = qRgb(average(r), average(g), average(b));
    }
}

// A page drawn at any size as one taken at `times` pixels per dot of the
// paper's dots: one drawn at a whole multiple is kept, any other scaled.
QImage atWholeMultiple(const QImage &drawn, QSize dots, int &times)
{
    times = drawn.width() / dots.width();
    QImage page = drawn.convertToFormat(QImage::Format_RGB32);
    if (times < 1 || drawn.size() != dots * times) {
        page = page.scaled(dots, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        times = 1;
    }
    return page;
}

// The page's dots as gray, each the average of its block of pixels.
QImage grayDots(const QImage &page, int times, QSize dots)
{
    QImage gray(dots, QImage::Format_Grayscale8);
    std::vector<QRgb> row(size_t(dots.width()));
    for (int y = 0; y < dots.height(); ++y) {
        readDots(page, times, y, 0, row);
        uchar *out = gray.scanLine(y);
        for (int x = 0; x < dots.width(); ++x)
            out[x] = uchar(qGray(row[size_t(x)]));
    }
    return gray;
}

// One row of dots in the header's pixel layout. Gray below half is ink
// where a dot has one bit.
void packRow(const cups_page_header2_t &h, const std::vector<QRgb> &dots, unsigned char *out)
{
    std::memset(out, 0, h.cupsBytesPerLine);
    const bool inkIsOne = h.cupsColorSpace == CUPS_CSPACE_K;
    for (unsigned x = 0; x < h.cupsWidth; ++x) {
        const QRgb rgb = dots[x];
        if (isGray(h.cupsColorSpace)) {
            const int gray = qGray(rgb);
            if (h.cupsBitsPerColor == 1) {
                const bool ink = gray < 128;
                if (ink == inkIsOne)
                    out[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            } else {
                out[x] = static_cast<unsigned char>(inkIsOne ? 255 - gray : gray);
            }
        } else if (isRgb(h.cupsColorSpace)) {
            out[3 * x] = static_cast<unsigned char>(qRed(rgb));
            out[3 * x + 1] = static_cast<unsigned char>(qGreen(rgb));
            out[3 * x + 2] = static_cast<unsigned char>(qBlue(rgb));
        } else {
            const int c = 255 - qRed(rgb), m = 255 - qGreen(rgb), yellow = 255 - qBlue(rgb);
            const int k = std::min({c, m, yellow});
            out[4 * x] = static_cast<unsigned char>(c - k);
            out[4 * x + 1] = static_cast<unsigned char>(m - k);
            out[4 * x + 2] = static_cast<unsigned char>(yellow - k);
            out[4 * x + 3] = static_cast<unsigned char>(k);
        }
    }
}

} // namespace

const char *TRasterForm::documentFormat() const
{
    switch (m_kind) {
    case CupsRaster: return kCupsRaster;
    case PwgRaster: return kPwgRaster;
    case EscPos: return kRaw;
    case None: break;
    }
    return nullptr;
}

int TRasterForm::dpiX() const
{
    return m_header ? int(m_header->HWResolution[0]) : 0;
}

int TRasterForm::dpiY() const
{
    return m_header ? int(m_header->HWResolution[1]) : 0;
}

QSize TRasterForm::paperDots() const
{
    if (!m_header)
        return {};
    return QSize(int(std::lround(m_header->cupsPageSize[0] * dpiX() / 72.0)),
                 int(std::lround(m_header->cupsPageSize[1] * dpiY() / 72.0)));
}

QImage TRasterForm::canvas() const
{
    if (!m_header)
        return {};
    const int dpi = std::max(dpiX(), dpiY());
    const int times = (400 + dpi - 1) / dpi;
    // Square dots: exactly the paper's dots times that, so that reducing
    // takes whole blocks of pixels.
    const QSize size = dpiX() == dpiY() ? paperDots() * times
                                        : QSize(int(std::lround(m_header->cupsPageSize[0] / 72.0 * dpi * times)),
                                                int(std::lround(m_header->cupsPageSize[1] / 72.0 * dpi * times)));
    QImage image(size, QImage::Format_RGB32);
    const int dotsPerMeter = int(std::lround(dpi * times / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::white);
    return image;
}

QPoint TRasterForm::imageableOrigin() const
{
    if (!m_header || m_header->cupsImagingBBox[3] <= 0)
        return {};
    return QPoint(int(std::lround(m_header->cupsImagingBBox[0] * dpiX() / 72.0)),
                  int(std::lround((m_header->cupsPageSize[1] - m_header->cupsImagingBBox[3]) * dpiY() / 72.0)));
}

QByteArray TRasterForm::encode(const std::vector<QImage> &pages) const
{
    QByteArray out;
    if (!m_header)
        return out;
    if (m_kind == EscPos)
        return encodeEscPos(pages);
    cups_raster_t *raster =
        cupsRasterOpenIO(appendTo, &out, m_kind == PwgRaster ? CUPS_RASTER_WRITE_PWG : CUPS_RASTER_WRITE_COMPRESSED);
    if (!raster)
        return {};
    // The driver's imageable area may start inside the paper; PWG raster
    // always covers the whole of it.
    const QPoint origin = imageableOrigin();
    const QSize dots = paperDots();
    std::vector<unsigned char> row(m_header->cupsBytesPerLine);
    std::vector<QRgb> rowDots(m_header->cupsWidth);
    bool written = true;
    for (const QImage &drawn : pages) {
        cups_page_header2_t header = *m_header;
        // A page drawn at a whole multiple of the printer's dots is reduced
        // block by block as it is packed; any other is scaled first.
        int times = 1;
        const QImage page = atWholeMultiple(drawn, dots, times);
        written = written && cupsRasterWriteHeader2(raster, &header);
        for (unsigned y = 0; written && y < header.cupsHeight; ++y) {
            readDots(page, times, origin.y() + int(y), origin.x(), rowDots);
            packRow(header, rowDots, row.data());
            written = cupsRasterWritePixels(raster, row.data(), header.cupsBytesPerLine) == header.cupsBytesPerLine;
        }
    }
    cupsRasterClose(raster);
    return written ? out : QByteArray();
}

QByteArray TRasterForm::encodeEscPos(const std::vector<QImage> &pages) const
{
    const QSize dots = paperDots();
    const int width = m_escPos->dots;
    std::vector<QImage> fitted;
    for (const QImage &drawn : pages) {
        int times = 1;
        const QImage page = atWholeMultiple(drawn, dots, times);
        const QImage gray = grayDots(page, times, dots);
        int first = gray.width(), last = -1;
        for (int y = 0; y < gray.height(); ++y) {
            const uchar *line = gray.constScanLine(y);
            for (int x = 0; x < gray.width(); ++x)
                if (line[x] < 128) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        }
        const escpos::Placement placement = escpos::place(gray.width(), first, last, width);
        if (placement.shrink < 1) {
            // Ink wider than the printable band: its columns of the drawn
            // page, shrunk, then reduced as drawn.
            const QSize shrunk(width, std::max(1, int(std::lround(dots.height() * placement.shrink))));
            const QImage ink = page.copy(first * times, 0, (last - first + 1) * times, page.height())
                                   .scaled(shrunk * times, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            fitted.push_back(grayDots(ink, times, shrunk));
            continue;
        }
        // The printable band of the page; paper beyond the page's edges.
        QImage band(width, dots.height(), QImage::Format_Grayscale8);
        band.fill(255);
        for (int y = 0; y < dots.height(); ++y) {
            const uchar *from = gray.constScanLine(y);
            uchar *to = band.scanLine(y);
            for (int x = std::max(0, -placement.left); x < width && placement.left + x < dots.width(); ++x)
                to[x] = from[placement.left + x];
        }
        fitted.push_back(band);
    }
    return escpos::document(fitted, *m_escPos);
}

TRasterForm TRasterForm::ForEscPos(const TEscPosSettings &settings, QSizeF paperMm)
{
    TRasterForm form;
    // Receipt printers print 180 to 300 dpi; widths are whole bytes of dots,
    // up to what one command line takes.
    if (settings.dpi < 72 || settings.dpi > 600 || settings.dots < 8 || settings.dots > 2040) {
        form.m_description = QStringLiteral("no ESC/POS printer has %1 dpi and %2 dots").arg(settings.dpi).arg(settings.dots);
        return form;
    }
    auto header = std::make_shared<cups_page_header2_t>();
    header->HWResolution[0] = header->HWResolution[1] = unsigned(settings.dpi);
    header->cupsPageSize[0] = float(paperMm.width() / 25.4 * 72);
    header->cupsPageSize[1] = float(paperMm.height() / 25.4 * 72);
    header->PageSize[0] = unsigned(std::lround(header->cupsPageSize[0]));
    header->PageSize[1] = unsigned(std::lround(header->cupsPageSize[1]));
    header->cupsColorSpace = CUPS_CSPACE_K;
    header->cupsBitsPerColor = header->cupsBitsPerPixel = 1;
    header->cupsWidth = unsigned(settings.dots);
    header->cupsHeight = unsigned(std::lround(paperMm.height() / 25.4 * settings.dpi));
    header->cupsBytesPerLine = unsigned((settings.dots + 7) / 8);
    form.m_header = std::move(header);
    form.m_kind = EscPos;
    form.m_escPos = std::make_shared<const TEscPosSettings>(settings);
    const char *cut = settings.cut == TEscPosSettings::Partial ? "partial cut"
                      : settings.cut == TEscPosSettings::Full  ? "full cut"
                                                               : "no cut";
    form.m_description = QStringLiteral("ESC/POS, %1 dpi, %2 dots, %3, %4")
                             .arg(settings.dpi)
                             .arg(settings.dots)
                             .arg(escpos::imageName(settings.image), QLatin1String(cut));
    return form;
}

TRasterForm TRasterForm::ForPpd(const QString &ppdFile, QSizeF paperMm)
{
    TRasterForm form;
    const std::unique_ptr<ppd_file_t, PpdCloser> ppd(ppdOpenFile(QFile::encodeName(ppdFile).constData()));
    if (!ppd) {
        int line = 0;
        const ppd_status_t status = ppdLastError(&line);
        form.m_description =
            QStringLiteral("PPD not readable: %1 (line %2)").arg(QString::fromUtf8(ppdErrorString(status))).arg(line);
        return form;
    }
    const QStringList sources = driverSources(ppd.get());
    Kind kind = None;
    if (sources.contains(QLatin1String(kCupsRaster)))
        kind = CupsRaster;
    else if (sources.contains(QLatin1String(kPwgRaster)))
        kind = PwgRaster;
    else {
        form.m_description = sources.isEmpty()
                                 ? QStringLiteral("a PostScript printer")
                                 : QStringLiteral("the driver reads %1").arg(sources.join(QLatin1String(", ")));
        return form;
    }

    // The page set-up CUPS's own rasteriser would give the driver: the
    // queue's defaults with the paper of this print.
    ppdMarkDefaults(ppd.get());
    cups_option_t *options = nullptr;
    const QByteArray pageSize = printers::customMedia(paperMm).toLatin1();
    const int count = cupsAddOption("PageSize", pageSize.constData(), 0, &options);
    cupsMarkOptions(ppd.get(), count, options);
    auto header = std::make_shared<cups_page_header2_t>();
    const int interpreted = cupsRasterInterpretPPD(header.get(), ppd.get(), count, options, nullptr);
    cupsFreeOptions(count, options);
    if (interpreted != 0) {
        form.m_description = QStringLiteral("page set-up not readable: %1").arg(QString::fromUtf8(cupsRasterErrorString()));
        return form;
    }
    const double widthPt = paperMm.width() / 25.4 * 72, lengthPt = paperMm.height() / 25.4 * 72;
    if (std::fabs(header->cupsPageSize[0] - widthPt) > 1 || std::fabs(header->cupsPageSize[1] - lengthPt) > 1) {
        form.m_description = QStringLiteral("the driver has no paper %1").arg(printers::customMedia(paperMm));
        return form;
    }
    if (kind == PwgRaster) {
        const char *type = pwgType(*header);
        pwg_media_t *media = pwgMediaForSize(int(std::lround(paperMm.width() * 100)),
                                             int(std::lround(paperMm.height() * 100)));
        const unsigned dpiX = header->HWResolution[0], dpiY = header->HWResolution[1];
        if (!type || !media ||
            !cupsRasterInitPWGHeader(header.get(), media, type, int(dpiX), int(dpiY), "one-sided", nullptr)) {
            form.m_description = QStringLiteral("no PWG raster type for colour space %1, %2 bits")
                                     .arg(int(header->cupsColorSpace))
                                     .arg(header->cupsBitsPerColor);
            return form;
        }
    }
    if (!writable(*header)) {
        form.m_description = QStringLiteral("colour space %1 with %2 bits per colour, order %3, is not drawn here")
                                 .arg(int(header->cupsColorSpace))
                                 .arg(header->cupsBitsPerColor)
                                 .arg(int(header->cupsColorOrder));
        return form;
    }
    form.m_kind = kind;
    form.m_header = std::move(header);
    form.m_description = QStringLiteral("%1, %2x%3 dpi, colour space %4, %5 bits")
                             .arg(QString::fromLatin1(form.documentFormat()))
                             .arg(form.dpiX())
                             .arg(form.dpiY())
                             .arg(int(form.m_header->cupsColorSpace))
                             .arg(form.m_header->cupsBitsPerColor);
    return form;
}

TRasterForm TRasterForm::ForQueue(const QString &printer, QSizeF paperMm)
{
    struct Known {
        time_t modtime = 0;
        QSizeF paper;
        TRasterForm form;
    };
    static std::mutex mutex;
    static std::map<QString, Known> known;
    const std::lock_guard<std::mutex> lock(mutex);

    Known &queue = known[printer];
    const QByteArray name = printer.toUtf8();
    time_t modtime = queue.paper == paperMm ? queue.modtime : 0;
    char path[1024] = "";
    const http_status_t status = cupsGetPPD3(CUPS_HTTP_DEFAULT, name.constData(), &modtime, path, sizeof path);
    if (status == HTTP_STATUS_NOT_MODIFIED && queue.modtime)
        return queue.form;
    queue = {};
    if (status != HTTP_STATUS_OK) {
        // No PPD (a raw queue), or CUPS could not say: the PDF path decides.
        queue.form.m_description = QStringLiteral("no PPD for %1 (HTTP %2)").arg(printer).arg(int(status));
        if (path[0])
            QFile::remove(QFile::decodeName(path));
        return queue.form;
    }
    queue.form = ForPpd(QFile::decodeName(path), paperMm);
    // Times are whole seconds: a PPD changed again within the second it was
    // read would look unchanged, so a fresh one is read again next time.
    queue.modtime = modtime < time(nullptr) - 1 ? modtime : 0;
    queue.paper = paperMm;
    // A copy, or a link to the scheduler's own file: only it goes.
    ::unlink(path);
    return queue.form;
}

#pragma GCC diagnostic pop
