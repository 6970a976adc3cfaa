#pragma once
// Conversions between QString and the 8-bit or UTF-8 text that crosses the
// client library boundary. Code page numbers follow the Windows numbering the
// connection settings were written for.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace codepage {

constexpr int Latin1 = 28591;     // ISO8859_1
constexpr int Windows1252 = 1252; // WIN1252
constexpr int Utf8 = 65001;       // UTF8

// The 8-bit code page used when nothing else is known: connections without
// lc_ctype (character set NONE), unknown character sets, connection strings,
// parameter blocks and Firebird's own message lines.
constexpr int SystemDefault = Windows1252;

// Firebird character-set name (any case) to code page; NONE and every name
// outside the table give SystemDefault.
int fromCharSetName(QStringView name);

// Characters the code page cannot hold become '?'.
QByteArray encodeWindows1252(QStringView text);
QString decodeWindows1252(QByteArrayView bytes);

QByteArray encode(QStringView text, int codePage);
// Inline: every text field of every fetched row is decoded here.
inline QString decode(QByteArrayView bytes, int codePage)
{
    switch (codePage) {
    case Utf8: return QString::fromUtf8(bytes);
    case Latin1: return QString::fromLatin1(bytes);
    default: return decodeWindows1252(bytes);
    }
}

} // namespace codepage
