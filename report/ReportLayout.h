#pragma once
// Placing a band's texts for one printing of the band, and painting them.
// A placed band is a snapshot: painting it reads neither the band nor its
// elements, so every value and size is settled before any output is opened.
// Lengths are millimetres until they meet the paint device.

#include "report/ReportFont.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

class QPainter;
class QPaintDevice;
class TReportBand;

namespace reportlayout {

struct PlacedText {
    QString text;
    QRectF box; // mm from the band's top left corner
    TReportFont font;
    TAlignment alignment = taLeftJustify;
    bool transparent = false;
    QColor color;
    bool autoSize = false; // one unwrapped line per line of text
};

struct PlacedBand {
    double width = 0; // mm
    double height = 0;
    QColor color;
    bool transparent = false;
    std::vector<PlacedText> texts;
    QPointF origin; // mm from the paper's top left corner
};

using Page = std::vector<PlacedBand>;

// Reads every enabled element's text now and sizes its box for device.
PlacedBand layoutBand(const TReportBand &band, QPaintDevice *device);

void paintBand(QPainter &painter, QPaintDevice *device, const PlacedBand &band);

} // namespace reportlayout
