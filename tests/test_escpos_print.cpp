// The ticket for a receipt printer that reads ESC/POS, behind a raw queue:
// the commands read back by a small decoder (support/EscPosImage.h) as the
// printer would read them. The page is fitted to the printable width without
// losing ink, printed black and white, initialised first and cut last; which
// queues get it comes from CUPS; and the ticket is the raster path's ticket,
// dot for dot where both print, readable by tesseract.
//
// Every queue here sends to a port-listener of the test's own. Each print
// goes to its queue through LPDEST, the system default is left alone.
// GUICHE_TICKET_IMAGES=DIR keeps the pictures compared there.

#include "app/TestTicket.h"
#include "report/RasterForm.h"
#include "support/EscPosImage.h"
#include "support/PortListener.h"
#include "support/RasterImage.h"
#include "support/TicketPicture.h"
#include "test_pacsenha_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QPainter>
#include <QStandardPaths>

#include <cups/cups.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace pacsenhatest;
using testsupport::cupsCommand;
using testsupport::decodeEscPos;
using testsupport::EscPosPrint;
using testsupport::inkBox;
using testsupport::TestQueue;

namespace {

// The ticket's paper in millimetres. At 203 dpi it is 639 × 266 dots (79.9 / 25.4 × 203 = 638.6);
// at 180 dpi it is 566 dots wide.
const QSizeF kTicketPaper(79.9, 33.3);

// The process id and a per-process serial keep queue names apart across concurrent runs and across
// the cases of one run. The serial is incremented before use, so the first name ends in _1.
QString queueName()
{
    static int serial = 0;
    return QStringLiteral("FilaEscPos_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
}

// True when the lpstat -r command succeeds; each CUPS test skips otherwise.
bool cupsRunning()
{
    return cupsCommand(QStringLiteral("lpstat"), {QStringLiteral("-r")});
}

// The lpadmin model option that makes a raw queue, which passes the job's bytes to the device
// unchanged.
const QStringList kRaw{QStringLiteral("-m"), QStringLiteral("raw")};

// lpadmin says raw queues and drivers are deprecated; CUPS 2.4 makes them.
#define REQUIRE_QUEUE(queue)                                                                                           \
    if (!(queue).Created()) {                                                                                          \
        GTEST_SKIP() << "adding a printer queue needs CUPS and its administration rights";                             \
    }

// Millimetres to whole dots, rounded to nearest. For example, 79.9 mm at 180 dpi gives 566.2,
// which becomes 566.
int pageDots(double mm, int dpi)
{
    return int(std::lround(mm / 25.4 * dpi));
}

// Counts pixels darker than 128 in one byte per pixel, which assumes a Grayscale8 image. The area
// is clipped to the image first, so a rectangle reaching past the edge counts only what lies
// inside.
int inkDots(const QImage &gray, const QRect &area)
{
    int count = 0;
    const QRect clipped = area.intersected(gray.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            count += gray.constScanLine(y)[x] < 128;
    return count;
}

// A page for the form, its dots in whole blocks of the canvas's pixels:
// fill(columns, rows, gray) paints dots, not millimetres.
struct DrawnPage {
    // times is the integer ratio of canvas pixels to paper dots. With a factor of 2,
    // fill(QRect(100, 40, 80, 60), 0) paints canvas pixels 200..359 by 80..199.
    explicit DrawnPage(const TRasterForm &form) : canvas(form.canvas()), times(canvas.width() / form.paperDots().width()) {}
    void fill(const QRect &dots, int gray)
    {
        QPainter painter(&canvas);
        painter.fillRect(QRect(dots.topLeft() * times, dots.size() * times), QColor(gray, gray, gray));
    }
    QImage canvas;
    int times;
};

// ------------------------------------------------------------------ commands

struct CommandCase {
    const char *name;
    TEscPosSettings::Image image;
    TEscPosSettings::Cut cut;
    // The column-mode list has the line-spacing, bit-image and line-feed commands that printing a
    // picture in bands can use.
    QStringList picture; // the only commands between the initialise and the last one
    QString last;
    // The last command's parameter: 66 for a partial cut, 65 for a full cut, and 4 lines fed by
    // ESC d when there is no cutter.
    int lastValue;
};

TEST(EscPosCommands, InitialiseThePictureInBlackAndWhiteThenTheCutLast)
{
    const QStringList raster{QStringLiteral("GS v 0")};
    const QStringList columns{QStringLiteral("ESC 3"), QStringLiteral("ESC *"), QStringLiteral("LF"),
                              QStringLiteral("ESC 2")};
    const CommandCase cases[] = {
        {"GS v 0, partial cut", TEscPosSettings::GsV0, TEscPosSettings::Partial, raster, QStringLiteral("GS V"), 66},
        {"GS v 0, full cut", TEscPosSettings::GsV0, TEscPosSettings::Full, raster, QStringLiteral("GS V"), 65},
        {"ESC *, partial cut", TEscPosSettings::EscStar, TEscPosSettings::Partial, columns, QStringLiteral("GS V"), 66},
        {"ESC *, no cutter: fed past the tear bar", TEscPosSettings::EscStar, TEscPosSettings::None, columns,
         QStringLiteral("ESC d"), 4},
    };
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.name);
        TEscPosSettings settings;
        settings.image = c.image;
        settings.cut = c.cut;
        const TRasterForm form = TRasterForm::ForEscPos(settings, kTicketPaper);
        ASSERT_EQ(form.kind(), TRasterForm::EscPos) << form.description().toStdString();
        EXPECT_STREQ(form.documentFormat(), "application/vnd.cups-raw");
        // Ink in the middle of the page, where the printable band is centred:
        // black, a dark gray and a light gray block.
        const int left = (form.paperDots().width() - settings.dots) / 2;
        // Three non-overlapping 80 × 60 blocks inside the band. The gray levels 100 and 200 sit on
        // either side of the 128 threshold.
        const QRect black(left + 100, 40, 80, 60), dark(left + 250, 40, 80, 60), light(left + 400, 40, 80, 60);
        DrawnPage page(form);
        page.fill(black, 0);
        page.fill(dark, 100);
        page.fill(light, 200);
        const EscPosPrint print = decodeEscPos(form.encode({page.canvas}));
        ASSERT_TRUE(print.error.isEmpty()) << print.error.toStdString();

        QStringList names = print.names();
        ASSERT_GE(names.size(), 3);
        EXPECT_EQ(names.takeFirst(), QStringLiteral("ESC @"));
        EXPECT_EQ(print.commands.last().name, c.last);
        EXPECT_EQ(print.commands.last().value, c.lastValue);
        // After dropping the initialise command and the cut, only picture commands should remain.
        names.removeLast();
        for (const QString &name : names)
            EXPECT_TRUE(c.picture.contains(name)) << name.toStdString() << " among the picture's commands";
        for (const testsupport::EscPosCommand &command : print.commands) {
            // A single GS v 0 here carries at most 255 rows, so a taller picture has to come in
            // several commands.
            if (command.name == QLatin1String("GS v 0")) {
                EXPECT_LE(command.value, 255) << "rows in one GS v 0";
            }
        }

        // Each dot black or white, never a dotted gray: dark is all ink,
        // light none, and nothing outside the blocks.
        EXPECT_EQ(print.picture.width(), settings.dots);
        // Picture column 0 is page column left, so a block at left + 100 lands at picture column
        // 100.
        const QPoint shift(-left, 0);
        EXPECT_EQ(inkDots(print.picture, black.translated(shift)), black.width() * black.height());
        EXPECT_EQ(inkDots(print.picture, dark.translated(shift)), dark.width() * dark.height());
        EXPECT_EQ(inkDots(print.picture, light.translated(shift)), 0);
        // Total ink is exactly black plus dark, 2 × 80 × 60 = 9600 dots. Any stray dot, such as
        // dithering around the light block, fails this.
        EXPECT_EQ(inkDots(print.picture, print.picture.rect()), 2 * black.width() * black.height());
    }
}

// ----------------------------------------------------------------------- fit

struct FitCase {
    const char *name;
    int dpi, dots;
    // Inclusive page columns; printedFirst and printedLast are the same ink's columns in the
    // decoded picture.
    int inkFirst, inkLast; // page columns the drawn ink covers
    int printedFirst, printedLast;
    bool shrunk;
};

TEST(EscPosFit, ThePageFitsThePrintableWidthWithoutLosingInk)
{
    // The page is 639 dots wide at 203 dpi, 566 at 180; the printable band
    // is centred on it (left 31, 27) unless ink lies beyond it.
    const FitCase cases[] = {
        {"ink within the centred band", 203, 576, 100, 500, 69, 469, false},
        {"ink from the page's left edge: the band moves left", 203, 576, 2, 400, 0, 398, false},
        {"ink to the page's right edge: the band moves right", 203, 576, 200, 636, 139, 575, false},
        {"ink exactly as wide as the band", 203, 576, 40, 615, 0, 575, false},
        {"ink wider than the band: shrunk to fill it", 203, 576, 10, 630, 0, 575, true},
        {"180 dpi, 512 dots", 180, 512, 100, 400, 73, 373, false},
        {"a 58 mm printer: 384 dots", 203, 384, 60, 560, 0, 383, true},
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(c.name);
        TEscPosSettings settings;
        settings.dpi = c.dpi;
        settings.dots = c.dots;
        const TRasterForm form = TRasterForm::ForEscPos(settings, kTicketPaper);
        ASSERT_EQ(form.kind(), TRasterForm::EscPos) << form.description().toStdString();
        const int rows = form.paperDots().height();
        DrawnPage page(form);
        // Fills from row 20 to rows - 21, which is rows - 40 high. At 203 dpi that is 266 - 40 =
        // 226 rows.
        page.fill(QRect(QPoint(c.inkFirst, 20), QPoint(c.inkLast, rows - 21)), 0);
        const EscPosPrint print = decodeEscPos(form.encode({page.canvas}));
        ASSERT_TRUE(print.error.isEmpty()) << print.error.toStdString();
        const QRect printed = inkBox(print.picture, print.picture.rect());
        EXPECT_EQ(print.picture.width(), c.dots);
        // A shrunk picture may land one dot off because of rounding; an unshrunk one must match
        // exactly.
        EXPECT_NEAR(printed.left(), c.printedFirst, c.shrunk ? 1 : 0);
        EXPECT_NEAR(printed.right(), c.printedLast, c.shrunk ? 1 : 0);
        // Shrunk evenly both ways: the ticket gets shorter by as much.
        const double factor = c.shrunk ? double(c.dots) / (c.inkLast - c.inkFirst + 1) : 1.0;
        EXPECT_NEAR(printed.height(), (rows - 40) * factor, 2);
        // Checks the table itself: only the cases marked shrunk have ink wider than the printer's
        // dots.
        EXPECT_EQ(c.shrunk, factor < 1.0);
    }
}

TEST(EscPosFit, ResolutionsAndWidthsNoPrinterHasAreRefused)
{
    // Zero and out-of-range values for both resolution and width each give a null form that still
    // carries a description of why it was refused.
    for (const auto &[dpi, dots] : {std::pair{0, 576}, std::pair{2000, 576}, std::pair{203, 0}, std::pair{203, 4096}}) {
        TEscPosSettings settings;
        settings.dpi = dpi;
        settings.dots = dots;
        const TRasterForm form = TRasterForm::ForEscPos(settings, kTicketPaper);
        EXPECT_TRUE(form.isNull()) << dpi << " dpi, " << dots << " dots";
        EXPECT_FALSE(form.description().isEmpty());
    }
    EXPECT_EQ(TEscPosSettings::DefaultDots(203), 576);
    EXPECT_EQ(TEscPosSettings::DefaultDots(180), 512);
}

// ---------------------------------------------------------- which queues

struct QueueJob {
    // Stays 0 with an empty format when jobOn finds no job with that id.
    int state = 0;
    QString format;
};

QueueJob jobOn(const QString &queue, int id)
{
    QueueJob found;
    cups_job_t *jobs = nullptr;
    // CUPS_WHICHJOBS_ALL includes completed and cancelled jobs, and 0 asks for every user's jobs,
    // so a job is found whatever its state. The array is freed with cupsFreeJobs.
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i)
        if (jobs[i].id == id)
            found = {int(jobs[i].state), QString::fromUtf8(jobs[i].format)};
    cupsFreeJobs(count, jobs);
    return found;
}

