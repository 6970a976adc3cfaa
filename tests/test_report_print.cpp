// Printing a report on the default printer: the virtual PDF printer "Recibo"
// of the test session. Jobs are looked up in the printer's queue by their
// document name; the PDF it writes tells the paper size.

#include "report/PrintProgress.h"
#include "test_report_ticket.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <utility>

using namespace reporttest;

namespace {

const QString kPrinter = QStringLiteral("Recibo");

struct Job {
    int id = 0;
    QString name;
    QString state;
};

// Runs one IPP request on the printer; its CSV rows, header dropped.
QList<QStringList> ipp(const char *operation, const QStringList &attributes,
                       const QString &extra = {}, const QStringList &variables = {})
{
    static QTemporaryDir dir;
    const QString request = dir.filePath(QString::fromLatin1(operation) + QStringLiteral(".test"));
    if (!QFile::exists(request)) {
        QFile f(request);
        f.open(QIODevice::WriteOnly);
        QString text = QStringLiteral(
            "{\n OPERATION %1\n GROUP operation-attributes-tag\n"
            " ATTR charset attributes-charset utf-8\n ATTR language attributes-natural-language en\n"
            " ATTR uri printer-uri $uri\n ATTR name requesting-user-name $user\n%2"
            " ATTR keyword requested-attributes %3\n STATUS successful-ok\n")
            .arg(QString::fromLatin1(operation), extra, attributes.join(QLatin1Char(',')));
        for (const QString &a : attributes)
            text += QStringLiteral(" DISPLAY %1\n").arg(a);
        f.write((text + QStringLiteral("}\n")).toUtf8());
    }
    QStringList arguments{QStringLiteral("-c")};
    for (const QString &v : variables)
        arguments << QStringLiteral("-d") << v;
    arguments << QStringLiteral("ipp://localhost/printers/") + kPrinter << request;
    QList<QStringList> rows;
    const QStringList lines = runTool(QStringLiteral("ipptool"), arguments).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i)
        rows.append(lines[i].split(QLatin1Char(',')));
    return rows;
}

// The printer's jobs from id first on, finished ones included. The job list
// leaves names out; each job's own attributes carry it.
QList<Job> printerJobs(int first)
{
    QList<Job> jobs;
    for (const QStringList &row : ipp("Get-Jobs", {QStringLiteral("job-id"), QStringLiteral("job-state")},
                                      QStringLiteral(" ATTR keyword which-jobs all\n"))) {
        const int id = row.value(0).toInt();
        if (id < first)
            continue;
        const QList<QStringList> attributes =
            ipp("Get-Job-Attributes", {QStringLiteral("job-state"), QStringLiteral("job-name")},
                QStringLiteral(" ATTR integer job-id $job\n"), {QStringLiteral("job=%1").arg(id)});
        if (attributes.isEmpty())
            continue;
        // The name goes last: it may hold commas.
        jobs.append({id, attributes[0].mid(1).join(QLatin1Char(',')), attributes[0].value(0)});
    }
    return jobs;
}

int nextJobId()
{
    int last = 0;
    for (const QStringList &row : ipp("Get-Jobs", {QStringLiteral("job-id"), QStringLiteral("job-state")},
                                      QStringLiteral(" ATTR keyword which-jobs all\n")))
        last = std::max(last, row.value(0).toInt());
    return last + 1;
}

bool finished(const Job &job)
{
    return job.state == QLatin1String("completed") || job.state == QLatin1String("canceled")
        || job.state == QLatin1String("aborted");
}

int g_firstJob = 0; // jobs before this one belong to earlier tests or runs

// Waits until the printer has finished every job named title, then counts
// them. A job still pending after a minute counts all the same.
int jobsNamed(const QString &title)
{
    const QDeadlineTimer deadline(60000);
    for (;;) {
        int count = 0;
        bool pending = false;
        for (const Job &job : printerJobs(g_firstJob))
            if (job.name == title) {
                ++count;
                pending = pending || !finished(job);
            }
        if (!pending || deadline.hasExpired())
            return count;
        QThread::msleep(200);
    }
}

