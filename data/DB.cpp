/*
 * Implements the field classes. Each field reads its value from its dataset's current row and
 * writes through that dataset, while virtual hooks decide the stored form. A write runs
 * convertValue or convertText, then checkValue on a non-null result, then store, which hands the
 * value to the dataset's writeField. Reads go through Value (the dataset's readField), then the
 * As* converters or formatValue/formatDisplay; AsString and AsInteger first try the dataset's raw
 * shortcuts. Number and date text is parsed with the system locale first and fixed fallbacks
 * after, and numbers used as dates count days from kDateZero.
 */
#include "data/DB.h"

#include "data/DisplayFormat.h"
#include "data/IBErrors.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace {

// General format with up to 15 significant digits: 1000 prints as 1000.
QString general(double value)
{
    // Always uses '.' as the point and drops trailing zeros: 0.1 prints 0.1 and 1e20 prints 1e+20.
    return QString::number(value, 'g', 15);
}

// Bool is not a number here, so callers that accept booleans test for it separately.
bool isNumberType(const QVariant &v)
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
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float: return true;
    default: return false;
    }
}

bool isFloatType(const QVariant &v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// Optional blanks around an optional sign and decimal digits.
bool parseInteger(const QString &text, qint64 &out)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    // Base 10 only, so "12.5" fails. Text beyond the qint64 range also fails, because toLongLong
    // then reports not ok.
    out = t.toLongLong(&ok, 10);
    return ok;
}

// The user's decimal separator first, then the point.
bool parseFloat(const QString &text, double &out)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    QLocale system = QLocale::system();
    // Group separators are refused in the system locale. If that parse fails, the C locale is
    // tried, so "2.5" still reads where the decimal separator is a comma.
    system.setNumberOptions(QLocale::RejectGroupSeparator);
    out = system.toDouble(t, &ok);
    if (!ok)
        out = QLocale::c().toDouble(t, &ok);
    return ok;
}

QString shortDateFormat()
{
    return QLocale::system().dateFormat(QLocale::ShortFormat);
}

const QString kTimeFormat = QStringLiteral("HH:mm:ss");

// Day 0 of the variant date numbering that numeric date values use.
const QDate kDateZero(1899, 12, 30);

QDateTime fromDayNumber(double days)
{
    const double whole = std::floor(days);
    // The whole part counts days and the fraction gives the time, rounded to the millisecond. For
    // 1.5 that is one day after kDateZero at 12:00; for -0.25, floor gives -1 and the fraction is
    // 0.75, so the day before kDateZero at 18:00.
    const qint64 msecs = qint64(std::llround((days - whole) * 86400000.0));
    return QDateTime(kDateZero.addDays(qint64(whole)), QTime(0, 0)).addMSecs(msecs);
}

QDateTime parseDateTime(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    // ISO text is accepted first. After that, each format is tried as a date-time and then as a
    // bare date, and the first valid result wins. The system short date comes before the fixed
    // day-first and year-first forms. Empty text gives an invalid value.
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (dt.isValid())
        return dt;
    const QString date = shortDateFormat();
    const QStringList formats{
        date + QStringLiteral(" HH:mm:ss"),    date + QStringLiteral(" HH:mm"),    date,
        QStringLiteral("dd/MM/yyyy HH:mm:ss"), QStringLiteral("dd/MM/yyyy HH:mm"), QStringLiteral("dd/MM/yyyy"),
        QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy-MM-dd")};
    for (const QString &f : formats) {
        dt = QDateTime::fromString(t, f);
        if (dt.isValid())
            return dt;
        const QDate d = QDate::fromString(t, f);
        if (d.isValid())
            return QDateTime(d, QTime(0, 0));
    }
    return {};
}

QTime parseTime(const QString &text)
{
    const QString t = text.trimmed();
    // Formats run from most to least precise, and the first valid time wins. Text matching none of
    // them gives an invalid QTime.
    for (const char *f : {"HH:mm:ss.zzz", "HH:mm:ss", "HH:mm", "H:mm:ss", "H:mm"}) {
        const QTime time = QTime::fromString(t, QLatin1String(f));
        if (time.isValid())
            return time;
    }
    return {};
}

} // namespace

