// Trace reports: what a connection reports for its flags, delivery to a
// listening monitor socket, that nobody listening never holds the caller,
// that reports reach no other user, and sqlmonitor as a command-line tool.

#include "data/IBDatabase.h"
#include "data/SQLMonitor.h"
#include "support/TempDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Drives connection tracing end to end through real Unix datagram sockets. The TraceTest fixture
// points sqlmonitor at a socket inside a fresh temporary folder, Listener binds that path and
// reads reports, and connections built by makeDatabase send reports according to their
// TTraceFlags; the tests then search the text that arrives. Other tests run the sqlmonitor program
// through QProcess and check its output, its exit codes and the files it leaves. TraceFallbackTest
// clears the variables that choose the socket, and a table of prepared places checks that reports
// never reach another user's socket or a folder others may enter.
const QString kPassword = QStringLiteral("Segredo#42");

// The test's own monitor: a bound datagram socket.
class Listener {
public:
    // Binds a datagram socket at path. A failed bind records a test failure but still builds the
    // object, so later reads just time out.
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
        // Removing the socket file lets a later Listener bind the same path again.
        close(m_fd);
        unlink(m_path.constData());
    }

    // Next report, or an empty string after timeoutMs without one.
    QString next(int timeoutMs = 5000)
    {
        pollfd p{m_fd, POLLIN, 0};
        // A timeout of 0 checks without waiting; the fallback tests use it to see whether a report
        // had already arrived.
        if (poll(&p, 1, timeoutMs) <= 0)
            return {};
        // Each recv on a datagram socket returns one report, and this buffer is sized to take a
        // report whole.
        std::vector<char> buffer(70000);
        const ssize_t n = recv(m_fd, buffer.data(), buffer.size(), 0);
        return n > 0 ? QString::fromUtf8(buffer.data(), n) : QString();
    }

    // Reads reports until one contains needle; all reports read so far.
    QStringList until(const QString &needle, int timeoutMs = 10000)
    {
        QStringList seen;
        // Stops at the first timeout, so a needle that never arrives returns everything seen
        // instead of blocking; callers check the last report themselves.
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
        // Each test gets its own socket path in a new temporary folder; TearDown clears the path
        // again.
        m_socket = m_dir.path() + QStringLiteral("/monitor.sock");
        sqlmonitor::setSocketPath(m_socket);
    }
    void TearDown() override { sqlmonitor::setSocketPath(QString()); }

    std::unique_ptr<TIBDatabase> makeDatabase(const QString &name, TTraceFlags flags, const QString &path)
    {
        auto db = std::make_unique<TIBDatabase>();
        db->setObjectName(name);
        // With the login prompt off, Open uses the user and password from Params without asking.
        db->setLoginPrompt(false);
        db->setDatabaseName(path);
        // kPassword goes into the parameters so the test can check that it never shows up in any
        // report; lc_ctype should appear in the connect report.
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
    // 763 is the mask of exactly the eight flags listed; the two asserts fix the conversion in
    // both directions.
    ASSERT_EQ(traced.mask(), 763);
    ASSERT_EQ(TTraceFlags::fromMask(763), traced);

    {
        // A connection with no flags opens and traces inside its own scope; nothing it does may
        // reach the monitor, so its name must not appear below.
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
    // tfQFetch is not in the set, so this report must be dropped.
    db->trace(tfQFetch, QStringLiteral("not selected"));
    // The password inside a report's text must be replaced by asterisks.
    db->trace(tfMisc, QStringLiteral("password is ") + kPassword);
    // Close gives the Disconnect report the listener waits for; the still-active transaction's
    // commit must appear under the transaction's own name.
    db->Close();

    const QStringList reports = monitor.until(QStringLiteral("[Disconnect]"));
    ASSERT_FALSE(reports.isEmpty());
    // The first report is the connect, which names the object and the database path and lists
    // parameters such as lc_ctype.
    EXPECT_TRUE(reports.first().contains(QStringLiteral("Fatura: [Connect] ") + file.path()))
        << reports.first().toStdString();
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
    // Only tfError is set and the path cannot exist, so Open throws, and the report expected last
    // is the error carrying its IB error code.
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
    // The database is never opened, and trace still sends reports. The first 20000 reports go to a
    // path nobody has bound.
    auto db = makeDatabase(QStringLiteral("Fatura"), TTraceFlags{tfMisc}, QStringLiteral("/unused.fdb"));
    const QString filler = QString(400, QLatin1Char('x'));
    // Each loop sends 20000 reports of 400 characters, about 8 million characters in all, and the
    // sending must return every time.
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
    // GUICHE_BINARY_DIR is a string literal joined to the program name at compile time; the socket
    // path is passed as the only argument.
    tool.start(QStringLiteral(GUICHE_BINARY_DIR "/sqlmonitor"), {m_socket});
    ASSERT_TRUE(tool.waitForStarted());
    ASSERT_TRUE(tool.waitForReadyRead(5000));
    // The tool prints this text once it is listening, and the test waits for it before sending so
    // the report has somewhere to go.
    ASSERT_TRUE(tool.readAll().contains("escutando em"));

    auto db = makeDatabase(QStringLiteral("CEP"), TTraceFlags{tfMisc}, QStringLiteral("/unused.fdb"));
    db->trace(tfMisc, QStringLiteral("Recepção ready"));
    QByteArray out;
    // Output can come in pieces, so it is collected until the text appears or 5 seconds pass with
    // nothing new.
    while (!out.contains("Recepção ready") && tool.waitForReadyRead(5000))
        out += tool.readAll();
    // A report is printed as the object name, a colon and the message, with non-ASCII text kept as
    // UTF-8.
    EXPECT_TRUE(QString::fromUtf8(out).contains(QStringLiteral("CEP: Recepção ready"))) << out.constData();

    tool.terminate();
    EXPECT_TRUE(tool.waitForFinished(5000));
    EXPECT_EQ(tool.exitCode(), 0);
    // terminate sends SIGTERM; the tool must then exit with code 0 and remove its socket file.
    EXPECT_FALSE(QFile::exists(m_socket)) << "the tool removes its socket file";
}

namespace {

// With XDG_RUNTIME_DIR unset, reports go to a fixed name under $TMPDIR
// (here a folder of the test's own), where another local user may have put
// something first.
class TraceFallbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        // Each variable's value and whether it was set are both saved, so TearDown restores an
        // unset variable as unset instead of as empty.
        for (const char *name : {"XDG_RUNTIME_DIR", "GUICHE_SQLMONITOR_SOCKET", "TMPDIR"})
            m_saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("GUICHE_SQLMONITOR_SOCKET");
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        // The expected private folder is named with the effective user id as its suffix.
        m_folder = m_tmp.path() + QStringLiteral("/guiche-sqlmonitor-%1").arg(geteuid());
    }
    void TearDown() override
    {
        for (const Saved &v : m_saved)
            v.set ? qputenv(v.name, v.value) : qunsetenv(v.name);
    }

    // One report with what tracing carries: statement text and values.
    void traceAStatement()
    {
        TIBDatabase db;
        db.setObjectName(QStringLiteral("Fatura"));
        db.setTraceFlags(TTraceFlags{tfMisc});
        db.trace(tfMisc, QStringLiteral("SELECT * FROM PACIENTE WHERE CPF = '12345678900'"));
        // Flushed so that the checks that follow do not depend on when the report is sent.
        sqlmonitor::flush();
    }

    struct Saved {
        const char *name;
        QByteArray value;
        bool set;
    };
    std::vector<Saved> m_saved;
    QTemporaryDir m_tmp;
    QString m_folder;
};

