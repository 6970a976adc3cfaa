// The kiosk renews its billing transaction at quiet moments, so the
// database's oldest snapshot follows it instead of staying where the kiosk
// started: measured on the real server through the monitoring tables.

#include "test_guiche_fixture.h"

#include "app/xPacSenha.h"
#include "support/TcpRelay.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QDeadlineTimer>

#include <chrono>

namespace {

using namespace std::chrono_literals;

class RenewalTest : public GuicheTest {
protected:
    void SetUp() override
    {
        GuicheTest::SetUp();
        REQUIRE_FIREBIRD_SERVER();
        saved = TGuiche::Renewal();
        TGuiche::Renewal() = {300ms, 2000ms, 60000ms};
    }
    void TearDown() override
    {
        GuicheTest::TearDown();
        TGuiche::Renewal() = saved;
    }

    void startKiosk(const QString &databaseName = {})
    {
        createKiosk(true);
        if (!databaseName.isEmpty())
            SGBD->Fatura->setDatabaseName(databaseName);
        app->CreateForm(PacSenha);
        showWindow();
    }

    // How many transactions back the server must keep record versions for.
    qint64 snapshotGap()
    {
        return storedValue(QStringLiteral("SELECT MON$NEXT_TRANSACTION - MON$OLDEST_SNAPSHOT FROM MON$DATABASE"))
            .toLongLong();
    }

    // Other programs at work: each read is a transaction of its own.
    void otherTransactions(int count)
    {
        for (int i = 0; i < count; ++i)
            storedValue(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
    }

    static void runEventLoop(std::chrono::milliseconds time)
    {
        QDeadlineTimer deadline(time);
        while (!deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    TGuiche::RenewalTiming saved;
};

TEST_F(RenewalTest, TheOldestSnapshotFollowsAKioskThatHasGoneQuiet)
{
    addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("S"));
    startKiosk();
    QTest::mouseClick(Guiche->BitBtn1, Qt::LeftButton);
    otherTransactions(60);
    // Right after the action the kiosk still holds the snapshot it started with.
    EXPECT_GE(snapshotGap(), 60);
    runEventLoop(1000ms);
    EXPECT_LT(snapshotGap(), 10);
    EXPECT_TRUE(Dados->GUICHE->Active());
    EXPECT_EQ(storedNumero(1).toInt(), 1);
}

TEST_F(RenewalTest, AnIdleKioskRenewsAtTheIdleInterval)
{
    addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("S"));
    TGuiche::Renewal().whileIdle = 1500ms;
    startKiosk();
    runEventLoop(500ms); // the start-up's own renewal
    otherTransactions(60);
    EXPECT_GE(snapshotGap(), 60);
    runEventLoop(2000ms);
    EXPECT_LT(snapshotGap(), 10);
}

TEST_F(RenewalTest, KeepsTheCurrentCounterAndTheScrollAndWaitsForAnUnpostedEdit)
{
    for (int indice = 1; indice <= 40; ++indice)
        addCounter(indice, QStringLiteral("G%1").arg(indice), indice, QStringLiteral("S"));
    startKiosk();
    TCheckDBGrid *grid = Guiche->CheckDBGrid1;
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(grid, Qt::Key_Down);
    const int indice = currentIndice();
    const int topRow = grid->TopRow();
    ASSERT_GT(topRow, 0) << "the list must be scrolled for this test";
    otherTransactions(60);
    runEventLoop(1000ms);
    ASSERT_LT(snapshotGap(), 10) << "renewed";
    EXPECT_EQ(currentIndice(), indice);
    EXPECT_EQ(grid->TopRow(), topRow);

    // A number typed into the cell and not posted: no renewal touches it.
    clickCell(2, Dados->GUICHE->RecNo() - 1);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("77"));
    otherTransactions(60);
    runEventLoop(1000ms);
    EXPECT_GE(snapshotGap(), 60) << "renewed while a value was being typed";
    EXPECT_TRUE(grid->EditorMode());
    EXPECT_EQ(storedNumero(indice).toInt(), indice) << "nothing written";
    // Once the value is posted, the next quiet moment renews.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClick(grid, Qt::Key_Up);
    EXPECT_EQ(storedNumero(indice).toInt(), 77);
    runEventLoop(1000ms);
    EXPECT_LT(snapshotGap(), 10);
}

TEST_F(RenewalTest, ALostConnectionIsReportedOnceNotOnEveryRenewal)
{
    addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("S"));
    testsupport::TcpRelay server;
    server.Open();
    TGuiche::Renewal().whileIdle = 400ms;
    startKiosk(QStringLiteral("127.0.0.1/%1:").arg(server.Port()) + db.path());
    QTest::mouseClick(Guiche->BitBtn1, Qt::LeftButton);
    ASSERT_EQ(storedNumero(1).toInt(), 1);
    toolkit::MessageBoxRecorder boxes; // every box answered with its default button
    server.Close();
    runEventLoop(3000ms); // several renewals would be due meanwhile
    ASSERT_FALSE(boxes.texts().isEmpty()) << "the failed renewal is reported";
    const QStringList first = boxes.texts();
    EXPECT_LE(first.size(), 2) << first.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(first.front().startsWith(QStringLiteral("Seu sistema foi desconectado.")) ||
                first.front().startsWith(QStringLiteral("Seu sistema ainda se encontra desconectado.")))
        << first.join(QLatin1Char('|')).toStdString();
    runEventLoop(2000ms);
    EXPECT_EQ(boxes.texts(), first) << "no box stacked on the first";
    EXPECT_FALSE(Application->Terminated());

    // The server back: the next press reconnects as any other request does.
    server.Open();
    boxes.clear();
    QTest::mouseClick(Guiche->BitBtn1, Qt::LeftButton);
    QApplication::processEvents();
    if (!boxes.texts().isEmpty()) // the dropped attachment reports once more, then the press goes through
        QTest::mouseClick(Guiche->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(storedNumero(1).toInt(), 2);
}

} // namespace
