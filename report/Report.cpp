/*
 * Lays out a report's bands into pages in memory, then sends them to the default printer in one of
 * two ways: through Qt's QPrinter, or drawn into images at the printer's resolution, encoded by
 * TRasterForm and submitted directly. Print picks the way through rasterPrinting and formFor, and
 * remembers the form in m_lastForm. Print, ExportToPdf and RenderToImage each refuse while m_busy
 * is set, hold a BusyGuard, call prepare, and then share layoutPages. The printer lookup, the
 * raster switch and the probe are function-local statics, so they are shared by every report and
 * set only through TReport's static setters.
 */
#include "report/Report.h"

#include "data/DB.h"
#include "data/SysUtils.h"
#include "report/PrintProgress.h"
#include "report/RasterForm.h"
#include "report/ReportLayout.h"

#include <QCoreApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintEngine>
#include <QPrinter>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Shared by every report. While it is empty, the system's printers are used; DefaultPrinterName,
// DefaultPrinterState, SystemPrinters, Print and printThroughQt all branch on it.
std::function<QPrinterInfo()> &printerLookup()
{
    static std::function<QPrinterInfo()> lookup;
    return lookup;
}

// Qt's key for the options its CUPS print engine sends with the job.
constexpr auto kCupsOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);

// The job waits in its queue until it is released.
void holdJob(QPrinter &printer)
{
    // Appends to the options already on the engine rather than replacing them, so options Qt set
    // for the job are kept.
    QStringList options = printer.printEngine()->property(kCupsOptions).toStringList();
    options << QStringLiteral("job-hold-until") << QStringLiteral("indefinite");
    printer.printEngine()->setProperty(kCupsOptions, options);
}

// Every page on a printer or a PDF, a new page between them; pageStarting
// hears each page's number from 1.
void paintPages(QPainter &painter, QPagedPaintDevice &device, const std::vector<reportlayout::Page> &pages,
                const std::function<void(int page)> &pageStarting = {})
{
    // For each page the order is callback, then newPage, then bands; the first page needs no
    // newPage because beginning the painter already opened it.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pageStarting)
            pageStarting(int(i) + 1);
        if (i > 0)
            device.newPage();
        for (const reportlayout::PlacedBand &band : pages[i])
            reportlayout::paintBand(painter, &device, band);
    }
}

QPageSize customPage(QSizeF sizeMm)
{
    // ExactMatch keeps the report's own millimetre size instead of letting Qt snap it to a nearby
    // standard paper.
    return QPageSize(sizeMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
}

// The paper at that resolution, white.
QImage blankPage(QSizeF paperMm, double dpi)
{
    // Example: 80 mm at 203 dpi gives 80 / 25.4 * 203 = 639.37, so 639 pixels. The dots per metre
    // are 203 / 0.0254 = 7992, which lets layout code read the resolution from the image.
    QImage image(int(std::lround(paperMm.width() / 25.4 * dpi)), int(std::lround(paperMm.height() / 25.4 * dpi)),
                 QImage::Format_RGB32);
    const int dotsPerMeter = int(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::white);
    return image;
}

// On by default; SetRasterPrinting changes it for every report at once.
bool &rasterPrinting()
{
    static bool on = true;
    return on;
}

std::function<void(const char *)> &printProbe()
{
    static std::function<void(const char *)> probe;
    return probe;
}

// Does nothing unless SetPrintProbe installed a non-empty function.
void probe(const char *moment)
{
    if (const auto &installed = printProbe())
        installed(moment);
}

} // namespace

// Marks the report busy for the length of one print or export.
class TReport::BusyGuard {
public:
    // Clearing the flag in the destructor also clears it on early returns and on the exceptions
    // thrown by formFor, printThroughQt and printRaster. Copying is deleted so that two guards
    // cannot both clear the same flag.
    explicit BusyGuard(TReport &report) : m_report(report) { m_report.m_busy = true; }
    ~BusyGuard() { m_report.m_busy = false; }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

private:
    TReport &m_report;
};

TReport::TReport(QObject *Owner) : QObject(Owner) {}

