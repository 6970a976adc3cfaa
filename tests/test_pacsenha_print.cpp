// Printing the ticket on the default printer: the virtual PDF printer
// "Recibo" of the test session. The job is found in the printer's queue by
// the report title; the PDF that the printer writes shows the paper and,
// rasterised, the ticket itself.

#include "test_pacsenha_fixture.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QThread>

using namespace pacsenhatest;

namespace {

const QString kPrinter = QStringLiteral("Recibo");

// One IPP request on the printer through ipptool; its CSV rows without the
// header. Values go in as ipptool variables.
QList<QStringList> ipp(const QString &operation, const QString &extra, const QStringList &attributes,
                       const QStringList &variables = {})
{
    static QTemporaryDir dir;
    const QString request = dir.filePath(operation + QStringLiteral(".test"));
    if (!QFile::exists(request)) {
        QString text = QStringLiteral(
                           "{\n OPERATION %1\n GROUP operation-attributes-tag\n"
                           " ATTR charset attributes-charset utf-8\n ATTR language attributes-natural-language en\n"
                           " ATTR uri printer-uri $uri\n ATTR name requesting-user-name $user\n%2"
                           " ATTR keyword requested-attributes %3\n STATUS successful-ok\n")
                           .arg(operation, extra, attributes.join(QLatin1Char(',')));
        for (const QString &a : attributes)
            text += QStringLiteral(" DISPLAY %1\n").arg(a);
        QFile f(request);
        if (!f.open(QIODevice::WriteOnly))
            return {};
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

QList<int> jobIds()
{
    QList<int> ids;
    for (const QStringList &row : ipp(QStringLiteral("Get-Jobs"), QStringLiteral(" ATTR keyword which-jobs all\n"),
                                      {QStringLiteral("job-id")}))
        ids.append(row.value(0).toInt());
    return ids;
}

struct Job {
    int id = 0;
    QString state;
    QString media;
    QString name;
};

Job jobAttributes(int id)
{
    const QList<QStringList> rows =
        ipp(QStringLiteral("Get-Job-Attributes"), QStringLiteral(" ATTR integer job-id $job\n"),
            {QStringLiteral("job-state"), QStringLiteral("media"), QStringLiteral("job-name")},
            {QStringLiteral("job=%1").arg(id)});
    if (rows.isEmpty())
        return {id, {}, {}, {}};
    // The name goes last: it may hold commas.
    return {id, rows[0].value(0), rows[0].value(1), rows[0].mid(2).join(QLatin1Char(','))};
}

bool finished(const Job &job)
{
    return job.state == QLatin1String("completed") || job.state == QLatin1String("canceled")
        || job.state == QLatin1String("aborted");
}

// The jobs under the ticket's title from id first on, once the printer has
// finished them (or after a minute).
QList<Job> ticketJobs(int first)
{
    const QDeadlineTimer deadline(60000);
    for (;;) {
        QList<Job> jobs;
        bool pending = false;
        for (int id : jobIds()) {
            if (id < first)
                continue;
            const Job job = jobAttributes(id);
            if (job.name != kTitle)
                continue;
            jobs.append(job);
            pending = pending || !finished(job);
        }
        if (!pending || deadline.hasExpired())
            return jobs;
        QThread::msleep(200);
    }
}

int nextJobId()
{
    int last = 0;
    for (int id : jobIds())
        last = std::max(last, id);
    return last + 1;
}

// The newest PDF that the printer wrote for the ticket since `since`. The
// printer may copy the title's UTF-8 bytes as if they were Latin-1.
QString ticketPdf(const QDateTime &since)
{
    const QStringList spellings{kTitle, QString::fromLatin1(kTitle.toUtf8())};
    const QDeadlineTimer deadline(30000);
    do {
        const QFileInfoList files = QDir(QDir::homePath() + QStringLiteral("/PDF"))
                                        .entryInfoList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Time);
        for (const QFileInfo &file : files) {
            if (file.lastModified() < since)
                break;
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(?m)^Title:\\s+(.*)$"))
                                                  .match(runTool(QStringLiteral("pdfinfo"), {file.filePath()}));
            QString title = m.captured(1);
            if (title.startsWith(QLatin1Char('(')) && title.endsWith(QLatin1Char(')')))
                title = title.mid(1, title.size() - 2);
            if (m.hasMatch() && spellings.contains(title))
                return file.filePath();
        }
        QThread::msleep(200);
    } while (!deadline.hasExpired());
    return {};
}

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
        if (printer.isNull() || printer.printerName() != kPrinter)
            GTEST_SKIP() << "needs the virtual PDF printer Recibo as the default (scripts/test)";
        firstJob = nextJobId();
        // File times have whole seconds on some file systems.
        since = QDateTime::currentDateTime().addSecs(-1);
    }
    void TearDown() override
    {
        TQuickRep::SetPrinterLookup({});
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

    const QList<Job> jobs = ticketJobs(firstJob);
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs[0].state, QStringLiteral("completed"));
    EXPECT_EQ(jobs[0].media, QStringLiteral("Custom.79.9x33.3mm"));

    const QString pdf = ticketPdf(since);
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
                         [](const ::testing::TestParamInfo<PrintCase> &info) {
                             return std::string(info.param.name);
                         });

class PacSenhaNoPrinter : public PrinterSession {};

TEST_F(PacSenhaNoPrinter, NothingHappensWithoutAPrinter)
{
    createTicket();
    TQuickRep::SetPrinterLookup([] { return QPrinterInfo(); });
    EXPECT_NO_THROW(PacSenha->Print());
    EXPECT_FALSE(PacSenha->IsPrinting());
    // Not even the company dataset is opened.
    EXPECT_FALSE(Dados->Empresas->Active());
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
    EXPECT_TRUE(ticketJobs(firstJob).isEmpty());
}

} // namespace