// What another user, or a careless umask, left at the fallback place.
struct FallbackCase {
    const char *name;
    bool anotherUser; // the files belong to another user: needs root to make them
    // Makes the place and binds the eavesdropping socket there.
    std::function<std::unique_ptr<Listener>(const QString &folder, const QString &tmp, uid_t other)> prepare;
    const char *refusal; // what sqlmonitor says when it will not listen there
};

// lchown changes the entry itself, not the target of a link, and the gid of -1 leaves the group
// unchanged; this needs root, which is why cases marked anotherUser are skipped otherwise.
void own(const QString &path, uid_t user)
{
    ASSERT_EQ(lchown(QFile::encodeName(path).constData(), user, gid_t(-1)), 0) << path.toStdString();
}

// Each case prepares a place under TMPDIR and binds a listener there; refusal is the text
// sqlmonitor must print when it refuses that place, or nullptr when only the sending side is
// checked.
const FallbackCase kFallbackCases[] = {
    {"another user's folder", true,
     [](const QString &folder, const QString &, uid_t other) {
         QDir().mkdir(folder);
         auto socket = std::make_unique<Listener>(folder + QStringLiteral("/sqlmonitor.sock"));
         own(folder + QStringLiteral("/sqlmonitor.sock"), other);
         own(folder, other);
         // Mode 0700 means only the owner check can reject this folder.
         chmod(QFile::encodeName(folder).constData(), 0700);
         return socket;
     },
     "pertence a outro usuário"},
    {"another user's link to a folder of theirs", true,
     [](const QString &folder, const QString &tmp, uid_t other) {
         const QString theirs = tmp + QStringLiteral("/theirs");
         QDir().mkdir(theirs);
         // folder becomes a symbolic link to theirs, so what sits at the expected name is not a
         // directory.
         QFile::link(theirs, folder);
         auto socket = std::make_unique<Listener>(theirs + QStringLiteral("/sqlmonitor.sock"));
         own(theirs + QStringLiteral("/sqlmonitor.sock"), other);
         own(theirs, other);
         // Because own uses lchown, this changes the owner of the link itself.
         own(folder, other);
         return socket;
     },
     "não é uma pasta"},
    {"another user's socket at the old fixed name", true,
     [](const QString &, const QString &tmp, uid_t other) {
         // This socket sits at a single file name directly in TMPDIR, not inside the folder; no
         // report may reach it.
         const QString old = tmp + QStringLiteral("/guiche-sqlmonitor-%1.sock").arg(geteuid());
         auto socket = std::make_unique<Listener>(old);
         own(old, other);
         return socket;
     },
     nullptr},
    {"a folder of this user that others may enter", false,
     [](const QString &folder, const QString &, uid_t) {
         QDir().mkdir(folder);
         // The folder belongs to this user but chmod sets 0777 whatever the umask, so only the
         // mode check can reject it.
         chmod(QFile::encodeName(folder).constData(), 0777);
         return std::make_unique<Listener>(folder + QStringLiteral("/sqlmonitor.sock"));
     },
     "pode ser aberta por outros"},
};

