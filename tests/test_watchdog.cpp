// The kiosk under systemd's watchdog, as the session unit runs it: a child of
// cage whose messages systemd takes (NotifyAccess=all), WATCHDOG_PID naming
// cage. The real program says READY=1 before anything that can wait, then
// WATCHDOG=1 from its event loop every third of WATCHDOG_USEC, also while a
// box of its start-up waits, and none while its loop is held. systemd is
// played by a datagram socket of the test's own.

#include "support/KioskFolder.h"
#include "support/TempDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Message {
    Clock::time_point at;
    QByteArray text;
};

// systemd's end of the protocol: an abstract datagram socket for
// NOTIFY_SOCKET. Also a port where a database server would listen but never
// answers, to see when the kiosk first calls it.
class FakeSystemd {
public:
    FakeSystemd()
    {
        static std::atomic<int> made{0};
        m_name = QStringLiteral("@guiche-test-watchdog-%1-%2").arg(::getpid()).arg(made++);
        m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = m_name.toUtf8();
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        address.sun_path[0] = '\0';
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr *>(&address), length), 0);

        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr *>(&server), sizeof server), 0);
        EXPECT_EQ(::listen(m_listener, 8), 0);
        socklen_t size = sizeof server;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&server), &size);
        m_port = ntohs(server.sin_port);

        m_thread = std::thread([this] { run(); });
    }
    ~FakeSystemd()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
        ::close(m_listener);
    }
    FakeSystemd(const FakeSystemd &) = delete;
    FakeSystemd &operator=(const FakeSystemd &) = delete;

    QString socketName() const { return m_name; }
    int serverPort() const { return m_port; }

    std::vector<Message> messages() const
    {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::optional<Clock::time_point> firstMessage(const QByteArray &text) const
    {
        for (const Message &m : messages())
            if (m.text == text)
                return m.at;
        return std::nullopt;
    }
    // The pings' times, in order.
    std::vector<Clock::time_point> pings() const
    {
        std::vector<Clock::time_point> times;
        for (const Message &m : messages())
            if (m.text == "WATCHDOG=1")
                times.push_back(m.at);
        return times;
    }
    // When a connection first waited at the server's port (never accepted:
    // the kiosk's attach waits for an answer).
    std::optional<Clock::time_point> firstConnection() const
    {
        const std::lock_guard lock(m_mutex);
        return m_connected;
    }

private:
    void run()
    {
        while (!m_stop) {
            pollfd fds[] = {{m_socket, POLLIN, 0}, {m_listener, POLLIN, 0}};
            if (::poll(fds, 2, 1) <= 0)
                continue;
            const Clock::time_point now = Clock::now();
            const std::lock_guard lock(m_mutex);
            if (fds[0].revents & POLLIN) {
                char buffer[4096];
                const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, 0);
                if (got >= 0)
                    m_messages.push_back({now, QByteArray(buffer, int(got))});
            }
            if ((fds[1].revents & POLLIN) && !m_connected)
                m_connected = now;
        }
    }

    QString m_name;
    int m_socket = -1;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
    std::optional<Clock::time_point> m_connected;
};

class Watchdog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.ok()) << "the kiosk is not built";
        db.exec(QStringLiteral("INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) "
                               "VALUES (1, 'Recepção', 1, 'REC', 0, 'S');"));
    }

    void TearDown() override
    {
        if (kiosk.state() == QProcess::NotRunning)
            return;
        // A stop signal answers a box that waits, and the kiosk ends.
        ::kill(pid_t(kiosk.processId()), SIGTERM);
        if (!kiosk.waitForFinished(10000)) {
            kiosk.kill();
            kiosk.waitForFinished();
        }
    }

    // The kiosk on its database, file opened embedded.
    void writeWorkingConfig()
    {
        folder.writeConfig(QStringLiteral("[sgbd]\nusuario=\ncripto=\nfatura=%1\n").arg(db.path()));
    }

    // Starts the real program as the unit does, with systemd's variables.
    void start(const QString &watchdogUsec, const QString &blockLoop = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NOTIFY_SOCKET"), systemd.socketName());
        if (!watchdogUsec.isEmpty()) {
            environment.insert(QStringLiteral("WATCHDOG_USEC"), watchdogUsec);
            // cage's, not the kiosk's: the kiosk reads the time-out all the same.
            environment.insert(QStringLiteral("WATCHDOG_PID"), QString::number(::getppid()));
        }
        if (!blockLoop.isEmpty())
            environment.insert(QStringLiteral("GUICHE_TEST_BLOCK_LOOP"), blockLoop);
        kiosk.setProcessEnvironment(environment);
        kiosk.setProcessChannelMode(QProcess::ForwardedChannels);
        kiosk.start(folder.executable(), {});
        ASSERT_TRUE(kiosk.waitForStarted());
    }

    // The time of READY=1, waited for up to 30 s.
    Clock::time_point ready()
    {
        const Clock::time_point limit = Clock::now() + 30s;
        while (Clock::now() < limit) {
            if (const auto at = systemd.firstMessage("READY=1"))
                return *at;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no READY=1 within 30 s";
        return Clock::now();
    }

    // Embedded, the database file is open inside the kiosk's own process.
    bool holdsDatabaseFile() const
    {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(kiosk.processId()));
        for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System))
            if (fd.symLinkTarget() == db.path())
                return true;
        return false;
    }

    static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

    testsupport::KioskFolder folder;
    testsupport::TempDatabase db;
    FakeSystemd systemd;
    QProcess kiosk;
};

