// A connection whose network goes away: the layer drops it instead of
// leaving a dead attachment behind. The network is a local TCP relay to the
// Firebird server that the test cuts.

#include "data/IBDatabase.h"
#include "data/IBInternal.h"
#include "support/Sql.h"
#include "support/TempDatabase.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::execSql;

// Relays every accepted connection to 127.0.0.1:3050 until cut.
class Relay {
public:
    // Binding a zeroed address gives an ephemeral loopback port, which getsockname reads back. The
    // pipe exists only so the destructor can wake a blocked poll.
    Relay()
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(m_listen, 8);
        socklen_t length = sizeof address;
        getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        pipe(m_wake);
        m_thread = std::thread([this] { run(); });
    }
    // The order matters. The cut ends every relayed connection, and the wake byte makes poll
    // return at once instead of after its timeout. The join must come before closing descriptors
    // that the thread still polls.
    ~Relay()
    {
        cut();
        m_stop = true;
        (void)!write(m_wake[1], "x", 1);
        m_thread.join();
        close(m_listen);
        close(m_wake[0]);
        close(m_wake[1]);
    }

    int port() const { return m_port; }

    // Every relayed connection is closed at once, as a network failure would.
    void cut()
    {
        std::lock_guard lock(m_mutex);
        for (auto &pair : m_pairs) {
            shutdown(pair.first, SHUT_RDWR);
            shutdown(pair.second, SHUT_RDWR);
        }
        m_cut = true;
    }

private:
    // Each round rebuilds the poll set from a copy of m_pairs taken under the lock. Index 0 is the
    // listener, 1 is the wake pipe, then come two entries per pair. So fds[i] for i ≥ 2 belongs to
    // pairs[(i - 2) / 2]; for example, i = 5 is pair 1, server side.
    void run()
    {
        std::vector<char> buffer(65536);
        while (!m_stop) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            std::vector<std::pair<int, int>> pairs;
            {
                std::lock_guard lock(m_mutex);
                pairs = m_pairs;
            }
            for (auto &p : pairs) {
                fds.push_back({p.first, POLLIN, 0});
                fds.push_back({p.second, POLLIN, 0});
            }
            // The 200 ms timeout makes m_stop get checked at least that often, even without a wake
            // byte.
            if (poll(fds.data(), fds.size(), 200) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                // Each client is joined to a new connection to the server port. The pair is
                // registered under the same lock that cut takes, so a connection is either shut
                // down by cut or refused because m_cut is set.
                const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(3050);
                connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address);
                std::lock_guard lock(m_mutex);
                if (m_cut) {
                    close(client);
                    close(server);
                } else {
                    m_pairs.emplace_back(client, server);
                }
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const auto &p = pairs[(i - 2) / 2];
                const int from = fds[i].fd;
                const int to = from == p.first ? p.second : p.first;
                const ssize_t n = read(from, buffer.data(), buffer.size());
                // End of stream or an error on either side shuts down both directions, so the
                // other peer sees the loss too. The pair stays listed and is closed only when run
                // exits.
                if (n <= 0) {
                    std::lock_guard lock(m_mutex);
                    shutdown(p.first, SHUT_RDWR);
                    shutdown(p.second, SHUT_RDWR);
                    continue;
                }
                (void)!write(to, buffer.data(), size_t(n));
            }
        }
        std::lock_guard lock(m_mutex);
        for (auto &p : m_pairs) {
            close(p.first);
            close(p.second);
        }
    }

    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    // Read and written only under m_mutex, while m_stop is atomic because the loop reads it
    // without the lock.
    bool m_cut = false;
    std::mutex m_mutex;
    std::vector<std::pair<int, int>> m_pairs;
    std::thread m_thread;
};

