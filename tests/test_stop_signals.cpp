// The kiosk stopped from outside: a service stopped or restarted and a
// shutdown send SIGTERM, Ctrl+C sends SIGINT, a logout SIGHUP. Each ends it
// as "Fechar" does: a request under way finishes, a box waiting for an answer
// is answered as cancelled, every attachment is detached, exit code 0.

#include "test_guiche_fixture.h"

#include "app/xPacSenha.h"
#include "support/KioskFolder.h"
#include "toolkit/StopSignals.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <pthread.h>

namespace {

// ------------------------------------------------- inside the kiosk's process

// Blocks the stop signals in this thread, as the kiosk's main does, and on
// leaving takes back any still pending and restores the mask.
class BlockedStopSignals {
public:
    BlockedStopSignals()
    {
        pthread_sigmask(SIG_SETMASK, nullptr, &m_previous);
        EXPECT_TRUE(toolkit::blockStopSignals());
    }
    ~BlockedStopSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&set, s);
        const timespec now{0, 0};
        while (sigtimedwait(&set, nullptr, &now) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }

private:
    sigset_t m_previous;
};

class StopSignalInKiosk : public GuicheTest {
protected:
    void SetUp() override
    {
        GuicheTest::SetUp();
        addCounter(1, QStringLiteral("REC"), 5, QStringLiteral("S"));
        createKiosk();
        app->CreateForm(PacSenha);
        watcher = std::make_unique<toolkit::StopSignalWatcher>();
        ASSERT_TRUE(watcher->watching());
    }

    void TearDown() override
    {
        watcher.reset();
        GuicheTest::TearDown();
    }

    // The kiosk's event loop, with a way out if the signal did not end it
    // (a box left open would keep it waiting).
    void runLoop()
    {
        QTimer rescue;
        rescue.setInterval(100);
        QObject::connect(&rescue, &QTimer::timeout, [this] {
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
            app->Terminate();
        });
        QTimer::singleShot(15000, &rescue, [this, &rescue] {
            loopStuck = true;
            rescue.start();
        });
        app->Run();
        EXPECT_FALSE(loopStuck) << "the signal did not end the event loop";
    }

    BlockedStopSignals blocked;
    std::unique_ptr<toolkit::StopSignalWatcher> watcher;
    bool loopStuck = false;
};

TEST_F(StopSignalInKiosk, ARequestUnderWayFinishesAndIsCommittedBeforeTheEnd)
{
    bool readDuringRequest = false;
    // The report lets waiting messages through while it prints: the signal is
    // read there, in the middle of the request.
    TReport::SetPrinterLookup([&readDuringRequest] {
        raise(SIGTERM);
        QCoreApplication::processEvents();
        readDuringRequest = Application->SessionEnding();
        return QPrinterInfo();
    });
    QTimer::singleShot(0, Guiche, [] { QTest::mouseClick(Guiche->BitBtn1, Qt::LeftButton); });
    runLoop();
    ASSERT_TRUE(readDuringRequest);
    EXPECT_EQ(storedNumero(1).toInt(), 6);
    EXPECT_EQ(storedValue(QStringLiteral("SELECT SENHA FROM GUICHELISTA")).toInt(), 6);
}

TEST_F(StopSignalInKiosk, AQuestionOnTheScreenIsAnsweredNoAndTheKioskEnds)
{
    bool asked = false;
    // "Zerar Painel" asks first; the signal comes while the question is up.
    QTimer::singleShot(0, Guiche, [&asked] {
        QTimer::singleShot(200, [&asked] {
            asked = QApplication::activeModalWidget() != nullptr;
            raise(SIGHUP);
        });
        QTest::mouseClick(Guiche->BitBtn2, Qt::LeftButton);
    });
    runLoop();
    ASSERT_TRUE(asked) << "no question was shown";
    EXPECT_EQ(storedNumero(1).toInt(), 5) << "the counters were reset";
}

// ------------------------------------------------------ the kiosk as a program

struct SignalCase {
    const char *name;
    int signal;
    bool viaServer;
};

std::ostream &operator<<(std::ostream &out, const SignalCase &c)
{
    return out << c.name;
}

using testsupport::KioskFolder;

