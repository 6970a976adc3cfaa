#pragma once
// Texts placed on a band: fixed captions, dataset fields and the date and
// time. Positions and sizes are millimetres from the band's top left corner.

#include "data/DB.h"
#include "report/ReportFont.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class TReportBand;

class TReportElement : public QObject {
    Q_OBJECT
public:
    // Joins the band, printed after (and over) the elements created before it.
    // Starts with the report's font.
    explicit TReportElement(TReportBand *Parent);

    TReportBand *Band() const { return m_band; }

    double Left = 0;
    double Top = 0;
    double Width = 20;
    double Height = 5;
    TReportFont Font;
    TAlignment Alignment = taLeftJustify;
    // An opaque element first paints its box in Color.
    bool Transparent = false;
    QColor Color = Qt::white;
    // Box shrinks or grows to its text (one line per line of text); the left
    // edge, the centre or the right edge stays put, after the alignment.
    bool AutoSize = false;
    // Box keeps its width and grows downward when the text needs more lines.
    bool AutoStretch = false;
    // A disabled element is left out of the print.
    bool Enabled = true;

    // Runs as the element prints, with the text it is about to print; may
    // change it.
    std::function<void(const TReportElement *Sender, QString &Value)> OnPrint;

    // The text as it is when the band prints.
    virtual QString PrintText() const = 0;
    // What is printed: PrintText, as OnPrint leaves it.
    QString Text() const;

private:
    TReportBand *m_band;
};

class TReportLabel : public TReportElement {
    Q_OBJECT
public:
    explicit TReportLabel(TReportBand *Parent);
    QString Caption;
    QString PrintText() const override;
};

// The display text of a field in the dataset's current record; blank when
// the dataset is missing, closed or empty.
class TReportFieldText : public TReportElement {
    Q_OBJECT
public:
    explicit TReportFieldText(TReportBand *Parent);
    QPointer<TDataSet> DataSet;
    QString DataField;
    QString PrintText() const override;
};

// The moment of printing in the system's short date and long time formats.
class TReportDateTime : public TReportElement {
    Q_OBJECT
public:
    explicit TReportDateTime(TReportBand *Parent);
    // Printed before the date.
    QString Text;
    QString PrintText() const override;

    // The short date, a blank and the long time cut to hours, minutes and
    // seconds (and a day-period marker where the locale has one): the
    // locale's time-zone name never prints.
    static QString DateTimeText(const QDateTime &moment, const QLocale &locale);
    // A time format without its time-zone fields.
    static QString WithoutTimeZone(const QString &timeFormat);
};