class EscPosTest : public PacSenhaTest {
protected:
    void TearDown() override
    {
        // Removes the LPDEST that each case sets, so later tests do not print to a queue made for
        // this one.
        qunsetenv("LPDEST");
        PacSenhaTest::TearDown();
    }
};

struct PathCase {
    const char *name;
    QString device; // empty: socket:// to a port
    QStringList driver;
    TSGBD::TImpressao::Caminho caminho;
    const char *format;
    TRasterForm::Kind kind;
};

TEST_F(EscPosTest, WhichQueuesGetEscPosComesFromCupsAndTheSetting)
{
    if (!cupsRunning())
        GTEST_SKIP() << "needs CUPS, started by scripts/test";
    createTicket();
    PacSenha->ShowProgress = false;
    const QStringList zebra{QStringLiteral("-m"), QStringLiteral("drv:///sample.drv/zebra.ppd")};
    const QStringList pdfPrinter{QStringLiteral("-P"), QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd")};
    const char *raw = "application/vnd.cups-raw";
    const char *pdf = "application/pdf";
    const PathCase cases[] = {
        {"raw queue, automatic: ESC/POS", {}, kRaw, TSGBD::TImpressao::Automatico, raw, TRasterForm::EscPos},
        {"raster driver, automatic: its raster", {}, zebra, TSGBD::TImpressao::Automatico,
         "application/vnd.cups-raster", TRasterForm::CupsRaster},
        {"PDF printer, automatic: PDF", QStringLiteral("cups-pdf:/"), pdfPrinter, TSGBD::TImpressao::Automatico, pdf,
         TRasterForm::None},
        {"raw queue in front of an IPP printer, automatic: PDF", QStringLiteral("ipp://127.0.0.1:9/ipp/print"), kRaw,
         TSGBD::TImpressao::Automatico, pdf, TRasterForm::None},
        {"raw queue, driver: PDF", {}, kRaw, TSGBD::TImpressao::Driver, pdf, TRasterForm::None},
        {"raster driver, escpos: ESC/POS past the driver", {}, zebra, TSGBD::TImpressao::EscPos, raw,
         TRasterForm::EscPos},
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Held, never sent: the port is never reached.
        TestQueue queue(queueName(), c.device.isEmpty() ? QStringLiteral("socket://127.0.0.1:9") : c.device, c.driver);
        REQUIRE_QUEUE(queue);
        qputenv("LPDEST", queue.Name().toUtf8());
        SGBD->Impressao.caminho = c.caminho;
        const TPrintJob job = PacSenha->Print(true);
        ASSERT_TRUE(job.problem.isEmpty()) << job.problem.toStdString();
        // The job is looked up again for each check, so each check reads the scheduler's current
        // record.
        EXPECT_EQ(jobOn(queue.Name(), job.id).format, QLatin1String(c.format));
        EXPECT_EQ(jobOn(queue.Name(), job.id).state, IPP_JSTATE_HELD);
        EXPECT_EQ(PacSenha->LastPrintForm().kind(), c.kind) << PacSenha->LastPrintForm().description().toStdString();
        // Each case's held job is cancelled before the next queue is added.
        printers::cancelJob(job);
    }
}

// ------------------------------------------- the raster path's ticket, again

struct SameTicketCase {
    const char *name;
    int dpi;
    int dots;
    bool escStar;
    TSGBD::TImpressao::Corte corte;
    // The expected GS V parameter, which matches corte: 66 for Parcial and 65 for Total.
    int cut; // GS V m
};

class EscPosAndRaster : public EscPosTest, public ::testing::WithParamInterface<SameTicketCase> {};

// The raster path prints the whole imageable area; ESC/POS the printable
// band, centred on the page. Where both print, the same dots.
TEST_P(EscPosAndRaster, PrintTheSameTicketCutAfterIt)
{
    const SameTicketCase &c = GetParam();
    if (!cupsRunning())
        GTEST_SKIP() << "needs CUPS, started by scripts/test";
    if (QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty())
        GTEST_SKIP() << "needs tesseract-ocr and tesseract-ocr-por (scripts/common.sh)";
    createTicket();
    PacSenha->ShowProgress = false;
    // Enabling priority makes "Prioridade" appear on the ticket, and the OCR check at the end
    // looks for it.
    PacSenha->w_Prioridade->setEnabled(true);
    const QString moment = QStringLiteral("13/12/2026 10:20:30");
    // A fixed print time makes the two prints draw the same text, and gives the OCR a known string
    // to find.
    PacSenha->QRSysData1->OnPrint = [&](const TReportElement *, QString &value) { value = moment; };
    SGBD->Impressao.dpi = c.dpi;
    SGBD->Impressao.escAsterisco = c.escStar;
    SGBD->Impressao.corte = c.corte;

    // The raster path, to a printer that reads CUPS raster at that resolution.
    testsupport::PortListener rasterPort;
    // A CUPS-raster queue at the case's resolution, pointed at a port this test listens on, so the
    // raster bytes can be read back.
    TestQueue rasterQueue(queueName(), rasterPort.Port(),
                          {QStringLiteral("-P"), QStringLiteral(GUICHE_SOURCE_DIR "/tests/ppd/raster-direct.ppd"),
                           QStringLiteral("-o"), QStringLiteral("Resolution=%1dpi").arg(c.dpi)});
    REQUIRE_QUEUE(rasterQueue);
    testsupport::PortRecords rasterRecords = rasterPort.Records();
    qputenv("LPDEST", rasterQueue.Name().toUtf8());
    ASSERT_TRUE(PacSenha->Print().problem.isEmpty());
    // Waits up to 30 seconds for the printer port to receive a job.
    const std::optional<testsupport::PortRecord> rasterSent = rasterRecords.Next(30000);
    ASSERT_TRUE(rasterSent) << "nothing reached the raster printer's port";
    const testsupport::RasterPage raster = testsupport::readRaster(rasterSent->bytes);
    ASSERT_FALSE(raster.image.isNull());
    ASSERT_EQ(raster.header.HWResolution[0], unsigned(c.dpi));
    const cups_page_header2_t &h = raster.header;
    const QSize paper(pageDots(kTicketPaper.width(), c.dpi), pageDots(kTicketPaper.height(), c.dpi));
    QImage rasterPage(paper, QImage::Format_Grayscale8);
    rasterPage.fill(255);
    // The imaging box is in points from the bottom-left corner, so the top offset is the page
    // height minus the box's top, and points become dots as × dpi / 72. A 4 pt left margin at 203
    // dpi gives lround(11.3) = 11 dots.
    const QPoint origin(int(std::lround(h.cupsImagingBBox[0] * c.dpi / 72.0)),
                        int(std::lround((h.cupsPageSize[1] - h.cupsImagingBBox[3]) * c.dpi / 72.0)));
    QPainter(&rasterPage).drawImage(origin, raster.image);

    // ESC/POS, chosen by itself for a raw queue.
    testsupport::PortListener port;
    TestQueue queue(queueName(), port.Port(), kRaw);
    REQUIRE_QUEUE(queue);
    testsupport::PortRecords records = port.Records();
    qputenv("LPDEST", queue.Name().toUtf8());
    const TPrintJob job = PacSenha->Print();
    ASSERT_TRUE(job.problem.isEmpty()) << job.problem.toStdString();
    const std::optional<testsupport::PortRecord> sent = records.Next(30000);
    ASSERT_TRUE(sent) << "nothing reached the receipt printer's port";
    EXPECT_EQ(jobOn(queue.Name(), job.id).format, QStringLiteral("application/vnd.cups-raw"));
    const EscPosPrint print = decodeEscPos(sent->bytes);
    ASSERT_TRUE(print.error.isEmpty()) << print.error.toStdString();
    EXPECT_EQ(print.commands.first().name, QStringLiteral("ESC @"));
    EXPECT_EQ(print.commands.last().name, QStringLiteral("GS V"));
    EXPECT_EQ(print.commands.last().value, c.cut);
    // There is exactly one cut, and it comes last, after the whole picture.
    EXPECT_EQ(print.names().count(QStringLiteral("GS V")), 1);
    EXPECT_TRUE(print.names().contains(c.escStar ? QStringLiteral("ESC *") : QStringLiteral("GS v 0")));
    ASSERT_EQ(print.picture.width(), c.dots);

    // Put back where the printer's band lies on the paper.
    const int left = (paper.width() - c.dots) / 2;
    QImage escposPage(paper, QImage::Format_Grayscale8);
    escposPage.fill(255);
    QPainter(&escposPage).drawImage(QPoint(left, 0), print.picture);
    // When the variable names a folder, both pictures are saved there under the case name for
    // inspection.
    if (const QString keep = qEnvironmentVariable("GUICHE_TICKET_IMAGES"); !keep.isEmpty()) {
        rasterPage.save(QStringLiteral("%1/ticket-%2-raster.png").arg(keep, QLatin1String(c.name)));
        print.picture.save(QStringLiteral("%1/ticket-%2-escpos.png").arg(keep, QLatin1String(c.name)));
    }

    for (const testsupport::TextArea &area : testsupport::kTextAreas) {
        SCOPED_TRACE(area.text);
        const QRect region = bandArea(area.left, area.top, area.width, area.height, c.dpi);
        // Each text area's ink box from the two paths must agree within 2 dots on every side.
        const QRect fromRaster = inkBox(rasterPage, region), fromEscPos = inkBox(escposPage, region);
        ASSERT_FALSE(fromRaster.isNull());
        ASSERT_FALSE(fromEscPos.isNull());
        EXPECT_LE(std::abs(fromEscPos.left() - fromRaster.left()), 2) << fromEscPos.left() << " " << fromRaster.left();
        EXPECT_LE(std::abs(fromEscPos.right() - fromRaster.right()), 2);
        EXPECT_LE(std::abs(fromEscPos.top() - fromRaster.top()), 2);
        EXPECT_LE(std::abs(fromEscPos.bottom() - fromRaster.bottom()), 2);
    }
    // Both one bit a dot from the same drawing: no gray anywhere.
    int differing = 0;
    // Only columns inside the printer's band are compared, because the raster path may also print
    // outside it.
    for (int y = 0; y < paper.height(); ++y)
        for (int x = left; x < left + c.dots; ++x)
            differing += (rasterPage.constScanLine(y)[x] < 128) != (escposPage.constScanLine(y)[x] < 128);
    EXPECT_EQ(differing, 0);

    // OCR reads the ESC/POS picture alone, not the page built from it.
    const QString read = testsupport::ocr(print.picture, tmp.filePath(QStringLiteral("ocr-escpos.png")));
    for (const QString &expected : {kHospital, QStringLiteral("SENHA PARA ATENDIMENTO"), QStringLiteral("Senha:"),
                                    QStringLiteral("REC"), QStringLiteral("42"), QStringLiteral("Prioridade"), moment})
        EXPECT_TRUE(read.contains(expected)) << expected.toStdString() << " in the ESC/POS ticket:\n"
                                             << read.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Printers, EscPosAndRaster,
                         ::testing::Values(SameTicketCase{"gsv0_203dpi_partial", 203, 576, false,
                                                          TSGBD::TImpressao::Parcial, 66},
                                           SameTicketCase{"escstar_180dpi_full", 180, 512, true,
                                                          TSGBD::TImpressao::Total, 65}),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ the test ticket

// guiche-teste-impressora in a folder of its own, where its config.ini goes.
class TestTicketProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!cupsRunning())
            GTEST_SKIP() << "needs CUPS, started by scripts/test";
        REQUIRE_FIREBIRD_SERVER();
        if (QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty())
            GTEST_SKIP() << "needs tesseract-ocr and tesseract-ocr-por (scripts/common.sh)";
        // The program is run from a folder of its own, so the config.ini written there is the one
        // it uses.
        ASSERT_TRUE(QFile::copy(QStringLiteral(GUICHE_BINARY_DIR "/guiche-teste-impressora"), program()));
        // Counter 1 starts at 42. The checks later expect the queue to stay empty and the number
        // to stay 42.
        db.exec(QStringLiteral("INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) "
                               "VALUES (1, 'Recepção', 1, 'REC', 42, 'S');\n"
                               "INSERT INTO EMPRESAS (RAZAOSOCIAL, CODIGO, CIDADE, UF) VALUES ('%1', 1, 'Itaúna', 'MG');\n")
                    .arg(kHospital),
                true);
    }

    QString program() const { return folder.filePath(QStringLiteral("guiche-teste-impressora")); }

    // What the database holds afterwards: the queue's entries and the counter's number.
    QString stored() const
    {
        return testsupport::runIsql(
                   QStringLiteral("SET HEADING OFF;\nSELECT '<' || COUNT(*) || '/' || (SELECT NUMERO FROM GUICHE "
                                  "WHERE INDICE = 1) || '>' FROM GUICHELISTA;\n"),
                   {QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-password"),
                    testsupport::serverPassword(), db.serverName()})
            .simplified();
    }

    testsupport::TempDatabase db;
    QTemporaryDir folder;
};

