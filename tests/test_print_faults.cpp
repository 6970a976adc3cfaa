// Faults as a hospital's CUPS and printers make them, each against a CUPS
// scheduler of the test's own (stopping it disturbs no other test): CUPS
// restarted by its pid while a ticket is on its way, a network printer that
// keeps its end of the connection open after the last byte, and printers
// (backends of the test's own) that set a reason and exit, or run out of
// paper in the middle of a ticket. What the patient is told must stay true:
// nothing printed after the kiosk said it was not sent, nothing cancelled
// that may already be at the printer, no reason locking the kiosk out.

#include "test_guiche_fixture.h"

#include "app/AuditTrail.h"
#include "app/xPacSenha.h"
#include "report/JobFollow.h"
#include "report/Printers.h"
#include "support/AuditLines.h"
#include "support/CupsJobs.h"
#include "support/PortListener.h"
#include "support/PrivateCups.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <cups/cups.h>
#include <unistd.h>

#include <map>

namespace {

using testsupport::jobsOf;

// A printer of the tests, at DEVICE_URI guiche-usb:/DIR/NAME ("usb:" in it,
// as CUPS keeps a USB printer's offline-report). DIR/NAME.plan, a shell
// fragment, plays what the printer does before taking the bytes: what its
// backend says, the reasons it sets, a wait, an exit status; the bytes are
// then kept as DIR/NAME-JOBID.out. The backend reads them from the filters
// first, so that whatever the filters say of their pages is said before the
// plan speaks, and the plan's words are the last the kiosk can see.
const QByteArray kBackend = R"(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct guiche-usb "Unknown" "Guiche test printer"'; exit 0; fi
printer=${DEVICE_URI#*:}
if [ $# -ge 6 ]; then cat "$6"; else cat; fi >"$printer-$1.part" || exit 1
[ -f "$printer.plan" ] && . "$printer.plan"
mv "$printer-$1.part" "$printer-$1.out"
exit 0
)";

class PrintFaultTest : public GuicheTest {
protected:
    void SetUp() override
    {
        REQUIRE_FIREBIRD_SERVER();
        GuicheTest::SetUp();
        TReport::SetPrinterLookup({}); // the real default printer
        if (geteuid() != 0)
            GTEST_SKIP() << "a CUPS scheduler of the test's own runs as root";
        cups = std::make_unique<testsupport::PrivateCups>(schedulerEnvironment());
        if (!cups->Started())
            GTEST_SKIP() << "could not start a CUPS scheduler of the test's own (scripts/private-cups)";
        ASSERT_TRUE(cups->AddBackend(QStringLiteral("guiche-usb"), kBackend));
        savedFollow = TGuiche::PrintFollow();
        audit::setSink([this](int, const QString &line) { auditLines << line; });
        addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
    }

    void TearDown() override
    {
        audit::setSink({});
        TGuiche::PrintFollow() = savedFollow;
        GuicheTest::TearDown();
        qunsetenv("LPDEST");
        cups.reset();
    }

    virtual QStringList schedulerEnvironment() const { return {}; }

    static bool run(const QString &program, const QStringList &arguments)
    {
        return testsupport::cupsCommand(program, arguments);
    }

    // A thermal label printer (CUPS's sample Zebra ZPL raster driver) at
    // that device, made this process's default.
    void addQueue(const QString &name, const QString &uri)
    {
        ASSERT_TRUE(run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-E"),
                                                    QStringLiteral("-v"), uri, QStringLiteral("-m"),
                                                    QStringLiteral("drv:///sample.drv/zebra.ppd")}));
        qputenv("LPDEST", name.toUtf8());
    }
    // One of the test's own printers, doing what plan says.
    void addTestPrinter(const QString &name, const QString &plan = {})
    {
        addQueue(name, QStringLiteral("guiche-usb:") + cups->PrinterDir() + QLatin1Char('/') + name);
        setPlan(name, plan);
    }
    void setPlan(const QString &name, const QString &plan)
    {
        QFile file(cups->PrinterDir() + QLatin1Char('/') + name + QStringLiteral(".plan"));
        if (plan.isEmpty()) {
            file.remove();
            return;
        }
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(plan.toUtf8());
    }
    // The jobs whose bytes reached that printer.
    QStringList printedOn(const QString &name) const
    {
        return QDir(cups->PrinterDir()).entryList({name + QStringLiteral("-*.out")}, QDir::Files);
    }

