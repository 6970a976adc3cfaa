#pragma once
// The real database server behind a relay that the test makes go silent, in
// either of the two ways a server goes silent in the field:
//  - PeerSilent: the relay keeps every connection open and passes nothing,
//    and accepts new ones without answering (a host that still acknowledges
//    while its server process hangs);
//  - PacketsDropped: the relay listens in a network namespace of the test's
//    own, reached over a veth pair, where a drop rule swallows every packet
//    both ways (a power cut, a cable pulled, a switch rebooting).
// The namespace and its veth pair go with the last socket in them, so a test
// that crashes leaves nothing behind. Needs root, iproute2 and iptables.

#include "support/TcpRelay.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace testsupport {

enum class Silence { PeerSilent, PacketsDropped };

inline const char *silenceName(Silence how)
{
    return how == Silence::PeerSilent ? "PeerSilent" : "PacketsDropped";
}

class SilentServer {
public:
    explicit SilentServer(Silence how) : m_how(how)
    {
        if (how == Silence::PeerSilent) {
            m_relay = std::make_unique<TcpRelay>();
            m_host = QStringLiteral("127.0.0.1");
            return;
        }
        if (geteuid() != 0) {
            m_unavailable = QStringLiteral("a network namespace needs root");
            return;
        }
        if (!makeNamespace())
            return;
        m_relay = std::make_unique<TcpRelay>(
            TcpRelay::Listener{ntohl(inet_addr(m_host.toLatin1().constData())), [this] { return socketInside(); }});
    }

    ~SilentServer()
    {
        m_relay.reset();
        if (!m_hostSide.isEmpty())
            run({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("del"), m_hostSide});
        for (const int fd : {m_inside, m_outside})
            if (fd >= 0)
                close(fd);
    }

    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    // Empty when the fault can be staged here; else why not.
    QString unavailable() const { return m_unavailable; }

    // The database file on the server, through the relay.
    QString databaseName(const QString &file) const
    {
        return QStringLiteral("%1/%2:%3").arg(m_host).arg(m_relay->Port()).arg(file);
    }

    // The server answers.
    void Open() { m_relay->Open(); }

    void GoSilent()
    {
        if (m_how == Silence::PeerSilent) {
            m_relay->Silence();
            return;
        }
        for (const char *chain : {"INPUT", "OUTPUT"})
            inside({QStringLiteral("iptables"), QStringLiteral("-A"), QLatin1String(chain), QStringLiteral("-j"),
                    QStringLiteral("DROP")});
    }

    // The server is back, as after a restart of its host or process: what
    // went silent is cut, new connections are answered.
    void ComeBack()
    {
        m_relay->Close();
        if (m_how == Silence::PacketsDropped)
            inside({QStringLiteral("iptables"), QStringLiteral("-F")});
        m_relay->Open();
    }

private:
    static int run(const QStringList &command, QString *output = nullptr)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(command.front(), command.mid(1));
        if (!process.waitForFinished(10000)) {
            if (output)
                *output = command.front() + QStringLiteral(" did not run");
            return -1;
        }
        if (output)
            *output = QString::fromLocal8Bit(process.readAll()).trimmed();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Runs a command in the namespace; false, with the reason kept, if it fails.
    bool inside(const QStringList &command)
    {
        return step(QStringList{QStringLiteral("nsenter"), QStringLiteral("--net=") + m_insidePath} + command);
    }

    bool step(const QStringList &command)
    {
        QString output;
        if (run(command, &output) == 0)
            return true;
        if (m_unavailable.isEmpty())
            m_unavailable = command.join(QLatin1Char(' ')) + QStringLiteral(": ") + output;
        return false;
    }

    bool makeNamespace()
    {
        m_outside = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        // A thread of its own enters the new namespace; the descriptor keeps it.
        std::thread([this] {
            if (unshare(CLONE_NEWNET) == 0)
                m_inside = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        }).join();
        if (m_outside < 0 || m_inside < 0) {
            m_unavailable = QStringLiteral("no network namespace: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        m_insidePath = QStringLiteral("/proc/%1/fd/%2").arg(getpid()).arg(m_inside);
        // Names and a /30 of this process's own, beside other tests' namespaces.
        const int pid = getpid();
        const QString net = QStringLiteral("10.201.%1.").arg((pid >> 6) & 0xff);
        const int base = (pid & 0x3f) << 2;
        m_hostSide = QStringLiteral("gq%1a").arg(pid);
        const QString nsSide = QStringLiteral("gq%1b").arg(pid);
        m_host = net + QString::number(base + 2);
        const QString ip = QStringLiteral("ip");
        return step({ip, QStringLiteral("link"), QStringLiteral("add"), m_hostSide, QStringLiteral("type"),
                     QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), nsSide,
                     QStringLiteral("netns"), m_insidePath}) &&
               step({ip, QStringLiteral("addr"), QStringLiteral("add"), net + QString::number(base + 1) + "/30",
                     QStringLiteral("dev"), m_hostSide}) &&
               step({ip, QStringLiteral("link"), QStringLiteral("set"), m_hostSide, QStringLiteral("up")}) &&
               inside({ip, QStringLiteral("addr"), QStringLiteral("add"), m_host + "/30", QStringLiteral("dev"),
                       nsSide}) &&
               inside({ip, QStringLiteral("link"), QStringLiteral("set"), nsSide, QStringLiteral("up")}) &&
               inside(
                   {ip, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}) &&
               // The drop rule will be needed: see that it can be made.
               inside({QStringLiteral("iptables"), QStringLiteral("-S")});
    }

    // A socket made inside the namespace, by this thread for a moment there.
    int socketInside() const
    {
        if (setns(m_inside, CLONE_NEWNET) != 0)
            return -1;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setns(m_outside, CLONE_NEWNET);
        return fd;
    }

    Silence m_how;
    std::unique_ptr<TcpRelay> m_relay;
    QString m_host;
    QString m_unavailable;
    int m_outside = -1;
    int m_inside = -1;
    QString m_insidePath;
    QString m_hostSide;
};

// Ends the test program if it is still inside the scope after this long: a
// call that never returns fails the test instead of holding it.
class Fuse {
public:
    explicit Fuse(std::chrono::seconds after) { alarm(unsigned(after.count())); }
    ~Fuse() { alarm(0); }
    Fuse(const Fuse &) = delete;
    Fuse &operator=(const Fuse &) = delete;
};

} // namespace testsupport
