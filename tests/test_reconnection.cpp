// The locked kiosk loses its server and heals by itself: no box waits for an
// answer, the window says it is reconnecting, a press meanwhile is refused
// with a box that closes by itself and writes nothing, and once the server
// answers again the next press issues. The server is reached through a relay
// that the test cuts and opens again, as a server stopped and started, or
// silences, as a server that stops answering without closing anything.

#include "test_guiche_fixture.h"

#include "app/AuditTrail.h"
#include "app/TicketRequest.h"
#include "app/xPacSenha.h"
#include "config/U_SGBD.h"
#include "data/FBClient.h"
#include "support/SilentServer.h"
#include "support/TcpRelay.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QPrinterInfo>

#include <functional>
#include <iostream>
#include <optional>

namespace {

using std::chrono::milliseconds;

const QString kRefused =
    QStringLiteral("O quiosque está sem conexão com o servidor de banco de dados e está se reconectando.\r"
                   "Nenhuma senha foi impressa: aguarde um instante e tente novamente.");

class Reconnection : public GuicheTest {
protected:
    void SetUp() override
    {
        REQUIRE_FIREBIRD_SERVER();
        GuicheTest::SetUp();
        saved = TGuiche::Reconnect();
        TGuiche::Reconnect() = {milliseconds(100), milliseconds(400), milliseconds(200), milliseconds(5000)};
        TReport::SetPrinterLookup([this] {
            printed.push_back(PacSenha->QRDBText5->Text().toInt());
            return QPrinterInfo();
        });
        audit::setSink([this](int, const QString &line) { auditLines << line; });
        addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("S"));
        addCounter(2, QStringLiteral("LAB"), 0, QStringLiteral("N"));
        relay.Open();
    }

    void TearDown() override
    {
        audit::setSink({});
        TGuiche::Reconnect() = saved;
        GuicheTest::TearDown();
    }

    // The kiosk through the relay (or the one named), with only the billing
    // database, or with the stockroom's too where the reconnection finds it
    // unreachable.
    void startKiosk(bool locked, const QString &databaseName = {}, const QString &unreachableAlmoxa = {})
    {
        createKiosk(true);
        SGBD->Fatura->setDatabaseName(
            databaseName.isEmpty() ? QStringLiteral("127.0.0.1/%1:%2").arg(relay.Port()).arg(db.path()) : databaseName);
        if (!unreachableAlmoxa.isEmpty())
            SGBD->Almoxa->setDatabaseName(unreachableAlmoxa);
        else
            delete SGBD->Almoxa.data();
        for (TIBDatabase *other : {SGBD->Imagens.data(), SGBD->Patrim.data(), SGBD->CEP.data(),
                                   SGBD->Financeiro.data(), SGBD->Contabil.data(), SGBD->Pacsdb.data(),
                                   SGBD->Telefonia.data()})
            delete other;
        app->CreateForm(PacSenha);
        if (locked)
            Guiche->LockAtStart();
        showWindow();
    }

