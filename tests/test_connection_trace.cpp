// Trace reports: what a connection reports for its flags, delivery to a
// listening monitor socket, and that nobody listening never holds the caller.

#include "data/IBDatabase.h"
#include "data/SQLMonitor.h"
#include "support/TempDatabase.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kPassword = QStringLiteral("Segredo#42");

// The test's own monitor: a bound datagram socket.
class Listener {
public:
    explicit Listener(const QString &path)
    {
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path.toLocal8Bit();
        memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        if (bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot bind " << bytes.constData();
        m_path = bytes;
    }
    ~Listener()
    {
        close(m_fd);
        unlink(m_path.constData());
    }

    // Next report, or an empty string after timeoutMs without one.
    QString next(int timeoutMs = 5000)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return {};
        std::vector<char> buffer(70000);
        const ssize_t n = recv(m_fd, buffer.data(), buffer.size(), 0);
        return n > 0 ? QString::fromUtf8(buffer.data(), n) : QString();
    }

    // Reads reports until one contains needle; all reports read so far.
    QStringList until(const QString &needle, int timeoutMs = 10000)
    {
        QStringList seen;
        for (;;) {
            const QString report = next(timeoutMs);
            if (report.isEmpty())
                return seen;
            seen << report;
            if (report.contains(needle))
                return seen;
        }
    }

private:
    int m_fd = -1;
    QByteArray m_path;
};

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_socket = m_dir.path() + QStringLiteral("/monitor.sock");
        sqlmonitor::setSocketPath(m_socket);
    }
    void TearDown() override { sqlmonitor::setSocketPath(QString()); }

    std::unique_ptr<TIBDatabase> makeDatabase(const QString &name, TTraceFlags flags, const QString &path)
    {
        auto db = std::make_unique<TIBDatabase>();
        db->setObjectName(name);
        db->setLoginPrompt(false);
        db->setDatabaseName(path);
        db->Params().assign({QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=") + kPassword,
                             QStringLiteral("lc_ctype=ISO8859_1")});
        db->setTraceFlags(flags);
        return db;
    }

    QTemporaryDir m_dir;
    QString m_socket;
};

} // namespace

TEST_F(TraceTest, ReportsFollowTheFlagsAndNeverCarryThePassword)
{
    testsupport::TempDatabase file;
    Listener monitor(m_socket);

    // The flag set of the configuration's trace switch (763): everything
    // but row fetches and service calls.
    const TTraceFlags traced =
        TTraceFlags{tfQPrepare, tfQExecute, tfError, tfStmt, tfConnect, tfTransact, tfBlob, tfMisc};
    ASSERT_EQ(traced.mask(), 763);
    ASSERT_EQ(TTraceFlags::fromMask(763), traced);

    {
        auto silent = makeDatabase(QStringLiteral("Silent"), TTraceFlags(), file.path());
        silent->Open();
        silent->trace(tfMisc, QStringLiteral("never sent"));
    }
    auto db = makeDatabase(QStringLiteral("Fatura"), traced, file.path());
    TIBTransaction tr;
    tr.setObjectName(QStringLiteral("TransFatura"));
    tr.setDefaultDatabase(db.get());
    db->Open();
    tr.StartTransaction();
    tr.CommitRetaining();
    db->trace(tfQFetch, QStringLiteral("not selected"));
    db->trace(tfMisc, QStringLiteral("password is ") + kPassword);
    db->Close();

    const QStringList reports = monitor.until(QStringLiteral("[Disconnect]"));
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_TRUE(reports.first().contains(QStringLiteral("Fatura: [Connect] ") + file.path())) << reports.first().toStdString();
    EXPECT_TRUE(reports.first().contains(QStringLiteral("lc_ctype=ISO8859_1")));
    const QString all = reports.join(QLatin1Char('\n'));
    for (const char *expected : {"[Start transaction]", "[Commit retaining (Soft commit)]", "password is *****",
                                 "TransFatura: [Commit (Hard commit)]", "[Disconnect]"})
        EXPECT_TRUE(all.contains(QLatin1String(expected))) << expected << "\n" << all.toStdString();
    for (const char *absent : {"Silent", "never sent", "not selected"})
        EXPECT_FALSE(all.contains(QLatin1String(absent))) << absent;
    EXPECT_FALSE(all.contains(kPassword));
}

TEST_F(TraceTest, AFailedConnectIsReportedAsAnError)
{
    Listener monitor(m_socket);
    auto db = makeDatabase(QStringLiteral("Almoxa"), TTraceFlags{tfError}, QStringLiteral("/nonexistent/almoxa.fdb"));
    EXPECT_THROW(db->Open(), EIBInterBaseError);
    const QStringList reports = monitor.until(QStringLiteral("[Error]"));
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_TRUE(reports.last().contains(QStringLiteral("IBErrorCode: 335544344"))) << reports.last().toStdString();
}

// With nobody listening, or a listener that never reads, reports are dropped
// and the caller goes on; the next report after that still gets through.
TEST_F(TraceTest, NobodyListeningNeverHoldsTheCaller)
{
    auto db = makeDatabase(QStringLiteral("Fatura"), TTraceFlags{tfMisc}, QStringLiteral("/unused.fdb"));
    const QString filler = QString(400, QLatin1Char('x'));
    for (int i = 0; i < 20000; ++i)
        db->trace(tfMisc, filler);

    Listener monitor(m_socket);
    for (int i = 0; i < 20000; ++i) // the socket's queue fills; nobody reads yet
        db->trace(tfMisc, filler);
    // The writer drains or drops what is queued; a fresh report arrives.
    for (int attempt = 0; attempt < 50; ++attempt) {
        db->trace(tfMisc, QStringLiteral("marker %1").arg(attempt));
        const QStringList reports = monitor.until(QStringLiteral("marker"), 2000);
        if (!reports.isEmpty() && reports.last().contains(QStringLiteral("marker")))
            return;
    }
    FAIL() << "no report got through after the flood";
}

TEST_F(TraceTest, TheMonitorToolPrintsEachReport)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(GUICHE_BINARY_DIR "/sqlmonitor"), {m_socket});
    ASSERT_TRUE(tool.waitForStarted());
    ASSERT_TRUE(tool.waitForReadyRead(5000));
    ASSERT_TRUE(tool.readAll().contains("listening on"));

    auto db = makeDatabase(QStringLiteral("CEP"), TTraceFlags{tfMisc}, QStringLiteral("/unused.fdb"));
    db->trace(tfMisc, QStringLiteral("Recepção ready"));
    QByteArray out;
    while (!out.contains("Recepção ready") && tool.waitForReadyRead(5000))
        out += tool.readAll();
    EXPECT_TRUE(QString::fromUtf8(out).contains(QStringLiteral("CEP: Recepção ready"))) << out.constData();

    tool.terminate();
    EXPECT_TRUE(tool.waitForFinished(5000));
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(m_socket)) << "the tool removes its socket file";
}
