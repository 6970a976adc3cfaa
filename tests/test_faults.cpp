// The kiosk against faults of the real server: its process killed (and
// brought back by its guardian), the database shut down with gfix, the
// kiosk's attachment deleted through the monitoring tables. Each must end in
// the error translation's message and action, with the event loop alive and
// the database consistent; after a lost connection the kiosk reconnects and
// issues tickets again.
//
// These tests stop the server that every other server test uses: CTest runs
// them alone, and only as root (the server's own user).

#include "test_guiche_fixture.h"

#include "app/xPacSenha.h"
#include "config/U_SGBD.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <memory>

namespace {

bool serverListening()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), 3050);
    return socket.waitForConnected(200);
}

// Waits until the server accepts attachments again (its guardian restarts it).
bool waitForServer(int milliseconds = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        if (serverListening())
            return true;
        QThread::msleep(100);
    }
    return false;
}

int run(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(60000))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A timer set now fires: the event loop still runs.
bool eventLoopAlive()
{
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    QDeadlineTimer deadline(2000);
    while (!fired && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return fired;
}

class FaultsTest : public GuicheTest {
protected:
    void SetUp() override
    {
        REQUIRE_FIREBIRD_SERVER();
        if (geteuid() != 0)
            GTEST_SKIP() << "stopping the server needs root";
        if (run(QStringLiteral("pgrep"), {QStringLiteral("-x"), QStringLiteral("fbguard")}) != 0)
            GTEST_SKIP() << "the server runs without its guardian: nothing would bring it back";
        TReport::SetPrinterLookup([this] {
            printed.push_back(PacSenha->QRDBText5->Text().toInt());
            return QPrinterInfo();
        });
        addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("S"));
        createKiosk(true);
        onlyTheBillingDatabase();
        app->CreateForm(PacSenha);
        showWindow();
    }

    void TearDown() override
    {
        // Whatever a test did to the server, the next one finds it up.
        waitForServer();
        GuicheTest::TearDown();
    }

    void request()
    {
        QTest::mouseClick(Guiche->BitBtn1, Qt::LeftButton);
        QApplication::processEvents();
    }

    static void killServer()
    {
        ASSERT_EQ(
            run(QStringLiteral("pkill"), {QStringLiteral("-9"), QStringLiteral("-x"), QStringLiteral("firebird")}), 0);
        // The port closes with the process; the guardian then starts a new one.
        QDeadlineTimer deadline(10000);
        while (serverListening() && !deadline.hasExpired())
            QThread::msleep(20);
    }

    int gfix(const QStringList &arguments)
    {
        QString output;
        const int rc =
            run(QStringLiteral("gfix"),
                arguments + QStringList{QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-password"),
                                        testsupport::serverPassword(), db.serverName()},
                &output);
        if (rc != 0)
            std::cerr << "gfix " << arguments.join(QLatin1Char(' ')).toStdString() << ": " << output.toStdString();
        return rc;
    }

    std::vector<int> queueNumbers()
    {
        std::vector<int> numbers;
        for (const QVariantList &row : storedRows(QStringLiteral("SELECT SENHA FROM GUICHELISTA ORDER BY INDICE")))
            numbers.push_back(row[0].toInt());
        return numbers;
    }

    std::vector<int> printed;
    toolkit::MessageBoxRecorder boxes;
};

const QString Desconectado = QStringLiteral("Seu sistema foi desconectado. Pelo servidor de Bancos");
const QString AindaDesconectado = QStringLiteral("Seu sistema ainda se encontra desconectado.");

// The first box of a lost connection asks whether to connect again.
bool asksToReconnect(const QStringList &texts)
{
    return !texts.isEmpty() &&
           (texts.front().startsWith(Desconectado) || texts.front().startsWith(AindaDesconectado)) &&
           texts.front().contains(QStringLiteral("Tenta conectar novamente?"));
}

