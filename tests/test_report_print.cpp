// Printing a report on the default printer: the virtual PDF printer "Recibo"
// of the test session. Jobs are looked up in the printer's queue by their
// document name; the PDF it writes tells the paper size.

#include "report/PrintProgress.h"
#include "support/PrinterQueue.h"
#include "test_report_ticket.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

#include <utility>

using namespace reporttest;

namespace {

// SetUp sets this to the queue's next job id, so jobsNamed ignores every job queued before the
// running test began.
int g_firstJob = 0; // jobs before this one belong to earlier tests or runs

// Waits until the printer has finished every job named title, then counts
// them. A job still pending after a minute counts all the same.
int jobsNamed(const QString &title)
{
    // Passing g_firstJob limits the search to jobs from the current test, so reusing a title from
    // a past run cannot inflate the count.
    return int(testsupport::finishedPrintJobs(title, g_firstJob).size());
}

// A document name no other test or run uses.
QString uniqueTitle(const char *what)
{
    static int serial = 0;
    // The process id and a serial that rises on each call keep titles distinct across runs and
    // within one run. For example, the second call in process 1234 with "recibo" ends in "recibo
    // 1234-2".
    return QStringLiteral("Relatório do VORTANA %1 %2-%3")
        .arg(QString::fromLatin1(what))
        .arg(QCoreApplication::applicationPid())
        .arg(++serial);
}

// Fixture for every print test below. It skips unless the test printer is the default, and it
// restores the real printer lookup after each test, even one that failed early.
class ReportPrint : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
        // The checks read this printer's queue and the PDFs it writes, so with any other default
        // printer they would prove nothing. The test is skipped rather than failed.
        if (printer.isNull() || printer.printerName() != testsupport::kTestPrinter)
            GTEST_SKIP() << "needs the virtual PDF printer Recibo as the default (scripts/test)";
        g_firstJob = testsupport::nextPrintJobId();
    }
    // An empty lookup puts the real printer lookup back, undoing any lookup a test installed.
    void TearDown() override { TReport::SetPrinterLookup({}); }
};

// Returns the first visible top-level progress window, or null. Tests use it to see whether one is
// on screen mid-print and that none is left afterwards.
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
    // Installed on the application object, so it sees Show events of any progress window created
    // during a print.
    ProgressWatcher() { qApp->installEventFilter(this); }
    ~ProgressWatcher() override { qApp->removeEventFilter(this); }
    bool shown = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<PrintProgressWindow *>(watched))
            shown = true;
        // Returning false passes every event on unchanged; the filter only observes.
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

    // The page is 79.9042 × 33.3375 mm. In points that is 79.9042 / 25.4 × 72 ≈ 226.5 by 33.3375 /
    // 25.4 × 72 ≈ 94.5, within the 1.5 tolerance of 226 and 94.
    EXPECT_EQ(receipt.report->PaperSizeTenths(), QSize(799, 333));
    const QString pdf = testsupport::printedPdf(receipt.report->ReportTitle);
    ASSERT_FALSE(pdf.isEmpty());
    // If pdfinfo is missing or fails, runTool gives an empty string, and the match below fails
    // with that output shown.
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
    // A lookup that returns a null QPrinterInfo stands for a machine with no printer installed.
    TReport::SetPrinterLookup([] { return QPrinterInfo(); });
    Receipt receipt(uniqueTitle("sem impressora"));
    receipt.report->ShowProgress = true;
    bool beforePrintRan = false;
    receipt.report->BeforePrint = [&](TReport *, bool &) { beforePrintRan = true; };
    bool messagesRanInPrint = false;
    bool inPrint = false;
    // The zero-delay timer fires only when events are processed. If Print pumped messages, the
    // timer would run while inPrint is true.
    QTimer::singleShot(0, [&] { messagesRanInPrint = inPrint; });

    {
        // Scoped so the filter is removed before processEvents below fires the pending timer.
        ProgressWatcher progress;
        inPrint = true;
        EXPECT_NO_THROW(receipt.report->Print());
        inPrint = false;
        EXPECT_FALSE(progress.shown);
    }
    // Lets the timer fire now, with inPrint false, so messagesRanInPrint stays false only if Print
    // itself processed no events.
    QCoreApplication::processEvents();
    EXPECT_FALSE(messagesRanInPrint);
    EXPECT_FALSE(beforePrintRan);
    EXPECT_FALSE(receipt.report->IsPrinting());
    EXPECT_EQ(jobsNamed(receipt.report->ReportTitle), 0);

    // The real lookup is back for the next print.
    TReport::SetPrinterLookup({});
    receipt.report->Print();
    EXPECT_TRUE(beforePrintRan);
    EXPECT_EQ(jobsNamed(receipt.report->ReportTitle), 1);
    QFile::remove(testsupport::printedPdf(receipt.report->ReportTitle));
}

