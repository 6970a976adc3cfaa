// The ticket in the patient's hand. A ticket's job is named after its
// request; between its submission (held) and the commit nothing is visible
// to anyone else; a fault from there on still ends in a printed ticket or a
// box naming the number; held tickets that a request left behind (a kiosk
// killed, a commit's answer lost) are found again by their name and settled
// by what the database holds; a released job is followed to the printer.
// Against the real server and a CUPS queue of each test's own.

#include "test_ticket_printer_fixture.h"

#include "app/AuditTrail.h"
#include "app/HeldTickets.h"
#include "app/TicketRequest.h"
#include "support/AuditLines.h"
#include "support/PrivateCups.h"

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace ticketprinter;

// A network printer switched off, made this process's default: nothing
// answers at its address (a port that listens and never accepts), and CUPS
// keeps trying. Removed with its jobs at the end; the default goes back to
// the test's own queue then.
struct SilentPrinter {
    explicit SilentPrinter(QString queueName) : name(std::move(queueName))
    {
        silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(silent, 0) != 0)
            return;
        socklen_t length = sizeof address;
        getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length);
        for (int i = 0; i < 3; ++i) { // fill its backlog: further connections hang
            queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            ::connect(queued.back(), reinterpret_cast<sockaddr *>(&address), sizeof address);
        }
        created = run(QStringLiteral("lpadmin"),
                      {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                       QStringLiteral("socket://127.0.0.1:%1").arg(ntohs(address.sin_port)), QStringLiteral("-P"),
                       QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd")});
        previousDefault = qgetenv("LPDEST");
        qputenv("LPDEST", name.toUtf8());
    }
    ~SilentPrinter()
    {
        if (created) {
            run(QStringLiteral("cancel"), {QStringLiteral("-a"), name});
            run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), name});
            qputenv("LPDEST", previousDefault);
        }
        for (int fd : queued)
            close(fd);
        if (silent >= 0)
            close(silent);
    }
    SilentPrinter(const SilentPrinter &) = delete;
    SilentPrinter &operator=(const SilentPrinter &) = delete;

    QString name;
    bool created = false;
    int silent = -1;
    std::vector<int> queued;
    QByteArray previousDefault;
};

class HeldTicketTest : public TicketPrinterTest {
protected:
    void SetUp() override
    {
        REQUIRE_FIREBIRD_SERVER();
        TicketPrinterTest::SetUp();
        audit::setSink([this](int, const QString &line) { auditLines << line; });
        savedFollow = TGuiche::PrintFollow();
        // A printer, or CUPS, silent for good: given up on sooner than a kiosk would.
        TGuiche::PrintFollow().stuckAfter = std::chrono::milliseconds(2000);
        TGuiche::PrintFollow().longest = std::chrono::milliseconds(5000);
    }

    void TearDown() override
    {
        TGuiche::PrintFollow() = savedFollow;
        TicketRequestProbe() = nullptr;
        audit::setSink({});
        TicketPrinterTest::TearDown();
    }

    // The kiosk through the server, with only the billing database (as a
    // config.ini naming only fatura leaves it): a reconnection opens nothing else.
    void createOnlyBilling()
    {
        createKiosk(true);
        onlyTheBillingDatabase();
        app->CreateForm(PacSenha);
    }

    void startKiosk()
    {
        createOnlyBilling();
        showWindow();
    }

    // The job of this queue with the highest id: the last one submitted.
    int lastJob() { return jobsOf(queue).empty() ? 0 : jobsOf(queue).rbegin()->first; }

    QString jobName(int id)
    {
        QString name;
        cups_job_t *list = nullptr;
        const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
        for (int i = 0; i < count; ++i)
            if (list[i].id == id)
                name = QString::fromUtf8(list[i].title);
        cupsFreeJobs(count, list);
        return name;
    }

    QStringList auditStarting(const QString &start) const
    {
        return testsupport::linesStartingWith(auditLines, start);
    }

