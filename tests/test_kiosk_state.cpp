// What a kiosk tells the IT desk about itself, in its row of GUICHEQUIOSQUE,
// as another attachment reads it: who it is and when it started (by the
// server's clock), whether it is locked, its last ticket and the last box
// shown at its screen, its printer as the idle watch sees it; a row written
// a moment after each change, not at the next beat; two kiosks with one id
// found out. And the printer watched in the lock: a queue stopped in CUPS, or
// a network printer whose port refuses, puts a banner over the list and a
// press is refused at once, writing nothing; once it can print the banner
// goes by itself. Real server, real CUPS (a scheduler of the test's own).

#include "test_guiche_fixture.h"

#include "app/AuditTrail.h"
#include "app/HeldTickets.h"
#include "app/KioskLiveness.h"
#include "app/PrinterWatch.h"
#include "app/xPacSenha.h"
#include "config/U_SGBD.h"
#include "support/AuditLines.h"
#include "support/PortListener.h"
#include "support/PrivateCups.h"
#include "toolkit/Dialogs.h"

#include <QLabel>
#include <QTcpServer>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class KioskStateTest : public GuicheTest {
protected:
    void SetUp() override
    {
        REQUIRE_FIREBIRD_SERVER();
        GuicheTest::SetUp();
        savedLiveness = LivenessTiming();
        savedWatch = TPrinterWatch::Timings();
        // Only a change can write the row within the test's waits.
        LivenessTiming().beatEvery = 600s;
        LivenessTiming().writeAfterChange = 200ms;
        audit::setSink([this](int, const QString &line) { auditLines << line; });
    }

    void TearDown() override
    {
        audit::setSink({});
        LivenessTiming() = savedLiveness;
        TPrinterWatch::Timings() = savedWatch;
        GuicheTest::TearDown();
        qunsetenv("LPDEST");
        cups.reset();
    }

    void startKiosk(bool locked)
    {
        createKiosk(true);
        onlyTheBillingDatabase();
        app->CreateForm(PacSenha);
        PacSenha->ShowProgress = false;
        if (locked)
            Guiche->LockAtStart();
        showWindow();
    }

    // The prints go to the default printer of a CUPS scheduler of the test's own.
    bool usePrivateCups()
    {
        if (geteuid() != 0)
            return false;
        cups = std::make_unique<testsupport::PrivateCups>();
        if (!cups->Started())
            return false;
        TReport::SetPrinterLookup({});
        TPrinterWatch::Timings() = {200ms, 500ms, 600ms};
        return true;
    }
    void addQueue(const QString &name, const QString &uri)
    {
        ASSERT_TRUE(testsupport::cupsCommand(
            QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"), uri,
                                        QStringLiteral("-m"), QStringLiteral("drv:///sample.drv/zebra.ppd")}));
        qputenv("LPDEST", name.toUtf8());
    }

    // This kiosk's row, as another attachment reads it.
    QVariant column(const QString &name)
    {
        return storedValue(QStringLiteral("SELECT %1 FROM GUICHEQUIOSQUE WHERE QUIOSQUE = '%2'").arg(name, KioskId()));
    }
    // Waits, handling events, until the column reads as wanted.
    bool columnBecomes(const QString &name, const std::function<bool(const QVariant &)> &wanted, int ms = 5000)
    {
        return QTest::qWaitFor([&] { return wanted(column(name)); }, ms);
    }
    // Seconds between a column's moment and the server's present time.
    qint64 ageOf(const QString &name)
    {
        return storedValue(
                   QStringLiteral("SELECT DATEDIFF(SECOND FROM %1 TO CURRENT_TIMESTAMP) FROM GUICHEQUIOSQUE WHERE "
                                  "QUIOSQUE = '%2'")
                       .arg(name, KioskId()))
            .toLongLong();
    }

    QLabel *printerBanner() const
    {
        return Guiche->CheckDBGrid1->findChild<QLabel *>(QStringLiteral("ImpressoraParada"));
    }
    bool bannerShown() const { return printerBanner() && printerBanner()->isVisible(); }

    QStringList auditStarting(const QString &start) const
    {
        return testsupport::linesStartingWith(auditLines, start);
    }
    QString allAudit() const { return auditLines.join(QLatin1Char('|')); }

    // An attachment of its own through the server, as another kiosk's.
    TIBDatabase *attach(QObject *owner)
    {
        auto *connection = new TIBDatabase(owner);
        connection->setLoginPrompt(false);
        connection->setDatabaseName(db.serverName());
        connection->Params().assign({QStringLiteral("user_name=SYSDBA"),
                                     QStringLiteral("password=") + testsupport::serverPassword(),
                                     QStringLiteral("lc_ctype=ISO8859_1")});
        connection->Open();
        return connection;
    }

    TLivenessTiming savedLiveness;
    TPrinterWatch::Timing savedWatch;
    std::unique_ptr<testsupport::PrivateCups> cups;
    QStringList auditLines;
};

