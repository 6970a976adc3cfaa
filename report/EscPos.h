#pragma once
// A receipt printer that reads ESC/POS, the command language of most 80 mm
// receipt printers: the page as a picture of black and white dots at the
// printer's resolution, fitted to its printable width, then fed to the
// cutter and cut. Debian has no CUPS driver for these printers; they sit
// behind a raw queue, and the commands go to them as they are.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

struct TEscPosSettings {
    // How the picture is sent: GS v 0 (raster, read by nearly every ESC/POS
    // printer) or ESC * (24-dot columns, for clones that lack GS v 0).
    enum Image { GsV0, EscStar };
    // What follows each ticket: fed to the cutter and cut partially (GS V 66)
    // or fully (GS V 65); or, with no cutter, fed past the tear bar.
    enum Cut { Partial, Full, None };

    int dpi = 203;
    // The printable width in dots: 576 at 203 dpi, 512 at 180 dpi on most
    // 80 mm printers (72 mm of the roll's 80).
    int dots = 576;
    Image image = GsV0;
    Cut cut = Partial;

    // The printable width most 80 mm printers of that resolution have.
    static int DefaultDots(int dpi);
};

namespace escpos {

// Rows sent in one GS v 0 command at most. The command takes up to 2303
// (yH up to 8) on most printers, far fewer on some small ones (343 rows is
// seen); a ticket in bands of at most 255 keeps yH at 0, within every
// printer's range, and the printer joins the bands without a gap.
constexpr int kMaxBandRows = 255;

// Where the printable band takes the page: the band of `width` dots centred
// on the page (where the printer's printable band lies on the paper), moved
// sideways as little as needed to hold every column of ink; only ink wider
// than the band is shrunk, evenly both ways, to fill it from its first
// column. In page dots.
struct Placement {
    int left = 0;        // the page's column at the band's left edge
    double shrink = 1.0; // below 1: the ink from `left` on, shrunk by this
};
Placement place(int pageWidth, int inkFirst, int inkLast, int width);

// The commands that print the pages (each Grayscale8, the printable width,
// ink where darker than mid-gray, no grey sent: each dot is black or
// white), one cut after each: ESC @ once, then each picture and its cut.
QByteArray document(const std::vector<QImage> &pages, const TEscPosSettings &settings);

// For messages: "GS v 0", "corte parcial"...
QString imageName(TEscPosSettings::Image image);
QString cutName(TEscPosSettings::Cut cut);

} // namespace escpos
