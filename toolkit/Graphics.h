#pragma once
// Colours and fonts as the designed forms state them: TColor integers
// (0x00BBGGRR, or a system colour index), fonts by family and pixel height.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;
class QWidget;
class TDBGrid;

#include <cstdint>

using TColor = std::int32_t;

// A system colour is its Windows index with the top bit set; it follows the
// application's palette instead of a fixed value.
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);

constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clInactiveCaption = clSystemColor | 3;
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clCaptionText = clSystemColor | 9;
constexpr TColor clActiveBorder = clSystemColor | 10;
constexpr TColor clInactiveBorder = clSystemColor | 11;
constexpr TColor clAppWorkSpace = clSystemColor | 12;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInactiveCaptionText = clSystemColor | 19;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// System colours resolve through the running application's palette.
QColor ColorToQColor(TColor color);
// The plain RGB value of a colour (system colours are not recovered).
TColor QColorToColor(const QColor &color);

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

// A font as designed: family, height in pixels at 96 dpi, styles, colour.
struct TFont {
    QString Name = QStringLiteral("MS Sans Serif");
    int Height = 11;
    TFontStyles Style = 0;
    TColor Color = clWindowText;

    QFont toQFont() const;
    bool operator==(const TFont &) const = default;
};

// Shorthand for the designed fonts: TFont{"Arial", 13, fsBold}.
inline TFont MakeFont(const QString &name, int pixelHeight, TFontStyles style = 0, TColor color = clWindowText)
{
    return TFont{name, pixelHeight, style, color};
}

// The surface a cell is drawn on.

class TBrush {
public:
    TColor Color = clWindow;
};

// The grid's canvas while a cell is painted: brush, font, filling and text.
// Outside painting the brush and font keep their values but nothing is drawn.
class TCanvas {
public:
    TBrush Brush;
    TFont Font;

    void FillRect(const QRect &rect);
    // Fills rect with the brush, then draws text with its top left corner at
    // (x, y), clipped to rect.
    void TextRect(const QRect &rect, int x, int y, const QString &text);
    int TextWidth(const QString &text) const;
    int TextHeight(const QString &text) const;

    // The painter of the paint in progress (nullptr outside painting) and the
    // widget being painted, for style primitives.
    QPainter *painter() const { return m_painter; }
    QWidget *widget() const { return m_widget; }

private:
    friend class TDBGrid;
    QPainter *m_painter = nullptr;
    QWidget *m_widget = nullptr;
};