    // Runs the event loop until the condition holds; false on time-out.
    static bool waitFor(const std::function<bool()> &condition, int ms = 5000)
    {
        QDeadlineTimer deadline(ms);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    int entries() { return storedQueueEntries(); }

    static bool bannerShown()
    {
        auto *banner = Guiche->CheckDBGrid1->findChild<QLabel *>(QStringLiteral("Reconectando"));
        return banner && banner->isVisible();
    }

    bool audited(const QString &start) const
    {
        return std::any_of(auditLines.cbegin(), auditLines.cend(),
                           [&](const QString &line) { return line.startsWith(start); });
    }

    TGuiche::ReconnectTiming saved;
    testsupport::TcpRelay relay;
    std::vector<int> printed;
    QStringList auditLines;
};

// The one box of a press refused while reconnecting: closes by itself, OK only.
void expectRefusalBox(const toolkit::MessageBoxRecorder &boxes)
{
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join(QLatin1Char('|')).toStdString();
    const toolkit::MessageBoxRequest &box = boxes.boxes().front();
    EXPECT_EQ(box.text, kRefused);
    EXPECT_EQ(box.buttons, TMsgDlgButtons(mbOK));
    EXPECT_GT(box.closeAfter.count(), 0);
}

TEST_F(Reconnection, AServerGoneWhileIdleIsNoticedAndTheKioskHealsWithoutABox)
{
    startKiosk(true);
    toolkit::MessageBoxRecorder boxes;
    relay.Close();
    ASSERT_TRUE(waitFor([] { return Guiche->Reconnecting(); })) << "the idle check did not notice";
    EXPECT_TRUE(bannerShown());
    EXPECT_TRUE(audited(QStringLiteral("conexão perdida")));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join(QLatin1Char('|')).toStdString();

    // A press meanwhile: refused, nothing written.
    press();
    expectRefusalBox(boxes);
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(entries(), 0);
    EXPECT_TRUE(audited(QStringLiteral("senha recusada: guichê REC")));

    // Several failed attempts while the server stays away, none with a box.
    QTest::qWait(1000);
    EXPECT_TRUE(Guiche->Reconnecting());
    EXPECT_EQ(boxes.boxes().size(), 1u);

    relay.Open();
    ASSERT_TRUE(waitFor([] { return !Guiche->Reconnecting(); })) << "not back after the server returned";
    EXPECT_FALSE(bannerShown());
    EXPECT_TRUE(audited(QStringLiteral("conexão restabelecida")));
    EXPECT_TRUE(Dados->GUICHE->Active());

    boxes.clear();
    press();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(printed, std::vector<int>{1});
    EXPECT_EQ(entries(), 1);
}

TEST_F(Reconnection, APressThatMeetsALostConnectionIsRefusedAndTheKioskHeals)
{
    TGuiche::Reconnect().checkEvery = milliseconds(3600000); // only the press finds it
    startKiosk(true);
    toolkit::MessageBoxRecorder boxes;
    // The server went away and came back: the kiosk's attachment is dead.
    relay.Close();
    relay.Open();
    press();
    expectRefusalBox(boxes);
    EXPECT_TRUE(printed.empty());
    EXPECT_EQ(entries(), 0);
    ASSERT_TRUE(waitFor([] { return !Guiche->Reconnecting(); }));
    boxes.clear();
    press();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(printed, std::vector<int>{1});
}

TEST_F(Reconnection, LockedAtStartWithTheServerDownItComesUpWhenTheServerDoes)
{
    relay.Close();
    toolkit::MessageBoxRecorder boxes;
    startKiosk(true);
    ASSERT_TRUE(waitFor([] { return Guiche->Reconnecting(); }));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    relay.Open();
    ASSERT_TRUE(waitFor([] { return !Guiche->Reconnecting(); }));
    // The list is the locked one: active counters only.
    Dados->GUICHE->fetchUpTo(10);
    EXPECT_EQ(Dados->GUICHE->fetchedRowCount(), 1);
    press();
    EXPECT_EQ(printed, std::vector<int>{1});
}

// A box up for the patient (here one a handler shows) does not stop the
// idle check: the server that goes meanwhile is noticed, the banner comes,
// and the kiosk is back before the box is gone.
TEST_F(Reconnection, TheCheckAndTheHealingGoOnWhileABoxIsUp)
{
    startKiosk(true);
    toolkit::MessageBoxRecorder boxes;
    bool noticed = false, banner = false, healed = false;
    boxes.whileShown = [&](const toolkit::MessageBoxRequest &) {
        relay.Close();
        noticed = waitFor([] { return Guiche->Reconnecting(); });
        banner = bannerShown();
        relay.Open();
        healed = waitFor([] { return !Guiche->Reconnecting(); });
    };
    MessageDlg(QStringLiteral("A impressora Recibo está sem papel."), mtWarning, mbOK, 0);
    EXPECT_TRUE(noticed);
    EXPECT_TRUE(banner);
    EXPECT_TRUE(healed);
    EXPECT_GT(boxes.boxes().front().closeAfter.count(), 0) << "in the lock every box closes by itself";
    boxes.whileShown = nullptr;
    boxes.clear();
    press();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(printed, std::vector<int>{1});
}

// The suite's other databases are not the kiosk's work: one that does not
// answer is said once in the journal and tried again later, and the kiosk
// issues tickets as soon as the billing database is back.
TEST_F(Reconnection, AnUnreachableOtherDatabaseNeverKeepsTheKioskRefusing)
{
    testsupport::TcpRelay nowhere; // never opened: connections refused
    startKiosk(true, {}, QStringLiteral("127.0.0.1/%1:/almoxa.fdb").arg(nowhere.Port()));
    toolkit::MessageBoxRecorder boxes;
    relay.Close();
    ASSERT_TRUE(waitFor([] { return Guiche->Reconnecting(); }));
    relay.Open();
    ASSERT_TRUE(waitFor([] { return !Guiche->Reconnecting(); })) << "the stockroom kept the kiosk refusing";
    press();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(printed, std::vector<int>{1});
    ASSERT_TRUE(waitFor([this] { return audited(QStringLiteral("conexão Almoxa não restabelecida")); }));
    QTest::qWait(1000); // more tries meanwhile, said once
    EXPECT_EQ(std::count_if(auditLines.cbegin(), auditLines.cend(),
                            [](const QString &line) { return line.startsWith(QStringLiteral("conexão Almoxa")); }),
              1);
    EXPECT_FALSE(SGBD->Almoxa->Connected());
}

// With an operator there (unlocked), the reconnect box asks, as it always did.
TEST_F(Reconnection, UnlockedTheReconnectBoxStillAsks)
{
    startKiosk(false);
    toolkit::MessageBoxRecorder boxes;
    boxes.answer(mrYes);
    relay.Close();
    relay.Open();
    press();
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(boxes.boxes().front().buttons, TMsgDlgButtons(mbYesNo));
    EXPECT_TRUE(boxes.texts().front().contains(QStringLiteral("Tenta conectar novamente?")));
    EXPECT_FALSE(Guiche->Reconnecting());
    EXPECT_FALSE(bannerShown());
}

} // namespace

