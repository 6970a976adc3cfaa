/*
 * Blocks SIGTERM, SIGINT and SIGHUP, then reads them from a non-blocking signalfd watched by a
 * QSocketNotifier, so each one arrives as event-loop work that calls
 * Application->TerminateSession().
 */
#include "toolkit/StopSignals.h"

#include "toolkit/Forms.h"

#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace toolkit {

namespace {

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

bool blockStopSignals()
{
    const sigset_t set = stopSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

StopSignalWatcher::StopSignalWatcher(QObject *parent) : QObject(parent)
{
    const sigset_t set = stopSignals();
    // If signalfd fails, no notifier is made and watching() reports false, while the signals stay
    // blocked.
    m_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignalWatcher::readSignals);
}

StopSignalWatcher::~StopSignalWatcher()
{
    // The notifier goes before the descriptor it watches is closed.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void StopSignalWatcher::readSignals()
{
    signalfd_siginfo info;
    bool received = false;
    // Every queued record is drained, so a burst of signals ends the session only once.
    while (::read(m_fd, &info, sizeof info) == ssize_t(sizeof info))
        received = true;
    if (received)
        Application->TerminateSession();
}

} // namespace toolkit