    // A ticket's job held in the queue, as a request leaves it before its
    // commit; with its entry committed, or none.
    TPrintJob heldTicket(const TTicket &ticket, bool withEntry)
    {
        if (withEntry)
            db.exec(QStringLiteral("INSERT INTO GUICHELISTA (INDICE, GUICHE, DATA, CODIGOPAC, SENHA, DATAUSER1, "
                                   "PRIORIDADE) VALUES (0, %1, CURRENT_DATE, 0, %2, '%3', 'N'); COMMIT;")
                        .arg(ticket.guiche)
                        .arg(ticket.numero)
                        .arg(ticket.iniciado.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))),
                    true);
        return PacSenha->PrintTicket(ticket.apelido, ticket.numero, false, true,
                                     TicketJobName(PacSenha->ReportTitle, ticket));
    }

    static TTicket ticketOf(int numero, QDateTime started = QDateTime::currentDateTime())
    {
        TTicket ticket;
        ticket.indice = 1;
        ticket.guiche = 1;
        ticket.apelido = QStringLiteral("REC");
        ticket.numero = numero;
        ticket.iniciado = started.addMSecs(-started.time().msec()).addMSecs(123);
        return ticket;
    }

    QStringList auditLines;
    printers::TFollowTiming savedFollow;
};

// ------------------------------------------------------------ the job's name

TEST_F(HeldTicketTest, TheJobIsNamedAfterItsRequestAndTheAuditHasTheNumberBeforeTheCommit)
{
    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    press();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    const int job = lastJob();
    const QString name = jobName(job);
    EXPECT_TRUE(
        name.startsWith(QStringLiteral("Relatório do VORTANA · REC nº 21 · guiche:%1:1:1:21:").arg(KioskName())))
        << name.toStdString();
    const std::optional<TTicket> named = OwnTicketOfJob(name);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->numero, 21);
    EXPECT_EQ(named->indice, 1);
    EXPECT_EQ(named->apelido, QStringLiteral("REC"));
    // The request's moment in the name is the entry's DATAUSER1.
    EXPECT_EQ(storedValue(QStringLiteral("SELECT COUNT(*) FROM GUICHELISTA WHERE DATAUSER1 = '%1'")
                              .arg(named->iniciado.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))))
                  .toInt(),
              1);
    // One line before the commit, one after, each naming number and job.
    const QString jobText = QStringLiteral("trabalho %1").arg(job);
    ASSERT_EQ(auditLines.size(), 2) << auditLines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(auditLines[0].startsWith(QStringLiteral("gravando senha: guichê REC (INDICE 1), número 21")));
    EXPECT_TRUE(auditLines[0].endsWith(jobText)) << auditLines[0].toStdString();
    EXPECT_TRUE(auditLines[1].startsWith(QStringLiteral("senha emitida: guichê REC (INDICE 1), número 21")));
    EXPECT_EQ(finalState(job), IPP_JSTATE_COMPLETED);
}

TEST(HeldTicketName, OnlyThisKiosksJobsAreItsOwn)
{
    TTicket ticket;
    ticket.indice = 7;
    ticket.guiche = 3;
    ticket.apelido = QStringLiteral("RAIO X");
    ticket.numero = 42;
    ticket.prioridade = true;
    ticket.iniciado = QDateTime(QDate(2026, 12, 13), QTime(10, 42, 10, 123));
    const QString name = TicketJobName(QStringLiteral("Relatório do VORTANA"), ticket);
    const std::optional<TTicket> back = OwnTicketOfJob(name);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->indice, 7);
    EXPECT_EQ(back->guiche, 3);
    EXPECT_EQ(back->numero, 42);
    EXPECT_TRUE(back->prioridade);
    EXPECT_EQ(back->apelido, QStringLiteral("RAIO X"));
    EXPECT_EQ(back->iniciado, ticket.iniciado);
    for (const QString &other :
         {QString(name).replace(QStringLiteral(":%1:").arg(KioskName()), QStringLiteral(":outro-quiosque:")),
          QStringLiteral("Relatório do VORTANA"), QStringLiteral("Relatório do VORTANA · REC nº 4"),
          QString(name).replace(QStringLiteral(":42:"), QStringLiteral(":x:")), QString()})
        EXPECT_FALSE(OwnTicketOfJob(other)) << other.toStdString();
}

// ---------------------------------------- from the submission to the commit

