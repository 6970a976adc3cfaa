#pragma once
// The raster a printer queue's driver starts from, as CUPS describes the
// queue in its PPD: CUPS raster where the driver's filters read it (label and
// receipt printers among them), PWG raster for driverless printers. Pages
// drawn at the printer's own resolution and sent in that form leave CUPS only
// the driver's last filter to run, instead of rasterising a PDF first.
// Queues whose drivers start from PDF or PostScript have no raster form.
// A receipt printer that reads ESC/POS takes its raster as commands of its
// own, sent raw: the same page, drawn the same way, fitted to its printable
// width (EscPos.h).

#include "report/EscPos.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

struct cups_page_header2_s;

class TRasterForm {
public:
    enum Kind { None, CupsRaster, PwgRaster, EscPos };

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == None; }
    // The document format the job is submitted as.
    const char *documentFormat() const;
    // Why a queue has no raster form, or what the form is: for messages.
    QString description() const { return m_description; }

    // The printer's resolution, dots per inch.
    int dpiX() const;
    int dpiY() const;
    // The whole paper in printer dots.
    QSize paperDots() const;
    // Where the driver's imageable area, which the raster carries, starts
    // on the paper, in printer dots.
    QPoint imageableOrigin() const;

    // A white page to draw the whole paper on, square, at a whole multiple
    // of the printer's resolution of 400 dpi or more. Glyphs are set at whole
    // pixel sizes: drawn at a thermal printer's own 203 dpi, an 8-point text
    // would come out 2 % wider than on a PDF; drawn finer and reduced, every
    // text keeps its width and place.
    QImage canvas() const;

    // The pages, each the whole paper drawn on white (any size: a page that
    // is not paperDots is reduced to it), as the raster stream the queue takes.
    QByteArray encode(const std::vector<QImage> &pages) const;

    // The form a page of paperMm takes on that queue; None when the queue
    // takes PDF or PostScript, or CUPS cannot describe it. The queue's PPD is
    // read again only when CUPS says it changed.
    static TRasterForm ForQueue(const QString &printer, QSizeF paperMm);
    // The same from a PPD file.
    static TRasterForm ForPpd(const QString &ppdFile, QSizeF paperMm);
    // A page of paperMm for an ESC/POS printer of those settings: None, with
    // the reason, for a resolution or width no printer has.
    static TRasterForm ForEscPos(const TEscPosSettings &settings, QSizeF paperMm);
    // The ESC/POS printer's settings; null for other kinds.
    const TEscPosSettings *escPos() const { return m_escPos.get(); }

private:
    QByteArray encodeEscPos(const std::vector<QImage> &pages) const;

    Kind m_kind = None;
    QString m_description;
    // The page set-up, as CUPS describes a raster page; for ESC/POS the same
    // description of the whole paper at the printer's resolution.
    std::shared_ptr<const cups_page_header2_s> m_header;
    std::shared_ptr<const TEscPosSettings> m_escPos;
};
