/*
 * Converts values between the program and Firebird's raw layouts. decodeFixed reads a column's
 * bytes by type into a QVariant, with NUMERIC/DECIMAL values as scaled doubles. encodeParam goes
 * the other way for one parameter. It copies the parameter's description into a Sent, keeps it
 * NULL for an invalid value, and otherwise lays out the value's bytes in a wider type (INT64,
 * DOUBLE) or falls back to text through asText. Blob parameters are written through writeBlob
 * first, and only the returned id is sent. The functions share no state.
 */
#include "data/IBValues.h"

#include "data/CodePage.h"

#include <QDateTime>

#include <cmath>
#include <cstring>

namespace ibvalue {

namespace {
// Julian day of 17 November 1858, day 0 of Firebird dates.
constexpr qint64 kFirebirdEpochJulianDay = 2400001;
} // namespace

QDate decodeDate(ISC_DATE days)
{
    // Day numbers count from the epoch constant, so days = 1 gives 18 November 1858.
    return QDate::fromJulianDay(qint64(days) + kFirebirdEpochJulianDay);
}

QTime decodeTime(ISC_TIME units)
{
    // Firebird counts ten-thousandths of a second.
    return QTime::fromMSecsSinceStartOfDay(int(units / 10));
}

ISC_DATE encodeDate(const QDate &date)
{
    return ISC_DATE(date.toJulianDay() - kFirebirdEpochJulianDay);
}

ISC_TIME encodeTime(const QTime &time)
{
    // Milliseconds times ten, so precision below a millisecond is lost on decode: 12345 units
    // decode to 1234 ms and re-encode to 12340.
    return ISC_TIME(time.msecsSinceStartOfDay()) * 10;
}

double scaled(qint64 value, int scale)
{
    double d = double(value);
    // Only a negative scale divides, once per step: 12345 with scale -2 gives 123.45; a scale of
    // zero or above returns the value unchanged.
    for (int i = scale; i < 0; ++i)
        d /= 10;
    return d;
}

int bytesPerChar(int charSet)
{
    switch (charSet) {
    case 4: return 4; // UTF8
    case 3: return 3; // UNICODE_FSS
    case 5:
    case 6:
    case 44:
    case 56:
    case 57:
    case 67:
    case 68:
    case 69: return 2;
    // Every id not listed counts as one byte per character.
    default: return 1;
    }
}

int fixedSize(short type)
{
    // Text types fall to -1, so callers size them from the declared length; a timestamp is a
    // 4-byte date plus a 4-byte time, and a blob or array is its 8-byte id.
    switch (type) {
    case SQL_NULL: return 0;
    case SQL_BOOLEAN: return 1;
    case SQL_SHORT: return 2;
    case SQL_LONG:
    case SQL_FLOAT:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: return 4;
    case SQL_INT64:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
    case SQL_TIMESTAMP:
    case SQL_BLOB:
    case SQL_ARRAY: return 8;
    default: return -1;
    }
}

QVariant decodeFixed(short type, short scale, const char *data)
{
    switch (type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        // The width read follows the type. A nonzero scale yields a double, e.g. 1050 at scale -2
        // gives 10.5. Without a scale, SHORT and LONG become int and INT64 stays 64-bit.
        const qint64 n = integerAt(type, data);
        if (scale)
            return QVariant(scaled(n, scale));
        return type == SQL_INT64 ? QVariant(n) : QVariant(int(n));
    }
    case SQL_FLOAT: {
        float f;
        // Copied with memcpy, which does not depend on the alignment of data.
        std::memcpy(&f, data, 4);
        return QVariant(double(f));
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double d;
        std::memcpy(&d, data, 8);
        return QVariant(d);
    }
    case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, data, sizeof ts);
        // Built as a local-time QDateTime from the two 4-byte halves.
        return QVariant(QDateTime(decodeDate(ts.timestamp_date), decodeTime(ts.timestamp_time)));
    }
    case SQL_TYPE_DATE: {
        ISC_DATE d;
        std::memcpy(&d, data, sizeof d);
        return QVariant(decodeDate(d));
    }
    case SQL_TYPE_TIME: {
        ISC_TIME t;
        std::memcpy(&t, data, sizeof t);
        return QVariant(decodeTime(t));
    }
    case SQL_BOOLEAN: return QVariant(*reinterpret_cast<const FB_BOOLEAN *>(data) != 0);
    // Text, blob, array and unknown types give an invalid QVariant, which callers treat apart.
    default: return {};
    }
}

bool isNumeric(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
    // Bool counts as numeric, so true reaches an integer parameter as 1 through toLongLong.
    case QMetaType::Bool: return true;
    default: return false;
    }
}

QByteArray paramText(const QVariant &value)
{
    switch (value.typeId()) {
    // Fixed formats that do not depend on the locale, with milliseconds kept.
    case QMetaType::QDateTime: return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
    case QMetaType::QDate: return value.toDate().toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    case QMetaType::QTime: return value.toTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
    case QMetaType::Double:
    // Seventeen significant digits are enough to read back the same double.
    case QMetaType::Float: return QByteArray::number(value.toDouble(), 'g', 17);
    case QMetaType::Bool: return value.toBool() ? QByteArrayLiteral("TRUE") : QByteArrayLiteral("FALSE");
    // Characters outside Latin-1 do not survive toLatin1.
    default: return value.toString().toLatin1();
    }
}