TEST_F(HeldTicketTest, BetweenTheSubmissionAndTheCommitTheJobIsHeldAndNothingIsVisible)
{
    startKiosk();
    int heldState = 0;
    int entriesSeen = -1;
    int numberSeen = -1;
    TicketRequestProbe() = [&](const char *moment) {
        if (qstrcmp(moment, "held") != 0)
            return;
        heldState = jobsOf(queue)[lastJob()];
        entriesSeen = queuedEntries();
        numberSeen = storedNumero(1).toInt();
    };
    press();
    EXPECT_EQ(heldState, IPP_JSTATE_HELD);
    EXPECT_EQ(entriesSeen, 0) << "another connection saw the entry before the commit";
    EXPECT_EQ(numberSeen, 20);
    EXPECT_EQ(finalState(lastJob()), IPP_JSTATE_COMPLETED);
    EXPECT_EQ(queuedEntries(), 1);
}

struct FaultAfterSubmission {
    const char *name;
    std::function<void(const QString &queue, int job)> cause;
    std::function<void(const QString &queue)> mend;
    const char *problem; // %1: the queue
    int jobState;        // where the ticket's job ends
    bool printerStopped; // the box says so; otherwise that nothing reached it
};

void PrintTo(const FaultAfterSubmission &f, std::ostream *os)
{
    *os << f.name;
}

class FaultAfterTheSubmission : public HeldTicketTest, public ::testing::WithParamInterface<FaultAfterSubmission> {};