// ------------------------------------------------------------------ the row

TEST_F(KioskStateTest, AtStartTheRowSaysWhichKioskAndWhenByTheServersClock)
{
    startKiosk(true);
    ASSERT_TRUE(columnBecomes(QStringLiteral("TRAVADO"), [](const QVariant &v) { return v.toString() == "S"; }));
    // The machine's id, then this program's own name among several kiosks on one machine.
    EXPECT_EQ(KioskId(), MachineId() + QLatin1Char('/') + qEnvironmentVariable("GUICHE_QUIOSQUE"));
    EXPECT_FALSE(MachineId().isEmpty());
    EXPECT_EQ(column(QStringLiteral("NOME")).toString(), KioskName());
    EXPECT_EQ(column(QStringLiteral("VERSAO")).toString(), QStringLiteral(GUICHE_VERSION));
    EXPECT_EQ(column(QStringLiteral("CONEXAO_ESTADO")).toString(), QStringLiteral("conectado"));
    EXPECT_EQ(column(QStringLiteral("QUEDAS")).toInt(), 0);
    EXPECT_LE(ageOf(QStringLiteral("INICIO")), 5);
    EXPECT_LE(ageOf(QStringLiteral("BATIDA")), 5);
    EXPECT_TRUE(column(QStringLiteral("SENHA_NUMERO")).isNull());
    EXPECT_TRUE(column(QStringLiteral("IMPRESSORA_PROBLEMA")).isNull());
}

TEST_F(KioskStateTest, ATicketIsInTheRowAMomentAfterItWasIssued)
{
    addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    startKiosk(false);
    ASSERT_TRUE(columnBecomes(QStringLiteral("TRAVADO"), [](const QVariant &v) { return v.toString() == "N"; }));
    toolkit::MessageBoxRecorder boxes;
    press();
    ASSERT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    // Written by the change, not by a beat (the next is ten minutes away).
    EXPECT_TRUE(columnBecomes(
        QStringLiteral("SENHA_NUMERO"), [](const QVariant &v) { return v.toInt() == 21; }, 3000));
    EXPECT_EQ(column(QStringLiteral("SENHA_GUICHE")).toString(), QStringLiteral("REC"));
    EXPECT_LE(ageOf(QStringLiteral("SENHA_MOMENTO")), 3);
}

TEST_F(KioskStateTest, TheLastBoxAPatientSawIsInTheRow)
{
    // No counter to issue on: the press says so in a box.
    startKiosk(true);
    toolkit::MessageBoxRecorder boxes;
    press();
    ASSERT_EQ(boxes.texts(), QStringList{QStringLiteral("Nenhum guichê selecionado.")});
    EXPECT_TRUE(columnBecomes(
        QStringLiteral("CAIXA"),
        [](const QVariant &v) { return v.toString() == QStringLiteral("Nenhum guichê selecionado."); }, 3000));
    EXPECT_LE(ageOf(QStringLiteral("CAIXA_MOMENTO")), 3);
}

TEST_F(KioskStateTest, TheLastDailyResetIsReadFromTheResetsOwnRecord)
{
    addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("S"));
    db.exec(
        QStringLiteral("INSERT INTO GUICHE_ZERAMENTO (INDICE_GUICHE, DIA, MOMENTO, NUMERO_ANTERIOR, MAQUINA, USUARIO) "
                       "VALUES (1, CURRENT_DATE, DATEADD(-5 MINUTE TO CURRENT_TIMESTAMP), 12, 'outra', 'SYSDBA');\n"
                       "COMMIT;\n"),
        true);
    startKiosk(true);
    ASSERT_TRUE(columnBecomes(QStringLiteral("ZERAMENTO"), [](const QVariant &v) { return !v.isNull(); }));
    const qint64 age = ageOf(QStringLiteral("ZERAMENTO"));
    EXPECT_GE(age, 5 * 60);
    EXPECT_LE(age, 5 * 60 + 5);
}