TReport::~TReport() = default;

// Takes only direct children that are TReportBand, in children() order, which is the order
// layoutPages stacks them on each record.
QList<TReportBand *> TReport::Bands() const
{
    QList<TReportBand *> bands;
    for (QObject *child : children())
        if (auto *band = qobject_cast<TReportBand *>(child))
            bands.append(band);
    return bands;
}

QSize TReport::PaperSizeTenths() const
{
    // Rounds to whole tenths, e.g. 210.04 mm gives 2100. PaperSizeMm derives from this value, so
    // the layout, the Qt page and the raster media all use the same rounded size.
    return QSize(int(std::lround(Page.Width * 10)), int(std::lround(Page.Length * 10)));
}

QSizeF TReport::PaperSizeMm() const
{
    const QSize tenths = PaperSizeTenths();
    return QSizeF(tenths.width() / 10.0, tenths.height() / 10.0);
}

QString TReport::JobName() const
{
    return m_jobName.isEmpty() ? ReportTitle : m_jobName;
}

void TReport::SetRasterPrinting(bool on)
{
    rasterPrinting() = on;
}

void TReport::SetPrintProbe(std::function<void(const char *moment)> probe)
{
    printProbe() = std::move(probe);
}

void TReport::SetPrinterLookup(std::function<QPrinterInfo()> lookup)
{
    printerLookup() = std::move(lookup);
}

QString TReport::DefaultPrinterName()
{
    if (printerLookup())
        return printerLookup()().printerName();
    return printers::defaultPrinterName();
}

bool TReport::SystemPrinters()
{
    return !printerLookup();
}

TPrinterState TReport::DefaultPrinterState()
{
    if (printerLookup())
        return {};
    return printers::defaultPrinterState();
}

// Without a BeforePrint handler the report always proceeds.
bool TReport::prepare()
{
    bool printReport = true;
    if (BeforePrint)
        BeforePrint(this, printReport);
    return printReport;
}

// y is the top of the next band in millimetres. Example for A4 with 10 mm margins: bottom is 297 -
// 10 = 287, so a 50 mm band reaching y = 250 would end at 300 and starts a new page at y = 10
// instead. A band taller than the printable area still gets a page of its own and runs past the
// bottom margin.
std::vector<reportlayout::Page> TReport::layoutPages(QPaintDevice *device, const std::function<void()> &idle)
{
    const QSizeF paper = PaperSizeMm();
    const double bottom = paper.height() - Page.BottomMargin;
    std::vector<reportlayout::Page> pages;
    double y = Page.TopMargin;

    const auto printBands = [&] {
        // Bands() is read again for every record, and every band that its BeforePrint does not
        // skip is laid out each time.
        for (TReportBand *band : Bands()) {
            bool printBand = true;
            if (band->BeforePrint)
                band->BeforePrint(band, printBand);
            if (!printBand)
                continue;
            reportlayout::PlacedBand placed = reportlayout::layoutBand(*band, device);
            // A band that does not fit goes to the next page, unless it is
            // the first of its page: no page would ever hold it.
            if (pages.empty() || (!pages.back().empty() && y + placed.height > bottom)) {
                pages.emplace_back();
                y = Page.TopMargin;
            }
            placed.origin = QPointF(Page.LeftMargin, y);
            y += placed.height;
            pages.back().push_back(std::move(placed));
            if (idle)
                idle();
        }
    };

    // With records, the bands repeat once per record from the first. With no dataset, or with a
    // closed or empty one and PrintIfEmpty set, they run once. Otherwise no page is made, which
    // the print paths treat as nothing to send.
    if (DataSet && DataSet->Active() && !DataSet->IsEmpty()) {
        DataSet->First();
        while (!DataSet->Eof()) {
            printBands();
            // A handler may have closed or released the dataset meanwhile.
            if (!DataSet || !DataSet->Active())
                break;
            DataSet->Next();
        }
    } else if (!DataSet || PrintIfEmpty) {
        printBands();
    }
    return pages;
}

