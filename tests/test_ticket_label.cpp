// A ticket request on the thermal printers of the test services, each a
// queue that scripts/test sets up on socket://127.0.0.1:<port> with a
// port-listener recording what reaches that port: a label printer behind
// CUPS's raster driver (GUICHE_LABEL_QUEUE, the sample Zebra ZPL driver;
// GUICHE_LABEL_DIR), which gets the ticket as CUPS raster, and a receipt
// printer behind a raw queue (GUICHE_ESCPOS_QUEUE, GUICHE_ESCPOS_DIR), which
// gets it as ESC/POS. Either way the ticket is held until the request
// commits: nothing reaches the printer before the release, and a request
// that fails never does.

#include "test_guiche_fixture.h"

#include "app/xPacSenha.h"
#include "report/Printers.h"
#include "support/EscPosImage.h"
#include "support/PortListener.h"
#include "support/TicketPicture.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cups/cups.h>

#include <map>

namespace {

struct QueuedJob {
    int state = 0;
    QString format;
    QString title;
};

std::map<int, QueuedJob> jobsOf(const QString &queue)
{
    std::map<int, QueuedJob> jobs;
    cups_job_t *list = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i)
        jobs[list[i].id] = {list[i].state, QString::fromUtf8(list[i].format), QString::fromUtf8(list[i].title)};
    cupsFreeJobs(count, list);
    return jobs;
}

// ZPL from the driver: a graphic downloaded to the printer (~DG name, total
// bytes, bytes per row), then one label printing it (^XA ... ^XZ).
struct ZplLabel {
    int totalBytes = 0;
    int bytesPerRow = 0;
    bool printed = false;
};

ZplLabel readZpl(const QByteArray &bytes)
{
    ZplLabel label;
    const QString text = QString::fromLatin1(bytes);
    const QRegularExpressionMatch graphic = QRegularExpression(QStringLiteral("~DG[^,]*,(\\d+),(\\d+),")).match(text);
    if (graphic.hasMatch()) {
        label.totalBytes = graphic.captured(1).toInt();
        label.bytesPerRow = graphic.captured(2).toInt();
    }
    label.printed = text.contains(QRegularExpression(QStringLiteral("\\^XA.*\\^XG[^,]*,1,1\\^FS.*\\^XZ"),
                                                     QRegularExpression::DotMatchesEverythingOption));
    return label;
}

// A ticket of 79.9 x 33.3 mm at the driver's 203 dpi.
void expectTicketLabel(const QByteArray &bytes, int)
{
    const ZplLabel label = readZpl(bytes);
    EXPECT_EQ(label.bytesPerRow, 80) << bytes.left(80).toStdString();
    EXPECT_EQ(label.totalBytes, 80 * 266);
    EXPECT_TRUE(label.printed) << bytes.right(80).toStdString();
}

// The ticket with its number on the printable width, initialised first and
// cut last.
void expectEscPosTicket(const QByteArray &bytes, int number)
{
    const testsupport::EscPosPrint print = testsupport::decodeEscPos(bytes);
    ASSERT_TRUE(print.error.isEmpty()) << print.error.toStdString();
    EXPECT_EQ(print.commands.first().name, QStringLiteral("ESC @"));
    EXPECT_EQ(print.commands.last().name, QStringLiteral("GS V"));
    EXPECT_EQ(print.commands.last().value, 66);
    EXPECT_EQ(print.picture.width(), 576);
    QTemporaryDir dir;
    const QString read = testsupport::ocr(print.picture, dir.filePath(QStringLiteral("ticket.png")));
    EXPECT_TRUE(read.contains(QStringLiteral("REC")) && read.contains(QString::number(number))) << read.toStdString();
    if (const QString keep = qEnvironmentVariable("GUICHE_TICKET_IMAGES"); !keep.isEmpty())
        print.picture.save(QStringLiteral("%1/ticket-escpos-%2.png").arg(keep).arg(number));
}

struct ThermalPrinter {
    const char *name;
    const char *queueVariable, *dirVariable;
    const char *format; // of the ticket's job
    void (*expectTicket)(const QByteArray &bytes, int number);
};

const ThermalPrinter kPrinters[] = {
    {"label_printer_raster_driver", "GUICHE_LABEL_QUEUE", "GUICHE_LABEL_DIR", "application/vnd.cups-raster",
     expectTicketLabel},
    {"receipt_printer_raw_queue", "GUICHE_ESCPOS_QUEUE", "GUICHE_ESCPOS_DIR", "application/vnd.cups-raw",
     expectEscPosTicket},
};

class TicketLabelTest : public GuicheTest, public ::testing::WithParamInterface<ThermalPrinter> {
protected:
    void SetUp() override
    {
        GuicheTest::SetUp();
        TReport::SetPrinterLookup({}); // the real default printer
        if (queue.isEmpty() || dir.isEmpty())
            GTEST_SKIP() << "needs the printer queue " << GetParam().queueVariable
                         << " and its port-listener (scripts/test)";
        if (GetParam().expectTicket == expectEscPosTicket &&
            QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty())
            GTEST_SKIP() << "needs tesseract-ocr and tesseract-ocr-por (scripts/common.sh)";
        qputenv("LPDEST", queue.toUtf8());
        addCounter(1, QStringLiteral("REC"), 20, QStringLiteral("S"));
        records.markNow();
        before = jobsOf(queue);
    }