namespace {

template <typename T>
QByteArray bytesOf(const T &value)
{
    // The value's bytes in host layout, sizeof value of them (8 for an ISC_TIMESTAMP).
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
}

// The character set a text sent for p is declared in. The older interface
// carried it in the parameter's sub-type field, and kept it there for every
// type: a text parameter's own character set, for any other parameter its
// sub-type. Sent so, values convert as they always have.
int textCharSetFor(const ParamType &p)
{
    return p.type == SQL_TEXT || p.type == SQL_VARYING ? p.charSet : p.subType;
}

} // namespace

Sent encodeParam(const ParamType &p, const QVariant &value, int codePage,
                 const std::function<ISC_QUAD(const QByteArray &content)> &writeBlob)
{
    Sent sent;
    sent.type = p.type;
    sent.scale = p.scale;
    sent.subType = p.subType;
    sent.charSet = p.charSet;
    sent.length = p.length;
    // An invalid value returns here with null still set, no bytes, and the parameter's own length.
    if (!value.isValid())
        return sent;
    sent.null = false;

    // Makes the parameter SQL_TEXT and cuts the text to 32765 bytes.
    auto asText = [&](const QByteArray &text) {
        sent.type = SQL_TEXT;
        sent.subType = 0;
        sent.charSet = textCharSetFor(p);
        sent.bytes = text.left(32765);
        return sent;
    };
    // A byte array goes as given. A string goes as Latin-1 when the text character set's low byte
    // is OCTETS, else in the connection's code page. Anything else goes through paramText.
    auto encodedText = [&]() -> QByteArray {
        if (value.typeId() == QMetaType::QByteArray)
            return value.toByteArray();
        if (value.typeId() == QMetaType::QString)
            return (textCharSetFor(p) & 0xFF) == kOctets ? value.toString().toLatin1()
                                                         : codepage::encode(value.toString(), codePage);
        return paramText(value);
    };

    switch (p.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        if (!isNumeric(value))
            return asText(encodedText());
        // Sent as 64 bits with the column's scale; the server narrows it
        // and reports an overflow itself.
        qint64 n = 0;
        // The value is shifted by the scale, then rounded half away from zero: 10.5 at scale -2
        // becomes 1050.
        if (p.scale < 0) {
            double d = value.toDouble();
            for (int k = p.scale; k < 0; ++k)
                d *= 10;
            n = std::llround(d);
        } else {
            // With no negative scale, a double is rounded (2.5 gives 3) and a positive scale is
            // not applied.
            n = value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float
                    ? std::llround(value.toDouble())
                    : value.toLongLong();
        }
        sent.type = SQL_INT64;
        sent.charSet = 0;
        sent.bytes = bytesOf(n);
        return sent;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        if (!isNumeric(value))
            return asText(encodedText());
        // FLOAT columns also receive a DOUBLE with scale 0.
        sent.type = SQL_DOUBLE;
        sent.scale = 0;
        sent.charSet = 0;
        sent.bytes = bytesOf(value.toDouble());
        return sent;
    }
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: {
        // A QDate becomes midnight, and a QTime is put on day 0 so its date encodes to 0. Any
        // other type (a string, say) leaves dt invalid and is sent as text.
        QDateTime dt;
        if (value.typeId() == QMetaType::QDateTime)
            dt = value.toDateTime();
        else if (value.typeId() == QMetaType::QDate)
            dt = QDateTime(value.toDate(), QTime(0, 0));
        else if (value.typeId() == QMetaType::QTime)
            dt = QDateTime(QDate(1858, 11, 17), value.toTime());
        if (!dt.isValid())
            return asText(encodedText());
        sent.charSet = 0;
        if (p.type == SQL_TIMESTAMP)
            sent.bytes = bytesOf(ISC_TIMESTAMP{encodeDate(dt.date()), encodeTime(dt.time())});
        else if (p.type == SQL_TYPE_DATE)
            sent.bytes = bytesOf(encodeDate(dt.date()));
        else
            sent.bytes = bytesOf(encodeTime(dt.time()));
        return sent;
    }
    case SQL_BOOLEAN: {
        if (value.typeId() != QMetaType::Bool && !isNumeric(value))
            return asText(encodedText());
        // Any nonzero or true value becomes 1.
        const FB_BOOLEAN b = value.toBool() ? 1 : 0;
        sent.charSet = 0;
        sent.bytes = bytesOf(b);
        return sent;
    }
    case SQL_BLOB: {
        // A text blob (sub-type 1) from anything but a byte array is always encoded in the code
        // page, without the OCTETS check. writeBlob runs before the parameter is sent, and its
        // 8-byte id becomes the bytes.
        const bool textBlob = p.subType == 1 && value.typeId() != QMetaType::QByteArray;
        const QByteArray content = textBlob ? codepage::encode(value.toString(), codePage) : encodedText();
        sent.scale = 0;
        sent.bytes = bytesOf(writeBlob(content));
        return sent;
    }
    // Text, varying and any other type go as text.
    default: return asText(encodedText());
    }
}

} // namespace ibvalue
