#pragma once
// A detail band: a strip of fixed size printed once per record of the
// report's driving dataset, carrying texts at fixed positions.

#include <QColor>
#include <QList>
#include <QObject>

#include <functional>

class TReport;
class TReportElement;

class TReportBand : public QObject {
    Q_OBJECT
public:
    // Joins the report's detail bands, printed in order of creation.
    explicit TReportBand(TReport *Parent);

    TReport *Report() const { return m_report; }
    // The elements on this band, in printing order.
    QList<TReportElement *> Elements() const;

    double Height = 10; // mm; grows only for texts that stretch past it
    double Width = 100; // mm
    QColor Color = Qt::white;
    bool Transparent = false;

    // Runs before each printing of the band; clearing the flag skips it.
    std::function<void(TReportBand *Sender, bool &PrintBand)> BeforePrint;

private:
    TReport *m_report;
};
