// A ticket request and the real printer queue: the printer's state is
// checked before anything is written, the ticket waits held in the queue
// until the request commits, and a request that does not commit never
// prints. Each test has a CUPS queue of its own (a virtual PDF printer),
// made this process's default through LPDEST.

#include "test_ticket_printer_fixture.h"

#include "app/xPacSenha.h"
#include "report/Printers.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <cups/cups.h>

#include <array>
#include <functional>
#include <map>

namespace {

using namespace ticketprinter;

TEST_F(TicketPrinterTest, AnIssuedTicketIsReleasedAfterTheCommitAndPrints)
{
    startKiosk();
    const std::map<int, int> before = jobsOf(queue);
    toolkit::MessageBoxRecorder boxes;
    press();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(queuedEntries(), 1);
    EXPECT_EQ(storedNumero(1).toInt(), 21);
    const std::map<int, int> after = jobsOf(queue);
    ASSERT_EQ(after.size(), before.size() + 1);
    const int job = after.rbegin()->first;
    EXPECT_NE(after.at(job), IPP_JSTATE_HELD) << "released once the request committed";
    EXPECT_EQ(finalState(job), IPP_JSTATE_COMPLETED);
}

struct PrinterFault {
    const char *name;
    // Puts the queue (named by the argument) into the state; returns the
    // problem expected in the box.
    std::function<QString(const QString &queue)> cause;
    std::function<void(const QString &queue)> mend;
};

class TicketPrinterFault : public TicketPrinterTest, public ::testing::WithParamInterface<PrinterFault> {};

TEST_P(TicketPrinterFault, RefusesBeforeAnythingIsWrittenAndIssuesOnceMended)
{
    startKiosk();
    const std::map<int, int> before = jobsOf(queue);
    const QString problem = GetParam().cause(queue);
    toolkit::MessageBoxRecorder boxes;
    press();
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(boxes.texts().front(), refusal(problem));
    EXPECT_EQ(boxes.boxes().front().kind, mtWarning);
    EXPECT_EQ(queuedEntries(), 0);
    EXPECT_EQ(storedNumero(1).toInt(), 20);
    EXPECT_EQ(Dados->GUICHE->State(), dsBrowse);

    GetParam().mend(queue);
    EXPECT_EQ(jobsOf(queue), before) << "nothing was sent to the printer";
    boxes.clear();
    press();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(storedNumero(1).toInt(), 21);
    EXPECT_EQ(jobsOf(queue).size(), before.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    States, TicketPrinterFault,
    ::testing::Values(PrinterFault{"Stopped",
                                   [](const QString &q) {
                                       run(QStringLiteral("cupsdisable"), {q});
                                       return QStringLiteral("A impressora %1 está parada.").arg(q);
                                   },
                                   [](const QString &q) { run(QStringLiteral("cupsenable"), {q}); }},
                      PrinterFault{"NotAcceptingJobs",
                                   [](const QString &q) {
                                       run(QStringLiteral("cupsreject"), {q});
                                       return QStringLiteral("A impressora %1 não está aceitando impressões.").arg(q);
                                   },
                                   [](const QString &q) { run(QStringLiteral("cupsaccept"), {q}); }},
                      PrinterFault{"NoDefault",
                                   [](const QString &q) {
                                       qputenv("LPDEST", (q + QStringLiteral("Removida")).toUtf8());
                                       return QStringLiteral(
                                           "Nenhuma impressora está definida como padrão neste computador.");
                                   },
                                   [](const QString &q) { qputenv("LPDEST", q.toUtf8()); }},
                      PrinterFault{"CupsNotAnswering",
                                   [](const QString &) {
                                       cupsSetServer("/nonexistent/cups.sock");
                                       return QStringLiteral(
                                           "O serviço de impressão (CUPS) não está respondendo neste computador.");
                                   },
                                   [](const QString &) { cupsSetServer(nullptr); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TicketPrinterTest, AJobRefusedAtSubmissionWritesNothing)
{
    startKiosk();
    // Ready when checked; refusing by the time the ticket is sent.
    const auto beforePrint = PacSenha->BeforePrint;
    PacSenha->BeforePrint = [&](TReport *sender, bool &printReport) {
        run(QStringLiteral("cupsreject"), {queue});
        beforePrint(sender, printReport);
    };
    toolkit::MessageBoxRecorder boxes;
    press();
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(boxes.texts().front().startsWith(QStringLiteral("A impressora %1 recusou a impressão (").arg(queue)))
        << boxes.texts().front().toStdString();
    EXPECT_TRUE(boxes.texts().front().endsWith(refusal(QString())));
    EXPECT_EQ(queuedEntries(), 0);
    EXPECT_EQ(storedNumero(1).toInt(), 20);
    run(QStringLiteral("cupsaccept"), {queue});
}

TEST_F(TicketPrinterTest, AReportThatSendsNothingIsARefusalNotASilentTicket)
{
    startKiosk();
    // The print is cancelled before anything reaches the queue.
    PacSenha->BeforePrint = [](TReport *, bool &printReport) { printReport = false; };
    const std::map<int, int> before = jobsOf(queue);
    toolkit::MessageBoxRecorder boxes;
    press();
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(boxes.texts().front(), refusal(QStringLiteral("Nada foi enviado à impressora %1.").arg(queue)));
    EXPECT_EQ(queuedEntries(), 0);
    EXPECT_EQ(storedNumero(1).toInt(), 20);
    EXPECT_EQ(jobsOf(queue), before);
}

TEST_F(TicketPrinterTest, AFailedCommitCancelsTheHeldTicket)
{
    // The database refuses the commit that would store number 21.
    db.exec(QStringLiteral(
        "CREATE EXCEPTION E_COMMIT 'commit recusado';\n"
        "SET TERM ^;\n"
        "CREATE TRIGGER T_COMMIT ON TRANSACTION COMMIT AS\n"
        "BEGIN\n"
        "  IF (EXISTS (SELECT 1 FROM GUICHE WHERE INDICE = 1 AND NUMERO = 21)) THEN EXCEPTION E_COMMIT;\n"
        "END^\n"
        "SET TERM ;^\n"));
    startKiosk();
    const std::map<int, int> before = jobsOf(queue);
    toolkit::MessageBoxRecorder boxes;
    press();
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(boxes.texts().front().contains(QStringLiteral("commit recusado")))
        << boxes.texts().front().toStdString();
    EXPECT_EQ(queuedEntries(), 0);
    EXPECT_EQ(storedNumero(1).toInt(), 20);
    const std::map<int, int> after = jobsOf(queue);
    ASSERT_EQ(after.size(), before.size() + 1) << "the ticket was sent held";
    EXPECT_EQ(finalState(after.rbegin()->first), IPP_JSTATE_CANCELED) << "and never printed";
}

struct StateCase {
    const char *state;
    const char *accepting;
    const char *reasons;
    const char *problem; // %1: the printer
    int secondsInState = 0;
    const char *leftovers = ""; // reasons seen while the printer was idle, and ever since
};

TEST(PrinterState, ProblemsFromWhatCupsReports)
{
    const std::array<StateCase, 19> cases = {{
        {"3", "true", "none", ""},
        {"4", "true", "", ""},
        {"5", "true", "paused", "A impressora %1 está parada."},
        {"3", "false", "none", "A impressora %1 não está aceitando impressões."},
        {"5", "true", "media-empty-error", "A impressora %1 está sem papel."},
        {"5", "false", "offline-report,media-empty-error", "A impressora %1 está sem papel."},
        // Reasons that stop printing, while a backend is at work.
        {"4", "true", "media-empty-error", "A impressora %1 está sem papel."},
        {"4", "true", "offline", "A impressora %1 está desligada ou desconectada."},
        {"4", "true", "toner-low-error,media-jam", "A impressora %1 está com papel preso."},
        {"4", "true", "cover-open-error", "A impressora %1 está com a tampa aberta."},
        // A warning or a report never refuses: printing goes on.
        {"4", "true", "media-needed-warning", ""},
        {"4", "true", "offline-report", ""},
        {"4", "true", "cups-waiting-for-job-completed,toner-low-error", ""},
        // An idle printer's reasons were left by an earlier job: only a later
        // job that succeeds clears them, so they must not keep it from coming.
        {"3", "true", "media-empty-error,offline", ""},
        // Left from before, while another job prints; a new one counts; a
        // stopped printer's say why it stopped.
        {"4", "true", "media-empty-error", "", 0, "media-empty-error"},
        {"4", "true", "media-empty-error,media-jam-error", "A impressora %1 está com papel preso.", 0,
         "media-empty-error"},
        {"5", "true", "paused,media-empty-error", "A impressora %1 está sem papel.", 0, "media-empty-error"},
        // A network printer that does not answer: CUPS keeps trying to reach it.
        {"4", "true", "connecting-to-device", "", 1},
        {"4", "true", "connecting-to-device",
         "A impressora %1 não responde: este computador não consegue se conectar a ela.", 5},
    }};
    for (const StateCase &c : cases)
        EXPECT_EQ(printers::stateProblem(QStringLiteral("Recibo"), QString::fromLatin1(c.state),
                                         QString::fromLatin1(c.accepting), QString::fromLatin1(c.reasons),
                                         std::chrono::seconds(c.secondsInState),
                                         QString::fromLatin1(c.leftovers).split(QLatin1Char(','), Qt::SkipEmptyParts)),
                  QString::fromUtf8(c.problem).replace(QStringLiteral("%1"), QStringLiteral("Recibo")))
            << c.state << " " << c.accepting << " " << c.reasons << " left " << c.leftovers;
}

// How far a job's bytes got, from what CUPS's backends and filters say, in
// English and in the language of the job (the tests run in pt_BR).
TEST(PrinterState, WhatTheBackendSaysTellsWhetherBytesMayBeAtThePrinter)
{
    using printers::TDeviceStage;
    struct Said {
        const char *message;
        const char *reason;
        TDeviceStage stage;
    };
    const std::array<Said, 13> cases = {{
        {"", "", TDeviceStage::Before},
        {"Connecting to printer.", "", TDeviceStage::Before},
        {"Conectando à impressora.", "", TDeviceStage::Before},
        {"A impressora pode não existir ou está indisponível neste momento.", "", TDeviceStage::Before},
        {"Não foi possível localizar a impressora \"impressora.local\".", "", TDeviceStage::Before},
        {"Esperando a impressora ficar disponível.", "", TDeviceStage::Before},
        {"Anything", "connecting-to-device", TDeviceStage::Before},
        {"Iniciando página 1.", "", TDeviceStage::Neutral},
        {"Imprimindo página 2, 40% concluído.", "", TDeviceStage::Neutral},
        {"Conectado à impressora.", "", TDeviceStage::Reached},
        {"Enviando dados à impressora.", "", TDeviceStage::Reached},
        {"A vendor's own words", "", TDeviceStage::Reached},
        {"Conectando à impressora.", "cups-waiting-for-job-completed", TDeviceStage::Reached},
    }};
    for (const Said &c : cases) {
        printers::TPrinterLook look;
        look.message = QString::fromUtf8(c.message);
        if (*c.reason)
            look.reasons << QString::fromLatin1(c.reason);
        EXPECT_EQ(int(printers::deviceStage(look)), int(c.stage)) << c.message << " " << c.reason;
    }
}

} // namespace
