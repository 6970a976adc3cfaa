// sqlmonitor: receives the trace reports of connections whose TraceFlags are
// set and prints each one, stamped with the time it arrived.
//
//   sqlmonitor [socket-path]
//
// Without an argument it listens where the dataset layer sends
// ($GUICHE_SQLMONITOR_SOCKET, else $XDG_RUNTIME_DIR/guiche-sqlmonitor.sock,
// else /tmp/guiche-sqlmonitor-<uid>.sock). Ends on SIGINT or SIGTERM.

#include "data/SQLMonitor.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray path = QFile::encodeName(argc > 1 ? QString::fromLocal8Bit(argv[1]) : sqlmonitor::socketPath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path)) {
        std::fprintf(stderr, "sqlmonitor: socket path too long: %s\n", path.constData());
        return 2;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("sqlmonitor: socket");
        return 1;
    }
    // A socket file left by a monitor that did not end cleanly.
    unlink(path.constData());
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "sqlmonitor: cannot listen on %s: %s\n", path.constData(), std::strerror(errno));
        return 1;
    }

    struct sigaction action {};
    action.sa_handler = onSignal; // no SA_RESTART: recv returns on a signal
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::fprintf(stdout, "sqlmonitor: listening on %s\n", path.constData());
    std::fflush(stdout);
    std::vector<char> buffer(65536);
    while (!g_stop) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("sqlmonitor: recv");
            break;
        }
        const QByteArray stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
        std::fprintf(stdout, "%s %.*s\n", stamp.constData(), int(n), buffer.data());
        std::fflush(stdout);
    }
    close(fd);
    unlink(path.constData());
    return 0;
}
