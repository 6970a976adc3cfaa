#pragma once
// systemd's notification protocol without libsystemd: a datagram of
// "KEY=value" lines to the socket named in NOTIFY_SOCKET (a path, or an
// abstract name when it starts with '@'), with its watchdog.
//
// The kiosk session's main process is cage, and the kiosk is cage's child:
// the unit lets any of its processes speak (NotifyAccess=all), and
// WATCHDOG_PID names cage, so the watchdog's time-out is read from
// WATCHDOG_USEC alone (libsystemd's check of WATCHDOG_PID would say "no
// watchdog" here).

#include <QByteArray>
#include <QObject>

#include <chrono>

class QTimer;

namespace toolkit {

// Sends state ("READY=1", "WATCHDOG=1" ...) to $NOTIFY_SOCKET. False when
// there is none (not started by systemd) or the datagram could not be sent.
bool notifySystemd(const QByteArray &state);

// WATCHDOG_USEC: how long systemd waits for a ping before it ends the
// service; zero when unset or not a positive number.
std::chrono::microseconds watchdogTimeout();

// While it exists, "WATCHDOG=1" goes to systemd every third of the
// watchdog's time-out (nothing without one), from a timer of the event
// loop. A thread held outside any loop (a handler stuck in a library call)
// therefore stops the pings and systemd restarts the program; a message box,
// a modal form or any other loop of the program's own waiting keeps them
// going.
class WatchdogPings : public QObject {
    Q_OBJECT
public:
    explicit WatchdogPings(QObject *parent = nullptr);

    // Zero when there is no watchdog.
    std::chrono::milliseconds interval() const { return m_interval; }

private:
    QTimer *m_timer = nullptr;
    std::chrono::milliseconds m_interval{0};
};

} // namespace toolkit