// The PDF that the printer wrote for the job named title. The PDF printer
// copies the name's UTF-8 bytes into the file's title as if they were
// Latin-1, in parentheses; either spelling is accepted.
QString pdfOfJob(const QString &title)
{
    const QStringList spellings{title, QString::fromLatin1(title.toUtf8())};
    const QDeadlineTimer deadline(30000);
    do {
        const QFileInfoList files = QDir(QDir::homePath() + QStringLiteral("/PDF"))
                                        .entryInfoList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Time);
        for (const QFileInfo &file : files) {
            const QString info = runTool(QStringLiteral("pdfinfo"), {file.filePath()});
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("(?m)^Title:\\s+(.*)$")).match(info);
            QString found = m.captured(1);
            if (found.startsWith(QLatin1Char('(')) && found.endsWith(QLatin1Char(')')))
                found = found.mid(1, found.size() - 2);
            if (m.hasMatch() && spellings.contains(found))
                return file.filePath();
        }
        QThread::msleep(200);
    } while (!deadline.hasExpired());
    return {};
}

// A document name no other test or run uses.
QString uniqueTitle(const char *what)
{
    static int serial = 0;
    return QStringLiteral("Relatório do VORTANA %1 %2-%3")
        .arg(QString::fromLatin1(what))
        .arg(QCoreApplication::applicationPid())
        .arg(++serial);
}

class ReportPrint : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
        if (printer.isNull() || printer.printerName() != kPrinter)
            GTEST_SKIP() << "needs the virtual PDF printer Recibo as the default (scripts/test)";
        g_firstJob = nextJobId();
    }
    void TearDown() override { TQuickRep::SetPrinterLookup({}); }
};

PrintProgressWindow *visibleProgressWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *progress = qobject_cast<PrintProgressWindow *>(w); progress && progress->isVisible())
            return progress;
    return nullptr;
}

// Notes whether a progress window is shown while it is installed.
class ProgressWatcher : public QObject {
public:
    ProgressWatcher() { qApp->installEventFilter(this); }
    ~ProgressWatcher() override { qApp->removeEventFilter(this); }
    bool shown = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<PrintProgressWindow *>(watched))
            shown = true;
        return false;
    }
};

TEST_F(ReportPrint, EachPrintIsOneJobOnTheReceiptPaperUnderTheReportTitle)
{
    Receipt receipt(uniqueTitle("recibo"));
    receipt.report->Print();
    receipt.report->Print();
    EXPECT_EQ(jobsNamed(receipt.report->ReportTitle), 2);
    EXPECT_FALSE(receipt.report->IsPrinting());

    EXPECT_EQ(receipt.report->PaperSizeTenths(), QSize(799, 333));
    const QString pdf = pdfOfJob(receipt.report->ReportTitle);
    ASSERT_FALSE(pdf.isEmpty());
    const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(info);
    ASSERT_TRUE(size.hasMatch()) << info.toStdString();
    EXPECT_NEAR(size.captured(1).toDouble(), 226, 1.5);
    EXPECT_NEAR(size.captured(2).toDouble(), 94, 1.5);
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))));
    QFile::remove(pdf);
}

