/*
 * Converts the forms' TColor integers and TFont values into Qt colours and fonts, and draws cells
 * with them through TCanvas. A system colour takes a role from the running application's palette
 * when one is mapped to its index, and otherwise comes from a fixed table. Without a GUI
 * application, only the table is used. Before a font is built, the designed Windows family names
 * are mapped onto installed substitutes, once per process. The canvas methods draw only while a
 * painter is set, and resolve the brush and font colours again on each call.
 */
#include "toolkit/Graphics.h"

#include <QFontMetrics>
#include <QPainter>

#include <QGuiApplication>
#include <QPalette>
#include <QStringList>

#include <iterator>

namespace {

// The classic Windows values, for indexes the palette has no role for.
QColor classicSystemColor(int index)
{
    static const QRgb classic[] = {
        0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000,
        0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x3399FF, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D,
        0x000000, 0x434E54, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xFFFFE1,
    };
    // Indexes outside the table give black rather than reading past its end.
    if (index < 0 || index >= int(std::size(classic)))
        return QColor(Qt::black);
    return QColor::fromRgb(classic[index]);
}

QColor systemColor(int index)
{
    // Before any QGuiApplication exists there is no palette to ask.
    if (!qGuiApp)
        return classicSystemColor(index);
    const QPalette pal = QGuiApplication::palette();
    switch (index) {
    // The cases are the indexes of Graphics.h's system constants, e.g. 5 is clWindow and 15 is
    // clBtnFace.
    case 5: return pal.color(QPalette::Base);
    case 8: return pal.color(QPalette::WindowText);
    case 13: return pal.color(QPalette::Highlight);
    case 14: return pal.color(QPalette::HighlightedText);
    case 15: return pal.color(QPalette::Button);
    case 16: return pal.color(QPalette::Dark);
    case 17: return pal.color(QPalette::Disabled, QPalette::Text);
    case 18: return pal.color(QPalette::ButtonText);
    case 20: return pal.color(QPalette::Light);
    case 21: return pal.color(QPalette::Shadow);
    case 22: return pal.color(QPalette::Midlight);
    case 23: return pal.color(QPalette::ToolTipText);
    case 24: return pal.color(QPalette::ToolTipBase);
    default: return classicSystemColor(index);
    }
}

} // namespace

QColor ColorToQColor(TColor color)
{
    if (color == clNone)
        return QColor(Qt::transparent);
    // clDefault and clNone lack the top bit, so they must be tested here; otherwise they would be
    // read as RGB values.
    if (color == clDefault)
        return systemColor(5);
    if (color & clSystemColor)
        return QColor::fromRgb(systemColor(color & 0xFF).rgb()); // 8 bits a channel, as painted
    const auto c = static_cast<std::uint32_t>(color);
    // TColor stores 0x00BBGGRR, so clRed, 0x0000FF, becomes QColor(255, 0, 0).
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

TColor QColorToColor(const QColor &color)
{
    // This is the inverse packing, and alpha is dropped: QColor(0, 0, 255) gives 0xFF0000, clBlue.
    return TColor(color.red() | (color.green() << 8) | (color.blue() << 16));
}

namespace {

// The designed Windows faces, mapped once to installed faces of the same
// metrics so that captions fit the designed sizes.
void substituteWindowsFaces()
{
    // A function-local static is initialised once, so the substitutions are registered only on the
    // first font built.
    static const bool done = [] {
        const QStringList sans = {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                  QStringLiteral("Nimbus Sans")};
        const QStringList narrow = {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Nimbus Sans Narrow")};
        for (const char *face :
             {"MS Sans Serif", "Microsoft Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2", "System", "Tahoma", "Arial"})
            QFont::insertSubstitutions(QString::fromLatin1(face), sans);
        QFont::insertSubstitutions(QStringLiteral("Arial Narrow"), narrow);
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace

QFont TFont::toQFont() const
{
    substituteWindowsFaces();
    QFont font(Name);
    // A zero or negative height falls back to the default of 11 pixels.
    font.setPixelSize(Height > 0 ? Height : 11);
    font.setBold(Style & fsBold);
    font.setItalic(Style & fsItalic);
    font.setUnderline(Style & fsUnderline);
    font.setStrikeOut(Style & fsStrikeOut);
    return font;
}

// ---------------------------------------------------------------------------
// Canvas

void TCanvas::FillRect(const QRect &rect)
{
    if (m_painter)
        m_painter->fillRect(rect, ColorToQColor(Brush.Color));
}

void TCanvas::TextRect(const QRect &rect, int x, int y, const QString &text)
{
    if (!m_painter)
        return;
    FillRect(rect);
    const QFont font = Font.toQFont();
    // The painter is shared with the rest of the paint, so the clip, font and pen are restored
    // afterwards.
    m_painter->save();
    m_painter->setClipRect(rect, Qt::IntersectClip);
    m_painter->setFont(font);
    m_painter->setPen(ColorToQColor(Font.Color));
    // drawText places the baseline at the point, so adding the ascent puts the text's top at y.
    m_painter->drawText(QPoint(x, y + QFontMetrics(font).ascent()), text);
    m_painter->restore();
}

int TCanvas::TextWidth(const QString &text) const
{
    return QFontMetrics(Font.toQFont()).horizontalAdvance(text);
}

int TCanvas::TextHeight(const QString &text) const
{
    // The result is one line's height whatever the text.
    Q_UNUSED(text);
    return QFontMetrics(Font.toQFont()).height();
}