    void startKiosk()
    {
        createKiosk(true);
        onlyTheBillingDatabase();
        app->CreateForm(PacSenha);
        PacSenha->ShowProgress = false;
        showWindow();
    }

    static int lastJob(const QString &queue)
    {
        const std::map<int, int> jobs = jobsOf(queue);
        return jobs.empty() ? 0 : jobs.rbegin()->first;
    }
    // Waits, handling events, until the job has left the active states.
    static int finalState(const QString &queue, int job, int ms = 30000)
    {
        int state = 0;
        (void)QTest::qWaitFor(
            [&] {
                state = jobsOf(queue)[job];
                return state >= IPP_JSTATE_STOPPED;
            },
            ms);
        return state;
    }

    QStringList auditStarting(const QString &start) const
    {
        return testsupport::linesStartingWith(auditLines, start);
    }
    QString allAudit() const { return auditLines.join(QLatin1Char('|')); }

    std::unique_ptr<testsupport::PrivateCups> cups;
    printers::TFollowTiming savedFollow;
    QStringList auditLines;
};

// ------------------------------------------------------- CUPS restarting

// Debian's log rotation restarts CUPS every day; a CUPS started on demand
// exits when idle. A job stopped before its first byte goes back to the
// queue and prints from the start once CUPS is back: the follow-up waits
// CUPS out within its limits, and the patient gets the ticket, once.
TEST_F(PrintFaultTest, CupsRestartedWhileTheTicketIsOnItsWayIsWaitedOut)
{
    // A printer slow to connect: CUPS goes away before any byte reaches it.
    addTestPrinter(QStringLiteral("Lenta"), QStringLiteral("echo 'INFO: Connecting to printer.' >&2\nsleep 2\n"));
    startKiosk();
    const pid_t first = cups->Pid();
    ASSERT_NE(first, 0);
    // Stopped by its pid, as a service manager does, and started again once
    // it has gone, by timers that run while the press follows its ticket.
    bool busyWhenStopped = false, stopped = false, restarted = false;
    QTimer::singleShot(600, [&] {
        busyWhenStopped = Guiche->Busy();
        stopped = cups->Terminate();
    });
    QTimer again;
    QObject::connect(&again, &QTimer::timeout, [&] {
        if (stopped && !restarted && kill(first, 0) != 0)
            restarted = cups->Start();
    });
    again.start(50);
    toolkit::MessageBoxRecorder boxes;
    press();
    again.stop();
    EXPECT_TRUE(stopped && busyWhenStopped) << "CUPS stopped during the follow-up";
    EXPECT_TRUE(restarted);
    EXPECT_NE(cups->Pid(), first);
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    const int job = lastJob(QStringLiteral("Lenta"));
    EXPECT_EQ(finalState(QStringLiteral("Lenta"), job), IPP_JSTATE_COMPLETED);
    EXPECT_EQ(printedOn(QStringLiteral("Lenta")).size(), 1);
    EXPECT_TRUE(auditStarting(QStringLiteral("senha registrada e")).isEmpty()) << allAudit().toStdString();
}

struct CupsAway {
    const char *name;
    bool behindAnotherJob; // the ticket waits in the queue; otherwise its backend is at work
};

void PrintTo(const CupsAway &c, std::ostream *os)
{
    *os << c.name;
}

class CupsStaysAway : public PrintFaultTest, public ::testing::WithParamInterface<CupsAway> {};