TEST_F(FaultsTest, ServerKilledBetweenRequestsReconnectsAndGoesOn)
{
    request();
    ASSERT_EQ(printed, std::vector<int>{1});

    killServer();
    ASSERT_TRUE(waitForServer()) << "the guardian did not bring the server back";
    boxes.answer(mrYes);
    request();
    EXPECT_TRUE(asksToReconnect(boxes.texts())) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(printed.size(), 1u) << "no ticket for the failed request";
    EXPECT_FALSE(Application->Terminated());
    EXPECT_TRUE(eventLoopAlive());
    EXPECT_TRUE(SGBD->Fatura->Connected());

    // The kiosk issues tickets again, on from the stored number.
    boxes.clear();
    request();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(printed, (std::vector<int>{1, 2}));
    EXPECT_EQ(queueNumbers(), (std::vector<int>{1, 2}));
    EXPECT_EQ(storedNumero(1).toInt(), 2);
}

TEST_F(FaultsTest, ServerKilledBetweenTheEntryAndTheCommitLeavesNothing)
{
    // The worst moment: the queue entry is written, the counter and the
    // commit not yet.
    const auto listaAfterPost = Guiche->Lista->AfterPost;
    Guiche->Lista->AfterPost = [&](TDataSet *dataSet) {
        listaAfterPost(dataSet);
        killServer();
    };
    boxes.whileShown = [](const toolkit::MessageBoxRequest &) { waitForServer(); };
    boxes.answer(mrYes);
    request();
    Guiche->Lista->AfterPost = listaAfterPost;
    EXPECT_TRUE(asksToReconnect(boxes.texts())) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(printed.empty());
    EXPECT_FALSE(Application->Terminated());
    EXPECT_TRUE(eventLoopAlive());
    ASSERT_TRUE(waitForServer());
    EXPECT_TRUE(queueNumbers().empty()) << "the entry went with the uncommitted request";
    EXPECT_EQ(storedNumero(1).toInt(), 0);

    // After the reconnect the next request goes through with the first number.
    boxes.clear();
    request();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(printed, std::vector<int>{1});
    EXPECT_EQ(queueNumbers(), std::vector<int>{1});
    EXPECT_EQ(storedNumero(1).toInt(), 1);
}

// Faults that end the kiosk: the translation's message, then the terminate
// request; nothing is printed or half-written.
struct Ending {
    const char *name;
    const char *message; // first line of the box
};

class EndingFault : public FaultsTest, public ::testing::WithParamInterface<Ending> {
protected:
    void cause()
    {
        if (QLatin1String(GetParam().name) == QLatin1String("shutdown")) {
            ASSERT_EQ(gfix({QStringLiteral("-shut"), QStringLiteral("single"), QStringLiteral("-force"),
                            QStringLiteral("0")}),
                      0);
        } else {
            deleteKioskAttachment();
        }
    }
};

TEST_P(EndingFault, EndsWithTheMessageAndTheTerminateRequest)
{
    request();
    ASSERT_EQ(printed, std::vector<int>{1});
    cause();
    // The request runs inside the event loop, which must take the terminate
    // request and return.
    bool timedOut = false;
    QTimer::singleShot(0, [this] { request(); });
    QTimer::singleShot(20000, [&timedOut] {
        timedOut = true;
        Application->Terminate();
    });
    app->Run();
    EXPECT_FALSE(timedOut) << "the loop did not take the terminate request";
    EXPECT_TRUE(Application->Terminated());
    const QStringList texts = boxes.texts();
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_TRUE(texts.front().startsWith(QString::fromUtf8(GetParam().message)))
        << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(printed.size(), 1u);
    if (QLatin1String(GetParam().name) == QLatin1String("shutdown")) {
        ASSERT_EQ(gfix({QStringLiteral("-online"), QStringLiteral("normal")}), 0);
    }
    EXPECT_EQ(queueNumbers(), std::vector<int>{1});
    EXPECT_EQ(storedNumero(1).toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, EndingFault,
                         ::testing::Values(Ending{"shutdown", "Seu sistema foi desconectado.\r"},
                                           Ending{"attachment", "Seu sistema foi desconectado.\r"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
