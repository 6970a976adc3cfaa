#include "app/Glyphs.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <vector>

namespace glyphs {

namespace {

constexpr int kSize = 18;
// Shapes are drawn this many times larger, then averaged down to a coverage
// per pixel: smooth outlines, yet every pixel ends in one of the 16 colours.
constexpr int kSupersample = 4;

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kMaroon = qRgb(128, 0, 0);
const QRgb kGreen = qRgb(0, 128, 0);
const QRgb kGray = qRgb(128, 128, 128);
const QRgb kWhite = qRgb(255, 255, 255);

using Coverage = std::vector<double>; // kSize * kSize, 0..1

// Draws with a painter scaled to glyph pixels and returns how much of each
// glyph pixel the drawing covers.
Coverage cover(const std::function<void(QPainter &)> &draw)
{
    const int big = kSize * kSupersample;
    QImage image(big, big, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(kSupersample, kSupersample);
        draw(p);
    }
    Coverage result(kSize * kSize, 0.0);
    for (int y = 0; y < big; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < big; ++x)
            result[(y / kSupersample) * kSize + x / kSupersample] += qAlpha(line[x]) / 255.0;
    }
    for (double &c : result)
        c /= kSupersample * kSupersample;
    return result;
}

// The two images of a glyph: the normal one in a main colour with an edge
// colour where a pixel is only partly covered, the disabled one grey with a
// white copy one pixel down and right showing where grey does not cover it.
QPixmap compose(const Coverage &shape, QRgb main, QRgb edge)
{
    QImage image(2 * kSize, kSize, QImage::Format_RGB32);
    image.fill(kTransparentOlive);
    const auto at = [&](int x, int y) {
        return (x < 0 || y < 0 || x >= kSize || y >= kSize) ? 0.0 : shape[y * kSize + x];
    };
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double c = at(x, y);
            if (c >= 0.6)
                image.setPixel(x, y, main);
            else if (c >= 0.3)
                image.setPixel(x, y, edge);

            if (c >= 0.45)
                image.setPixel(kSize + x, y, kGray);
            else if (at(x - 1, y - 1) >= 0.45)
                image.setPixel(kSize + x, y, kWhite);
        }
    }
    return QPixmap::fromImage(image);
}

} // namespace

QPixmap prohibitionGlyph()
{
    const Coverage shape = cover([](QPainter &p) {
        const QPointF centre(8.5, 8.5);
        const double outer = 7.5;
        const double inner = 5.0;
        QPainterPath ring;
        ring.addEllipse(centre, outer, outer);
        ring.addEllipse(centre, inner, inner);
        ring.setFillRule(Qt::OddEvenFill);
        p.fillPath(ring, Qt::black);
        // The bar from upper left to lower right, reaching into the ring.
        const double reach = (inner + outer) / 2 / std::sqrt(2.0);
        p.setPen(QPen(Qt::black, 3.0, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(centre + QPointF(-reach, -reach), centre + QPointF(reach, reach));
    });
    return compose(shape, kRed, kMaroon);
}

QPixmap retryGlyph()
{
    const Coverage shape = cover([](QPainter &p) {
        const QPointF centre(8.5, 8.5);
        const double radius = 5.6;
        const QRectF ring(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
        // Two arcs of 120 degrees, half a turn apart, each ending in a head
        // that points on round the circle (anticlockwise on screen).
        for (int half = 0; half < 2; ++half) {
            const double startDeg = 60.0 + half * 180.0;
            const double spanDeg = 125.0;
            p.setPen(QPen(Qt::black, 2.2, Qt::SolidLine, Qt::FlatCap));
            p.setBrush(Qt::NoBrush);
            p.drawArc(ring, int(startDeg * 16), int(spanDeg * 16));
            const double end = (startDeg + spanDeg) * M_PI / 180.0;
            const QPointF onCircle(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
            const QPointF ahead(-std::sin(end), -std::cos(end)); // direction of travel, screen axes
            const QPointF outward(std::cos(end), -std::sin(end));
            QPainterPath head;
            head.moveTo(onCircle + ahead * 4.0);
            head.lineTo(onCircle + outward * 3.4 - ahead * 0.5);
            head.lineTo(onCircle - outward * 3.4 - ahead * 0.5);
            head.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawPath(head);
        }
    });
    return compose(shape, kGreen, kGreen);
}

} // namespace glyphs