namespace {

// ------------------------------------------------------- a silent server

// The server goes silent instead of away: nothing is closed, nothing comes
// back. Every call on the kiosk's attachment is bounded (the data layer's
// call limits, at their defaults here), so the kiosk finds the connection
// lost as it finds a server gone, within 15 s of the fault.
class SilentServerKiosk : public Reconnection, public ::testing::WithParamInterface<testsupport::Silence> {
protected:
    void SetUp() override
    {
        Reconnection::SetUp();
        if (IsSkipped())
            return;
        server = std::make_unique<testsupport::SilentServer>(GetParam());
        if (!server->unavailable().isEmpty())
            GTEST_SKIP() << "cannot stage the fault here: " << server->unavailable().toStdString();
        server->Open();
        savedLimits = fb::callLimits();
        fb::setCallLimits(fb::CallLimits{});
        fuse.emplace(std::chrono::seconds(120));
    }

    void TearDown() override
    {
        fuse.reset();
        TicketRequestProbe() = nullptr;
        fb::setCallLimits(savedLimits);
        Reconnection::TearDown();
    }

    void startKiosk(bool locked) { Reconnection::startKiosk(locked, server->databaseName(db.path())); }

    void goSilent()
    {
        server->GoSilent();
        sinceFault.start();
    }

    // A figure of the run, for the record: how long after the fault.
    void measured(const char *what)
    {
        std::cout << "[ measured ] " << testsupport::silenceName(GetParam()) << ": fault to " << what << " "
                  << sinceFault.elapsed() << " ms" << std::endl;
    }

    // The goal: the kiosk shows the loss within this long of the fault.
    static constexpr int kGoal = 15000;

