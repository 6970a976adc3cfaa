/*
 * Turns numbers, date-times and masked text into display strings, driven by pattern strings and
 * the system locale's separators. For numbers, sections() splits the pattern at unquoted
 * semicolons, formatNumber picks one of the first three by the value's sign, and formatSection
 * lays out prefix, digits and suffix. formatDateTime scans its pattern left to right, reading runs
 * of one letter as tokens, and formatMaskText walks the mask while taking the text one character
 * at a time. The functions share no state; the number and date-time paths read QLocale::system()
 * on each call.
 */
#include "data/DisplayFormat.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace displayformat {

namespace {

// Splits at ';' outside quotes.
QStringList sections(const QString &format)
{
    // Quote characters stay in each section so formatSection can still tell literals from digit
    // places; an empty format yields one empty section, and "0;(0)" yields "0" and "(0)".
    QStringList out;
    QString current;
    QChar quote;
    for (QChar c : format) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char(';')) {
            out << current;
            current.clear();
            continue;
        }
        current += c;
    }
    out << current;
    return out;
}

bool isPlace(QChar c)
{
    return c == QLatin1Char('0') || c == QLatin1Char('#');
}

// Formats the absolute value by one section: the span from the first to the last 0 or # outside
// quotes is the number pattern, and the text around it becomes prefix and suffix with quotes
// removed. withSign adds a leading "-" for negative values; callers pass false for a negative
// section, which carries its own sign text.
QString formatSection(const QString &section, double value, bool withSign)
{
    // Literal text before the first and after the last digit place.
    QString prefix, suffix, pattern;
    int first = -1, last = -1;
    {
        QChar quote;
        for (int i = 0; i < section.size(); ++i) {
            const QChar c = section.at(i);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
                continue;
            }
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
                continue;
            }
            if (isPlace(c)) {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
    }
    auto literal = [](const QString &part) {
        QString text;
        QChar quote;
        for (QChar c : part) {
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
                else
                    text += c;
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else {
                text += c;
            }
        }
        return text;
    };
    // A section with no digit places, such as a quoted word for the zero section, prints only its
    // literal text.
    if (first < 0)
        return literal(section);
    prefix = literal(section.left(first));
    pattern = section.mid(first, last - first + 1);
    suffix = literal(section.mid(last + 1));

    // Example "#,##0.0#": intPart "#,##0" gives minInt 1 and grouping on, and decPart "0#" gives
    // minDec 1 and maxDec 2.
    int point = pattern.indexOf(QLatin1Char('.'));
    const QString intPart = point >= 0 ? pattern.left(point) : pattern;
    const QString decPart = point >= 0 ? pattern.mid(point + 1) : QString();
    const int minInt = int(intPart.count(QLatin1Char('0')));
    const bool grouping = intPart.contains(QLatin1Char(','));
    const int minDec = int(decPart.count(QLatin1Char('0')));
    const int maxDec = minDec + int(decPart.count(QLatin1Char('#')));

    const QLocale locale = QLocale::system();
    const bool negative = value < 0;
    // Rounding to maxDec decimals happens here; for 1234.5 under the pattern above, digits is
    // "1234.50", whole "1234" and frac "50".
    QString digits = QString::number(std::fabs(value), 'f', maxDec);
    QString whole = digits, frac;
    const int dot = int(digits.indexOf(QLatin1Char('.')));
    if (dot >= 0) {
        whole = digits.left(dot);
        frac = digits.mid(dot + 1);
    }
    // Optional # places drop trailing zeros, but never below minDec: "50" becomes "5".
    while (frac.size() > minDec && frac.endsWith(QLatin1Char('0')))
        frac.chop(1);
    // With no 0 in the integer places a zero whole part disappears, so "#.##" shows 0.5 as ".5";
    // padding then raises the width to minInt, so 7 under "000" becomes "007".
    if (whole == QLatin1String("0") && minInt == 0)
        whole.clear();
    while (whole.size() < minInt)
        whole.prepend(QLatin1Char('0'));
    // Separators go in from the right every three digits, and inserting at a lower index never
    // moves the positions still to come: "1234" becomes "1", separator, "234". The locale's group
    // separator replaces the pattern's comma.
    if (grouping && whole.size() > 3) {
        const QString sep = locale.groupSeparator();
        for (int i = int(whole.size()) - 3; i > 0; i -= 3)
            whole.insert(i, sep);
    }
    QString number = whole;
    if (!frac.isEmpty())
        number += locale.decimalPoint() + frac;
    // A negative value that rounds to all zeros, such as -0.001 under "0.00", gets no minus sign.
    const bool allZero =
        !std::any_of(number.cbegin(), number.cend(), [](QChar c) { return c.isDigit() && c != QLatin1Char('0'); });
    const QString sign = (withSign && negative && !allZero) ? QStringLiteral("-") : QString();
    return sign + prefix + number + suffix;
}

} // namespace