QString FieldTypeName(TFieldType type)
{
    switch (type) {
    case ftUnknown: return QStringLiteral("Unknown");
    case ftString: return QStringLiteral("String");
    case ftSmallint: return QStringLiteral("SmallInt");
    case ftInteger: return QStringLiteral("Integer");
    case ftBoolean: return QStringLiteral("Boolean");
    case ftFloat: return QStringLiteral("Float");
    case ftDate: return QStringLiteral("Date");
    case ftTime: return QStringLiteral("Time");
    case ftDateTime: return QStringLiteral("DateTime");
    case ftBlob: return QStringLiteral("Blob");
    case ftLargeint: return QStringLiteral("LargeInt");
    }
    // Reached only for a value outside the enumerators.
    return QStringLiteral("Unknown");
}

// ---------------------------------------------------------------------------
// TField

TField::TField(QObject *Owner) : TField(Owner, ftUnknown) {}

TField::TField(QObject *Owner, TFieldType type) : QObject(Owner), m_dataType(type) {}

TField::~TField()
{
    // Removes this field from the dataset's field list. m_dataSet is a QPointer, so a dataset
    // already destroyed reads as null and is skipped.
    if (m_dataSet)
        m_dataSet->detachField(this);
}

void TField::setDataSet(TDataSet *dataSet)
{
    if (dataSet == m_dataSet)
        return;
    // An open old or new dataset raises before anything changes, so the field stays where it was.
    if (m_dataSet && m_dataSet->Active())
        m_dataSet->raisePrefixed(QStringLiteral("Cannot perform this operation on an open dataset"));
    if (dataSet && dataSet->Active())
        dataSet->raisePrefixed(QStringLiteral("Cannot perform this operation on an open dataset"));
    if (m_dataSet)
        m_dataSet->detachField(this);
    m_dataSet = dataSet;
    // Unbound until the new dataset binds it at its next open.
    m_column = -1;
    if (dataSet)
        dataSet->attachField(this);
}

QString TField::DisplayName() const
{
    return m_displayLabel.isEmpty() ? m_fieldName : m_displayLabel;
}

int TField::DisplayWidth() const
{
    // An explicit width wins. Otherwise a string uses its Size, or 20 when Size is 0.
    if (m_displayWidth > 0)
        return m_displayWidth;
    switch (m_dataType) {
    case ftString: return m_size > 0 ? m_size : 20;
    case ftSmallint: return 6;
    case ftInteger: return 11;
    case ftLargeint: return 15;
    case ftFloat: return 10;
    case ftBoolean: return 5;
    case ftDate: return 10;
    case ftTime: return 10;
    case ftDateTime: return 18;
    default: return 10;
    }
}

QVariant TField::Value() const
{
    return m_dataSet ? m_dataSet->readField(this) : QVariant();
}

bool TField::IsNull() const
{
    const TDataSet *dataSet = m_dataSet;
    // Without a dataset, every field reads as null.
    return dataSet ? dataSet->fieldIsNull(this) : true;
}

bool TField::readTextDirect(QString &text) const
{
    using RawRead = TDataSet::RawRead;
    const TDataSet *dataSet = m_dataSet;
    if (!dataSet)
        return false;
    // Only strings and integers qualify, because their raw text equals what formatValue would
    // give: an integer column holding 42 yields "42". Floats and dates need locale formatting, so
    // they stay Slow.
    RawRead read = RawRead::Slow;
    // Only where the class's text of the stored value is the column's own.
    switch (m_dataType) {
    case ftString: read = dataSet->readText(this, text); break;
    case ftSmallint:
    case ftInteger:
    case ftLargeint: {
        qint64 n = 0;
        read = dataSet->readInteger(this, n);
        if (read == RawRead::Done)
            text = QString::number(n);
        break;
    }
    default: break;
    }
    if (read == RawRead::Null)
        text.clear();
    // Null counts as answered, with empty text. Only Slow sends the caller on to Value.
    return read != RawRead::Slow;
}

QString TField::AsString() const
{
    if (QString text; readTextDirect(text))
        return text;
    const QVariant v = Value();
    // A null value gives empty text; anything else goes through the class's formatValue.
    return v.isValid() ? formatValue(v) : QString();
}

QString TField::DisplayText() const
{
    // A blob shows only whether it holds anything; its content is not read.
    if (m_dataType == ftBlob)
        return IsNull() ? QStringLiteral("(blob)") : QStringLiteral("(BLOB)");
    // Null and non-null values alike go to formatDisplay, whose overrides return empty text for
    // null.
    return formatDisplay(Value());
}

