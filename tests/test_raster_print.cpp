// The ticket drawn at the printer's resolution and sent as raster, against
// the PDF that other queues get. Which queues take raster comes from what
// CUPS says of their drivers; both ways print the same ticket: the same texts
// at the same places within a dot or two, and both readable.
//
// Every queue here sends to a port-listener of the test's own; the PDF path
// prints on the session's virtual PDF printer "Recibo". Each print goes to
// its queue through LPDEST, the system default is left alone.
// GUICHE_TICKET_IMAGES=DIR keeps the images compared there.

#include "report/RasterForm.h"
#include "support/PortListener.h"
#include "support/PrinterQueue.h"
#include "support/RasterImage.h"
#include "support/TicketPicture.h"
#include "test_pacsenha_fixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QPainter>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace pacsenhatest;
using testsupport::cupsCommand;
using testsupport::inkBox;
using testsupport::kTextAreas;
using testsupport::ocr;
using testsupport::TestQueue;
using testsupport::TextArea;

namespace {

const QSizeF kTicketPaper(79.9, 33.3);

// Queue names say nothing of their drivers.
QString queueName()
{
    static int serial = 0;
    return QStringLiteral("FilaTeste_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
}

QStringList ppdFile(const char *name)
{
    return {QStringLiteral("-P"), QStringLiteral(GUICHE_SOURCE_DIR "/tests/ppd/") + QLatin1String(name)};
}

QStringList model(const char *name)
{
    return {QStringLiteral("-m"), QLatin1String(name)};
}

bool cupsRunning()
{
    return cupsCommand(QStringLiteral("lpstat"), {QStringLiteral("-r")});
}

// lpadmin says drivers are deprecated; the queue is made all the same.
#define REQUIRE_QUEUE(queue)                                                                                           \
    if (!(queue).Created()) {                                                                                          \
        GTEST_SKIP() << "adding a printer queue needs CUPS and its administration rights";                             \
    }

struct FormCase {
    const char *name;
    QStringList driver;
    TRasterForm::Kind kind;
    int dpi;
    const char *format;
};

TEST(RasterForm, WhatAQueueTakesComesFromItsDriver)
{
    if (!cupsRunning())
        GTEST_SKIP() << "needs CUPS, started by scripts/test";
    const FormCase cases[] = {
        {"Zebra ZPL label driver", model("drv:///sample.drv/zebra.ppd"), TRasterForm::CupsRaster, 203,
         "application/vnd.cups-raster"},
        {"printer reading CUPS raster itself", ppdFile("raster-direct.ppd"), TRasterForm::CupsRaster, 203,
         "application/vnd.cups-raster"},
        {"driverless, PDF and PWG raster", ppdFile("driverless-pwg.ppd"), TRasterForm::PwgRaster, 300,
         "image/pwg-raster"},
        {"driverless, PDF only", ppdFile("driverless-pdf.ppd"), TRasterForm::None, 0, nullptr},
        {"virtual PDF printer", {QStringLiteral("-P"), QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd")},
         TRasterForm::None, 0, nullptr},
        {"PostScript printer", model("drv:///sample.drv/generic.ppd"), TRasterForm::None, 0, nullptr},
    };
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestQueue queue(queueName(), 9, c.driver);
        REQUIRE_QUEUE(queue);
        const TRasterForm form = TRasterForm::ForQueue(queue.Name(), kTicketPaper);
        EXPECT_EQ(form.kind(), c.kind) << form.description().toStdString();
        EXPECT_EQ(form.dpiX(), c.dpi);
        EXPECT_EQ(form.dpiY(), c.dpi);
        EXPECT_STREQ(form.documentFormat(), c.format);
        if (c.dpi) {
            EXPECT_EQ(form.paperDots(), QSize(qRound(79.9 / 25.4 * c.dpi), qRound(33.3 / 25.4 * c.dpi)));
        }
    }
}

TEST(RasterForm, AQueueChangedSinceTheLastPrintIsReadAgain)
{
    if (!cupsRunning())
        GTEST_SKIP() << "needs CUPS, started by scripts/test";
    TestQueue queue(queueName(), 9, model("drv:///sample.drv/zebra.ppd"));
    REQUIRE_QUEUE(queue);
    // A PPD written this second could change again unseen within it: only
    // an older one is kept between prints.
    QThread::sleep(2);
    EXPECT_EQ(TRasterForm::ForQueue(queue.Name(), kTicketPaper).dpiX(), 203);
    EXPECT_EQ(TRasterForm::ForQueue(queue.Name(), kTicketPaper).dpiX(), 203);
    ASSERT_TRUE(cupsCommand(QStringLiteral("lpadmin"),
                            {QStringLiteral("-p"), queue.Name(), QStringLiteral("-o"), QStringLiteral("Resolution=300dpi")}));
    const TRasterForm changed = TRasterForm::ForQueue(queue.Name(), kTicketPaper);
    EXPECT_EQ(changed.dpiX(), 300);
    EXPECT_EQ(changed.paperDots(), QSize(944, 393));
}

// ---------------------------------------------------------------------------
// Both paths, one ticket

struct PathCase {
    const char *name;
    const char *ppd;
    int dpi;
    const char *format;
};

class BothPaths : public PacSenhaTest, public ::testing::WithParamInterface<PathCase> {
protected:
    void TearDown() override
    {
        qunsetenv("LPDEST");
        PacSenhaTest::TearDown();
    }
};

TEST_P(BothPaths, PrintTheSameTicket)
{
    const PathCase &c = GetParam();
    if (!cupsRunning() || !cupsCommand(QStringLiteral("lpstat"), {QStringLiteral("-p"), testsupport::kTestPrinter}))
        GTEST_SKIP() << "needs CUPS and the virtual PDF printer Recibo (scripts/test)";
    if (QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty())
        GTEST_SKIP() << "needs tesseract-ocr and tesseract-ocr-por (scripts/common.sh)";
    createTicket();
    PacSenha->ShowProgress = false;
    PacSenha->w_Prioridade->setEnabled(true);
    // One moment on both tickets.
    const QString moment = QStringLiteral("13/12/2026 10:20:30");
    PacSenha->QRSysData1->OnPrint = [&](const TReportElement *, QString &value) { value = moment; };
    // A title of its own finds this PDF among the printer's files.
    PacSenha->ReportTitle = QStringLiteral("Relatório do VORTANA %1 %2").arg(c.name).arg(QCoreApplication::applicationPid());
    const QString title = PacSenha->ReportTitle;

    // Today's path: Qt's PDF, on the virtual PDF printer.
    qputenv("LPDEST", testsupport::kTestPrinter.toUtf8());
    const int firstJob = testsupport::nextPrintJobId();
    const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
    const TPrintJob pdfJob = PacSenha->Print();
    ASSERT_TRUE(pdfJob.problem.isEmpty()) << pdfJob.problem.toStdString();
    ASSERT_EQ(testsupport::finishedPrintJobs(title, firstJob).size(), 1);
    const QString pdf = testsupport::printedPdf(title, since);
    ASSERT_FALSE(pdf.isEmpty());
    const QString prefix = tmp.filePath(QStringLiteral("pdf"));
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(c.dpi), QStringLiteral("-gray"),
                                         QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, prefix});
    QFile::remove(pdf);
    const QImage pdfPage = QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_FALSE(pdfPage.isNull());

