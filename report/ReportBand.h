#pragma once
// A detail band: a strip of fixed size printed once per record of the
// report's driving dataset, carrying texts at fixed positions.

#include <QColor>
#include <QList>
#include <QObject>

#include <functional>

class TQuickRep;
class TQRElement;

class TQRBand : public QObject {
    Q_OBJECT
public:
    // Joins the report's detail bands, printed in order of creation.
    explicit TQRBand(TQuickRep *Parent);

    TQuickRep *Report() const { return m_report; }
    // The elements on this band, in printing order.
    QList<TQRElement *> Elements() const;

    double Height = 10; // mm; grows only for texts that stretch past it
    double Width = 100; // mm
    QColor Color = Qt::white;
    bool Transparent = false;

    // Runs before each printing of the band; clearing the flag skips it.
    std::function<void(TQRBand *Sender, bool &PrintBand)> BeforePrint;

private:
    TQuickRep *m_report;
};