qint32 TField::AsInteger() const
{
    if (const TDataSet *dataSet = m_dataSet) {
        qint64 n = 0;
        switch (dataSet->readInteger(this, n)) {
        case TDataSet::RawRead::Null: return 0;
        case TDataSet::RawRead::Done:
            // A raw value outside 32 bits falls through to the Value path instead of being cut
            // down here.
            if (n >= std::numeric_limits<qint32>::min() && n <= std::numeric_limits<qint32>::max())
                return qint32(n);
            break;
        case TDataSet::RawRead::Slow: break;
        }
    }
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    if (isFloatType(v))
        return qint32(std::llround(v.toDouble()));
    if (v.typeId() == QMetaType::QString) {
        qint64 n = 0;
        // Only integer text is accepted; "12.5" or unparsable text reads as 0.
        return parseInteger(v.toString(), n) ? qint32(n) : 0;
    }
    return v.toInt();
}

double TField::AsFloat() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    if (v.typeId() == QMetaType::QString) {
        double d = 0;
        return parseFloat(v.toString(), d) ? d : 0;
    }
    if (v.typeId() == QMetaType::QDateTime) {
        const QDateTime dt = v.toDateTime();
        // Returns the day number fromDayNumber would take back: one day after kDateZero at 06:00
        // gives 1.25.
        return double(kDateZero.daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / 86400000.0;
    }
    return v.toDouble();
}

QDateTime TField::AsDateTime() const
{
    const QVariant v = Value();
    switch (v.typeId()) {
    case QMetaType::QDateTime: return v.toDateTime();
    case QMetaType::QDate: return QDateTime(v.toDate(), QTime(0, 0));
    // A bare time is placed on kDateZero. Numbers are day numbers; any other type gives an invalid
    // QDateTime.
    case QMetaType::QTime: return QDateTime(kDateZero, v.toTime());
    case QMetaType::QString: return parseDateTime(v.toString());
    default: return isNumberType(v) ? fromDayNumber(v.toDouble()) : QDateTime();
    }
}

bool TField::AsBoolean() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return false;
    if (v.typeId() == QMetaType::QString)
        return v.toString().compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    return v.toBool();
}

void TField::setValue(const QVariant &value)
{
    QVariant stored;
    // A null value skips both conversion and range checks and is stored as null.
    if (value.isValid())
        stored = convertValue(value);
    if (stored.isValid())
        checkValue(stored);
    store(stored);
}

void TField::setAsString(const QString &text)
{
    // Goes through convertText, not convertValue. The text rules differ per class; for example,
    // empty text becomes null here.
    const QVariant stored = convertText(text);
    if (stored.isValid())
        checkValue(stored);
    store(stored);
}

void TField::setAsInteger(qint32 value)
{
    setValue(QVariant(value));
}

void TField::setAsFloat(double value)
{
    setValue(QVariant(value));
}

void TField::setAsDateTime(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant());
}

void TField::setAsBoolean(bool value)
{
    setValue(QVariant(value));
}

void TField::store(const QVariant &stored)
{
    // Without a dataset this raises. With one, writeField decides whether the dataset's state
    // allows the write.
    if (!m_dataSet)
        raiseClientError(ClientError::NotInEditMode);
    m_dataSet->writeField(this, stored);
}

void TField::invalidValue() const
{
    throw EDatabaseError(QStringLiteral("Invalid value for field '%1'").arg(DisplayName()));
}

QVariant TField::convertValue(const QVariant &value) const
{
    return value;
}

QVariant TField::convertText(const QString &text) const
{
    // Empty text is null, and any other text is kept as it is.
    return text.isEmpty() ? QVariant() : QVariant(text);
}

void TField::checkValue(const QVariant &) const {}

QString TField::formatValue(const QVariant &stored) const
{
    return stored.toString();
}

QString TField::formatDisplay(const QVariant &stored) const
{
    return stored.isValid() ? formatValue(stored) : QString();
}

// ---------------------------------------------------------------------------
// Integer fields

TIntegerField::TIntegerField(QObject *Owner)
    : TIntegerField(Owner, ftInteger, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max())
{}

TIntegerField::TIntegerField(QObject *Owner, TFieldType type, qint64 typeMin, qint64 typeMax)
    : TField(Owner, type), m_typeMin(typeMin), m_typeMax(typeMax)
{
    // typeMin and typeMax are the limits checkValue falls back to when MinValue and MaxValue are
    // both 0.
    setAlignment(taRightJustify);
}

TSmallintField::TSmallintField(QObject *Owner) : TIntegerField(Owner, ftSmallint, -32768, 32767) {}

TLargeintField::TLargeintField(QObject *Owner)
    : TIntegerField(Owner, ftLargeint, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max())
{}

