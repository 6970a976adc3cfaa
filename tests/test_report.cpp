// The report engine's layout and output: texts, boxes, bands and data, seen
// through a PDF export (pdftotext) and rendered images.

#include "test_report_ticket.h"

#include <QDateTime>
#include <QFile>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace reporttest;

namespace {

// Every image in these tests is rendered at this resolution, and px() converts the band-relative
// millimetres into the same pixel grid, so changing it moves every expected rectangle together.
constexpr double kDpi = 300;

// Truncates rather than rounds, since 25.4 mm is one inch: 5 mm gives int(5 * 300 / 25.4) =
// int(59.05) = 59, and 25 mm gives 295.
int px(double mm)
{
    return int(mm * kDpi / 25.4);
}

// Masks off the alpha byte, so only the RGB value decides whether a pixel is white.
bool isWhite(QRgb c)
{
    return (c & 0xffffff) == 0xffffff;
}

// Bounding box of the pixels in area that match.
QRect extent(const QImage &image, const QRect &area, const std::function<bool(QRgb)> &match)
{
    // A default QRect is invalid, and uniting it with the first matching 1x1 pixel yields that
    // pixel, so an area with no match stays invalid; hasInk relies on exactly that.
    QRect box;
    // Clipping keeps image.pixel() from being asked for coordinates outside the image when an area
    // reaches past its edge.
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            if (match(image.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

// Any non-white pixel counts as ink, whether glyph, fill colour or band background.
bool hasInk(const QImage &image, const QRect &area)
{
    return extent(image, area, [](QRgb c) { return !isWhite(c); }).isValid();
}

// A report with one band on a roomy page; the band starts at 5 mm, 5 mm.
struct Sheet {
    TReport report;
    TReportBand *band;
    Sheet(double bandHeight = 20, double pageLength = 60)
    {
        // area() assumes the band's origin sits 5 mm in from the left and top, so changing these
        // values shifts every expected rectangle in the layout tests.
        report.Page = {100, pageLength, 5, 5, 5, 5};
        report.ShowProgress = false;
        band = new TReportBand(&report);
        band->Height = bandHeight;
        // 90 mm plus the two 5 mm side values fills the 100 mm page width.
        band->Width = 90;
    }
    // Every label starts in the same Arial 10 black font so renders are comparable across tests;
    // callers change Font afterwards when they need another, as the AutoSize test does.
    TReportLabel *label(const QString &caption, double left, double top, double width, double height)
    {
        auto *l = new TReportLabel(band);
        l->Caption = caption;
        place(l, left, top, width, height);
        l->Font = font("Arial", 10, false, Qt::black);
        return l;
    }
    // A band-relative rectangle in image pixels.
    static QRect area(double left, double top, double width, double height)
    {
        // QRect corners are inclusive, hence the -1: area(0, 0, 20, 8.9) spans x from px(5) = 59
        // to px(25) - 1 = 294, so adjacent areas never share a pixel column.
        return QRect(QPoint(px(5 + left), px(5 + top)), QPoint(px(5 + left + width) - 1, px(5 + top + height) - 1));
    }
};

QString pdfText(const QString &path)
{
    // -layout keeps words near their positions on the page, and "-" sends the text to standard
    // output, so it comes back through runTool instead of a file.
    return runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
}

// ---------------------------------------------------------------------------
// Date and time

struct LocaleCase {
    const char *locale;
    const char *expected; // 5 March 2026, 07:08:09
};

// The three locales differ in field order, separator and year width, so each expected string shows
// the locale's short date followed by its long time with the zone removed.
const LocaleCase kLocaleCases[] = {
    {"pt_BR", "05/03/2026 07:08:09"},
    {"en_US", "3/5/26 7:08:09 AM"},
    {"de_DE", "05.03.26 07:08:09"},
};

TEST(ReportDateTime, ShortDateAndLongTimeWithoutTheTimeZone)
{
    const QDateTime moment(QDate(2026, 3, 5), QTime(7, 8, 9));
    for (const LocaleCase &c : kLocaleCases) {
        SCOPED_TRACE(c.locale);
        const QLocale locale(QString::fromLatin1(c.locale));
        // The locale's own long time names a time zone: that part must go.
        EXPECT_TRUE(locale.timeFormat(QLocale::LongFormat).contains(QLatin1Char('t')));
        EXPECT_EQ(TReportDateTime::DateTimeText(moment, locale), QString::fromUtf8(c.expected));
    }
}

struct FormatCase {
    const char *format;
    const char *expected;
};

// Covers a zone field at the end, at the start, repeated as 'tttt', inside quotes where it is
// literal text, and absent; the space beside a removed field goes too, so "t HH:mm:ss" becomes
// "HH:mm:ss".
const FormatCase kFormatCases[] = {
    {"HH:mm:ss t", "HH:mm:ss"}, {"h:mm:ss AP tttt", "h:mm:ss AP"},
    {"t HH:mm:ss", "HH:mm:ss"}, {"HH'h'mm 'at' ss", "HH'h'mm 'at' ss"}, // quoted t is text, kept
    {"HH:mm:ss", "HH:mm:ss"},
};

TEST(ReportDateTime, TimeZoneFieldsAreDroppedFromTheFormat)
{
    for (const FormatCase &c : kFormatCases)
        EXPECT_EQ(TReportDateTime::WithoutTimeZone(QString::fromLatin1(c.format)), QString::fromLatin1(c.expected))
            << c.format;
}

TEST(ReportDateTime, PrintsNowInTheUsersBrazilianFormatAfterItsText)
{
    // The expected pattern depends on the process locale, so this fails early with a hint instead
    // of as an unexplained regex mismatch.
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("pt_BR")) << "run with LANG=pt_BR.UTF-8";
    Sheet sheet;
    auto *moment = new TReportDateTime(sheet.band);
    EXPECT_TRUE(moment->Text.isEmpty());
    moment->Text = QStringLiteral("Emitido em ");
    // Taken before PrintText; the 2 s tolerance covers a second boundary and a slow run between
    // the two readings.
    const QDateTime before = QDateTime::currentDateTime();
    const QString text = moment->PrintText();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Emitido em (\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d)$")).match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    const QDateTime printed = QDateTime::fromString(m.captured(1), QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    EXPECT_LE(qAbs(printed.secsTo(before)), 2);
}

// ---------------------------------------------------------------------------
// PDF export of a receipt fed from the database

struct PriorityCase {
    bool enabled;
    bool printed;
};

// Each case pairs whether the priority element is enabled with whether "Prioridade" must then
// appear in the PDF text.
class ReportPdf : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(ReportPdf, ReceiptCarriesLabelsFieldsAndTheDate)
{
    BillingData data;
    QTemporaryDir dir;
    Receipt receipt(QStringLiteral("Recibo de teste"), &data.companies, &data.counters);
    receipt.report->DataSet = &data.patients; // closed: one band all the same
    receipt.priority->Enabled = GetParam().enabled;
    data.counters.Open();
    data.counters.Next(); // INT, 7
    bool openedBeforeOutput = false;
    const QString path = dir.filePath(QStringLiteral("recibo.pdf"));
    // The companies table is opened only inside this hook, so the hospital name reaches the PDF
    // only if BeforePrint runs before the bands read their data.
    receipt.report->BeforePrint = [&](TReport *sender, bool &printReport) {
        EXPECT_EQ(sender, receipt.report.get());
        EXPECT_TRUE(printReport);
        // True only when the file did not yet exist at the time the hook ran, showing the hook
        // comes before any output is written.
        openedBeforeOutput = !QFile::exists(path);
        data.companies.Open();
    };

    ASSERT_TRUE(receipt.report->ExportToPdf(path));
    EXPECT_TRUE(openedBeforeOutput);
    const QString text = pdfText(path);
    EXPECT_TRUE(text.contains(QStringLiteral("Hospital São Lucas de Itaúna"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("SENHA PARA ATENDIMENTO")));
    // The \s+ and \s* absorb the spacing that -layout places between the label, the counter code
    // and the number.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Senha:\\s+INT\\s*-\\s*7\\b")))) << text.toStdString();
    EXPECT_EQ(text.contains(QStringLiteral("Prioridade")), GetParam().printed);

    // The date line holds the date and time and nothing after them.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("(?m)^\\s*(\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d)\\s*$")).match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    const QDateTime printed = QDateTime::fromString(m.captured(1), QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    EXPECT_LE(qAbs(printed.secsTo(QDateTime::currentDateTime())), 5);

    // The page is the paper sent to the printer: 79.9 x 33.3 mm.
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts"))
                                             .match(runTool(QStringLiteral("pdfinfo"), {path}));
    ASSERT_TRUE(size.hasMatch());
    // A PDF point is 1/72 inch: 79.9 mm is 79.9 / 25.4 * 72 ≈ 226.5 pt and 33.3 mm ≈ 94.4 pt; 0.5
    // pt allows for pdfinfo's rounding.
    EXPECT_NEAR(size.captured(1).toDouble(), 79.9 / 25.4 * 72, 0.5);
    EXPECT_NEAR(size.captured(2).toDouble(), 33.3 / 25.4 * 72, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Priority, ReportPdf, ::testing::Values(PriorityCase{false, false}, PriorityCase{true, true}));

TEST(ReportPdf, EmptyCompanyTableLeavesTheLineBlank)
{
    BillingData data{QString()};
    QTemporaryDir dir;
    Receipt receipt(QStringLiteral("Recibo sem empresa"), &data.companies, &data.counters);
    receipt.report->BeforePrint = [&](TReport *, bool &) { data.companies.Open(); };
    data.counters.Open();
    const QString path = dir.filePath(QStringLiteral("recibo.pdf"));
    ASSERT_TRUE(receipt.report->ExportToPdf(path));
    const QString text = pdfText(path);
    EXPECT_TRUE(text.contains(QStringLiteral("SENHA PARA ATENDIMENTO")));
    // Counters is opened and not moved here, so the receipt reads its first row, not the INT 7
    // that the Next() in the test above reaches.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("REC\\s*-\\s*41\\b")))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Hospital")));
}

TEST(ReportPdf, BeforePrintCanCancelTheOutput)
{
    QTemporaryDir dir;
    Sheet sheet;
    sheet.label(QStringLiteral("nada"), 0, 0, 20, 5);
    sheet.report.BeforePrint = [](TReport *, bool &printReport) { printReport = false; };
    const QString path = dir.filePath(QStringLiteral("cancelado.pdf"));
    // A cancelled run yields no file and a null image, and IsPrinting shows it leaves no printing
    // state behind.
    EXPECT_FALSE(sheet.report.ExportToPdf(path));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(sheet.report.RenderToImage(kDpi).isNull());
    EXPECT_FALSE(sheet.report.IsPrinting());
}

// ---------------------------------------------------------------------------
// Boxes

TEST(ReportLayout, TextLongerThanItsFixedBoxIsCutAtTheBoxAndMovesNothing)
{
    // Both texts overflow a 30 mm box, one as many words that could wrap, one as a single word
    // that cannot, so either way of overflowing is checked for spilling.
    const QString longText = QStringLiteral("HOSPITAL E MATERNIDADE SAO LUCAS DE ITAUNA LTDA "
                                            "UNIDADE CENTRAL DE ATENDIMENTO");
    const QString oneWord = QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    QImage reference;
    for (const QString &text : {QStringLiteral("W"), longText, oneWord}) {
        SCOPED_TRACE(text.toStdString());
        Sheet sheet;
        TReportLabel *boxed = sheet.label(text, 20, 2, 30, 5);
        boxed->Alignment = taCenter;
        sheet.label(QStringLiteral("Senha:"), 2, 9, 20, 6);
        sheet.label(QStringLiteral("42"), 60, 2, 10, 5);
        const QImage image = sheet.report.RenderToImage(kDpi);
        ASSERT_FALSE(image.isNull());

        // The boxed label spans 20-50 mm by 2-7 mm; the empty areas are left and right of it above
        // the "Senha:" label at 9 mm, and below it from x 22 mm, where "Senha:" ends.
        EXPECT_TRUE(hasInk(image, Sheet::area(20, 2, 30, 5)));
        // Nothing between the box and its neighbours, nor below it.
        EXPECT_FALSE(hasInk(image, Sheet::area(0, 0, 20, 8.9)));
        EXPECT_FALSE(hasInk(image, Sheet::area(50, 0, 10, 8.9)));
        EXPECT_FALSE(hasInk(image, Sheet::area(22, 7, 28, 13)));
        // The neighbours are where they were with a short text.
        const QRect neighbours[] = {Sheet::area(2, 9, 20, 6), Sheet::area(60, 2, 10, 5)};
        // The first text, "W", fits, so its render becomes the reference; every later render must
        // match it pixel for pixel at the neighbours' rectangles.
        if (reference.isNull()) {
            reference = image;
            continue;
        }
        for (const QRect &r : neighbours)
            EXPECT_EQ(image.copy(r), reference.copy(r));
    }
}

struct AutoSizeCase {
    TAlignment alignment;
    const char *name;
};

// With AutoSize, the alignment decides which point of the original 10-70 mm box stays put while
// the box shrinks to its text.
const AutoSizeCase kAutoSizeCases[] = {
    {taLeftJustify, "left edge stays"},
    {taCenter, "centre stays"},
    {taRightJustify, "right edge stays"},
};

TEST(ReportLayout, AutoSizeFitsTheBoxToItsText)
{
    for (const AutoSizeCase &c : kAutoSizeCases) {
        SCOPED_TRACE(c.name);
        Sheet sheet;
        TReportLabel *label = sheet.label(QStringLiteral("Prioridade"), 10, 3, 60, 12);
        label->Font = font("Arial", 18, true, Qt::black);
        label->Color = Qt::yellow;
        label->Alignment = c.alignment;
        label->AutoSize = true;
        const QImage image = sheet.report.RenderToImage(kDpi);

        // This relies on everything outside the label being white, so the non-white extent is the
        // fitted yellow box itself.
        const QRect box = extent(image, image.rect(), [](QRgb p) { return !isWhite(p); });
        // A 1x1 image carrying the render's dots per metre makes QFontMetricsF measure in the
        // render's pixels rather than the screen's.
        QImage probe(1, 1, QImage::Format_RGB32);
        probe.setDotsPerMeterX(image.dotsPerMeterX());
        probe.setDotsPerMeterY(image.dotsPerMeterY());
        QFontMetricsF metrics(label->Font.toQFont(), &probe);
        EXPECT_NEAR(box.width(), metrics.horizontalAdvance(label->Caption), 2);
        EXPECT_NEAR(box.height(), metrics.ascent() + metrics.descent(), 2);
        EXPECT_NEAR(box.top(), px(5 + 3), 1);
        // Page positions of the original box edges: px(15) = 177 and px(75) = 885, giving a centre
        // of 531.
        const double left = px(5 + 10), right = px(5 + 70);
        switch (c.alignment) {
        case taLeftJustify: EXPECT_NEAR(box.left(), left, 1); break;
        // right() is the last pixel inside, so +1 gives the edge that px() computes.
        case taRightJustify: EXPECT_NEAR(box.right() + 1, right, 1); break;
        case taCenter: EXPECT_NEAR(box.center().x(), (left + right) / 2, 1.5); break;
        }
    }
}

TEST(ReportLayout, AutoStretchGrowsDownwardAndTheBandWithIt)
{
    // The band is only 10 mm tall, so the stretched label must push its bottom down.
    Sheet sheet(10);
    sheet.band->Color = Qt::cyan;
    TReportLabel *label = sheet.label(QStringLiteral("Exames Laboratoriais e Radiologia"), 10, 2, 25, 5);
    label->Color = Qt::yellow;
    label->AutoStretch = true;
    TReportLabel *below = sheet.label(QStringLiteral("abaixo"), 50, 8, 20, 5);
    below->Color = Qt::green;
    const QImage image = sheet.report.RenderToImage(kDpi);

    const QRect yellow = extent(image, image.rect(), [](QRgb p) { return (p & 0xffffff) == 0xffff00; });
    ASSERT_TRUE(yellow.isValid());
    // Left edge at 5 + 10 mm and top at 5 + 2 mm: stretching grows only the height and leaves the
    // width at 25 mm.
    EXPECT_NEAR(yellow.left(), px(15), 1);
    EXPECT_NEAR(yellow.width(), px(25), 2);
    EXPECT_NEAR(yellow.top(), px(7), 1);
    EXPECT_GT(yellow.height(), px(5) * 1.5); // several lines of a 10 pt font
    // The band reaches the bottom of the stretched text ...
    const QRect cyan = extent(image, image.rect(), [](QRgb p) { return (p & 0xffffff) == 0x00ffff; });
    EXPECT_NEAR(cyan.bottom(), yellow.bottom(), 1);
    // ... while other elements keep their places.
    const QRect green = extent(image, image.rect(), [](QRgb p) { return (p & 0xffffff) == 0x00ff00; });
    // The green label keeps its place at 5 + 8 mm and 5 + 50 mm although the yellow text grows
    // past it vertically.
    EXPECT_NEAR(green.top(), px(13), 1);
    EXPECT_NEAR(green.left(), px(55), 1);
}

struct OverlapCase {
    bool transparent;
    bool redShowsThrough;
};

TEST(ReportLayout, OpaqueBoxesCoverEarlierOnesTransparentOnesDoNot)
{
    for (const OverlapCase c : {OverlapCase{false, false}, OverlapCase{true, true}}) {
        SCOPED_TRACE(c.transparent ? "transparent" : "opaque");
        Sheet sheet;
        // An empty caption makes this label a plain red fill from 10 to 40 mm across and 2 to 12
        // mm down.
        sheet.label(QString(), 10, 2, 30, 10)->Color = Qt::red;
        TReportLabel *over = sheet.label(QStringLiteral("-"), 20, 0, 10, 14);
        over->Font = font("Arial", 26, true, Qt::black);
        over->Transparent = c.transparent;
        const QImage image = sheet.report.RenderToImage(kDpi);
        const auto red = [](QRgb p) { return (p & 0xffffff) == 0xff0000; };
        // The 1 mm strip at the top of the overlap lies inside both labels, so red shows there
        // only when the later label is transparent.
        EXPECT_EQ(extent(image, Sheet::area(20.5, 2.5, 9, 1), red).isValid(), c.redShowsThrough);
        // Red left of the overlap shows in both cases, which proves the red fill was drawn at all.
        EXPECT_TRUE(extent(image, Sheet::area(11, 3, 8, 8), red).isValid());
        EXPECT_TRUE(hasInk(image, Sheet::area(20, 0, 10, 14)));
    }
}

TEST(ReportLayout, DisabledElementIsLeftOut)
{
    QTemporaryDir dir;
    Sheet sheet;
    sheet.label(QStringLiteral("Normal"), 2, 2, 30, 6);
    TReportLabel *hidden = sheet.label(QStringLiteral("Prioridade"), 40, 2, 30, 6);
    hidden->Color = Qt::yellow;
    hidden->Enabled = false;
    const QImage image = sheet.report.RenderToImage(kDpi);
    // The disabled label leaves neither its yellow fill in the image nor its text in the PDF.
    EXPECT_FALSE(hasInk(image, Sheet::area(40, 2, 30, 6)));
    const QString path = dir.filePath(QStringLiteral("t.pdf"));
    ASSERT_TRUE(sheet.report.ExportToPdf(path));
    const QString text = pdfText(path);
    EXPECT_TRUE(text.contains(QStringLiteral("Normal")));
    EXPECT_FALSE(text.contains(QStringLiteral("Prioridade")));
}

TEST(ReportLayout, BandBeforePrintCanSkipTheBand)
{
    for (bool print : {true, false}) {
        Sheet sheet;
        sheet.band->Color = Qt::cyan;
        TReportBand *seen = nullptr;
        sheet.band->BeforePrint = [&](TReportBand *sender, bool &printBand) {
            seen = sender;
            printBand = print;
        };
        const QImage image = sheet.report.RenderToImage(kDpi);
        EXPECT_EQ(seen, sheet.band);
        // The cyan fill is the only ink in the band, so ink there tells whether the band was
        // printed.
        EXPECT_EQ(hasInk(image, Sheet::area(0, 0, 90, 20)), print);
    }
}

// ---------------------------------------------------------------------------
// The driving dataset

enum class Driver { None, Closed, OpenEmpty, OpenTwoRows };

struct DriverCase {
    const char *name;
    Driver driver;
    bool printIfEmpty;
    QStringList counters; // APELIDO of each band printed, in order
};

// Where a band prints with no row behind it, its field reads counters while closed, so the
// expected APELIDO is an empty string.
const DriverCase kDriverCases[] = {
    {"no dataset", Driver::None, false, {QString()}},
    {"closed, print if empty", Driver::Closed, true, {QString()}},
    {"closed, not if empty", Driver::Closed, false, {}},
    {"open and empty, print if empty", Driver::OpenEmpty, true, {QString()}},
    {"open and empty, not if empty", Driver::OpenEmpty, false, {}},
    {"two rows", Driver::OpenTwoRows, true, {QStringLiteral("REC"), QStringLiteral("INT")}},
    {"two rows, not if empty", Driver::OpenTwoRows, false, {QStringLiteral("REC"), QStringLiteral("INT")}},
};

TEST(ReportDriver, BandPrintsOncePerRecordOrOnceWhenEmpty)
{
    BillingData data;
    for (const DriverCase &c : kDriverCases) {
        SCOPED_TRACE(c.name);
        // One BillingData serves every case, so both datasets are closed first to keep an earlier
        // case's Open or Last from leaking into the next.
        data.counters.Close();
        data.patients.Close();
        Sheet sheet(8, 60); // room for six bands on the page
        sheet.band->Color = Qt::cyan;
        auto *name = new TReportFieldText(sheet.band);
        place(name, 2, 1, 30, 5);
        name->Transparent = true;
        name->DataSet = &data.counters;
        name->DataField = QStringLiteral("APELIDO");
        QStringList printed;
        // Records the field's text at each printing, giving the rows in the order the bands came
        // out.
        sheet.band->BeforePrint = [&](TReportBand *, bool &) { printed << name->PrintText(); };
        sheet.report.PrintIfEmpty = c.printIfEmpty;
        switch (c.driver) {
        case Driver::None: break;
        case Driver::Closed: sheet.report.DataSet = &data.patients; break;
        case Driver::OpenEmpty:
            data.patients.Open();
            sheet.report.DataSet = &data.patients;
            break;
        case Driver::OpenTwoRows:
            data.counters.Open();
            // The cursor is left on the last row, yet REC is expected before INT, so printing
            // starts from the first record whatever the position.
            data.counters.Last();
            sheet.report.DataSet = &data.counters;
            break;
        }

        const QImage image = sheet.report.RenderToImage(kDpi);
        EXPECT_EQ(printed, c.counters);
        // Bands stack from the top margin, one per printing, nothing after.
        const auto cyan = [](QRgb p) { return (p & 0xffffff) == 0x00ffff; };
        const QRect bands = extent(image, image.rect(), cyan);
        if (c.counters.isEmpty()) {
            EXPECT_FALSE(bands.isValid());
            continue;
        }
        EXPECT_NEAR(bands.top(), px(5), 1);
        // Printed bands touch with no gap: two 8 mm bands make one cyan block of about px(16) =
        // 188 pixels.
        EXPECT_NEAR(bands.height(), px(8 * c.counters.size()), 2);
    }
}

TEST(ReportDriver, BandsThatDoNotFitGoOnTheNextPage)
{
    BillingData data;
    QTemporaryDir dir;
    Sheet sheet(20, 32); // one 20 mm band per 22 mm of usable page
    auto *name = new TReportFieldText(sheet.band);
    place(name, 2, 1, 30, 5);
    name->DataSet = &data.counters;
    name->DataField = QStringLiteral("APELIDO");
    data.counters.Open();
    sheet.report.DataSet = &data.counters;
    const QString path = dir.filePath(QStringLiteral("paginas.pdf"));
    ASSERT_TRUE(sheet.report.ExportToPdf(path));
    EXPECT_TRUE(
        runTool(QStringLiteral("pdfinfo"), {path}).contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))));
    const QString page2 =
        runTool(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QStringLiteral("2"), path, QStringLiteral("-")});
    // With the two counter rows, REC fills the first page and INT alone lands on the second.
    EXPECT_EQ(page2.trimmed(), QStringLiteral("INT"));
}

// ---------------------------------------------------------------------------
// The receipt as a picture

TEST(ReportImage, ReceiptRendersOnItsPaperSize)
{
    BillingData data;
    Receipt receipt(QStringLiteral("Recibo"), &data.companies, &data.counters);
    receipt.report->BeforePrint = [&](TReport *, bool &) { data.companies.Open(); };
    data.counters.Open();
    // The image takes the receipt's paper size, not a Sheet page: 79.9 * 200 / 25.4 = 629.1 and
    // 33.3 * 200 / 25.4 = 262.2 truncate to 629 x 262.
    const QImage image = receipt.report->RenderToImage(200);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(629, 262)); // 79.9 x 33.3 mm at 200 dpi
    // Where to look at it: GUICHE_REPORT_PNG=/tmp/recibo.png
    const QString where = qEnvironmentVariable("GUICHE_REPORT_PNG");
    // The image is written only when the variable is set, so by default the test leaves no file
    // behind.
    if (!where.isEmpty())
        image.save(where);
}

} // namespace
