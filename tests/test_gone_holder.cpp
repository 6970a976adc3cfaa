// A counter held by a kiosk that is gone: powered off, its cable pulled or
// its process frozen in the middle of a request. The server keeps such an
// attachment, and the counter's row lock, until its TCP keepalive gives up
// (hours). Every kiosk says it is alive in GUICHEQUIOSQUE; a kiosk that waited
// its whole lock time-out for a counter ends the holder's attachment when it
// is a kiosk's whose row has gone silent, and never any other attachment: the
// kiosk under test is connected as SYSDBA, so it sees every attachment and the
// row is the only guard.

#include "test_guiche_fixture.h"

#include "app/AuditTrail.h"
#include "app/HeldTickets.h"
#include "app/KioskLiveness.h"
#include "app/xPacSenha.h"
#include "config/U_SGBD.h"
#include "data/ARQUIVOS.h"
#include "support/AuditLines.h"
#include "toolkit/Dialogs.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>

#include <optional>

namespace {

using namespace std::chrono_literals;

class GoneHolder : public GuicheTest {
protected:
    void SetUp() override
    {
        REQUIRE_FIREBIRD_SERVER();
        GuicheTest::SetUp();
        TReport::SetPrinterLookup([this] {
            printed.push_back(PacSenha->QRDBText5->Text().toInt());
            return QPrinterInfo();
        });
        audit::setSink([this](int, const QString &line) { auditLines << line; });
        saved = LivenessTiming();
        LivenessTiming().silentAfter = 2s;
        addCounter(1, QStringLiteral("G1"), 20, QStringLiteral("S"));
    }

    void TearDown() override
    {
        audit::setSink({});
        LivenessTiming() = saved;
        GuicheTest::TearDown();
    }

    void startKiosk()
    {
        createKiosk(true);
        app->CreateForm(PacSenha);
        showWindow();
    }

    QStringList linesStartingWith(const QString &start) const
    {
        return testsupport::linesStartingWith(auditLines, start);
    }

    std::vector<int> printed;
    QStringList auditLines;
    TLivenessTiming saved;
};

const QString kEnded = QStringLiteral("conexão do quiosque ");

// What the holder's liveness row says.
enum class HolderRow {
    Silent,          // a kiosk that beat once and then went quiet
    Beating,         // a kiosk alive, just slow (silent for less than the limit)
    None,            // another program: the billing system, an operator's tool
    OfAnEarlierLife, // a row whose attachment id a later attachment got again
};

struct HolderCase {
    const char *name;
    HolderRow row;
    bool ended;
};

class GoneHolderKinds : public GoneHolder, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(GoneHolderKinds, OnlyASilentKiosksAttachmentIsEnded)
{
    const HolderCase &c = GetParam();
    if (c.row == HolderRow::Beating)
        LivenessTiming().silentAfter = 600s;
    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    HeldCounter holder(db.serverName(), 1, 55);
    if (c.row != HolderRow::None) {
        QObject owner;
        ASSERT_TRUE(TKioskLiveness(holder.Connection(), &owner, QStringLiteral("outro-quiosque")).Beat());
    }
    if (c.row == HolderRow::OfAnEarlierLife)
        db.exec(QStringLiteral("UPDATE GUICHEQUIOSQUE q SET BATIDA = (SELECT DATEADD(-1 HOUR TO a.MON$TIMESTAMP) "
                               "FROM MON$ATTACHMENTS a WHERE a.MON$ATTACHMENT_ID = q.CONEXAO);\nCOMMIT;\n"),
                true);

    press();