QVariant TIntegerField::convertValue(const QVariant &value) const
{
    // Largeint fields hold 64 bits; the others must fit 32.
    const bool wide = DataType() == ftLargeint;
    const double limitLow = wide ? -9223372036854775808.0 : -2147483648.0;
    const double limitHigh = wide ? 9223372036854775807.0 : 2147483647.0;
    qint64 n = 0;
    if (isFloatType(value)) {
        const double d = value.toDouble();
        // The half-unit margins accept anything that rounds into range: 2147483647.4 becomes
        // 2147483647, while 2147483647.5 is refused. NaN and infinities are refused as well.
        if (!std::isfinite(d) || d < limitLow - 0.5 || d >= limitHigh + 0.5)
            invalidValue();
        n = std::llround(d);
    } else if (value.typeId() == QMetaType::ULongLong) {
        // Refused before the cast, which would otherwise turn a large unsigned value negative.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            invalidValue();
        n = qint64(value.toULongLong());
    } else if (isNumberType(value) || value.typeId() == QMetaType::Bool) {
        // Booleans arrive here as 0 or 1.
        n = value.toLongLong();
    } else if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        double d = 0;
        // Integer text fills n directly. Otherwise decimal text is rounded, so "12.6" stores 13.
        if (parseInteger(value.toString(), n)) {
        } else if (parseFloat(value.toString(), d) && std::isfinite(d) && d >= limitLow - 0.5 && d < limitHigh + 0.5) {
            n = std::llround(d);
        } else {
            invalidValue();
        }
    } else {
        invalidValue();
    }
    // Smallint's narrower range is left to checkValue; this step only enforces 32 bits for
    // non-Largeint fields.
    if (!wide && (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max()))
        invalidValue();
    return wide ? QVariant(n) : QVariant(qint32(n));
}

QVariant TIntegerField::convertText(const QString &text) const
{
    // Only empty text is null. Blank text goes on to the parse and raises.
    if (text.isEmpty())
        return {};
    qint64 n = 0;
    // Unlike convertValue, typed text must be a whole number, so "12.5" raises here.
    if (!parseInteger(text, n) || (DataType() != ftLargeint &&
                                   (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())))
        throw EDatabaseError(
            QStringLiteral("'%1' is not a valid integer value for field '%2'").arg(text, DisplayName()));
    return DataType() == ftLargeint ? QVariant(n) : QVariant(qint32(n));
}

void TIntegerField::checkValue(const QVariant &stored) const
{
    // Either limit being non-zero turns on the custom range: MinValue 0 with MaxValue 100 allows
    // 0..100. With both at 0, a Smallint gets -32768..32767 and 40000 raises.
    const bool ranged = m_minValue != 0 || m_maxValue != 0;
    const qint64 low = ranged ? m_minValue : m_typeMin;
    const qint64 high = ranged ? m_maxValue : m_typeMax;
    const qint64 n = stored.toLongLong();
    if (n < low || n > high)
        throw EDatabaseError(QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                                 .arg(general(double(n)), DisplayName(), general(double(low)), general(double(high))));
}

QString TIntegerField::formatValue(const QVariant &stored) const
{
    return QString::number(stored.toLongLong());
}

QString TIntegerField::formatDisplay(const QVariant &stored) const
{
    if (!stored.isValid())
        return QString();
    // A display format is applied to the value as a double.
    if (!DisplayFormat().isEmpty())
        return displayformat::formatNumber(DisplayFormat(), stored.toDouble());
    return formatValue(stored);
}

// ---------------------------------------------------------------------------
// Float fields

TFloatField::TFloatField(QObject *Owner) : TField(Owner, ftFloat)
{
    setAlignment(taRightJustify);
}

QVariant TFloatField::convertValue(const QVariant &value) const
{
    // Numbers and booleans become a double, and text goes through parseFloat. Any other type, or
    // unparsable text, raises.
    if (isNumberType(value) || value.typeId() == QMetaType::Bool)
        return QVariant(value.toDouble());
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        double d = 0;
        if (parseFloat(value.toString(), d))
            return QVariant(d);
    }
    invalidValue();
}

QVariant TFloatField::convertText(const QString &text) const
{
    if (text.isEmpty())
        return {};
    double d = 0;
    if (!parseFloat(text, d))
        throw EDatabaseError(
            QStringLiteral("'%1' is not a valid floating point value for field '%2'").arg(text, DisplayName()));
    return QVariant(d);
}

