#pragma once
// The kiosk's default printer watched while nobody presses, with what can
// really be known without printing: the queue as CUPS sees it (one request
// every few seconds, judged as the check before a press judges it, reasons
// left from an earlier fault included), and for a network printer whether
// its port takes a connection (connected and closed at once, no byte sent;
// only while the queue is idle, when no job of CUPS's own holds the port).
// A port that refuses, or does not answer, for a while counts as a printer
// that cannot print; one connection that goes through ends that.
//
// Nothing here blocks the window's thread: the connection is stepped by the
// event loop, and the request to CUPS is the same one a press makes.

#include "report/Printers.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class QTcpSocket;

// The printer as last seen.
struct TPrinterCondition {
    QString printer;     // the default queue; empty: none (or CUPS away)
    QString state;       // as a person reads it: "ociosa", "parada, não aceita trabalhos"...
    QStringList reasons; // CUPS's printer-state-reasons
    QString problem;     // why it cannot print, naming it; empty: it can
    bool operator==(const TPrinterCondition &) const = default;
};

class TPrinterWatch : public QObject {
public:
    struct Timing {
        std::chrono::milliseconds every{5000};
        std::chrono::milliseconds connectLimit{3000};
        // A port failing this long (every attempt since) counts as unreachable.
        std::chrono::milliseconds unreachableAfter{10000};
    };
    static Timing &Timings();

    explicit TPrinterWatch(QObject *parent = nullptr);

    // Asked before each look: false skips it (a request under way, a box up).
    std::function<bool()> mayLook;
    // Each time the condition changes, the first look included (before is
    // then empty).
    std::function<void(const TPrinterCondition &now, const TPrinterCondition &before)> changed;

    // The first look now, the others as they fall due.
    void Start();
    const TPrinterCondition &Condition() const { return m_condition; }

private:
    using Clock = std::chrono::steady_clock;
    void look();
    void probe(const printers::TDevicePort &port);
    void probed(bool connected);
    void settle();

    QTimer m_timer;
    QTimer m_probeLimit;
    QPointer<QTcpSocket> m_socket; // the connection being tried
    printers::TDefaultPrinterLook m_look;
    QString m_probedDevice;
    std::optional<Clock::time_point> m_failingSince; // every attempt failed since
    TPrinterCondition m_condition;
    bool m_seen = false;
};