// CUPS gone for longer than a ticket is waited for. Still waiting in the
// queue behind another job, nothing of it can have reached the printer: the
// patient is told it was not sent, and the kiosk cancels it the moment CUPS
// answers again, before its turn comes. Its backend at work when CUPS went,
// its bytes may have reached the printer since the last look (and CUPS
// prints it again from the start once back): sent and not confirmed, and
// left alone.
TEST_P(CupsStaysAway, TheTicketIsNeverSaidNotSentAndPrintedAllTheSame)
{
    const CupsAway &c = GetParam();
    const QString name = QStringLiteral("Lenta");
    addTestPrinter(name, QStringLiteral("echo 'INFO: Connecting to printer.' >&2\nsleep 2\n"));
    TGuiche::PrintFollow().longest = std::chrono::milliseconds(2500);
    int ahead = 0;
    if (c.behindAnotherJob) {
        const QString other = cups->Dir() + QStringLiteral("/outro-trabalho");
        QFile bytes(other);
        ASSERT_TRUE(bytes.open(QIODevice::WriteOnly));
        bytes.write("^XA^XZ\n");
        bytes.close();
        ASSERT_TRUE(
            run(QStringLiteral("lp"), {QStringLiteral("-d"), name, QStringLiteral("-o"), QStringLiteral("raw"), other}));
        ahead = lastJob(name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return jobsOf(name)[ahead] == IPP_JSTATE_PROCESSING; }, 10000));
    }
    startKiosk();
    QTimer::singleShot(300, [&] { cups->Terminate(); });
    toolkit::MessageBoxRecorder boxes;
    press();
    ASSERT_EQ(boxes.texts().size(), 1);
    EXPECT_TRUE(boxes.texts().front().startsWith(
        c.behindAnotherJob
            ? QStringLiteral("A senha 21 do guichê REC foi registrada, mas não chegou à impressora e não será impressa.")
            : QStringLiteral("A senha 21 do guichê REC foi registrada e enviada à impressora, mas a impressora não "
                             "confirmou a impressão.")))
        << boxes.texts().front().toStdString();
    EXPECT_EQ(auditStarting(c.behindAnotherJob
                                ? QStringLiteral("senha registrada e não impressa (não enviada à impressora; cancelada "
                                                 "quando o CUPS responder): guichê REC (INDICE 1), número 21")
                                : QStringLiteral("senha registrada e enviada sem confirmação da impressora: guichê REC "
                                                 "(INDICE 1), número 21"))
                  .size(),
              1)
        << allAudit().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cups->Pid() == 0; }, 10000));
    ASSERT_TRUE(cups->Start());
    const int ticket = lastJob(name);
    ASSERT_NE(ticket, ahead);
    if (c.behindAnotherJob) {
        EXPECT_EQ(finalState(name, ticket), IPP_JSTATE_CANCELED);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !auditStarting(QStringLiteral("senha dada como não enviada cancelada no CUPS")).isEmpty(); },
            5000))
            << allAudit().toStdString();
        EXPECT_EQ(finalState(name, ahead), IPP_JSTATE_COMPLETED);
        EXPECT_EQ(printedOn(name), QStringList{QStringLiteral("%1-%2.out").arg(name).arg(ahead)});
    } else {
        EXPECT_EQ(finalState(name, ticket), IPP_JSTATE_COMPLETED);
        EXPECT_EQ(printedOn(name), QStringList{QStringLiteral("%1-%2.out").arg(name).arg(ticket)});
    }
}