// The entry is committed: the number is the patient's. The box names it and
// the audit trail has it; the ticket never prints late, out of turn.
TEST_P(FaultAfterTheSubmission, EndsInOneBoxNamingTheNumber)
{
    const FaultAfterSubmission &f = GetParam();
    startKiosk();
    int job = 0;
    TicketRequestProbe() = [&](const char *moment) {
        if (qstrcmp(moment, "held") != 0)
            return;
        job = lastJob();
        f.cause(queue, job);
    };
    toolkit::MessageBoxRecorder boxes;
    press();
    TicketRequestProbe() = nullptr;
    if (f.mend)
        f.mend(queue);
    EXPECT_EQ(queuedEntries(), 1);
    EXPECT_EQ(storedNumero(1).toInt(), 21);
    ASSERT_EQ(boxes.texts().size(), 1) << boxes.texts().join(QLatin1Char('|')).toStdString();
    const QString problem = QString::fromUtf8(f.problem).arg(queue);
    EXPECT_EQ(boxes.texts().front(),
              (f.printerStopped ? QStringLiteral("A senha 21 do guichê REC foi registrada, mas a impressora parou e "
                                                 "ela não foi impressa.\r")
                                : QStringLiteral("A senha 21 do guichê REC foi registrada, mas não chegou à impressora "
                                                 "e não será impressa.\r")) +
                  problem + QStringLiteral("\rAnote o número 21 e procure o atendimento. Avise o T.I. (CPD)"));
    const QStringList notPrinted = auditStarting(QStringLiteral("senha registrada e não impressa (não enviada"));
    ASSERT_EQ(notPrinted.size(), 1) << auditLines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(notPrinted.front().contains(QStringLiteral("guichê REC (INDICE 1), número 21")));
    EXPECT_TRUE(notPrinted.front().endsWith(problem)) << notPrinted.front().toStdString();
    if (f.jobState == IPP_JSTATE_HELD) {
        // The kiosk could not cancel it then. Settling held tickets leaves
        // it alone, and once CUPS answers the kiosk cancels it by itself: it
        // never prints late.
        EXPECT_EQ(jobsOf(queue)[job], IPP_JSTATE_HELD);
        Guiche->RecoverHeldTickets();
        EXPECT_TRUE(auditStarting(QStringLiteral("senha retida liberada")).isEmpty());
        EXPECT_TRUE(QTest::qWaitFor([&] { return jobsOf(queue)[job] == IPP_JSTATE_CANCELED; }, 10000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !auditStarting(QStringLiteral("senha dada como não enviada cancelada no CUPS")).isEmpty(); },
            2000))
            << auditLines.join(QLatin1Char('|')).toStdString();
    } else
        EXPECT_EQ(finalState(job), f.jobState);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultAfterTheSubmission,
    ::testing::Values(
        FaultAfterSubmission{"JobCancelledOutside",
                             [](const QString &, int job) { run(QStringLiteral("cancel"), {QString::number(job)}); },
                             {},
                             "A impressão foi cancelada na fila da impressora %1.",
                             IPP_JSTATE_CANCELED, false},
        FaultAfterSubmission{"QueueDisabled",
                             [](const QString &queue, int) { run(QStringLiteral("cupsdisable"), {queue}); },
                             [](const QString &queue) { run(QStringLiteral("cupsenable"), {queue}); },
                             "A impressora %1 está parada.", IPP_JSTATE_CANCELED, true},
        // For this process only: CUPS stops answering.
        FaultAfterSubmission{"CupsNotAnswering", [](const QString &, int) { cupsSetServer("127.0.0.1:9"); },
                             [](const QString &) { cupsSetServer(nullptr); },
                             "O serviço de impressão (CUPS) não informou se a impressora %1 imprimiu.",
                             IPP_JSTATE_HELD, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ----------------------------------------------------- the commit's answer

// The server committed, and the connection went before the kiosk heard it.
TEST_F(HeldTicketTest, ACommitWhoseAnswerWasLostIsFoundCommittedAndPrints)
{
    startKiosk();
    TicketRequestProbe() = [](const char *moment) {
        if (qstrcmp(moment, "committed") == 0)
            throw EIBInterBaseError(-902, 335544726, QStringLiteral("Error reading data from the connection."));
    };
    toolkit::MessageBoxRecorder boxes;
    press();
    EXPECT_EQ(boxes.texts(),
              QStringList{QStringLiteral("A conexão com o servidor caiu no momento de registrar a senha, mas ela foi "
                                         "registrada: a senha 21 do guichê REC está sendo impressa.")});
    EXPECT_EQ(finalState(lastJob()), IPP_JSTATE_COMPLETED);
    EXPECT_EQ(queuedEntries(), 1);
    EXPECT_EQ(auditStarting(QStringLiteral("senha retida liberada")).size(), 1)
        << auditLines.join(QLatin1Char('|')).toStdString();
}

// The connection went before the commit reached the server: nothing stored.
TEST_F(HeldTicketTest, ACommitLostWithTheConnectionBeforeTheServerHadItWritesAndPrintsNothing)
{
    startKiosk();
    TicketRequestProbe() = [this](const char *moment) {
        if (qstrcmp(moment, "held") != 0)
            return;
        deleteKioskAttachment();
    };
    toolkit::MessageBoxRecorder boxes;
    press();
    EXPECT_EQ(boxes.texts(),
              QStringList{QStringLiteral("A conexão com o servidor caiu antes de a senha ser registrada.\r"
                                         "Nenhuma senha foi gravada nem impressa: tente novamente.")});
    EXPECT_EQ(finalState(lastJob()), IPP_JSTATE_CANCELED);
    EXPECT_EQ(queuedEntries(), 0);
    EXPECT_EQ(storedNumero(1).toInt(), 20);
    // Connected again: the next press issues.
    boxes.clear();
    TicketRequestProbe() = nullptr;
    press();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(storedNumero(1).toInt(), 21);
}

// ------------------------------------------------ held tickets left behind

struct LeftBehind {
    const char *name;
    bool entry;
    int maxAgeSeconds;
    bool otherKiosk;
    int jobState;
    const char *audit; // the start of the one audit line, empty for none
    bool printerStopped = false;
};

void PrintTo(const LeftBehind &c, std::ostream *os)
{
    *os << c.name;
}

class HeldTicketLeftBehind : public HeldTicketTest, public ::testing::WithParamInterface<LeftBehind> {};

TEST_P(HeldTicketLeftBehind, IsSettledByWhatTheDatabaseHolds)
{
    const LeftBehind &c = GetParam();
    startKiosk();
    const QByteArray me = qgetenv("GUICHE_QUIOSQUE");
    if (c.otherKiosk)
        qputenv("GUICHE_QUIOSQUE", "outro-quiosque");
    const TPrintJob job = heldTicket(ticketOf(57), c.entry);
    qputenv("GUICHE_QUIOSQUE", me);
    ASSERT_NE(job.id, 0) << job.problem.toStdString();
    ASSERT_EQ(jobsOf(queue)[job.id], IPP_JSTATE_HELD);
    auditLines.clear();

    if (c.printerStopped)
        run(QStringLiteral("cupsdisable"), {queue});
    const THeldTicketsOutcome outcome = RecoverHeldTickets(std::chrono::seconds(c.maxAgeSeconds));
    if (c.printerStopped)
        run(QStringLiteral("cupsenable"), {queue});
    EXPECT_EQ(outcome.found, c.otherKiosk ? 0 : 1);
    EXPECT_EQ(outcome.undecided, 0);
    if (c.jobState == IPP_JSTATE_HELD)
        EXPECT_EQ(jobsOf(queue)[job.id], IPP_JSTATE_HELD);
    else
        EXPECT_EQ(finalState(job.id), c.jobState);
    if (*c.audit) {
        ASSERT_EQ(auditLines.size(), 1);
        EXPECT_TRUE(auditLines.front().startsWith(QString::fromUtf8(c.audit) +
                                                  QStringLiteral("guichê REC (INDICE 1), número 57")))
            << auditLines.front().toStdString();
    } else {
        EXPECT_TRUE(auditLines.isEmpty()) << auditLines.join(QLatin1Char('|')).toStdString();
    }
    run(QStringLiteral("cancel"), {QString::number(job.id)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldTicketLeftBehind,
    ::testing::Values(LeftBehind{"CommittedRecently", true, 120, false, IPP_JSTATE_COMPLETED,
                                 "senha retida liberada (registrada, pedido interrompido): "},
                      LeftBehind{
                          "CommittedTooLongAgo", true, 0, false, IPP_JSTATE_CANCELED,
                          "senha registrada e não impressa (retida há muito tempo; cancelada, reimprimir no balcão): "},
                      // Released to a stopped printer it would print whenever the printer
                      // is back: late, out of turn.
                      LeftBehind{"CommittedButThePrinterIsStopped", true, 120, false, IPP_JSTATE_CANCELED,
                                 "senha registrada e não impressa (retida; a impressora não podia imprimir, "
                                 "cancelada, reimprimir no balcão): ",
                                 true},
                      LeftBehind{"NothingWritten", false, 120, false, IPP_JSTATE_CANCELED,
                                 "impressão retida cancelada (nada foi gravado): "},
                      LeftBehind{"AnotherKiosks", true, 120, true, IPP_JSTATE_HELD, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A request still running (its counter locked) is not decided for: its
// ticket waits until it ends.
TEST_F(HeldTicketTest, ATicketWhoseRequestMayStillCommitIsLeftUntilItEnds)
{
    startKiosk();
    const TPrintJob job = heldTicket(ticketOf(33), false);
    {
        HeldCounter running(db.serverName(), 1, 33);
        const THeldTicketsOutcome outcome = RecoverHeldTickets(std::chrono::seconds(120));
        EXPECT_EQ(outcome.found, 1);
        EXPECT_EQ(outcome.undecided, 1);
        EXPECT_EQ(jobsOf(queue)[job.id], IPP_JSTATE_HELD);
    }
    EXPECT_EQ(RecoverHeldTickets(std::chrono::seconds(120)).undecided, 0);
    EXPECT_EQ(finalState(job.id), IPP_JSTATE_CANCELED);
}

// At start-up the kiosk settles what its last run left.
TEST_F(HeldTicketTest, AtStartUpTheKioskReleasesTheTicketItsLastRunLeftHeld)
{
    createOnlyBilling();
    const TPrintJob job = heldTicket(ticketOf(44), true);
    ASSERT_EQ(jobsOf(queue)[job.id], IPP_JSTATE_HELD);
    showWindow();
    EXPECT_EQ(finalState(job.id), IPP_JSTATE_COMPLETED);
    // Followed like any other ticket, with nobody waiting for it at the
    // kiosk: the audit says it printed.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !auditStarting(QStringLiteral("senha retida impressa: guichê REC (INDICE 1), número 44")).isEmpty();
        },
        5000))
        << auditLines.join(QLatin1Char('|')).toStdString();
}

// Released at start-up to a printer that takes nothing: followed, given up
// on before any byte reached it, cancelled, and the audit names the number.
TEST_F(HeldTicketTest, AHeldTicketReleasedAtStartUpThatDoesNotPrintIsNamedInTheAudit)
{
    SilentPrinter dead(queue + QStringLiteral("_rede"));
    ASSERT_TRUE(dead.created);
    createOnlyBilling();
    const TPrintJob job = heldTicket(ticketOf(45), true);
    ASSERT_EQ(jobsOf(dead.name)[job.id], IPP_JSTATE_HELD);
    showWindow();
    EXPECT_EQ(auditStarting(QStringLiteral("senha retida liberada")).size(), 1)
        << auditLines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !auditStarting(QStringLiteral("senha registrada e não impressa (não enviada à impressora; "
                                                 "cancelada): guichê REC (INDICE 1), número 45"))
                        .isEmpty();
        },
        10000))
        << auditLines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(jobsOf(dead.name)[job.id], IPP_JSTATE_CANCELED);
}

// A print server whose clock is an hour behind the kiosk's: the age of a
// held ticket is CUPS's own (its creation against the scheduler's present
// time), so one just left is released, not taken for one held an hour.
TEST_F(HeldTicketTest, AHeldTicketsAgeIsTakenOnCupssOwnClock)
{
    const QString faketime = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");
    if (!QFile::exists(faketime))
        GTEST_SKIP() << "needs libfaketime for a scheduler with a clock of its own";
    testsupport::PrivateCups behind({QStringLiteral("LD_PRELOAD=") + faketime, QStringLiteral("FAKETIME=-1h"),
                                     QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC=1")});
    if (!behind.Started())
        GTEST_SKIP() << "could not start a CUPS scheduler of the test's own (scripts/private-cups)";
    const QString late = QStringLiteral("Atrasada");
    ASSERT_TRUE(run(QStringLiteral("lpadmin"),
                    {QStringLiteral("-p"), late, QStringLiteral("-E"), QStringLiteral("-v"),
                     QStringLiteral("file:///dev/null"), QStringLiteral("-m"),
                     QStringLiteral("drv:///sample.drv/zebra.ppd")}));
    qputenv("LPDEST", late.toUtf8());
    createOnlyBilling();
    const TPrintJob job = heldTicket(ticketOf(62), true);
    ASSERT_NE(job.id, 0) << job.problem.toStdString();
    const THeldTicketsOutcome outcome = RecoverHeldTickets(std::chrono::seconds(120));
    EXPECT_EQ(outcome.released.size(), 1u);
    EXPECT_EQ(auditStarting(QStringLiteral("senha retida liberada")).size(), 1)
        << auditLines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return jobsOf(late)[job.id] == IPP_JSTATE_COMPLETED; }, 10000));
    qputenv("LPDEST", queue.toUtf8());
}