    // The raster path, to a printer that reads the raster itself: what
    // arrives at its port is what the kiosk drew.
    testsupport::PortListener port;
    ASSERT_NE(port.Port(), 0);
    TestQueue queue(queueName(), port.Port(), ppdFile(c.ppd));
    REQUIRE_QUEUE(queue);
    testsupport::PortRecords records = port.Records();
    qputenv("LPDEST", queue.Name().toUtf8());
    const TPrintJob rasterJob = PacSenha->Print();
    ASSERT_TRUE(rasterJob.problem.isEmpty()) << rasterJob.problem.toStdString();
    EXPECT_NE(rasterJob.id, 0);
    const std::optional<testsupport::PortRecord> sent = records.Next(30000);
    ASSERT_TRUE(sent) << "nothing reached the printer's port";
    const testsupport::RasterPage raster = testsupport::readRaster(sent->bytes);
    ASSERT_FALSE(raster.image.isNull()) << "not a raster stream: " << sent->bytes.left(16).toHex().toStdString();
    EXPECT_EQ(raster.header.HWResolution[0], unsigned(c.dpi));
    // PWG raster says so in its header; CUPS raster does not.
    EXPECT_EQ(QByteArray(raster.header.MediaClass) == "PwgRaster", QByteArray(c.format) == "image/pwg-raster");

