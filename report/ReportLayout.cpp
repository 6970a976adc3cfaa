/*
 * Turns a band into a millimetre snapshot by measuring its texts with QTextLayout on the target
 * device, then paints that snapshot in device pixels. layoutBand reads each enabled element's text
 * once and settles its box: AutoSize fits the box to the unwrapped text, and AutoStretch lengthens
 * it and can lengthen the band. paintBand lays each text out again with the same options and
 * width, so its line breaks match the measured ones. It then fills, clips and draws each box. Both
 * calls need the same device, or the measured sizes will not match the painted text.
 */
#include "report/ReportLayout.h"

#include "report/ReportBand.h"
#include "report/ReportElements.h"

#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <memory>

namespace reportlayout {
namespace {

constexpr double mmPerInch = 25.4;

struct Scale {
    double x; // device pixels per mm
    double y;
    // At a logical 96 dpi this gives 96 / 25.4, about 3.78 pixels per mm.
    explicit Scale(const QPaintDevice *device)
        : x(device->logicalDpiX() / mmPerInch), y(device->logicalDpiY() / mmPerInch)
    {}
};

Qt::Alignment qtAlignment(TAlignment alignment)
{
    switch (alignment) {
    case taRightJustify: return Qt::AlignRight;
    case taCenter: return Qt::AlignHCenter;
    case taLeftJustify: break;
    }
    return Qt::AlignLeft;
}

// wrapWidth < 0: one line per line of text, each as wide as it needs.
std::unique_ptr<QTextLayout> layText(const QString &text, const TReportFont &font, TAlignment alignment,
                                     QPaintDevice *device, double wrapWidth, double alignWidth)
{
    // The "\r\n" pair is replaced first, so it becomes one line separator and not two.
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    lines.replace(QLatin1Char('\r'), QChar::LineSeparator);

    auto layout = std::make_unique<QTextLayout>(lines, font.toQFont(), device);
    QTextOption option(qtAlignment(alignment));
    // With wrapping on, a word longer than the width is broken inside the word rather than left
    // sticking out.
    option.setWrapMode(wrapWidth < 0 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        // Without wrapping, alignWidth is the width a line is aligned within, and naturalTextWidth
        // still reports the text's own width.
        line.setLineWidth(wrapWidth < 0 ? alignWidth : wrapWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    return layout;
}

double naturalWidth(const QTextLayout &layout)
{
    double width = 0;
    for (int i = 0; i < layout.lineCount(); ++i)
        width = std::max(width, layout.lineAt(i).naturalTextWidth());
    return width;
}

double textHeight(const QTextLayout &layout)
{
    const int n = layout.lineCount();
    if (n == 0)
        return 0;
    const QTextLine last = layout.lineAt(n - 1);
    // The height is the bottom of the last line, since the lines are stacked one directly under
    // another from y = 0.
    return last.y() + last.height();
}

} // namespace

PlacedBand layoutBand(const TReportBand &band, QPaintDevice *device)
{
    const Scale scale(device);
    PlacedBand placed;
    placed.width = band.Width;
    placed.height = band.Height;
    placed.color = band.Color;
    placed.transparent = band.Transparent;
    for (const TReportElement *element : band.Elements()) {
        if (!element->Enabled)
            continue;
        PlacedText item;
        item.text = element->Text();
        item.box = QRectF(element->Left, element->Top, element->Width, element->Height);
        item.font = element->Font;
        item.alignment = element->Alignment;
        item.transparent = element->Transparent;
        item.color = element->Color;
        item.autoSize = element->AutoSize;
        if (element->AutoSize) {
            const auto layout = layText(item.text, item.font, item.alignment, device, -1, 0);
            // Dividing by the scale turns device pixels back into millimetres.
            const double width = naturalWidth(*layout) / scale.x;
            const double height = textHeight(*layout) / scale.y;
            double left = element->Left;
            // For example, with Left 10, Width 20 and a text 8 mm wide, right alignment gives a
            // left edge of 22 and centring gives 16.
            if (element->Alignment == taRightJustify)
                left = element->Left + element->Width - width;
            else if (element->Alignment == taCenter)
                left = element->Left + (element->Width - width) / 2;
            item.box = QRectF(left, element->Top, width, height);
        } else if (element->AutoStretch) {
            // The wrap width is in device pixels, the same as box.width() in paintBand, so both
            // calls break the lines at the same places.
            const auto layout = layText(item.text, item.font, item.alignment, device, element->Width * scale.x, 0);
            const double needed = textHeight(*layout) / scale.y;
            // The box never shrinks below its designed height.
            item.box.setHeight(std::max(element->Height, needed));
            // An element with Top 5 that needs 12 mm ends at 17, so a 10 mm band grows to 17 mm.
            // An AutoSize box never grows the band.
            placed.height = std::max(placed.height, item.box.bottom());
        }
        placed.texts.push_back(std::move(item));
    }
    return placed;
}

void paintBand(QPainter &painter, QPaintDevice *device, const PlacedBand &band)
{
    const Scale scale(device);
    // The band's origin on the paper is added before scaling, so item boxes can stay relative to
    // the band.
    const auto toDevice = [&](const QRectF &mm) {
        return QRectF((band.origin.x() + mm.x()) * scale.x, (band.origin.y() + mm.y()) * scale.y, mm.width() * scale.x,
                      mm.height() * scale.y);
    };

    // The band is filled before its texts, and each element paints over the ones placed before it.
    if (!band.transparent)
        painter.fillRect(toDevice(QRectF(0, 0, band.width, band.height)), band.color);

    for (const PlacedText &item : band.texts) {
        const QRectF box = toDevice(item.box);
        if (!item.transparent)
            painter.fillRect(box, item.color);

        // An AutoSize box is as wide as its longest line, so the lines are aligned within it and
        // not wrapped.
        const auto layout = item.autoSize ? layText(item.text, item.font, item.alignment, device, -1, box.width())
                                          : layText(item.text, item.font, item.alignment, device, box.width(), 0);

        painter.save();
        // IntersectClip keeps any clip the caller had already set.
        painter.setClipRect(box, Qt::IntersectClip);
        painter.setPen(item.font.textColor());
        // Only whole lines: a line that would show just its upper part is
        // left out. The first line always prints, cut at the box.
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // The 0.5 pixel allows for rounding. In a 40 px box with 18 px lines, the second line
            // ends at 36 and prints, while the third ends at 54 and stops the loop.
            if (i > 0 && line.y() + line.height() > box.height() + 0.5)
                break;
            line.draw(&painter, box.topLeft());
        }
        // Restoring undoes this item's clip and pen before the next item is painted.
        painter.restore();
    }
}

} // namespace reportlayout