// --------------------------------------------- a printer that does not answer

TEST_F(HeldTicketTest, APrinterThatTakesNothingGetsABoxNamingTheNumber)
{
    SilentPrinter dead(queue + QStringLiteral("_rede"));
    ASSERT_TRUE(dead.created);
    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    press();
    EXPECT_EQ(queuedEntries(), 1);
    ASSERT_EQ(boxes.texts().size(), 1);
    // CUPS still trying to connect: nothing can have reached the printer.
    EXPECT_EQ(boxes.texts().front(),
              QStringLiteral("A senha 21 do guichê REC foi registrada, mas não chegou à impressora e não será "
                             "impressa.\r"
                             "A impressora %1 não imprimiu a senha a tempo.\r"
                             "Anote o número 21 e procure o atendimento. Avise o T.I. (CPD)")
                  .arg(dead.name));
    const QStringList notPrinted =
        auditStarting(QStringLiteral("senha registrada e não impressa (não enviada à impressora; cancelada): guichê REC "
                                     "(INDICE 1), número 21"));
    EXPECT_EQ(notPrinted.size(), 1) << auditLines.join(QLatin1Char('|')).toStdString();
    // Cancelled: it never comes out late, out of turn.
    int state = 0;
    for (const auto &[id, s] : jobsOf(dead.name))
        state = s;
    EXPECT_EQ(state, IPP_JSTATE_CANCELED);
}

} // namespace