struct TestTicketCase {
    const char *name;
    bool databaseAnswers;
    const char *quiosque; // the [quiosque] section's lines
    QStringList said;     // on the error output
};

TEST_F(TestTicketProgram, PrintsTesteByTheKiosksPathAndWritesNothing)
{
    // The misspelt escpos_corte falls back to a partial cut, which the check on GS V 66 confirms.
    // The second case points Fatura at port 1, where no server answers.
    const TestTicketCase cases[] = {
        {"the database answers; a setting misspelt keeps its default", true, "escpos_corte=meio\n",
         {QStringLiteral("escpos_corte=meio: não é parcial, total nem nenhum; vale parcial")}},
        {"the database away: the company's line blank", false, "",
         {QStringLiteral("o banco não respondeu"), QStringLiteral("o nome da empresa fica em branco")}},
    };
    for (const TestTicketCase &c : cases) {
        SCOPED_TRACE(c.name);
        QFile config(folder.filePath(QStringLiteral("config.ini")));
        // Truncate makes each case start from its own config, not from the previous case's lines.
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(QStringLiteral("[sgbd]\nusuario=SYSDBA\nsenha=%1\nfatura=%2\n[quiosque]\n%3")
                         .arg(testsupport::serverPassword(),
                              c.databaseAnswers ? db.serverName() : QStringLiteral("127.0.0.1/1:/nenhum.fdb"),
                              QString::fromLatin1(c.quiosque))
                         .toUtf8());
        config.close();
        testsupport::PortListener port;
        TestQueue queue(queueName(), port.Port(), kRaw);
        REQUIRE_QUEUE(queue);
        testsupport::PortRecords records = port.Records();

        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LPDEST is set only in the child's environment, so the test process keeps its own
        // default.
        env.insert(QStringLiteral("LPDEST"), queue.Name());
        run.setProcessEnvironment(env);
        run.start(program(), {});
        ASSERT_TRUE(run.waitForFinished(60000));
        const QString out = QString::fromUtf8(run.readAllStandardOutput());
        const QString err = QString::fromUtf8(run.readAllStandardError());
        EXPECT_EQ(run.exitCode(), TestTicketPrinted) << out.toStdString() << err.toStdString();
        // With no [quiosque] setting for them, the ticket uses 203 dpi and 576 dots.
        EXPECT_TRUE(out.contains(QStringLiteral("ESC/POS, 203 dpi, 576 pontos"))) << out.toStdString();
        for (const QString &said : c.said)
            EXPECT_TRUE(err.contains(said)) << said.toStdString() << " in:\n" << err.toStdString();

        const std::optional<testsupport::PortRecord> sent = records.Next(30000);
        ASSERT_TRUE(sent) << "nothing reached the printer's port";
        const EscPosPrint print = decodeEscPos(sent->bytes);
        ASSERT_TRUE(print.error.isEmpty()) << print.error.toStdString();
        EXPECT_EQ(print.commands.last().name, QStringLiteral("GS V"));
        EXPECT_EQ(print.commands.last().value, 66);
        const QString read = testsupport::ocr(print.picture, folder.filePath(QStringLiteral("ocr.png")));
        EXPECT_TRUE(read.contains(QStringLiteral("TESTE"))) << read.toStdString();
        // The company's name prints only when the database was reached.
        EXPECT_EQ(read.contains(kHospital), c.databaseAnswers) << read.toStdString();
        // The test ticket never shows the counter's number 42.
        EXPECT_FALSE(read.contains(QStringLiteral("42"))) << read.toStdString();
        EXPECT_TRUE(stored().contains(QStringLiteral("<0/42>"))) << stored().toStdString();
    }
}

TEST(TestTicketCommandLine, HelpAndAWrongOption)
{
    const QString program = QStringLiteral(GUICHE_BINARY_DIR "/guiche-teste-impressora");
    QProcess help;
    help.start(program, {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(30000));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(help.readAllStandardOutput()).startsWith(QStringLiteral("Uso:")));
    QProcess wrong;
    wrong.start(program, {QStringLiteral("--numero")});
    ASSERT_TRUE(wrong.waitForFinished(30000));
    // An unknown option gives the usage exit code and names the option on the error output; --help
    // exits with 0 and prints the usage text.
    EXPECT_EQ(wrong.exitCode(), TestTicketUsage);
    EXPECT_TRUE(QString::fromUtf8(wrong.readAllStandardError()).contains(QStringLiteral("opção desconhecida: --numero")));
}

} // namespace