// Type=notify: systemd counts the kiosk as started on READY=1, and stops a
// service still starting when its start time-out ends; the first call to a
// server that does not answer waits 5 s, so READY=1 must come first.
TEST_F(Watchdog, SaysReadyBeforeItsFirstCallToTheDatabaseServer)
{
    folder.writeConfig(
        QStringLiteral("[sgbd]\nusuario=SYSDBA\nsenha=x\ncripto=\nfatura=127.0.0.1/%1:/dados/fatura.fdb\n")
            .arg(systemd.serverPort()));
    start({});
    const Clock::time_point readyAt = ready();
    const Clock::time_point limit = Clock::now() + 30s;
    while (!systemd.firstConnection() && Clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    const std::optional<Clock::time_point> connected = systemd.firstConnection();
    ASSERT_TRUE(connected) << "the kiosk never called its database server";
    EXPECT_LE(readyAt, *connected) << "READY=1 came " << seconds(readyAt - *connected) << " s after the first call";
    ASSERT_FALSE(systemd.messages().empty());
    EXPECT_EQ(systemd.messages().front().text, QByteArray("READY=1"));
    // Without a watchdog in the unit there is nothing to ping.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(systemd.pings().empty());
}

struct PingCase {
    const char *name;
    // The configuration; empty: the working one.
    const char *config;
    // Whether the database is open while the pings are watched: no while a
    // box of the start-up waits for its OK.
    bool attached;
};

std::ostream &operator<<(std::ostream &out, const PingCase &c)
{
    return out << c.name;
}

class WatchdogPings : public Watchdog, public ::testing::WithParamInterface<PingCase> {};

// A ping every third of the time-out, with none missed long enough for
// systemd to end the kiosk, from the running window and from inside a box.
TEST_P(WatchdogPings, EveryThirdOfTheTimeOutWhileTheLoopRuns)
{
    if (*GetParam().config)
        folder.writeConfig(QString::fromLatin1(GetParam().config).arg(db.path()));
    else
        writeWorkingConfig();
    constexpr auto timeout = 4500ms;
    start(QStringLiteral("4500000"));
    const Clock::time_point readyAt = ready();
    std::this_thread::sleep_for(10s);
    EXPECT_EQ(holdsDatabaseFile(), GetParam().attached);
    std::vector<Clock::time_point> pings = systemd.pings();
    ASSERT_GE(pings.size(), 2u) << "no pings";
    Clock::time_point previous = readyAt;
    for (const Clock::time_point at : pings) {
        EXPECT_LT(at - previous, timeout) << "a gap of " << seconds(at - previous) << " s: systemd would end the kiosk";
        previous = at;
    }
    const double every = seconds(pings.back() - pings.front()) / double(pings.size() - 1);
    EXPECT_NEAR(every, 1.5, 0.35) << "pings every " << every << " s, not every third of 4.5 s";
}

INSTANTIATE_TEST_SUITE_P(Loops, WatchdogPings,
                         ::testing::Values(PingCase{"TheRunningWindow", "", true},
                                           // The block of almoxa fails: its box waits for an OK.
                                           PingCase{
                                               "ABoxAtStartUp",
                                               "[sgbd]\nusuario=\ncripto=\nfatura=%1\nalmoxa=srv:/dados/almoxa.fdb\n"
                                               "[SQLDialect]\nalmoxa=abc\n",
                                               false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A thread held outside the loop (the test's hook stands for a handler
// stuck in a library call) sends nothing: systemd would end the kiosk. The
// pings come back once the loop runs again.
TEST_F(Watchdog, NoPingWhileTheLoopIsHeld)
{
    writeWorkingConfig();
    constexpr auto timeout = 3s;
    constexpr auto hold = 5s;
    start(QStringLiteral("3000000"), QStringLiteral("3000:5000"));
    const Clock::time_point readyAt = ready();
    std::this_thread::sleep_for(11s);
    const std::vector<Clock::time_point> pings = systemd.pings();
    // The longest gap, and the ping that ends it.
    Clock::time_point previous = readyAt;
    std::pair<Clock::time_point, Clock::time_point> gap{readyAt, readyAt};
    for (const Clock::time_point at : pings) {
        if (at - previous > gap.second - gap.first)
            gap = {previous, at};
        previous = at;
    }
    EXPECT_GE(gap.second - gap.first, hold - 300ms)
        << "the longest gap, " << seconds(gap.second - gap.first) << " s, is shorter than the hold: the pings went on";
    EXPECT_GT(gap.second - gap.first, timeout) << "systemd would have waited it out";
    EXPECT_GE(gap.first - readyAt, 1s) << "the gap began with the start-up, not with the hold";
}

} // namespace
