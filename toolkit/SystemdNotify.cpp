/*
 * notifySystemd sends one datagram to the socket named in NOTIFY_SOCKET, opening a fresh AF_UNIX
 * socket for each call. WatchdogPings repeats "WATCHDOG=1" on an event-loop timer whose interval
 * comes from WATCHDOG_USEC.
 */
#include "toolkit/SystemdNotify.h"

#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace toolkit {

bool notifySystemd(const QByteArray &state)
{
    const QByteArray name = qgetenv("NOTIFY_SOCKET");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path must be absolute and leave room for its NUL; an abstract name
    // has its '@' read as NUL.
    const bool path = name.startsWith('/');
    if (name.size() < 2 || (!path && !name.startsWith('@')) ||
        name.size() + (path ? 1 : 0) > qsizetype(sizeof address.sun_path))
        return false;
    // address{} leaves the rest of sun_path zeroed, which gives a path its NUL: "/x" sends
    // offsetof + 3 bytes, while "@ab" sends offsetof + 3 with no NUL.
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    // An abstract name is exactly its bytes, with no terminating NUL.
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()) + (path ? 1 : 0));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = ::sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr *>(&address), length);
    ::close(fd);
    // A short send counts as failure; MSG_NOSIGNAL stops a send to a closed peer from raising
    // SIGPIPE.
    return sent == ssize_t(state.size());
}

std::chrono::microseconds watchdogTimeout()
{
    bool ok = false;
    const qulonglong usec = qEnvironmentVariable("WATCHDOG_USEC").toULongLong(&ok);
    // Text that is not a number, or is zero, gives zero, meaning no watchdog.
    return ok && usec > 0 ? std::chrono::microseconds(usec) : std::chrono::microseconds(0);
}

WatchdogPings::WatchdogPings(QObject *parent) : QObject(parent)
{
    using namespace std::chrono;
    const microseconds timeout = watchdogTimeout();
    if (timeout.count() == 0)
        return;
    // WATCHDOG_USEC=30000000 gives a ping every 10000 ms; a time-out under 3000 µs would truncate
    // to 0 ms, so it is raised to 1 ms.
    m_interval = std::max(milliseconds(1), duration_cast<milliseconds>(timeout / 3));
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [] { notifySystemd("WATCHDOG=1"); });
    m_timer->start(m_interval);
}

} // namespace toolkit
