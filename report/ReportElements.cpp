/*
 * Builds the text each report element prints. Text() takes the subclass's PrintText and then hands
 * it to OnPrint, which may rewrite it. Labels give their caption and field texts give the current
 * record's display text. The date-time element gives its prefix plus the current moment, formatted
 * from the system locale after WithoutTimeZone has removed the zone fields from the long time
 * format.
 */
#include "report/ReportElements.h"

#include "report/Report.h"
#include "report/ReportBand.h"

TReportElement::TReportElement(TReportBand *Parent) : QObject(Parent), m_band(Parent)
{
    // The report's font is copied here once, so later changes to the report's font do not reach
    // elements that already exist.
    if (Parent && Parent->Report())
        Font = Parent->Report()->Font;
}

QString TReportElement::Text() const
{
    QString value = PrintText();
    if (OnPrint)
        OnPrint(this, value);
    return value;
}

TReportLabel::TReportLabel(TReportBand *Parent) : TReportElement(Parent) {}

QString TReportLabel::PrintText() const
{
    return Caption;
}

TReportFieldText::TReportFieldText(TReportBand *Parent) : TReportElement(Parent) {}

QString TReportFieldText::PrintText() const
{
    // A closed dataset may not even have its fields yet.
    if (!DataSet || !DataSet->Active())
        return {};
    return DataSet->FieldByName(DataField)->DisplayText();
}

TReportDateTime::TReportDateTime(TReportBand *Parent) : TReportElement(Parent) {}

QString TReportDateTime::PrintText() const
{
    return Text + DateTimeText(QDateTime::currentDateTime(), QLocale::system());
}

QString TReportDateTime::DateTimeText(const QDateTime &moment, const QLocale &locale)
{
    const QString format = locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') +
                           WithoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    return locale.toString(moment, format);
}

QString TReportDateTime::WithoutTimeZone(const QString &timeFormat)
{
    // Drops the unquoted 't' fields (the zone name or offset) and the blanks
    // they leave; quoted literals are copied as they are.
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < timeFormat.size(); ++i) {
        const QChar c = timeFormat.at(i);
        if (c == QLatin1Char('\'')) {
            // A doubled quote (an escaped quote) toggles twice, so the quoted state stays correct.
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == QLatin1Char('t')) {
            // Also removes the blanks before the field: "HH:mm:ss t" is "HH:mm:ss " when the 't'
            // comes, and becomes "HH:mm:ss".
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
        } else {
            out += c;
        }
    }
    // Removes blanks a leading field leaves behind: "t HH:mm" gives " HH:mm", trimmed to "HH:mm".
    return out.trimmed();
}