struct BeforePrintCase {
    const char *name;
    bool allow;
    int jobs;
};

TEST_F(ReportPrint, BeforePrintRunsBeforeTheJobAndMayOpenADataset)
{
    // Setting printReport to true yields one job; setting it to false yields none.
    for (const BeforePrintCase &c : {BeforePrintCase{"allowed", true, 1}, BeforePrintCase{"cancelled", false, 0}}) {
        SCOPED_TRACE(c.name);
        BillingData data;
        Receipt receipt(uniqueTitle(c.name), &data.companies, &data.counters);
        // Only the counters are open before printing. The companies are opened inside BeforePrint,
        // so a company name read by the band shows the handler ran before the band's data.
        data.counters.Open();
        int jobsAtBeforePrint = -1;
        bool printingAtBeforePrint = false;
        receipt.report->BeforePrint = [&](TReport *sender, bool &printReport) {
            printingAtBeforePrint = sender->IsPrinting();
            // A count of 0 here shows no job with this title exists yet when BeforePrint runs.
            jobsAtBeforePrint = jobsNamed(sender->ReportTitle);
            data.companies.Open();
            printReport = c.allow;
        };
        QString companyAtPrint;
        receipt.band->BeforePrint = [&](TReportBand *, bool &) { companyAtPrint = receipt.company->PrintText(); };

        receipt.report->Print();
        EXPECT_TRUE(printingAtBeforePrint);
        EXPECT_EQ(jobsAtBeforePrint, 0);
        EXPECT_TRUE(data.companies.Active());
        // When cancelled, the band is never printed, so its handler never sets companyAtPrint.
        EXPECT_EQ(companyAtPrint, c.allow ? QStringLiteral("Hospital São Lucas de Itaúna") : QString());
        EXPECT_EQ(jobsNamed(receipt.report->ReportTitle), c.jobs);
        if (c.jobs)
            QFile::remove(testsupport::printedPdf(receipt.report->ReportTitle));
    }
}

TEST_F(ReportPrint, PrintRequestedWhilePrintingIsIgnored)
{
    Receipt receipt(uniqueTitle("reentrada"));
    receipt.report->ShowProgress = true;
    TReport &report = *receipt.report;
    bool printingSeen = false;
    bool progressSeen = false;
    // Queued as a click would be: it runs while the print lets messages through.
    QTimer::singleShot(0, [&] {
        printingSeen = report.IsPrinting();
        progressSeen = visibleProgressWindow() != nullptr;
        report.Print();
    });
    bool askedFromBand = false;
    receipt.band->BeforePrint = [&](TReportBand *, bool &) {
        // std::exchange returns false only the first time, so the band asks for a nested print
        // just once.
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
    // The timer and the band each requested another print, yet only the outer one produced a job.
    EXPECT_EQ(jobsNamed(report.ReportTitle), 1);
    QFile::remove(testsupport::printedPdf(report.ReportTitle));
}

TEST_F(ReportPrint, ErrorWhilePrintingLeavesNoJob)
{
    BillingData data;
    Receipt receipt(uniqueTitle("erro"), &data.companies, &data.counters);
    // The data set has no such field, so reading it during the band throws. Print must pass the
    // Exception on, clear its printing state, close the progress window and queue no job.
    receipt.company->DataField = QStringLiteral("NAO_EXISTE");
    receipt.report->BeforePrint = [&](TReport *, bool &) { data.companies.Open(); };
    EXPECT_THROW(receipt.report->Print(), Exception);
    EXPECT_FALSE(receipt.report->IsPrinting());
    EXPECT_EQ(visibleProgressWindow(), nullptr);
    EXPECT_EQ(jobsNamed(receipt.report->ReportTitle), 0);
}

} // namespace
