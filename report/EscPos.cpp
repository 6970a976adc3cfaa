#include "report/EscPos.h"

#include <algorithm>

namespace {

constexpr char ESC = 0x1b;
constexpr char GS = 0x1d;
constexpr char LF = 0x0a;

void appendWord(QByteArray &out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

// Eight dots of a row from x on, the leftmost in the top bit; darker than
// mid-gray is ink, as on the raster path's one-bit pages.
unsigned char eightDots(const uchar *row, int width, int x)
{
    unsigned char bits = 0;
    for (int bit = 0; bit < 8 && x + bit < width; ++bit)
        if (row[x + bit] < 128)
            bits |= static_cast<unsigned char>(0x80 >> bit);
    return bits;
}

// GS v 0 m xL xH yL yH: rows of bytes, the leftmost dot in the top bit.
void rasterBands(QByteArray &out, const QImage &page)
{
    const int bytesPerRow = (page.width() + 7) / 8;
    const int bands = (page.height() + escpos::kMaxBandRows - 1) / escpos::kMaxBandRows;
    int y = 0;
    for (int band = 0; band < bands; ++band) {
        // Bands of equal height, the first ones a row taller when needed.
        const int rows = (page.height() - y) / (bands - band);
        out.append(GS).append('v').append('0').append(char(0));
        appendWord(out, bytesPerRow);
        appendWord(out, rows);
        for (int end = y + rows; y < end; ++y) {
            const uchar *row = page.constScanLine(y);
            for (int byte = 0; byte < bytesPerRow; ++byte)
                out.append(char(eightDots(row, page.width(), byte * 8)));
        }
    }
}

// ESC * 33: stripes 24 dots high, each column three bytes from the top, the
// paper fed by the stripe's height after each (ESC 3 24, then LF); the
// default line spacing back at the end (ESC 2). The last stripe is padded
// with paper.
void columnStripes(QByteArray &out, const QImage &page)
{
    out.append(ESC).append('3').append(char(24));
    for (int top = 0; top < page.height(); top += 24) {
        const uchar *rows[24];
        for (int dot = 0; dot < 24; ++dot)
            rows[dot] = top + dot < page.height() ? page.constScanLine(top + dot) : nullptr;
        out.append(ESC).append('*').append(char(33));
        appendWord(out, page.width());
        for (int x = 0; x < page.width(); ++x)
            for (int part = 0; part < 3; ++part) {
                unsigned char bits = 0;
                for (int bit = 0; bit < 8; ++bit)
                    if (const uchar *row = rows[part * 8 + bit]; row && row[x] < 128)
                        bits |= static_cast<unsigned char>(0x80 >> bit);
                out.append(char(bits));
            }
        out.append(LF);
    }
    out.append(ESC).append('2');
}

} // namespace

int TEscPosSettings::DefaultDots(int dpi)
{
    switch (dpi) {
    case 203: return 576;
    case 180: return 512;
    default: break;
    }
    // 72 mm, in whole bytes of dots.
    return std::max(8, int(72 / 25.4 * dpi) / 8 * 8);
}

namespace escpos {

Placement place(int pageWidth, int inkFirst, int inkLast, int width)
{
    Placement placement;
    placement.left = (pageWidth - width) / 2;
    if (inkFirst > inkLast)
        return placement;
    const int inkWidth = inkLast - inkFirst + 1;
    if (inkWidth <= width) {
        placement.left = std::clamp(placement.left, inkLast - width + 1, inkFirst);
        return placement;
    }
    placement.left = inkFirst;
    placement.shrink = double(width) / inkWidth;
    return placement;
}

QByteArray document(const std::vector<QImage> &pages, const TEscPosSettings &settings)
{
    // Initialised only: the printer's own defaults (left aligned, no margin,
    // the default line spacing) are what the picture is drawn for.
    QByteArray out;
    out.append(ESC).append('@');
    for (const QImage &page : pages) {
        if (settings.image == TEscPosSettings::EscStar)
            columnStripes(out, page);
        else
            rasterBands(out, page);
        switch (settings.cut) {
        case TEscPosSettings::Partial: out.append(GS).append('V').append(char(66)).append(char(0)); break;
        case TEscPosSettings::Full: out.append(GS).append('V').append(char(65)).append(char(0)); break;
        // No cutter: four lines (about 17 mm) bring the ticket past the tear bar.
        case TEscPosSettings::None: out.append(ESC).append('d').append(char(4)); break;
        }
    }
    return out;
}

QString imageName(TEscPosSettings::Image image)
{
    return image == TEscPosSettings::EscStar ? QStringLiteral("ESC *") : QStringLiteral("GS v 0");
}

QString cutName(TEscPosSettings::Cut cut)
{
    switch (cut) {
    case TEscPosSettings::Partial: return QStringLiteral("corte parcial");
    case TEscPosSettings::Full: return QStringLiteral("corte total");
    case TEscPosSettings::None: return QStringLiteral("sem corte");
    }
    return {};
}

} // namespace escpos