void TFloatField::checkValue(const QVariant &stored) const
{
    // Both limits at 0 means no range, so any finite or infinite double passes.
    if (m_minValue == 0 && m_maxValue == 0)
        return;
    const double d = stored.toDouble();
    if (d < m_minValue || d > m_maxValue)
        throw EDatabaseError(QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                                 .arg(general(d), DisplayName(), general(m_minValue), general(m_maxValue)));
}

QString TFloatField::formatValue(const QVariant &stored) const
{
    QString text = general(stored.toDouble());
    const QString point = QLocale::system().decimalPoint();
    // Swaps in the locale's point, so 2.5 shows as 2,5 where the decimal separator is a comma.
    if (point != QLatin1String("."))
        text.replace(QLatin1Char('.'), point);
    return text;
}

QString TFloatField::formatDisplay(const QVariant &stored) const
{
    if (!stored.isValid())
        return QString();
    if (!DisplayFormat().isEmpty())
        return displayformat::formatNumber(DisplayFormat(), stored.toDouble());
    return formatValue(stored);
}

// ---------------------------------------------------------------------------
// Boolean fields

TBooleanField::TBooleanField(QObject *Owner) : TField(Owner, ftBoolean) {}

QVariant TBooleanField::convertValue(const QVariant &value) const
{
    if (value.typeId() == QMetaType::Bool)
        return value;
    // Any non-zero number is true. Text must be True or False in any case; everything else raises,
    // including "1".
    if (isNumberType(value))
        return QVariant(value.toDouble() != 0);
    if (value.typeId() == QMetaType::QString) {
        const QString t = value.toString().trimmed();
        if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return QVariant(true);
        if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return QVariant(false);
    }
    invalidValue();
}

QVariant TBooleanField::convertText(const QString &text) const
{
    if (text.isEmpty())
        return {};
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return QVariant(true);
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return QVariant(false);
    throw EDatabaseError(QStringLiteral("'%1' is not a valid boolean value for field '%2'").arg(text, DisplayName()));
}

QString TBooleanField::formatValue(const QVariant &stored) const
{
    return stored.toBool() ? QStringLiteral("True") : QStringLiteral("False");
}

// ---------------------------------------------------------------------------
// Date and time fields

TDateTimeField::TDateTimeField(QObject *Owner) : TField(Owner, ftDateTime) {}

TDateTimeField::TDateTimeField(QObject *Owner, TFieldType type) : TField(Owner, type) {}

QVariant TDateTimeField::convertValue(const QVariant &value) const
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        if (value.toDateTime().isValid())
            return value;
        break;
    case QMetaType::QDate:
        if (value.toDate().isValid())
            return QVariant(QDateTime(value.toDate(), QTime(0, 0)));
        break;
    case QMetaType::QString: {
        const QDateTime dt = parseDateTime(value.toString());
        if (dt.isValid())
            return QVariant(dt);
        break;
    }
    // Numbers are day numbers. An invalid date or date-time, unparsable text, a QTime or any other
    // type falls through to invalidValue.
    default:
        if (isNumberType(value))
            return QVariant(fromDayNumber(value.toDouble()));
    }
    invalidValue();
}

QVariant TDateTimeField::convertText(const QString &text) const
{
    // Blank text also counts as null, unlike the integer and float fields.
    if (text.trimmed().isEmpty())
        return {};
    const QDateTime dt = parseDateTime(text);
    if (!dt.isValid())
        throw EDatabaseError(QStringLiteral("'%1' is not a valid date and time").arg(text));
    return QVariant(dt);
}

QString TDateTimeField::formatValue(const QVariant &stored) const
{
    const QDateTime dt = stored.toDateTime();
    QString text = QLocale::system().toString(dt.date(), shortDateFormat());
    // Midnight adds nothing, so a date-time at 00:00 shows as its date alone.
    if (dt.time() != QTime(0, 0))
        text += QLatin1Char(' ') + dt.time().toString(kTimeFormat);
    return text;
}

QString TDateTimeField::formatDisplay(const QVariant &stored) const
{
    if (!stored.isValid())
        return QString();
    if (!DisplayFormat().isEmpty()) {
        QDateTime dt;
        // Date and time subclasses share this override and store QDate or QTime, so both are
        // widened to a QDateTime first; a bare time lands on kDateZero.
        if (stored.typeId() == QMetaType::QDate)
            dt = QDateTime(stored.toDate(), QTime(0, 0));
        else if (stored.typeId() == QMetaType::QTime)
            dt = QDateTime(kDateZero, stored.toTime());
        else
            dt = stored.toDateTime();
        return displayformat::formatDateTime(DisplayFormat(), dt);
    }
    return formatValue(stored);
}

