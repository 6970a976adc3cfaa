#pragma once
// The counter window's button pictures, drawn here rather than loaded, in the
// classic 16-colour style: two 18 x 18 images side by side (normal, then
// disabled) on an olive background that the button makes transparent.

#include <QPixmap>

namespace glyphs {

// The olive every glyph stands on; TBitBtn drops it (bottom-left pixel).
constexpr QRgb kTransparentOlive = 0xFF808000;

// The prohibition sign of "&Fechar": a red ring crossed by a red diagonal
// bar; the disabled image is the same shape in grey with a white emboss.
QPixmap prohibitionGlyph();

// Two green arrows chasing each other round a circle ("&Zerar Painel"),
// normal and disabled.
QPixmap retryGlyph();

} // namespace glyphs
