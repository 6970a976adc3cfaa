/*
 * Converts between QString and byte strings in Windows-1252, Latin-1 or UTF-8. Both 8-bit encoders
 * share encode8bit, which walks the UTF-16 units and asks a per-code-page function for each byte.
 * Windows-1252 uses the one table of its 0x80..0x9F range in both directions. Any code page other
 * than UTF-8 or Latin-1 is treated as Windows-1252.
 */
#include "data/CodePage.h"

namespace codepage {

namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes Windows leaves undefined
// (81, 8D, 8F, 90, 9D) map to the C1 control of the same value, as the
// platform's own conversion does, so every byte round-trips.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Code points below 0x80 and from 0xA0 to 0xFF are the same byte, so U+00E9 becomes 0xE9. Anything
// else is looked up in kHigh1252; a code point missing from it, such as U+0100, becomes '?'.
char byteFor1252(char16_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return char(u);
    for (int i = 0; i < 32; ++i)
        if (kHigh1252[i] == u)
            return char(0x80 + i);
    return '?';
}

// One '?' per character, not per UTF-16 unit.
template <typename ByteFor>
QByteArray encode8bit(QStringView text, ByteFor byteFor)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A character above U+FFFF takes two UTF-16 units but yields one '?'. A lone surrogate
        // goes to byteFor like any other unit.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append('?');
            ++i;
            continue;
        }
        out.append(byteFor(c.unicode()));
    }
    return out;
}

} // namespace

int fromCharSetName(QStringView name)
{
    // Trimmed and upper-cased, so " utf8 " matches UTF8.
    const QString upper = name.trimmed().toString().toUpper();
    if (upper == QLatin1String("ISO8859_1"))
        return Latin1;
    if (upper == QLatin1String("WIN1252"))
        return Windows1252;
    if (upper == QLatin1String("UTF8"))
        return Utf8;
    return SystemDefault;
}

QByteArray encodeWindows1252(QStringView text)
{
    return encode8bit(text, byteFor1252);
}

QString decodeWindows1252(QByteArrayView bytes)
{
    // Each byte gives exactly one QChar, so the output length equals the input length.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // Only 0x80..0x9F go through the table, so 0x85 reads kHigh1252[5]. Every other byte is
        // its own code point.
        dst[i] = (b >= 0x80 && b < 0xA0) ? QChar(kHigh1252[b - 0x80]) : QChar(b);
    }
    return out;
}

QByteArray encode(QStringView text, int codePage)
{
    switch (codePage) {
    case Utf8: return text.toUtf8();
    // Latin-1 keeps code points up to 0xFF and writes '?' for the rest.
    case Latin1: return encode8bit(text, [](char16_t u) { return u <= 0xFF ? char(u) : '?'; });
    default: return encodeWindows1252(text);
    }
}

} // namespace codepage