    // The imageable area on the whole paper, where the printer puts it.
    QImage rasterPage(pdfPage.size(), QImage::Format_Grayscale8);
    rasterPage.fill(Qt::white);
    {
        QPainter painter(&rasterPage);
        const cups_page_header2_t &h = raster.header;
        // PWG raster always covers the whole paper.
        if (h.cupsImagingBBox[3] > 0)
            painter.drawImage(QPointF(h.cupsImagingBBox[0] * c.dpi / 72.0, (h.cupsPageSize[1] - h.cupsImagingBBox[3]) * c.dpi / 72.0),
                              raster.image);
        else
            painter.drawImage(QPointF(0, 0), raster.image);
    }
    if (const QString keep = qEnvironmentVariable("GUICHE_TICKET_IMAGES"); !keep.isEmpty()) {
        pdfPage.save(QStringLiteral("%1/ticket-%2-pdf.png").arg(keep, QLatin1String(c.name)));
        rasterPage.save(QStringLiteral("%1/ticket-%2-raster.png").arg(keep, QLatin1String(c.name)));
    }

    for (const TextArea &area : kTextAreas) {
        SCOPED_TRACE(area.text);
        const QRect region = bandArea(area.left, area.top, area.width, area.height, c.dpi);
        const QRect fromPdf = inkBox(pdfPage, region), fromRaster = inkBox(rasterPage, region);
        ASSERT_FALSE(fromPdf.isNull());
        ASSERT_FALSE(fromRaster.isNull());
        EXPECT_LE(std::abs(fromRaster.left() - fromPdf.left()), 2) << fromRaster.left() << " " << fromPdf.left();
        EXPECT_LE(std::abs(fromRaster.right() - fromPdf.right()), 2) << fromRaster.right() << " " << fromPdf.right();
        EXPECT_LE(std::abs(fromRaster.top() - fromPdf.top()), 2) << fromRaster.top() << " " << fromPdf.top();
        EXPECT_LE(std::abs(fromRaster.bottom() - fromPdf.bottom()), 2) << fromRaster.bottom() << " " << fromPdf.bottom();
    }

    const QString readPdf = ocr(pdfPage, tmp.filePath(QStringLiteral("ocr-pdf.png")));
    const QString readRaster = ocr(rasterPage, tmp.filePath(QStringLiteral("ocr-raster.png")));
    for (const QString &expected : {QStringLiteral("Hospital São Lucas de Itaúna"), QStringLiteral("SENHA PARA ATENDIMENTO"),
                                    QStringLiteral("Senha:"), QStringLiteral("REC"), QStringLiteral("42"),
                                    QStringLiteral("Prioridade"), moment}) {
        EXPECT_TRUE(readPdf.contains(expected)) << expected.toStdString() << " in the PDF path's ticket:\n"
                                                << readPdf.toStdString();
        EXPECT_TRUE(readRaster.contains(expected)) << expected.toStdString() << " in the raster path's ticket:\n"
                                                   << readRaster.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Printers, BothPaths,
                         ::testing::Values(PathCase{"cups_raster_203dpi", "raster-direct.ppd", 203,
                                                    "application/vnd.cups-raster"},
                                           PathCase{"pwg_raster_300dpi", "driverless-pwg.ppd", 300,
                                                    "image/pwg-raster"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
