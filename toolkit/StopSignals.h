#pragma once
// The signals that stop a program from outside: SIGTERM (a service stopped or
// restarted, the machine shutting down), SIGINT (Ctrl+C) and SIGHUP (logout,
// a closed terminal). Each one ends the program as closing its main window
// does, through the application's terminate request.
//
// They are blocked in every thread and read from a signalfd by the event
// loop: a blocked signal reaches no handler, so the handlers that the
// Firebird client library installs when it is loaded (they shut every
// attachment down under the program's feet, or crash it) never run.

#include <QObject>

class QSocketNotifier;

namespace toolkit {

// Blocks the stop signals in the calling thread; threads started afterwards
// inherit the mask. Call first thing in main, before Qt or any library
// starts a thread. Returns false if the mask could not be set.
bool blockStopSignals();

// While it exists, each stop signal becomes Application->TerminateSession().
// Signals that arrived before it existed are read as soon as the event loop
// runs. Needs blockStopSignals() first.
class StopSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit StopSignalWatcher(QObject *parent = nullptr);
    ~StopSignalWatcher() override;

    bool watching() const { return m_fd >= 0; }

private:
    void readSignals();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace toolkit