// A database whose reset table is missing (or not granted): the row goes
// on without it, and the journal says so once.
TEST_F(KioskStateTest, WithoutTheResetsTableTheRowIsWrittenAndItIsSaidOnce)
{
    db.exec(QStringLiteral("DROP TABLE GUICHE_ZERAMENTO;\nCOMMIT;\n"), true);
    LivenessTiming().beatEvery = 100ms;
    startKiosk(true);
    QTest::qWait(600);
    EXPECT_EQ(column(QStringLiteral("TRAVADO")).toString(), QStringLiteral("S"));
    EXPECT_TRUE(column(QStringLiteral("ZERAMENTO")).isNull());
    EXPECT_EQ(auditStarting(QStringLiteral("o último zeramento não pode ser lido de GUICHE_ZERAMENTO")).size(), 1)
        << allAudit().toStdString();
}

// Two kiosks writing one row (an image cloned with its /etc/machine-id):
// each finds the other's attachment there, says it once in the journal,
// and the row says it while it lasts.
TEST_F(KioskStateTest, TwoKiosksWithOneIdAreFoundOut)
{
    QObject owner;
    const TKioskState state;
    TKioskLiveness a(attach(&owner), &owner, QStringLiteral("clonado"), &state);
    TKioskLiveness b(attach(&owner), &owner, QStringLiteral("clonado"), &state);
    for (int beat = 0; beat < 3; ++beat) {
        ASSERT_TRUE(a.Beat());
        ASSERT_TRUE(b.Beat());
    }
    EXPECT_EQ(auditStarting(QStringLiteral("outro quiosque grava o estado com o mesmo id deste (clonado;")).size(), 2)
        << allAudit().toStdString();
    EXPECT_FALSE(
        storedValue(QStringLiteral("SELECT REPETIDO FROM GUICHEQUIOSQUE WHERE QUIOSQUE = 'clonado'")).isNull());

    // One kiosk alone, reconnected on a new attachment: no one else.
    auditLines.clear();
    QObject other;
    TIBDatabase *connection = attach(&other);
    TKioskLiveness c(connection, &other, QStringLiteral("sozinho"), &state);
    ASSERT_TRUE(c.Beat());
    connection->Close();
    connection->Open();
    ASSERT_TRUE(c.Beat());
    EXPECT_TRUE(auditStarting(QStringLiteral("outro quiosque")).isEmpty()) << allAudit().toStdString();
}

// ---------------------------------------------------------------- printer

struct PrinterFault {
    const char *name;
    bool networkPortRefuses; // otherwise the queue is stopped in CUPS (cupsdisable)
};

void PrintTo(const PrinterFault &c, std::ostream *os)
{
    *os << c.name;
}

class PrinterInTheLock : public KioskStateTest, public ::testing::WithParamInterface<PrinterFault> {};

// The fault comes while the kiosk stands idle in its hall, as in the field,
// and goes the same way.
TEST_P(PrinterInTheLock, ABannerAndPressesRefusedAtOnceUntilItCanPrintAgain)
{
    const PrinterFault &c = GetParam();
    if (!usePrivateCups())
        GTEST_SKIP() << "a CUPS scheduler of the test's own runs as root (scripts/private-cups)";
    addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    // A network printer's port: a listener that comes and goes.
    QTcpServer port;
    ASSERT_TRUE(port.listen(QHostAddress::LocalHost));
    const quint16 number = port.serverPort();
    addQueue(QStringLiteral("Termica"), QStringLiteral("socket://127.0.0.1:%1").arg(number));
    startKiosk(true);
    QTest::qWait(400);
    ASSERT_FALSE(bannerShown());

    if (c.networkPortRefuses)
        port.close();
    else
        ASSERT_TRUE(testsupport::cupsCommand(QStringLiteral("cupsdisable"), {QStringLiteral("Termica")}));
    const QString problem = c.networkPortRefuses
                                ? QStringLiteral("A impressora Termica não responde: este computador não consegue se "
                                                 "conectar a ela.")
                                : QStringLiteral("A impressora Termica está parada.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bannerShown(); }, 5000)) << allAudit().toStdString();
    EXPECT_TRUE(printerBanner()->text().endsWith(QStringLiteral("procure o atendimento.")));
    EXPECT_EQ(auditStarting(QStringLiteral("impressora não pode imprimir: ") + problem).size(), 1)
        << allAudit().toStdString();
    EXPECT_TRUE(columnBecomes(QStringLiteral("IMPRESSORA_PROBLEMA"), [&](const QVariant &v) {
        return v.toString() == problem;
    })) << column(QStringLiteral("IMPRESSORA_PROBLEMA")).toString().toStdString();

    // A press: refused at once, nothing written, the box goes by itself.
    toolkit::MessageBoxRecorder boxes;
    press();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.texts().front(), problem + QStringLiteral("\rNenhuma senha foi impressa: procure o atendimento."));
    EXPECT_GT(boxes.boxes().front().closeAfter.count(), 0);
    EXPECT_EQ(storedQueueEntries(), 0);
    EXPECT_EQ(storedNumero(1).toInt(), 20);
    EXPECT_EQ(auditStarting(QStringLiteral("senha recusada")).size(), 1) << allAudit().toStdString();

    if (c.networkPortRefuses)
        ASSERT_TRUE(port.listen(QHostAddress::LocalHost, number));
    else
        ASSERT_TRUE(testsupport::cupsCommand(QStringLiteral("cupsenable"), {QStringLiteral("Termica")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bannerShown(); }, 5000));
    EXPECT_EQ(auditStarting(QStringLiteral("impressora pode imprimir de novo: Termica, após ")).size(), 1)
        << allAudit().toStdString();
    EXPECT_TRUE(columnBecomes(QStringLiteral("IMPRESSORA_PROBLEMA"), [](const QVariant &v) { return v.isNull(); }));
    EXPECT_EQ(column(QStringLiteral("IMPRESSORA")).toString(), QStringLiteral("Termica"));
}