QString formatNumber(const QString &format, double value)
{
    // With no format the value goes out with up to 15 significant digits; only the point is
    // swapped for the locale's.
    if (format.isEmpty())
        return QString::number(value, 'g', 15).replace(QLatin1Char('.'), QLocale::system().decimalPoint());
    const QStringList parts = sections(format);
    // The negative and zero sections are used only when present and non-empty; otherwise the first
    // section formats the value and supplies the minus sign. The zero test is exact, so a value
    // that only rounds to zero still uses the first section.
    if (value < 0 && parts.size() > 1 && !parts.at(1).isEmpty())
        return formatSection(parts.at(1), value, false);
    if (value == 0 && parts.size() > 2 && !parts.at(2).isEmpty())
        return formatSection(parts.at(2), value, false);
    return formatSection(parts.at(0), value, true);
}

QString formatDateTime(const QString &format, const QDateTime &value)
{
    const QLocale locale = QLocale::system();
    const QDate date = value.date();
    const QTime time = value.time();
    QString out;
    bool afterHour = false;
    // The 12-hour clock applies to the whole pattern once am/pm or a/p appears anywhere in it,
    // whether before or after the hour token.
    bool twelveHour = format.contains(QLatin1String("am/pm"), Qt::CaseInsensitive) ||
                      format.contains(QLatin1String("a/p"), Qt::CaseInsensitive);
    int i = 0;
    const int n = int(format.size());
    // Counts how many characters from i match c regardless of case; each token's meaning depends
    // on that length, so "dddd" gives 4.
    auto run = [&](QChar c) {
        int k = i;
        while (k < n && format.at(k).toLower() == c)
            ++k;
        return k - i;
    };
    while (i < n) {
        const QChar c = format.at(i);
        const QChar lc = c.toLower();
        // Quoted text is copied without its quotes; an unclosed quote takes the rest of the
        // pattern.
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const int end = int(format.indexOf(c, i + 1));
            out += format.mid(i + 1, end < 0 ? -1 : end - i - 1);
            i = end < 0 ? n : end + 1;
            continue;
        }
        if (format.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            out += time.hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm");
            i += 5;
            continue;
        }
        if (format.mid(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
            out += time.hour() < 12 ? QStringLiteral("a") : QStringLiteral("p");
            i += 3;
            continue;
        }
        const int len = run(lc);
        // Lengths 1 to 4 give the day number, padded day, short weekday name and long weekday
        // name; 5 gives the locale's short date, and 6 or more its long date.
        if (lc == QLatin1Char('d')) {
            if (len == 1)
                out += QString::number(date.day());
            else if (len == 2)
                out += QString::asprintf("%02d", date.day());
            else if (len == 3)
                out += locale.dayName(date.dayOfWeek(), QLocale::ShortFormat);
            else if (len == 4)
                out += locale.dayName(date.dayOfWeek(), QLocale::LongFormat);
            else if (len == 5)
                out += locale.toString(date, QLocale::ShortFormat);
            else
                out += locale.toString(date, QLocale::LongFormat);
            i += len;
            afterHour = false;
        } else if (lc == QLatin1Char('m')) {
            // afterHour is set by an h token and survives literals and quoted text, so "hh:mm"
            // prints minutes while "dd/mm" prints the month. Only d and m tokens clear it, and mmm
            // or longer after an hour still names the month.
            if (afterHour && len <= 2) {
                out += len == 1 ? QString::number(time.minute()) : QString::asprintf("%02d", time.minute());
            } else if (len == 1)
                out += QString::number(date.month());
            else if (len == 2)
                out += QString::asprintf("%02d", date.month());
            else if (len == 3)
                out += locale.monthName(date.month(), QLocale::ShortFormat);
            else
                out += locale.monthName(date.month(), QLocale::LongFormat);
            i += len;
            afterHour = false;
        } else if (lc == QLatin1Char('y')) {
            // One or two y give the year modulo 100 padded to two digits, so a remainder of 5
            // shows as "05"; three or more give the full year.
            out += len <= 2 ? QString::asprintf("%02d", date.year() % 100) : QString::number(date.year());
            i += len;
        } else if (lc == QLatin1Char('h')) {
            int h = time.hour();
            // On the 12-hour clock hour 0 shows as 12 and hour 13 as 1.
            if (twelveHour) {
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += len == 1 ? QString::number(h) : QString::asprintf("%02d", h);
            i += len;
            afterHour = true;
            continue;
        } else if (lc == QLatin1Char('n')) {
            out += len == 1 ? QString::number(time.minute()) : QString::asprintf("%02d", time.minute());
            i += len;
        } else if (lc == QLatin1Char('s')) {
            out += len == 1 ? QString::number(time.second()) : QString::asprintf("%02d", time.second());
            i += len;
        } else if (lc == QLatin1Char('z')) {
            // z and zz print milliseconds unpadded; zzz or longer pads them to three digits.
            out += len < 3 ? QString::number(time.msec()) : QString::asprintf("%03d", time.msec());
            i += len;
        } else if (lc == QLatin1Char('c') && len == 1) {
            out += locale.toString(date, QLocale::ShortFormat);
            if (time != QTime(0, 0))
                out += QLatin1Char(' ') + time.toString(QStringLiteral("HH:mm:ss"));
            ++i;
        } else {
            out += c;
            ++i;
            continue; // separators keep a pending hour for "hh:mm"
        }
    }
    return out;
}

QString formatMaskText(const QString &mask, const QString &text)
{
    // The mask reads "pattern;save;blank". With three or more parts the last gives the blank
    // character, the one before it gives the save flag, and earlier semicolons stay in the
    // pattern; with two parts only the save flag is given. A save flag of "0" means the text holds
    // only the place characters; otherwise it also holds the literals at their positions.
    QString pattern = mask;
    bool saveLiterals = true;
    QChar blank = QLatin1Char('_');
    const QStringList parts = mask.split(QLatin1Char(';'));
    if (parts.size() >= 3) {
        if (!parts.last().isEmpty())
            blank = parts.last().at(0);
        saveLiterals = parts.at(parts.size() - 2) != QLatin1String("0");
        pattern = parts.mid(0, parts.size() - 2).join(QLatin1Char(';'));
    } else if (parts.size() == 2) {
        saveLiterals = parts.at(1) != QLatin1String("0");
        pattern = parts.at(0);
    }

    // ">" upper-cases and "<" lower-cases the places that follow, and the pair "><" returns to the
    // text's own case; "!" is accepted and ignored.
    enum { Keep, Upper, Lower } caseRule = Keep;
    QString out;
    int at = 0;
    const int length = int(text.size());
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        switch (c.unicode()) {
        case '!': continue;
        case '>':
            if (i + 1 < pattern.size() && pattern.at(i + 1) == QLatin1Char('<')) {
                caseRule = Keep;
                ++i;
            } else {
                caseRule = Upper;
            }
            continue;
        case '<': caseRule = Lower; continue;
        case 'L':
        case 'l':
        case 'A':
        case 'a':
        case 'C':
        case 'c':
        case '0':
        case '9':
        case '#': {
            // Each place takes the next text character whatever its class, or the blank once the
            // text runs out, and a blank is never case-mapped. With mask "(000) 000;0;_" and text
            // "12345" the output is "(123) 45_".
            QChar ch = at < length ? text.at(at++) : blank;
            if (at <= length && ch != blank) {
                if (caseRule == Upper)
                    ch = ch.toUpper();
                else if (caseRule == Lower)
                    ch = ch.toLower();
            }
            out += ch;
            continue;
        }
        // A backslash prints the next pattern character as a literal; a trailing backslash prints
        // itself.
        case '\\':
            if (i + 1 < pattern.size())
                ++i;
            [[fallthrough]];
        default:
            // Literals always come from the pattern; when they are saved, the text's character at
            // that position is skipped, so text "(12" under "(000;1;_" gives "(12_".
            out += pattern.at(i);
            if (saveLiterals && at < length)
                ++at;
        }
    }
    return out;
}

} // namespace displayformat