// Opens, starts a transaction and leaves an update uncommitted, so the transaction has pending
// work when the relay is cut. The default action TACommitRetaining is what Close uses to end the
// transaction.
struct Connection {
    explicit Connection(const QString &databaseName)
    {
        db.setObjectName(QStringLiteral("Fatura"));
        db.setDatabaseName(databaseName);
        db.Params().assign(
            {QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=") + testsupport::serverPassword()});
        tr.setDefaultDatabase(&db);
        tr.setDefaultAction(TACommitRetaining);
        tr.Params().assign({QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")});
        db.Open();
        tr.StartTransaction();
        execSql(db, tr, QStringLiteral("update GUICHE set NUMERO = 1"));
    }
    TIBDatabase db;
    TIBTransaction tr;
};

// What a dataset bound to both objects is told.
struct Link : IBDataSetLink {
    QStringList events;
    void closeByOwner() override { events << QStringLiteral("close"); }
    void databaseDisconnecting(TIBDatabase *, bool mayCallLibrary) override
    {
        events << (mayCallLibrary ? QStringLiteral("disconnecting") : QStringLiteral("dropping"));
    }
};

// Returns 0 if the step raises nothing. Every Firebird error it catches must carry SQLCODE -902,
// and any other exception type propagates.
qint32 errorCodeOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const EIBInterBaseError &e) {
        EXPECT_EQ(e.SQLCode(), -902);
        return e.IBErrorCode();
    }
    return 0;
}

} // namespace

// A lost connection reports read (335544726) and then write (335544727)
// errors. A failed commit keeps the transaction as it was; the rollback and
// close that the error translation's reconnect runs then succeed, and the
// connection opens again.
TEST(NetworkFailure, AFailedEndKeepsTheTransactionAndTheReconnectSucceeds)
{
    REQUIRE_FIREBIRD_SERVER();
    testsupport::TempDatabase file;
    file.exec(QStringLiteral("insert into GUICHE (INDICE, NUMERO) values (1, 0);"));
    struct Case {
        const char *what;
        void (TIBTransaction::*end)();
    };
    // Each case gets its own relay and connection, because a cut relay refuses every later
    // connection.
    for (const Case c :
         {Case{"Commit", &TIBTransaction::Commit}, Case{"CommitRetaining", &TIBTransaction::CommitRetaining}}) {
        SCOPED_TRACE(c.what);
        Relay relay;
        Connection conn(QStringLiteral("127.0.0.1/%1:%2").arg(relay.port()).arg(file.path()));
        relay.cut();
        EXPECT_EQ(errorCodeOf([&] { (conn.tr.*c.end)(); }), 335544726);
        // The failed end left both the transaction and the connection in place, so the same call
        // can be tried again.
        EXPECT_TRUE(conn.tr.Active());
        EXPECT_TRUE(conn.db.Connected());
        EXPECT_EQ(errorCodeOf([&] { (conn.tr.*c.end)(); }), 335544727);

        // Deactivating first means Close has no transaction left to end through its default
        // action.
        conn.tr.setActive(false);
        conn.db.Close();
        EXPECT_FALSE(conn.db.Connected());
        // The reconnect goes straight to the server, since the cut relay would close any new
        // connection.
        conn.db.setDatabaseName(file.serverName());
        conn.db.Open();
        conn.tr.StartTransaction();
        execSql(conn.db, conn.tr, QStringLiteral("update GUICHE set NUMERO = 3"));
        conn.tr.Commit();
    }
}

// Closing ends the transaction by its DefaultAction; when that fails the
// connection is dropped without further calls and the first error raised.
TEST(NetworkFailure, AFailedCloseDropsTheConnection)
{
    REQUIRE_FIREBIRD_SERVER();
    testsupport::TempDatabase file;
    Relay relay;
    Connection conn(QStringLiteral("127.0.0.1/%1:%2").arg(relay.port()).arg(file.path()));
    Link link;
    IBLayerAccess::addLink(conn.db, &link);
    IBLayerAccess::addLink(conn.tr, &link);
    relay.cut();

    // Close tries to end the transaction by its default action. That meets the read error, so the
    // connection is dropped and the error raised.
    EXPECT_EQ(errorCodeOf([&] { conn.db.Close(); }), 335544726);
    EXPECT_FALSE(conn.db.Connected());
    EXPECT_FALSE(conn.tr.Active());
    EXPECT_TRUE(link.events.contains(QStringLiteral("dropping")));
    EXPECT_FALSE(link.events.contains(QStringLiteral("disconnecting")));
    // The dataset is closed before the connection is dropped.
    EXPECT_EQ(link.events.first(), QStringLiteral("close"));
    IBLayerAccess::removeLink(conn.db, &link);
    IBLayerAccess::removeLink(conn.tr, &link);

    // Dropped, not broken: the same objects connect again.
    conn.db.setDatabaseName(file.serverName());
    // The server name bypasses the cut relay.
    conn.db.Open();
    conn.tr.StartTransaction();
    EXPECT_TRUE(conn.tr.Active());
}

TEST(NetworkFailure, ForceCloseForgetsEverythingWithoutCalls)
{
    REQUIRE_FIREBIRD_SERVER();
    testsupport::TempDatabase file;
    Relay relay;
    Connection conn(QStringLiteral("127.0.0.1/%1:%2").arg(relay.port()).arg(file.path()));
    Link link;
    IBLayerAccess::addLink(conn.db, &link);
    relay.cut();
    // Nothing is caught here: ForceClose raises no error even with the network gone. It reports
    // "dropping" before "close", the reverse of the failed Close above.
    conn.db.ForceClose();
    EXPECT_FALSE(conn.db.Connected());
    EXPECT_FALSE(conn.tr.Active());
    EXPECT_EQ(link.events, (QStringList{QStringLiteral("dropping"), QStringLiteral("close")}));
    IBLayerAccess::removeLink(conn.db, &link);
}
