#pragma once
// Placing a band's texts for one printing of the band, and painting them.
// Lengths are millimetres until they meet the paint device.

#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

class QPainter;
class QPaintDevice;
class TQRBand;
class TQRElement;

namespace reportlayout {

struct PlacedText {
    const TQRElement *element;
    QString text;
    QRectF box; // mm from the band's top left corner
};

struct PlacedBand {
    double height = 0; // mm
    std::vector<PlacedText> texts;
};

// Reads every enabled element's text now and sizes its box on device.
PlacedBand layoutBand(const TQRBand &band, QPaintDevice *device);

void paintBand(QPainter &painter, QPaintDevice *device, const TQRBand &band,
               const PlacedBand &placed, QPointF originMm);

} // namespace reportlayout