TPrintJob TReport::Print(bool held)
{
    // A held print is waited for: when nothing goes to the queue, the caller
    // is told why, unless a printer lookup says no printer is expected.
    const auto nothingSent = [held](const QString &printer) {
        TPrintJob none;
        none.printer = printer;
        if (held)
            none.problem = printer.isEmpty()
                               ? QStringLiteral("Nenhuma impressora está definida como padrão neste computador.")
                               : QStringLiteral("Nada foi enviado à impressora %1.").arg(printer);
        return none;
    };
    // Checked before the guard exists, so a request arriving during a print never clears the
    // running print's flag.
    if (m_busy)
        return nothingSent(QString());
    // Only the name: Qt's description of a printer reads its whole PPD, which
    // only the PDF path needs.
    const QString printer = DefaultPrinterName();
    // With a lookup set, an empty name gives a plain empty job even when held, so no problem is
    // reported.
    if (printer.isEmpty())
        return printerLookup() ? TPrintJob{} : nothingSent(QString());

    BusyGuard busy(*this);
    std::unique_ptr<PrintProgressWindow> progress;
    // Lets the progress window paint. This is also how a second request can reach Print while this
    // one runs, which the m_busy check turns away.
    const auto letMessagesRun = [] { QCoreApplication::processEvents(); };
    if (ShowProgress) {
        progress = std::make_unique<PrintProgressWindow>(ReportTitle);
        progress->show();
    }
    letMessagesRun();

    if (!prepare())
        return nothingSent(printer);

    const auto pageStarting = [&](int page) {
        if (progress)
            progress->setPage(page);
    };
    // The form is recorded before sending, so LastPrintForm reflects this attempt even when
    // nothing ends up sent.
    const TRasterForm raster = rasterPrinting() ? formFor(printer) : TRasterForm();
    m_lastForm = raster;
    const std::optional<TPrintJob> sent =
        raster.isNull() ? printThroughQt(printer, held, letMessagesRun, pageStarting)
                        : printRaster(printer, raster, held, letMessagesRun, pageStarting);
    if (!sent)
        return nothingSent(printer);
    TPrintJob job = *sent;
    // A held job that cannot be named could never be released.
    if (held && job.problem.isEmpty() && job.id == 0)
        job.problem = QStringLiteral("A impressora %1 não informou o trabalho de impressão.").arg(printer);
    letMessagesRun();
    return job;
}

// Automatic falls through to ESC/POS only for a raw queue; any other queue, and Driver, ask
// ForQueue. A None from ForQueue sends Print down the Qt path.
TRasterForm TReport::formFor(const QString &printer) const
{
    switch (PrintPath) {
    case TPrintPath::Automatic:
        if (!printers::isRawQueue(printer))
            break;
        [[fallthrough]];
    case TPrintPath::EscPos: {
        // A PDF would come out of a receipt printer as pages of its source.
        TRasterForm form = TRasterForm::ForEscPos(EscPos, PaperSizeMm());
        // Throws instead of returning None, because None would make Print send a PDF to a printer
        // that would print it as text.
        if (form.isNull())
            throw Exception(QStringLiteral("Não foi possível imprimir em %1: nenhuma impressora ESC/POS tem %2 dpi e "
                                           "%3 pontos de largura.")
                                .arg(printer)
                                .arg(EscPos.dpi)
                                .arg(EscPos.dots));
        return form;
    }
    case TPrintPath::Driver: break;
    }
    return TRasterForm::ForQueue(printer, PaperSizeMm());
}