// Names each parameter in test output by its name field.
void PrintTo(const FallbackCase &c, std::ostream *os)
{
    *os << c.name;
}

class TraceFallbackTable : public TraceFallbackTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(TraceFallbackTable, AnotherUsersSocketReceivesNothing)
{
    const FallbackCase &c = GetParam();
    // The user named nobody serves as the other owner.
    const passwd *nobody = getpwnam("nobody");
    if (c.anotherUser && (geteuid() != 0 || !nobody))
        GTEST_SKIP() << "files of another user can only be made as root";
    // Cases that need no other user ignore the uid, so 0 is passed when nobody is missing.
    const std::unique_ptr<Listener> eavesdropper = c.prepare(m_folder, m_tmp.path(), nobody ? nobody->pw_uid : 0);

    traceAStatement();
    // next(0) polls without waiting; after the flush, a report that had been sent would already be
    // waiting.
    EXPECT_EQ(eavesdropper->next(0), QString());

    if (!c.refusal)
        return;
    QProcess tool;
    tool.start(QStringLiteral(GUICHE_BINARY_DIR "/sqlmonitor"), {});
    // sqlmonitor must refuse and exit by itself; if it is still running after 10 seconds, it
    // listened at the place it should have refused.
    ASSERT_TRUE(tool.waitForFinished(10000)) << "sqlmonitor listened there";
    EXPECT_EQ(tool.exitCode(), 1);
    const QString said = QString::fromUtf8(tool.readAllStandardError());
    EXPECT_TRUE(said.contains(QString::fromUtf8(c.refusal))) << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Places, TraceFallbackTable, ::testing::ValuesIn(kFallbackCases));

// The administrator runs sqlmonitor without arguments as the kiosk's user:
// its folder is made private and the kiosk's reports arrive.
TEST_F(TraceFallbackTest, TheMonitorWithoutArgumentsHearsTheKiosk)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(GUICHE_BINARY_DIR "/sqlmonitor"), {});
    QByteArray out;
    while (!out.contains("escutando em") && tool.waitForReadyRead(5000))
        out += tool.readAll();
    // Without arguments, the tool must name the socket inside the per-user folder under TMPDIR.
    ASSERT_TRUE(out.contains(QFile::encodeName(m_folder + QStringLiteral("/sqlmonitor.sock")))) << out.constData();
    const QFileInfo folder(m_folder);
    EXPECT_EQ(folder.ownerId(), geteuid());
    // Every permission bit except the owner's read, write and execute must be clear.
    EXPECT_EQ(folder.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                       QFile::WriteUser | QFile::ExeUser),
              QFileDevice::Permissions());

    traceAStatement();
    // The statement must arrive whole, value included.
    while (!out.contains("12345678900") && tool.waitForReadyRead(5000))
        out += tool.readAll();
    EXPECT_TRUE(out.contains("Fatura: SELECT * FROM PACIENTE")) << out.constData();
    tool.terminate();
    EXPECT_TRUE(tool.waitForFinished(5000));
}

// sqlmonitor answers like a command-line tool and leaves no file behind
// when it is not asked to listen.
struct ToolArguments {
    const char *name;
    QStringList args;
    int exitCode;
    const char *said; // part of its output (standard output and error)
};

// Help exits with 0 and a usage error with 2.
const ToolArguments kToolArguments[] = {
    {"help", {"--help"}, 0, "Uso:"},
    {"short help", {"-h"}, 0, "Uso:"},
    {"unknown option", {"--porta"}, 2, "opção desconhecida: --porta"},
    {"two paths", {"a.sock", "b.sock"}, 2, "sobrou um argumento: b.sock"},
};

void PrintTo(const ToolArguments &c, std::ostream *os)
{
    *os << c.name;
}

class MonitorToolArguments : public ::testing::TestWithParam<ToolArguments> {};

TEST_P(MonitorToolArguments, AnswersAndCreatesNothing)
{
    const ToolArguments &c = GetParam();
    QTemporaryDir cwd;
    QProcess tool;
    // A fresh working folder would catch any socket file made at a relative path such as a.sock.
    tool.setWorkingDirectory(cwd.path());
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(GUICHE_BINARY_DIR "/sqlmonitor"), c.args);
    ASSERT_TRUE(tool.waitForFinished(10000));
    EXPECT_EQ(tool.exitCode(), c.exitCode);
    const QString said = QString::fromUtf8(tool.readAll());
    EXPECT_TRUE(said.contains(QString::fromUtf8(c.said))) << said.toStdString();
    EXPECT_TRUE(QDir(cwd.path()).isEmpty())
        << QDir(cwd.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, MonitorToolArguments, ::testing::ValuesIn(kToolArguments));

} // namespace
