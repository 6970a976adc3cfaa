// Printing the ticket on the default printer: the virtual PDF printer
// "Recibo" of the test session. The job is found in the printer's queue by
// the report title; the PDF that the printer writes shows the paper and,
// rasterised, the ticket itself.

#include "support/PrinterQueue.h"
#include "test_pacsenha_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QPrinterInfo>
#include <QRegularExpression>

using namespace pacsenhatest;

namespace {

struct PrintCase {
    const char *name;
    bool company;
    bool priority;
};

// Tests that print for real on the session's virtual printer.
class PrinterSession : public PacSenhaTest {
protected:
    void SetUp() override
    {
        const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
        if (printer.isNull() || printer.printerName() != testsupport::kTestPrinter)
            GTEST_SKIP() << "needs the virtual PDF printer Recibo as the default (scripts/test)";
        firstJob = testsupport::nextPrintJobId();
        // File times have whole seconds on some file systems.
        since = QDateTime::currentDateTime().addSecs(-1);
    }
    void TearDown() override
    {
        TReport::SetPrinterLookup({});
        PacSenhaTest::TearDown();
    }

    int firstJob = 0;
    QDateTime since;
};

class PacSenhaPrint : public PrinterSession, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PacSenhaPrint, OneJobUnderTheReportTitleOnTheReceiptPaper)
{
    const PrintCase &c = GetParam();
    createTicket(c.company ? kHospital : QString());
    PacSenha->w_Prioridade->setEnabled(c.priority);

    PacSenha->Print();
    EXPECT_FALSE(PacSenha->IsPrinting());
    EXPECT_TRUE(Dados->Empresas->Active());

    const QList<testsupport::PrintJob> jobs = testsupport::finishedPrintJobs(kTitle, firstJob);
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs[0].state, QStringLiteral("completed"));
    EXPECT_EQ(jobs[0].media, QStringLiteral("Custom.79.9x33.3mm"));

    const QString pdf = testsupport::printedPdf(kTitle, since);
    ASSERT_FALSE(pdf.isEmpty());
    const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(info);
    ASSERT_TRUE(size.hasMatch()) << info.toStdString();
    // 79.9 x 33.3 mm
    EXPECT_NEAR(size.captured(1).toDouble(), 226.5, 1.0);
    EXPECT_NEAR(size.captured(2).toDouble(), 94.4, 1.0);
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << info.toStdString();

    // What the printer received, as an image.
    constexpr double dpi = 150;
    const QString prefix = tmp.filePath(QStringLiteral("printed"));
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"),
                                         QStringLiteral("-singlefile"), pdf, prefix});
    const QImage printed(prefix + QStringLiteral(".png"));
    ASSERT_FALSE(printed.isNull());
    EXPECT_EQ(hasInk(printed, priorityArea(dpi)), c.priority);
    EXPECT_EQ(hasInk(printed, bandArea(0.0, 0.53, 72.50, 3.9, dpi)), c.company);
    // The heading and the number are there in every case.
    EXPECT_TRUE(hasInk(printed, bandArea(7.41, 5.0, 55.0, 4.5, dpi)));
    EXPECT_TRUE(hasInk(printed, bandArea(47.63, 9.26, 21.17, 6.09, dpi)));
    QFile::remove(pdf);
}

INSTANTIATE_TEST_SUITE_P(Tickets, PacSenhaPrint,
                         ::testing::Values(PrintCase{"normal", true, false}, PrintCase{"prioridade", true, true},
                                           PrintCase{"sem_empresa", false, false}),
                         [](const ::testing::TestParamInfo<PrintCase> &info) { return std::string(info.param.name); });

class PacSenhaNoPrinter : public PrinterSession {};

TEST_F(PacSenhaNoPrinter, NothingHappensWithoutAPrinter)
{
    createTicket();
    TReport::SetPrinterLookup([] { return QPrinterInfo(); });
    EXPECT_NO_THROW(PacSenha->Print());
    EXPECT_FALSE(PacSenha->IsPrinting());
    // Not even the company dataset is opened.
    EXPECT_FALSE(Dados->Empresas->Active());
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
    EXPECT_TRUE(testsupport::finishedPrintJobs(kTitle, firstJob).isEmpty());
}

} // namespace