    std::unique_ptr<testsupport::SilentServer> server;
    fb::CallLimits savedLimits;
    // A kiosk that hangs fails the test instead of holding it.
    std::optional<testsupport::Fuse> fuse;
    QElapsedTimer sinceFault;
};

TEST_P(SilentServerKiosk, IdleInTheLockTheBannerShowsWithin15sAndTheKioskHeals)
{
    TGuiche::Reconnect().checkEvery = saved.checkEvery; // as the kiosk checks
    startKiosk(true);
    toolkit::MessageBoxRecorder boxes;
    goSilent();
    ASSERT_TRUE(waitFor([] { return bannerShown(); }, kGoal)) << "no banner " << sinceFault.elapsed() << " ms after";
    measured("banner");
    EXPECT_LE(sinceFault.elapsed(), kGoal);
    EXPECT_TRUE(audited(QStringLiteral("conexão perdida")));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join(QLatin1Char('|')).toStdString();

    server->ComeBack();
    ASSERT_TRUE(waitFor([] { return !Guiche->Reconnecting(); }, 20000)) << "not back after the server returned";
    EXPECT_FALSE(bannerShown());
    press();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(printed, std::vector<int>{1});
    EXPECT_EQ(entries(), 1);
}

// The press is the first to meet the silence (the idle check is off): one
// box that closes by itself, nothing written, and once the server is back the
// next press issues.
class SilentServerPress : public SilentServerKiosk {
protected:
    void SetUp() override
    {
        SilentServerKiosk::SetUp();
        TGuiche::Reconnect().checkEvery = milliseconds(3600000);
    }

    // drawn: the tickets drawn before the box (held in the printer's queue,
    // never released).
    void pressAndHeal(const char *what, const QString &boxStart, const std::vector<int> &drawn)
    {
        toolkit::MessageBoxRecorder boxes;
        press();
        measured(what);
        EXPECT_LE(sinceFault.elapsed(), kGoal);
        TicketRequestProbe() = nullptr;
        ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(boxes.texts().front().startsWith(boxStart)) << boxes.texts().front().toStdString();
        EXPECT_GT(boxes.boxes().front().closeAfter.count(), 0) << "the box waits for an answer";
        EXPECT_EQ(printed, drawn);
        EXPECT_EQ(entries(), 0);

        server->ComeBack();
        ASSERT_TRUE(waitFor([] { return !Guiche->Reconnecting(); }, 20000));
        EXPECT_EQ(entries(), 0);
        boxes.clear();
        printed.clear();
        press();
        EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(printed, std::vector<int>{1});
        EXPECT_EQ(entries(), 1);
    }
};

TEST_P(SilentServerPress, SilentBeforeThePressTheLockedKioskRefusesIt)
{
    startKiosk(true);
    goSilent();
    pressAndHeal("box (silent before the press)", kRefused, {});
}

// The commit's outcome is settled as for any commit whose answer is lost: the
// ticket waits held until the entry is found, or not.
TEST_P(SilentServerPress, SilentBeforeTheCommitTheLockedKioskSaysTheOutcomeIsPending)
{
    startKiosk(true);
    TicketRequestProbe() = [this](const char *moment) {
        if (qstrcmp(moment, "held") == 0)
            goSilent();
    };
    pressAndHeal("box (silent before the commit)",
                 QStringLiteral("A conexão com o servidor caiu no momento de registrar a senha 1 do guichê REC."), {1});
}

// With an operator there (unlocked), the reconnect box asks, as it always did.
TEST_P(SilentServerKiosk, UnlockedThePressShowsTheReconnectBox)
{
    TGuiche::Reconnect().checkEvery = milliseconds(3600000);
    startKiosk(false);
    toolkit::MessageBoxRecorder boxes;
    boxes.answer(mrYes);
    boxes.whileShown = [this](const toolkit::MessageBoxRequest &) { server->ComeBack(); };
    goSilent();
    press();
    measured("box (unlocked)");
    EXPECT_LE(sinceFault.elapsed(), kGoal);
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(boxes.boxes().front().buttons, TMsgDlgButtons(mbYesNo));
    EXPECT_TRUE(boxes.texts().front().contains(QStringLiteral("Tenta conectar novamente?")));
    EXPECT_TRUE(printed.empty());
    EXPECT_TRUE(SGBD->Fatura->Connected());

    boxes.clear();
    press();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(printed, std::vector<int>{1});
}

const auto kSilences = ::testing::Values(testsupport::Silence::PeerSilent, testsupport::Silence::PacketsDropped);
const auto kSilenceName = [](const auto &info) { return std::string(testsupport::silenceName(info.param)); };
INSTANTIATE_TEST_SUITE_P(Faults, SilentServerKiosk, kSilences, kSilenceName);
INSTANTIATE_TEST_SUITE_P(Faults, SilentServerPress, kSilences, kSilenceName);

} // namespace