std::optional<TPrintJob> TReport::printThroughQt(const QString &printerName, bool held,
                                                 const std::function<void()> &idle,
                                                 const std::function<void(int page)> &pageStarting)
{
    // A set lookup supplies the printer itself, regardless of printerName.
    const QPrinterInfo printerInfo = printerLookup() ? printerLookup()() : QPrinterInfo::printerInfo(printerName);
    // Gone since its name was read: nothing can go to it.
    if (printerInfo.isNull())
        return std::nullopt;
    TPrintJob job;
    job.printer = printerInfo.printerName();
    QPrinter printer(printerInfo, QPrinter::HighResolution);
    printer.setDocName(JobName());
    printer.setCopyCount(1);
    printer.setDuplex(QPrinter::DuplexNone);
    printer.setPaperSource(QPrinter::Auto);
    printer.setPrintRange(QPrinter::AllPages);
    // Full page with zero margins puts the painter's origin at the paper's corner, as on the
    // raster canvas, so band origins match on both paths.
    printer.setFullPage(true);
    printer.setPageLayout(
        QPageLayout(customPage(PaperSizeMm()), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    // Done before the painter begins, because the options travel with the job that painting
    // creates.
    if (held)
        holdJob(printer);

    // The printer serves as the layout device for its font metrics. An empty result returns before
    // begin(), so no empty job is created.
    const std::vector<reportlayout::Page> pages = layoutPages(&printer, idle);
    if (pages.empty())
        return std::nullopt;

    QPainter painter;
    if (!painter.begin(&printer))
        throw Exception(QStringLiteral("Não foi possível imprimir em %1").arg(job.printer));
    paintPages(painter, printer, pages, pageStarting);
    painter.end();
    // The job went to the queue as the painter ended, on this thread.
    const QString refused = printers::lastRequestProblem();
    if (!refused.isEmpty())
        job.problem = printers::refusal(job.printer, refused);
    else
        job.id = printers::newestJob(job.printer, JobName());
    return job;
}

std::optional<TPrintJob> TReport::printRaster(const QString &printer, const TRasterForm &form, bool held,
                                              const std::function<void()> &idle,
                                              const std::function<void(int page)> &pageStarting)
{
    probe("drawing");
    // This first canvas is both the layout device and page 1's image; later pages each get a fresh
    // canvas.
    QImage page = form.canvas();
    const std::vector<reportlayout::Page> pages = layoutPages(&page, idle);
    if (pages.empty())
        return std::nullopt;

    std::vector<QImage> images;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        pageStarting(int(i) + 1);
        // Reassigning, not clearing, leaves the image already pushed with its own drawing, because
        // QImage copies share data only until one of them is written.
        if (i > 0)
            page = form.canvas();
        QPainter painter(&page);
        for (const reportlayout::PlacedBand &band : pages[i])
            reportlayout::paintBand(painter, &page, band);
        painter.end();
        images.push_back(page);
    }
    probe("painted");
    // An empty stream means the form could not encode these pages, and that is reported as a
    // failure to print.
    const QByteArray document = form.encode(images);
    if (document.isEmpty())
        throw Exception(QStringLiteral("Não foi possível imprimir em %1").arg(printer));
    probe("drawn");
    // The custom media is the same rounded paper size, and the format is the form's own, so the
    // queue reads the stream as it was encoded.
    TPrintJob job = printers::submitJob(printer, JobName(), printers::customMedia(PaperSizeMm()),
                                        form.documentFormat(), document, held);
    probe("submitted");
    return job;
}

bool TReport::ExportToPdf(const QString &path)
{
    if (m_busy)
        return false;
    BusyGuard busy(*this);
    if (!prepare())
        return false;

    QPdfWriter writer(path);
    writer.setTitle(ReportTitle);
    writer.setCreator(QCoreApplication::applicationName());
    writer.setPageLayout(
        QPageLayout(customPage(PaperSizeMm()), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    const std::vector<reportlayout::Page> pages = layoutPages(&writer, {});
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    // A report with nothing to print is one blank page, as a PDF needs one.
    paintPages(painter, writer, pages);
    // The result of end() reports whether the file was written.
    return painter.end();
}

QImage TReport::RenderToImage(double dpi)
{
    if (m_busy)
        return {};
    BusyGuard busy(*this);
    if (!prepare())
        return {};

    // Only the first page is drawn. With no pages, the white paper is returned as it is.
    QImage image = blankPage(PaperSizeMm(), dpi);
    const std::vector<reportlayout::Page> pages = layoutPages(&image, {});
    if (!pages.empty()) {
        QPainter painter(&image);
        for (const reportlayout::PlacedBand &band : pages.front())
            reportlayout::paintBand(painter, &image, band);
    }
    return image;
}