TDateField::TDateField(QObject *Owner) : TDateTimeField(Owner, ftDate) {}

QVariant TDateField::convertValue(const QVariant &value) const
{
    // Conversion follows the date-time rules, including the raise on bad input, and only the date
    // is kept.
    const QVariant dt = TDateTimeField::convertValue(value);
    return QVariant(dt.toDateTime().date());
}

QVariant TDateField::convertText(const QString &text) const
{
    if (text.trimmed().isEmpty())
        return {};
    const QDateTime dt = parseDateTime(text);
    if (!dt.isValid())
        throw EDatabaseError(QStringLiteral("'%1' is not a valid date").arg(text));
    return QVariant(dt.date());
}

QString TDateField::formatValue(const QVariant &stored) const
{
    return QLocale::system().toString(stored.toDate(), shortDateFormat());
}

TTimeField::TTimeField(QObject *Owner) : TDateTimeField(Owner, ftTime) {}

QVariant TTimeField::convertValue(const QVariant &value) const
{
    if (value.typeId() == QMetaType::QTime && value.toTime().isValid())
        return value;
    // Text is tried as a bare time before the date-time rules, so "14:30" works. A number such as
    // 0.5 falls through and gives 12:00.
    if (value.typeId() == QMetaType::QString) {
        const QTime t = parseTime(value.toString());
        if (t.isValid())
            return QVariant(t);
    }
    const QVariant dt = TDateTimeField::convertValue(value);
    return QVariant(dt.toDateTime().time());
}

QVariant TTimeField::convertText(const QString &text) const
{
    if (text.trimmed().isEmpty())
        return {};
    const QTime t = parseTime(text);
    if (!t.isValid())
        throw EDatabaseError(QStringLiteral("'%1' is not a valid time").arg(text));
    return QVariant(t);
}

QString TTimeField::formatValue(const QVariant &stored) const
{
    return stored.toTime().toString(kTimeFormat);
}

// ---------------------------------------------------------------------------
// Text fields

TStringField::TStringField(QObject *Owner) : TField(Owner, ftString)
{
    m_size = 20;
}

QVariant TStringField::convertValue(const QVariant &value) const
{
    QString text;
    switch (value.typeId()) {
    case QMetaType::QString: text = value.toString(); break;
    // Booleans become True or False, and doubles get 15 significant digits with '.'. Any type
    // QVariant cannot turn into text raises. The length is not checked against Size.
    case QMetaType::Bool: text = value.toBool() ? QStringLiteral("True") : QStringLiteral("False"); break;
    case QMetaType::Double:
    case QMetaType::Float: text = general(value.toDouble()); break;
    default:
        if (!value.canConvert<QString>())
            invalidValue();
        text = value.toString();
    }
    // With EmptyAsNull on, empty text and anything that converts to empty text are stored as null.
    if (text.isEmpty() && m_emptyAsNull)
        return {};
    return QVariant(text);
}

QVariant TStringField::convertText(const QString &text) const
{
    if (text.isEmpty() && m_emptyAsNull)
        return {};
    return QVariant(text);
}

QString TStringField::formatValue(const QVariant &stored) const
{
    return stored.toString();
}

QString TStringField::formatDisplay(const QVariant &stored) const
{
    if (!stored.isValid())
        return QString();
    // A string's display applies EditMask and ignores DisplayFormat.
    if (!EditMask().isEmpty())
        return displayformat::formatMaskText(EditMask(), stored.toString());
    return stored.toString();
}

TIBStringField::TIBStringField(QObject *Owner) : TStringField(Owner)
{
    // This subclass stores empty text as null until setEmptyAsNull(false) is called.
    m_emptyAsNull = true;
}

// ---------------------------------------------------------------------------
// Blob fields

TBlobField::TBlobField(QObject *Owner) : TField(Owner, ftBlob) {}

QVariant TBlobField::convertValue(const QVariant &value) const
{
    if (value.typeId() == QMetaType::QByteArray || value.typeId() == QMetaType::QString)
        return value;
    // Bytes and text are kept as they are, and other types are stored as their text form.
    if (value.canConvert<QString>())
        return QVariant(value.toString());
    invalidValue();
}

QVariant TBlobField::convertText(const QString &text) const
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

QString TBlobField::formatValue(const QVariant &stored) const
{
    if (stored.typeId() == QMetaType::QByteArray)
        return QString::fromLatin1(stored.toByteArray());
    return stored.toString();
}