INSTANTIATE_TEST_SUITE_P(Outages, CupsStaysAway,
                         ::testing::Values(CupsAway{"WhileTheTicketWaitsItsTurn", true},
                                           CupsAway{"WhileItsBackendIsAtWork", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------- a printer that holds its line

// Some network printers keep their end of the connection open after the
// last byte; CUPS's socket backend then waits (up to 90 s of silence) with
// the job processing. Every byte is at the printer once it says
// cups-waiting-for-job-completed: the ticket is on paper, nothing is
// cancelled, and the next ticket waits its turn behind it.
TEST_F(PrintFaultTest, APrinterThatKeepsItsEndOpenHasTheTicketAndTheNextWaitsItsTurn)
{
    testsupport::PortListener printer(4000); // each connection held 4 s after its last byte
    ASSERT_NE(printer.Port(), 0);
    testsupport::PortRecords records = printer.Records();
    addQueue(QStringLiteral("Rede"), QStringLiteral("socket://127.0.0.1:%1").arg(printer.Port()));
    // Stuck sooner than the printer lets go of its line.
    TGuiche::PrintFollow().stuckAfter = std::chrono::milliseconds(1500);
    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    press();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    const int first = lastJob(QStringLiteral("Rede"));
    EXPECT_EQ(jobsOf(QStringLiteral("Rede"))[first], IPP_JSTATE_PROCESSING) << "CUPS still waits for the printer";
    const std::optional<testsupport::PortRecord> firstBytes = records.Next(5000);
    ASSERT_TRUE(firstBytes);
    EXPECT_FALSE(firstBytes->bytes.isEmpty());

    press();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    const int second = lastJob(QStringLiteral("Rede"));
    EXPECT_NE(second, first);
    EXPECT_TRUE(records.Next(5000)) << "the second ticket reached the printer";
    EXPECT_EQ(finalState(QStringLiteral("Rede"), first), IPP_JSTATE_COMPLETED);
    EXPECT_EQ(finalState(QStringLiteral("Rede"), second), IPP_JSTATE_COMPLETED);
    EXPECT_TRUE(auditStarting(QStringLiteral("senha registrada e")).isEmpty()) << allAudit().toStdString();
}

// ------------------------------------------------ reasons a printer leaves

struct LeftReason {
    const char *name;
    const char *plan;    // the printer's backend, on the job before the press
    const char *reason;  // what CUPS keeps on the printer afterwards
    const char *refused; // the box's problem while the queue is stopped (%1: the printer), or none
};

void PrintTo(const LeftReason &c, std::ostream *os)
{
    *os << c.name;
}

class AReasonLeftBehind : public PrintFaultTest, public ::testing::WithParamInterface<LeftReason> {};

// A backend set a reason and ended; CUPS keeps it (across restarts too) and
// clears most reasons only during a later job that succeeds. Paper put back
// must unblock the kiosk: the press goes through, and its job finds out.
TEST_P(AReasonLeftBehind, NeverLocksTheKioskOut)
{
    const LeftReason &c = GetParam();
    const QString name = QStringLiteral("Motivo");
    addTestPrinter(name, QString::fromUtf8(c.plan));
    const QString lpJob = cups->Dir() + QStringLiteral("/um-bilhete");
    QFile bytes(lpJob);
    ASSERT_TRUE(bytes.open(QIODevice::WriteOnly));
    bytes.write("^XA^XZ\n");
    bytes.close();
    ASSERT_TRUE(run(QStringLiteral("lp"), {QStringLiteral("-d"), name, QStringLiteral("-o"), QStringLiteral("raw"), lpJob}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return printers::lookAtPrinter(name).reasons.contains(QString::fromLatin1(c.reason)); }, 10000));
    setPlan(name, {}); // the paper put back: the backend says nothing of it
    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    if (*c.refused) {
        // Stopped for it: that refuses, and writes nothing.
        press();
        ASSERT_EQ(boxes.texts().size(), 1);
        EXPECT_TRUE(boxes.texts().front().startsWith(QString::fromUtf8(c.refused).arg(name)))
            << boxes.texts().front().toStdString();
        EXPECT_EQ(storedNumero(1).toInt(), 20);
        boxes.clear();
        run(QStringLiteral("cancel"), {QStringLiteral("-a"), name});
        ASSERT_TRUE(run(QStringLiteral("cupsenable"), {name}));
    }
    const std::map<int, int> before = jobsOf(name);
    press();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(storedNumero(1).toInt(), 21);
    const int job = lastJob(name);
    EXPECT_EQ(before.count(job), 0u);
    EXPECT_EQ(finalState(name, job), IPP_JSTATE_COMPLETED);
    EXPECT_TRUE(QFile::exists(cups->PrinterDir() + QStringLiteral("/%1-%2.out").arg(name).arg(job)));
    EXPECT_TRUE(printers::lookAtPrinter(name).reasons.contains(QString::fromLatin1(c.reason)))
        << "still there: the press went through it";
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, AReasonLeftBehind,
    ::testing::Values(
        LeftReason{"PaperLowWarning", "echo 'STATE: +media-empty-warning' >&2\n", "media-empty-warning", ""},
        LeftReason{"OfflineReport", "echo 'STATE: +offline-report' >&2\n", "offline-report", ""},
        LeftReason{"PaperOutError", "echo 'STATE: +media-empty-error' >&2\n", "media-empty-error", ""},
        // The backend stopped the queue for it (CUPS_BACKEND_STOP).
        LeftReason{"PaperOutStoppedTheQueue", "echo 'STATE: +media-empty-error' >&2\nexit 4\n", "media-empty-error",
                   "A impressora %1 está sem papel."}),
    [](const auto &info) { return std::string(info.param.name); });

struct PaperOut {
    const char *name;
    const char *said;     // what the backend says before the paper runs out
    const char *hiddenBy; // a filter's word said after it, if any
    bool sent;            // bytes may be at the printer by then
};

void PrintTo(const PaperOut &c, std::ostream *os)
{
    *os << c.name;
}

class PaperOutDuringATicket : public PrintFaultTest, public ::testing::WithParamInterface<PaperOut> {};

// A USB printer's paper-out may come only as media-empty-warning, in the
// middle of a job: during a job every reason counts. Before any byte, the
// ticket is cancelled and the patient told it will not print; once bytes
// may be at the printer it is left alone (cancelling would not take them
// back), and the box says to check at the desk. The filters and the
// backend share one message: a filter's page word that came after the
// backend's may hide it, and then the bytes may be at the printer.
TEST_P(PaperOutDuringATicket, SaysWhatIsKnownAndNeverCancelsWhatMayBeOnPaper)
{
    const PaperOut &c = GetParam();
    const QString name = QStringLiteral("Papel");
    const QString paper = cups->PrinterDir() + QStringLiteral("/papel");
    const QString hiding = *c.hiddenBy ? QStringLiteral("echo 'INFO: %1' >&2\n").arg(QString::fromUtf8(c.hiddenBy)) : QString();
    addTestPrinter(name, QStringLiteral("echo 'INFO: %1' >&2\n%3echo 'STATE: +media-empty-warning' >&2\n"
                                        "while [ ! -e %2 ]; do sleep 0.1; done\necho 'STATE: -media-empty-warning' >&2\n")
                             .arg(QString::fromUtf8(c.said), paper, hiding));
    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    press();
    ASSERT_EQ(boxes.texts().size(), 1);
    const QString problem = QStringLiteral("A impressora %1 está sem papel.").arg(name);
    EXPECT_EQ(boxes.texts().front(),
              c.sent ? QStringLiteral("A senha 21 do guichê REC foi registrada e enviada à impressora, mas a impressora "
                                      "não confirmou a impressão.\r%1\rSe o bilhete não saiu, anote o número 21 e "
                                      "procure o atendimento. Avise o T.I. (CPD)")
                           .arg(problem)
                     : QStringLiteral("A senha 21 do guichê REC foi registrada, mas a impressora parou e ela não foi "
                                      "impressa.\r%1\rAnote o número 21 e procure o atendimento. Avise o T.I. (CPD)")
                           .arg(problem));
    EXPECT_EQ(auditStarting(c.sent ? QStringLiteral("senha registrada e enviada sem confirmação da impressora: ")
                                   : QStringLiteral("senha registrada e não impressa (não enviada à impressora; "
                                                    "cancelada): "))
                  .size(),
              1)
        << allAudit().toStdString();
    // Paper back: what was left alone prints; what was cancelled never does.
    const int job = lastJob(name);
    QFile(paper).open(QIODevice::WriteOnly);
    EXPECT_EQ(finalState(name, job), c.sent ? IPP_JSTATE_COMPLETED : IPP_JSTATE_CANCELED);
    EXPECT_EQ(printedOn(name).size(), c.sent ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Moments, PaperOutDuringATicket,
                         ::testing::Values(PaperOut{"BeforeAnyByte", "Connecting to printer.", "", false},
                                           PaperOut{"WhileSending", "Sending data to printer.", "", true},
                                           PaperOut{"WhileSendingHiddenByAPage", "Sending data to printer.",
                                                    "Finished page 1.", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