INSTANTIATE_TEST_SUITE_P(Faults, PrinterInTheLock,
                         ::testing::Values(PrinterFault{"QueueStoppedInCups", false},
                                           PrinterFault{"NetworkPortRefuses", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The printer down and the connection lost at once: both banners show, the
// reconnection's on top and the printer's under it, neither hiding the other.
TEST_F(KioskStateTest, ThePrinterBannerGoesUnderTheReconnectionsNeverBehindIt)
{
    if (!usePrivateCups())
        GTEST_SKIP() << "a CUPS scheduler of the test's own runs as root (scripts/private-cups)";
    const TGuiche::ReconnectTiming savedReconnect = TGuiche::Reconnect();
    TGuiche::Reconnect().checkEvery = 200ms;
    TGuiche::Reconnect().firstPause = 3s;
    addQueue(QStringLiteral("Parada"), QStringLiteral("lpd://127.0.0.1/fila"));
    ASSERT_TRUE(testsupport::cupsCommand(QStringLiteral("cupsdisable"), {QStringLiteral("Parada")}));
    startKiosk(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bannerShown(); }, 3000));
    deleteKioskAttachment();
    auto *reconnecting = Guiche->CheckDBGrid1->findChild<QLabel *>(QStringLiteral("Reconectando"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reconnecting && reconnecting->isVisible(); }, 3000));
    EXPECT_TRUE(bannerShown());
    EXPECT_FALSE(reconnecting->geometry().intersects(printerBanner()->geometry()))
        << "reconnecting at y " << reconnecting->y() << ", printer at y " << printerBanner()->y();
    EXPECT_GT(printerBanner()->y(), reconnecting->y());
    // Back: the printer's banner takes the top again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reconnecting->isVisible(); }, 8000));
    EXPECT_EQ(printerBanner()->y(), 0);
    TGuiche::Reconnect() = savedReconnect;
}

// Unlocked, the window is as it was: no banner, and the press's own check
// refuses with its box.
TEST_F(KioskStateTest, UnlockedThePressesOwnCheckRefusesAsBefore)
{
    if (!usePrivateCups())
        GTEST_SKIP() << "a CUPS scheduler of the test's own runs as root (scripts/private-cups)";
    addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    addQueue(QStringLiteral("Parada"), QStringLiteral("lpd://127.0.0.1/fila"));
    ASSERT_TRUE(testsupport::cupsCommand(QStringLiteral("cupsdisable"), {QStringLiteral("Parada")}));
    startKiosk(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Guiche->Printer() && !Guiche->Printer()->problem.isEmpty(); }, 3000));
    EXPECT_FALSE(bannerShown());
    toolkit::MessageBoxRecorder boxes;
    press();
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_EQ(boxes.texts().front(), QStringLiteral("A impressora Parada está parada.\rNenhuma senha foi impressa.\r"
                                                    "Verifique a impressora ou entre em contato com o T.I. (CPD)"));
    EXPECT_EQ(storedQueueEntries(), 0);
}

} // namespace