    void TearDown() override
    {
        GuicheTest::TearDown();
        qunsetenv("LPDEST");
    }

    void startKiosk()
    {
        createKiosk();
        app->CreateForm(PacSenha);
        PacSenha->ShowProgress = false;
        showWindow();
    }

    // The one job the test added to the queue: the ones newer than every job
    // there before (the queue is shared, and CUPS forgets its oldest jobs).
    std::pair<int, QueuedJob> newJob()
    {
        const int newest = before.empty() ? 0 : before.rbegin()->first;
        std::map<int, QueuedJob> added;
        for (const auto &[id, job] : jobsOf(queue))
            if (id > newest)
                added.emplace(id, job);
        EXPECT_EQ(added.size(), 1u);
        if (added.empty())
            return {};
        return {added.rbegin()->first, added.rbegin()->second};
    }

    int finalState(int job)
    {
        QDeadlineTimer deadline(30000);
        for (;;) {
            const int state = jobsOf(queue)[job].state;
            if (state >= IPP_JSTATE_STOPPED || deadline.hasExpired())
                return state;
            QThread::msleep(50);
        }
    }

    const QString format = QLatin1String(GetParam().format);
    const QString queue = qEnvironmentVariable(GetParam().queueVariable);
    const QString dir = qEnvironmentVariable(GetParam().dirVariable);
    testsupport::PortRecords records{dir};
    std::map<int, QueuedJob> before;
};

TEST_P(TicketLabelTest, AHeldTicketReachesThePortOnlyOnceReleased)
{
    startKiosk();
    const TPrintJob job = PacSenha->PrintTicket(QStringLiteral("REC"), 21, false, true);
    ASSERT_TRUE(job.problem.isEmpty()) << job.problem.toStdString();
    const auto [id, queued] = newJob();
    EXPECT_EQ(job.id, id) << "the job the queue gave is the one returned";
    EXPECT_EQ(job.printer, queue);
    EXPECT_EQ(queued.state, IPP_JSTATE_HELD);
    EXPECT_EQ(queued.format, format);
    EXPECT_EQ(queued.title, QStringLiteral("Relatório do VORTANA"));

    EXPECT_FALSE(records.Next(2000)) << "a held ticket reached the printer";
    QString problem;
    ASSERT_TRUE(printers::releaseJob(job, &problem)) << problem.toStdString();
    const std::optional<testsupport::PortRecord> printed = records.Next(30000);
    ASSERT_TRUE(printed) << "the released ticket never reached the printer";
    GetParam().expectTicket(printed->bytes, 21);
    EXPECT_EQ(finalState(job.id), IPP_JSTATE_COMPLETED);
}

TEST_P(TicketLabelTest, AnIssuedTicketReachesThePortAfterTheCommit)
{
    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    press();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(storedNumero(1).toInt(), 21);
    const auto [id, queued] = newJob();
    EXPECT_EQ(queued.format, format);
    const std::optional<testsupport::PortRecord> printed = records.Next(30000);
    ASSERT_TRUE(printed) << "the ticket never reached the printer";
    GetParam().expectTicket(printed->bytes, 21);
    EXPECT_EQ(finalState(id), IPP_JSTATE_COMPLETED);
}

TEST_P(TicketLabelTest, ATicketWhoseCommitFailsNeverReachesThePort)
{
    // The database refuses the commit that would store number 21, after a
    // while: long enough for a ticket that was not held to reach the port.
    db.exec(QStringLiteral(
        "CREATE EXCEPTION E_COMMIT 'commit recusado';\n"
        "SET TERM ^;\n"
        "CREATE TRIGGER T_COMMIT ON TRANSACTION COMMIT AS\n"
        "  DECLARE started TIMESTAMP;\n"
        "BEGIN\n"
        "  IF (EXISTS (SELECT 1 FROM GUICHE WHERE INDICE = 1 AND NUMERO = 21)) THEN BEGIN\n"
        "    started = CURRENT_TIMESTAMP;\n"
        "    WHILE (DATEDIFF(MILLISECOND FROM started TO CAST('NOW' AS TIMESTAMP)) < 1500) DO started = started;\n"
        "    EXCEPTION E_COMMIT;\n"
        "  END\n"
        "END^\n"
        "SET TERM ;^\n"));
    startKiosk();
    toolkit::MessageBoxRecorder boxes;
    press();
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(boxes.texts().front().contains(QStringLiteral("commit recusado")));
    EXPECT_EQ(storedNumero(1).toInt(), 20);
    const auto [id, queued] = newJob();
    EXPECT_EQ(queued.format, format) << "the ticket was sent held";
    EXPECT_EQ(finalState(id), IPP_JSTATE_CANCELED);
    EXPECT_FALSE(records.Next(3000)) << "a cancelled ticket reached the printer";
}

INSTANTIATE_TEST_SUITE_P(Printers, TicketLabelTest, ::testing::ValuesIn(kPrinters),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
