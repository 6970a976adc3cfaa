// A server that goes silent, with no FIN and no RST: packets dropped on the
// way, or a host that acknowledges while its server process hangs. A call
// on a remote attachment then returns within its limit with the library's
// network error, the connection is lost as if the network had failed, and it
// opens again once the server is back. The server is reached through a relay
// that the test silences (support/SilentServer.h).

#include "data/FBClient.h"
#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"
#include "support/SilentServer.h"
#include "support/Sql.h"
#include "support/TempDatabase.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <functional>
#include <optional>
#include <thread>

namespace {

using std::chrono::milliseconds;
using testsupport::execSql;
using testsupport::Silence;
using testsupport::SilentServer;

// Short limits keep the tests short; the behaviour is the same at any length.
constexpr fb::CallLimits kLimits{milliseconds(1500), milliseconds(2000)};
// A call cut at its limit returns within this much more (the watcher looks
// every 100 ms; the machine may be busy).
constexpr milliseconds kMargin{1500};
// Past this a call is taken never to return.
constexpr std::chrono::seconds kFuse{20};

using Limits = fb::ScopedCallLimits;

struct Connection {
    explicit Connection(const QString &databaseName)
    {
        db.setDatabaseName(databaseName);
        db.setLoginPrompt(false);
        db.Params().assign(
            {QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=") + testsupport::serverPassword()});
        tr.setDefaultDatabase(&db);
        tr.setDefaultAction(TACommitRetaining);
        tr.Params().assign({QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")});
    }
    void open()
    {
        db.Open();
        tr.StartTransaction();
    }
    // A select through a dataset, as the programs read.
    int counters()
    {
        TIBQuery query;
        query.setDatabase(&db);
        query.setTransaction(&tr);
        query.SQL()->Add(QStringLiteral("SELECT COUNT(*) FROM GUICHE"));
        query.Open();
        const int n = query.Fields().at(0)->AsInteger();
        query.Close();
        return n;
    }
    TIBDatabase db;
    TIBTransaction tr;
};

// What a step raised, and how long it took.
struct Outcome {
    std::optional<qint32> code; // none: it did not raise a Firebird error
    qint32 sqlCode = 0;
    QString message;
    milliseconds took{0};
};

Outcome timed(const std::function<void()> &step)
{
    Outcome outcome;
    QElapsedTimer clock;
    clock.start();
    try {
        step();
    } catch (const EIBInterBaseError &e) {
        outcome.code = e.IBErrorCode();
        outcome.sqlCode = e.SQLCode();
        outcome.message = e.Message;
    }
    outcome.took = milliseconds(clock.elapsed());
    return outcome;
}

// The codes the programs take for a lost connection on the network.
bool networkLoss(const Outcome &o)
{
    return o.code && (*o.code == isc_network_error || *o.code == isc_net_read_err || *o.code == isc_net_write_err) &&
           o.sqlCode == -902;
}

std::string describe(const Outcome &o)
{
    return (o.code ? QStringLiteral("code %1 after %2 ms: %3").arg(*o.code).arg(o.took.count()).arg(o.message)
                   : QStringLiteral("no error after %1 ms").arg(o.took.count()))
        .toStdString();
}

class SilentServerTest : public ::testing::TestWithParam<Silence> {
protected:
    void SetUp() override
    {
        REQUIRE_FIREBIRD_SERVER();
        server = std::make_unique<SilentServer>(GetParam());
        if (!server->unavailable().isEmpty())
            GTEST_SKIP() << "cannot stage the fault here: " << server->unavailable().toStdString();
        file.exec(QStringLiteral("insert into GUICHE (INDICE, NUMERO) values (1, 0);"));
        server->Open();
    }

    testsupport::TempDatabase file;
    std::unique_ptr<SilentServer> server;
    Limits limits{kLimits};
};

// The call that meets the silence, on a connection that worked until then.
struct Step {
    const char *what;
    std::function<void(Connection &)> run;
    // A detach cut short lets the attachment go without an error.
    bool raises = true;
    std::function<void(Connection &)> before = {}; // while the server answers
};

TEST_P(SilentServerTest, ACallReturnsWithTheNetworkErrorAtItsLimitAndTheConnectionOpensAgain)
{
    const Step steps[] = {
        {"a select", [](Connection &c) { c.counters(); }},
        {"an update", [](Connection &c) { execSql(c.db, c.tr, QStringLiteral("update GUICHE set NUMERO = 7")); }},
        {"a commit", [](Connection &c) { c.tr.CommitRetaining(); }},
        {"closing the connection", [](Connection &c) { c.db.Close(); }},
        {"closing it with no transaction (the detach)", [](Connection &c) { c.db.Close(); }, false,
         [](Connection &c) { c.tr.Commit(); }},
    };
    // Another attachment, straight to the server, all along.
    Connection bystander(file.serverName());
    bystander.open();
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        Connection conn(server->databaseName(file.path()));
        conn.open();
        ASSERT_EQ(conn.counters(), 1);
        if (step.before)
            step.before(conn);

        server->GoSilent();
        const testsupport::Fuse fuse(kFuse);
        const Outcome silent = timed([&] { step.run(conn); });
        EXPECT_TRUE(step.raises ? networkLoss(silent) : !silent.code) << describe(silent);
        EXPECT_GE(silent.took, kLimits.call - milliseconds(100)) << describe(silent);
        EXPECT_LE(silent.took, kLimits.call + kMargin) << describe(silent);

        // The attachment is lost: what follows fails or ends at once.
        const Outcome next = timed([&] {
            if (conn.db.Connected())
                conn.counters();
        });
        EXPECT_TRUE(!conn.db.Connected() || networkLoss(next)) << describe(next);
        EXPECT_LT(next.took, milliseconds(500)) << describe(next);
        const Outcome closing = timed([&] {
            conn.tr.setActive(false);
            conn.db.Close();
        });
        EXPECT_LT(closing.took, milliseconds(500)) << describe(closing);
        EXPECT_FALSE(conn.db.Connected());
        EXPECT_EQ(bystander.counters(), 1) << "the other attachment was cut too";

        server->ComeBack();
        conn.open();
        EXPECT_EQ(conn.counters(), 1);
    }
}

TEST_P(SilentServerTest, AnAttachReturnsWithTheNetworkErrorAtItsLimit)
{
    const int attachments = fb::openHandles(fb::HandleKind::Attachment);
    Connection conn(server->databaseName(file.path()));
    server->GoSilent();
    const testsupport::Fuse fuse(kFuse);
    const Outcome silent = timed([&] { conn.db.Open(); });
    EXPECT_TRUE(networkLoss(silent)) << describe(silent);
    EXPECT_GE(silent.took, kLimits.attach - milliseconds(100)) << describe(silent);
    EXPECT_LE(silent.took, kLimits.attach + kMargin) << describe(silent);
    EXPECT_FALSE(conn.db.Connected());
    EXPECT_EQ(fb::openHandles(fb::HandleKind::Attachment), attachments);

    server->ComeBack();
    conn.open();
    EXPECT_EQ(conn.counters(), 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, SilentServerTest, ::testing::Values(Silence::PeerSilent, Silence::PacketsDropped),
                         [](const auto &info) { return std::string(testsupport::silenceName(info.param)); });

// A server that answers is never cut, however long a connection stays idle.
TEST(CallLimit, AWorkingConnectionIsNeverCut)
{
    REQUIRE_FIREBIRD_SERVER();
    testsupport::TempDatabase file;
    file.exec(QStringLiteral("insert into GUICHE (INDICE, NUMERO) values (1, 0);"));
    const Limits limits(kLimits);
    testsupport::TcpRelay relay;
    relay.Open();
    Connection conn(QStringLiteral("127.0.0.1/%1:%2").arg(relay.Port()).arg(file.path()));
    conn.open();
    ASSERT_EQ(conn.counters(), 1);

    // Idle for longer than a call may last.
    std::this_thread::sleep_for(kLimits.call + milliseconds(500));
    EXPECT_EQ(conn.counters(), 1);

    EXPECT_TRUE(conn.db.Connected());
}

} // namespace