class StopSignalToKiosk : public ::testing::TestWithParam<SignalCase> {
protected:
    static void SetUpTestSuite() { folder = new KioskFolder; }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    void SetUp() override
    {
        if (GetParam().viaServer)
            REQUIRE_FIREBIRD_SERVER();
        ASSERT_TRUE(folder->ok()) << "the kiosk is not built";
        db.exec(QStringLiteral("INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) "
                               "VALUES (1, 'Recepção', 1, 'REC', 0, 'S');"));
        if (GetParam().viaServer)
            folder->writeConfig(QStringLiteral("[sgbd]\nusuario=SYSDBA\nsenha=%1\ncripto=\nfatura=%2\n")
                                    .arg(testsupport::serverPassword(), db.serverName()));
        else
            folder->writeConfig(QStringLiteral("[sgbd]\nusuario=\ncripto=\nfatura=%1\n").arg(db.path()));
    }

    // Counts user attachments through the monitoring tables, isql's own left
    // out; through the server, or opening the file here (which fails while
    // another process holds it).
    int countAttachments(const QString &condition, bool viaServer)
    {
        const QStringList where =
            viaServer ? QStringList{QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-password"),
                                    testsupport::serverPassword(), db.serverName()}
                      : QStringList{db.path()};
        const QString out = testsupport::runIsql(
            QStringLiteral("SET HEADING OFF;\nSELECT '<' || COUNT(*) || '>' FROM MON$ATTACHMENTS "
                           "WHERE MON$SYSTEM_FLAG = 0 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND %1;\n")
                .arg(condition),
            where);
        const int start = out.indexOf(QLatin1Char('<'));
        return start < 0 ? -1 : out.mid(start + 1, out.indexOf(QLatin1Char('>'), start) - start - 1).toInt();
    }

    int attachmentsOf(qint64 pid) { return countAttachments(QStringLiteral("MON$REMOTE_PID = %1").arg(pid), true); }

    int otherAttachments() { return countAttachments(QStringLiteral("1 = 1"), GetParam().viaServer); }

    // Embedded, the database file is open inside the kiosk's own process.
    bool holdsDatabaseFile(qint64 pid)
    {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System))
            if (fd.symLinkTarget() == db.path())
                return true;
        return false;
    }

    bool attached(qint64 pid) { return GetParam().viaServer ? attachmentsOf(pid) > 0 : holdsDatabaseFile(pid); }

    static KioskFolder *folder;
    testsupport::TempDatabase db;
};

KioskFolder *StopSignalToKiosk::folder = nullptr;

TEST_P(StopSignalToKiosk, EndsWithExitCodeZeroWithinTwoSecondsAndNothingAttached)
{
    QProcess kiosk;
    kiosk.setProcessChannelMode(QProcess::ForwardedChannels);
    kiosk.start(folder->executable(), {});
    ASSERT_TRUE(kiosk.waitForStarted());
    const qint64 pid = kiosk.processId();
    // Started, window shown, counter list open.
    QElapsedTimer starting;
    starting.start();
    while (!attached(pid) && kiosk.state() == QProcess::Running && starting.elapsed() < 30000)
        QThread::msleep(50);
    ASSERT_TRUE(attached(pid)) << "the kiosk never attached to its database";

    QElapsedTimer ending;
    ending.start();
    ASSERT_EQ(::kill(pid_t(pid), GetParam().signal), 0);
    const bool finished = kiosk.waitForFinished(10000);
    const qint64 elapsed = ending.elapsed();
    if (!finished) {
        kiosk.kill();
        kiosk.waitForFinished();
    }
    ASSERT_TRUE(finished) << "still running 10 s after the signal";
    ASSERT_EQ(kiosk.exitStatus(), QProcess::NormalExit) << "ended by a signal";
    EXPECT_EQ(kiosk.exitCode(), 0);
    EXPECT_LT(elapsed, 2000);
    EXPECT_EQ(otherAttachments(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopSignalToKiosk,
    ::testing::Values(SignalCase{"SIGTERM_embedded", SIGTERM, false}, SignalCase{"SIGINT_embedded", SIGINT, false},
                      SignalCase{"SIGHUP_embedded", SIGHUP, false}, SignalCase{"SIGTERM_server", SIGTERM, true},
                      SignalCase{"SIGINT_server", SIGINT, true}, SignalCase{"SIGHUP_server", SIGHUP, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
