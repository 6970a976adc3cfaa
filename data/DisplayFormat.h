#pragma once
// Display formats of fields: number patterns ("#,##0.00"), date-time
// patterns ("dd/mm/yyyy hh:nn") and input masks ("!>A;0;_"), rendered with
// the user's separators.

#include <QDateTime>
#include <QString>

namespace displayformat {

// Sections "positive;negative;zero"; 0 and # digit places, one decimal
// point, a comma anywhere in the integer places for grouping, quoted or
// other literal text around the number.
QString formatNumber(const QString &format, double value);

// Tokens d dd ddd dddd ddddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz
// am/pm, "c" (short date and time), quoted literals; m after h means minutes.
QString formatDateTime(const QString &format, const QDateTime &value);

// The text as an input mask shows it: literals inserted (or taken from the
// text when the mask saves them), case rules applied, missing places blank.
QString formatMaskText(const QString &mask, const QString &text);

} // namespace displayformat
