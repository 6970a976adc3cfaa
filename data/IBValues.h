#pragma once
// Values between the program and Firebird's wire formats: dates and times,
// scaled integers, text columns as sent, and what a parameter is sent as.
// Plain functions; the dataset layer's statements use them both ways.

#include <ibase.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QTime>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <functional>

namespace ibvalue {

// Firebird's character set id of OCTETS (bytes, never decoded).
constexpr int kOctets = 1;

QDate decodeDate(ISC_DATE days);
QTime decodeTime(ISC_TIME units);
ISC_DATE encodeDate(const QDate &date);
ISC_TIME encodeTime(const QTime &time);

// An integer with a decimal scale (NUMERIC, DECIMAL) as a double.
double scaled(qint64 value, int scale);

// Bytes per character of a Firebird character set id.
int bytesPerChar(int charSet);

// A SMALLINT, INTEGER or BIGINT as the server sent it.
inline qint64 integerAt(short type, const char *data)
{
    if (type == SQL_SHORT) {
        qint16 n;
        std::memcpy(&n, data, 2);
        return n;
    }
    if (type == SQL_LONG) {
        qint32 n;
        std::memcpy(&n, data, 4);
        return n;
    }
    qint64 n;
    std::memcpy(&n, data, 8);
    return n;
}

// A text column's value bytes as the server sent them: a VARCHAR's own
// length after its two-byte prefix (at most the declared length), a CHAR
// without its padding blanks.
inline QByteArrayView textBytes(bool varying, const char *data, int declaredLength)
{
    if (varying) {
        unsigned short length;
        std::memcpy(&length, data, 2);
        // Never past the column's room, whatever the prefix says.
        return QByteArrayView(data + 2, std::min<int>(length, std::max(declaredLength, 0)));
    }
    int n = declaredLength;
    while (n > 0 && data[n - 1] == ' ')
        --n;
    return QByteArrayView(data, n);
}

// The bytes a value of a fixed-size type takes (a blob's id included), 0 for
// SQL_NULL, -1 for text and types this layer does not know.
int fixedSize(short type);

// A value of a fixed-size type (numbers, dates and times, booleans) as the
// program holds it; an invalid QVariant for text, blob and unknown types.
QVariant decodeFixed(short type, short scale, const char *data);

// Whether a value is sent as a number rather than as text.
bool isNumeric(const QVariant &value);

// A value sent as text, when the column's type does not take it as it is.
QByteArray paramText(const QVariant &value);

// A parameter as its statement described it.
struct ParamType {
    short type = 0; // without the null flag
    short scale = 0;
    short subType = 0;
    short length = 0;
    int charSet = 0;
};

// A value as it is sent for a parameter: the type it goes as, which need not
// be the parameter's own (the server converts it), and its bytes.
struct Sent {
    short type = 0; // without the null flag
    short scale = 0;
    short subType = 0;
    int charSet = 0;
    short length = 0; // of a NULL: the parameter's; else the size of bytes
    bool null = true;
    QByteArray bytes; // a number's bytes as the type lays them out, a text's characters
};

// What value is sent as for a parameter of type p: numbers with the
// parameter's scale, dates and times, booleans, blobs (written first by
// writeBlob, which gives their id) in the parameter's own type; text in the
// connection's code page; anything the type does not take as it is, as text
// for the server to convert. An invalid value is NULL.
Sent encodeParam(const ParamType &p, const QVariant &value, int codePage,
                 const std::function<ISC_QUAD(const QByteArray &content)> &writeBlob);

} // namespace ibvalue