TEST_F(ReportPrint, NoPrinterInstalledMeansNothingHappens)
{
    TQuickRep::SetPrinterLookup([] { return QPrinterInfo(); });
    Receipt receipt(uniqueTitle("sem impressora"));
    receipt.report->ShowProgress = true;
    bool beforePrintRan = false;
    receipt.report->BeforePrint = [&](TQuickRep *, bool &) { beforePrintRan = true; };
    bool messagesRanInPrint = false;
    bool inPrint = false;
    QTimer::singleShot(0, [&] { messagesRanInPrint = inPrint; });

    {
        ProgressWatcher progress;
        inPrint = true;
        EXPECT_NO_THROW(receipt.report->Print());
        inPrint = false;
        EXPECT_FALSE(progress.shown);
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(messagesRanInPrint);
    EXPECT_FALSE(beforePrintRan);
    EXPECT_FALSE(receipt.report->IsPrinting());
    EXPECT_EQ(jobsNamed(receipt.report->ReportTitle), 0);

    // The real lookup is back for the next print.
    TQuickRep::SetPrinterLookup({});
    receipt.report->Print();
    EXPECT_TRUE(beforePrintRan);
    EXPECT_EQ(jobsNamed(receipt.report->ReportTitle), 1);
    QFile::remove(pdfOfJob(receipt.report->ReportTitle));
}

struct BeforePrintCase {
    const char *name;
    bool allow;
    int jobs;
};

TEST_F(ReportPrint, BeforePrintRunsBeforeTheJobAndMayOpenADataset)
{
    for (const BeforePrintCase &c : {BeforePrintCase{"allowed", true, 1}, BeforePrintCase{"cancelled", false, 0}}) {
        SCOPED_TRACE(c.name);
        BillingData data;
        Receipt receipt(uniqueTitle(c.name), &data.companies, &data.counters);
        data.counters.Open();
        int jobsAtBeforePrint = -1;
        bool printingAtBeforePrint = false;
        receipt.report->BeforePrint = [&](TQuickRep *sender, bool &printReport) {
            printingAtBeforePrint = sender->IsPrinting();
            jobsAtBeforePrint = jobsNamed(sender->ReportTitle);
            data.companies.Open();
            printReport = c.allow;
        };
        QString companyAtPrint;
        receipt.band->BeforePrint = [&](TQRBand *, bool &) { companyAtPrint = receipt.company->PrintText(); };

        receipt.report->Print();
        EXPECT_TRUE(printingAtBeforePrint);
        EXPECT_EQ(jobsAtBeforePrint, 0);
        EXPECT_TRUE(data.companies.Active());
        EXPECT_EQ(companyAtPrint, c.allow ? QStringLiteral("Hospital São Lucas de Itaúna") : QString());
        EXPECT_EQ(jobsNamed(receipt.report->ReportTitle), c.jobs);
        if (c.jobs)
            QFile::remove(pdfOfJob(receipt.report->ReportTitle));
    }
}

TEST_F(ReportPrint, PrintRequestedWhilePrintingIsIgnored)
{
    Receipt receipt(uniqueTitle("reentrada"));
    receipt.report->ShowProgress = true;
    TQuickRep &report = *receipt.report;
    bool printingSeen = false;
    bool progressSeen = false;
    // Queued as a click would be: it runs while the print lets messages through.
    QTimer::singleShot(0, [&] {
        printingSeen = report.IsPrinting();
        progressSeen = visibleProgressWindow() != nullptr;
        report.Print();
    });
    bool askedFromBand = false;
    receipt.band->BeforePrint = [&](TQRBand *, bool &) {
        if (!std::exchange(askedFromBand, true))
            report.Print();
    };

    ProgressWatcher watcher;
    report.Print();
    EXPECT_TRUE(watcher.shown);
    EXPECT_TRUE(printingSeen);
    EXPECT_TRUE(progressSeen);
    EXPECT_EQ(visibleProgressWindow(), nullptr);
    EXPECT_FALSE(report.IsPrinting());
    EXPECT_EQ(jobsNamed(report.ReportTitle), 1);
    QFile::remove(pdfOfJob(report.ReportTitle));
}

TEST_F(ReportPrint, ErrorWhilePrintingLeavesNoJob)
{
    BillingData data;
    Receipt receipt(uniqueTitle("erro"), &data.companies, &data.counters);
    receipt.company->DataField = QStringLiteral("NAO_EXISTE");
    receipt.report->BeforePrint = [&](TQuickRep *, bool &) { data.companies.Open(); };
    EXPECT_THROW(receipt.report->Print(), Exception);
    EXPECT_FALSE(receipt.report->IsPrinting());
    EXPECT_EQ(visibleProgressWindow(), nullptr);
    EXPECT_EQ(jobsNamed(receipt.report->ReportTitle), 0);
}

} // namespace