    const QStringList ended = linesStartingWith(kEnded);
    if (c.ended) {
        EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
        ASSERT_EQ(ended.size(), 1) << auditLines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(ended.front().contains(QStringLiteral("outro-quiosque"))) << ended.front().toStdString();
        EXPECT_TRUE(ended.front().contains(QStringLiteral("guichê G1 (INDICE 1)"))) << ended.front().toStdString();
        // The holder's change was rolled back: the number goes on from the stored one.
        EXPECT_EQ(printed, std::vector<int>{21});
        EXPECT_EQ(storedNumero(1).toInt(), 21);
        // The holder finds its attachment gone when it wakes.
        try {
            holder.commit();
            ADD_FAILURE() << "the ended attachment could still commit";
        } catch (const EIBInterBaseError &e) {
            EXPECT_EQ(e.IBErrorCode(), 335544856);
        }
    } else {
        EXPECT_TRUE(ended.isEmpty()) << ended.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(printed.empty());
        EXPECT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(storedValue(QStringLiteral("SELECT COUNT(*) FROM GUICHELISTA")).toInt(), 0);
        // Still there, still holding: its own commit stores its number.
        holder.commit();
        EXPECT_EQ(storedNumero(1).toInt(), 55);
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, GoneHolderKinds,
                         ::testing::Values(HolderCase{"SilentKiosk", HolderRow::Silent, true},
                                           HolderCase{"LiveKiosk", HolderRow::Beating, false},
                                           HolderCase{"AnotherProgram", HolderRow::None, false},
                                           HolderCase{"RowOfAnEarlierAttachment", HolderRow::OfAnEarlierLife, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GoneHolder, EachKioskBeatsWithItsOwnAttachmentByTheServersClock)
{
    LivenessTiming().beatEvery = 200ms;
    startKiosk();
    TIBQuery own;
    own.setDatabase(SGBD->Fatura);
    own.setTransaction(SGBD->TransFatura);
    own.SQL()->Add(QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
    own.Open();
    const qint64 attachment = own.Fields().at(0)->Value().toLongLong();
    own.Close();
    const QString row = QStringLiteral("FROM GUICHEQUIOSQUE WHERE QUIOSQUE = '%1'").arg(KioskId());
    EXPECT_EQ(storedValue(QStringLiteral("SELECT CONEXAO ") + row).toLongLong(), attachment);
    const QVariant first = storedValue(QStringLiteral("SELECT BATIDA ") + row);
    QTest::qWait(1500);
    const std::vector<QVariantList> later = storedRows(
        QStringLiteral("SELECT BATIDA, DATEDIFF(SECOND FROM BATIDA TO CURRENT_TIMESTAMP) ") + row);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_GT(later.front()[0].toDateTime(), first.toDateTime());
    EXPECT_LE(later.front()[1].toLongLong(), 1);
}

TEST_F(GoneHolder, ADatabaseWithoutTheTableIsSaidOnceAndTicketsGoOn)
{
    db.exec(QStringLiteral("DROP TABLE GUICHEQUIOSQUE;\nCOMMIT;\n"), true);
    LivenessTiming().beatEvery = 100ms;
    startKiosk();
    QTest::qWait(600);
    toolkit::MessageBoxRecorder boxes;
    press();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(printed, std::vector<int>{21});
    EXPECT_EQ(linesStartingWith(QStringLiteral("o banco não tem a tabela GUICHEQUIOSQUE")).size(), 1)
        << auditLines.join(QLatin1Char('\n')).toStdString();
}

// A real kiosk process, frozen (SIGSTOP) with its ticket's counter locked
// and nothing committed: the kiosk here waits, ends it and issues; woken, the
// frozen one finds its request failed cleanly, with its box, and nothing of
// it is written.
TEST_F(GoneHolder, AFrozenKioskLosesTheCounterAndFindsItsRequestFailedWhenItWakes)
{
    QTemporaryDir folder;
    const QString program = folder.filePath(QStringLiteral("stress_kiosk"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(GUICHE_BINARY_DIR "/stress/stress_kiosk"), program));
    QFile config(folder.filePath(QStringLiteral("config.ini")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("[sgbd]\nusuario=SYSDBA\nsenha=%1\ncripto=N\nfatura=%2\n")
                     .arg(testsupport::serverPassword(), db.serverName())
                     .toUtf8());
    config.close();

    QProcess frozen;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GUICHE_QUIOSQUE"), QStringLiteral("congelado"));
    frozen.setProcessEnvironment(environment);
    frozen.setProcessChannelMode(QProcess::MergedChannels);
    frozen.start(program, {QStringLiteral("--requests"), QStringLiteral("1"), QStringLiteral("--counters"),
                           QStringLiteral("1"), QStringLiteral("--freeze-held")});
    QString output;
    const QDeadlineTimer frozenIn(30000);
    while (!output.contains(QStringLiteral("frozen\n")) && !frozenIn.hasExpired()) {
        frozen.waitForReadyRead(200);
        output += QString::fromUtf8(frozen.readAll());
    }
    ASSERT_TRUE(output.contains(QStringLiteral("frozen\n"))) << output.toStdString();

    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    press();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(printed, std::vector<int>{21});
    const QStringList ended = linesStartingWith(kEnded + QStringLiteral("congelado"));
    EXPECT_EQ(ended.size(), 1) << auditLines.join(QLatin1Char('\n')).toStdString();

    kill(pid_t(frozen.processId()), SIGCONT);
    ASSERT_TRUE(frozen.waitForFinished(60000));
    output += QString::fromUtf8(frozen.readAll());
    EXPECT_TRUE(output.contains(QStringLiteral("A conexão com o servidor caiu antes de a senha ser registrada.")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("audit impressão retida cancelada (nada foi gravado)")))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("audit senha emitida"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("done"))) << output.toStdString();
    // Only this kiosk's ticket is in the queue, and the counter is at it.
    EXPECT_EQ(storedValue(QStringLiteral("SELECT COUNT(*) FROM GUICHELISTA")).toInt(), 1);
    EXPECT_EQ(storedValue(QStringLiteral("SELECT MAX(SENHA) FROM GUICHELISTA")).toInt(), 21);
    EXPECT_EQ(storedNumero(1).toInt(), 21);
}

} // namespace
