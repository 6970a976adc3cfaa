#pragma once
// A banded report on a custom page: detail bands printed once per record of
// a driving dataset, sent straight to the default printer, or rendered to a
// PDF file or an image with the same layout.

#include "report/EscPos.h"
#include "report/Printers.h"
#include "report/RasterForm.h"
#include "report/ReportBand.h"
#include "report/ReportElements.h"
#include "report/ReportFont.h"
#include "report/ReportLayout.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QPrinterInfo>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QPainter;
class QPaintDevice;

// Paper and margins in millimetres.
struct TReportPage {
    double Width = 210;
    double Length = 297;
    double TopMargin = 10;
    double BottomMargin = 10;
    double LeftMargin = 10;
    double RightMargin = 10;
};

// How a print reaches the printer.
enum class TPrintPath {
    // ESC/POS to a raw queue (a receipt printer with no driver, which would
    // print a PDF as pages of its source), the driver's form to any other.
    Automatic,
    // ESC/POS, sent raw, whatever driver the queue has.
    EscPos,
    // What the queue's driver reads: raster where it starts from raster,
    // else PDF (a raw queue then gets the PDF, for a printer that reads it).
    Driver,
};

class TReport : public QObject {
    Q_OBJECT
public:
    explicit TReport(QObject *Owner = nullptr);
    ~TReport() override;

    TReportPage Page;
    // The print job's document name (see JobName).
    QString ReportTitle;
    // The font new elements start with.
    TReportFont Font;
    // Detail bands print once per record of this dataset; with no dataset
    // they print once.
    QPointer<TDataSet> DataSet;
    // A closed or empty driving dataset still prints the bands once.
    bool PrintIfEmpty = true;
    // A small window tells that printing is under way.
    bool ShowProgress = true;
    TPrintPath PrintPath = TPrintPath::Automatic;
    // The receipt printer, where the print goes as ESC/POS.
    TEscPosSettings EscPos;

    // Runs at the start of every print or export, before the output is
    // opened; clearing the flag cancels the print.
    std::function<void(TReport *Sender, bool &PrintReport)> BeforePrint;

    QList<TReportBand *> Bands() const;

    // The name a print's job carries in the printer's queue, whichever way
    // the print is sent: the one set, else ReportTitle.
    QString JobName() const;
    void setJobName(const QString &name) { m_jobName = name; }

    // The paper as sent to the printer: whole tenths of a millimetre.
    QSize PaperSizeTenths() const;
    QSizeF PaperSizeMm() const;

    // Prints one copy on the system's default printer and returns the job
    // the queue took. Where the queue's driver starts from raster (as its PPD
    // says), the pages are drawn here at the printer's resolution and sent
    // as CUPS or PWG raster; to an ESC/POS printer (a raw queue, as PrintPath
    // says) they are drawn the same way and sent as its commands, raw; other
    // queues get Qt's PDF. Does nothing (job id
    // 0) when no printer is installed, or while this report is already
    // printing (window messages keep being handled during a print, so a
    // second request can arrive then). A held job waits in its queue until
    // printers::releaseJob lets it print. A queue that refuses the job
    // leaves the reason in the job's problem; so does a held print that
    // sends nothing (unless a printer lookup says no printer is expected).
    TPrintJob Print(bool held = false);
    bool IsPrinting() const { return m_busy; }
    // The form the last print took: raster or ESC/POS with its settings, or
    // none (Qt's PDF), its description saying why.
    const TRasterForm &LastPrintForm() const { return m_lastForm; }

    // The same layout as Print, written to a PDF file. False when the report
    // is busy, its BeforePrint cancels, or the file cannot be written.
    bool ExportToPdf(const QString &path);
    // The first page at the given resolution on white; a null image when the
    // report is busy or its BeforePrint cancels.
    QImage RenderToImage(double dpi);

    // Where Print looks for the default printer; tests force "none" with a
    // function returning a null QPrinterInfo. An empty function restores the
    // system lookup.
    static void SetPrinterLookup(std::function<QPrinterInfo()> lookup);
    // The default printer's name; empty without one.
    static QString DefaultPrinterName();
    // Whether the default printer can print now. While a printer lookup is
    // set it is taken as ready: the lookup decides at print time.
    static TPrinterState DefaultPrinterState();
    // Whether prints go to the system's printers (no lookup set): only then
    // is there a printer to watch.
    static bool SystemPrinters();
    // Off, every print goes through Qt's PDF, whatever the queue reads: for
    // comparisons. On by default.
    static void SetRasterPrinting(bool on);
    // For measurements: hears the moments of a print drawn here ("drawing",
    // "painted": the pages drawn, "drawn": the document made from them,
    // "submitted": CUPS answered). An empty function stops it.
    static void SetPrintProbe(std::function<void(const char *moment)> probe);

private:
    class BusyGuard;
    bool prepare();
    // The form this report's print takes on that queue.
    TRasterForm formFor(const QString &printer) const;
    // Prints every band in memory, reading the data as it goes; nothing is
    // output yet, so a failure here leaves no half-printed job. device gives
    // the font metrics; idle runs between bands (printing only).
    std::vector<std::vector<reportlayout::PlacedBand>> layoutPages(QPaintDevice *device,
                                                                   const std::function<void()> &idle);
    // The two ways a print reaches the queue; nothing when there is nothing
    // to print. pageStarting hears each page's number from 1.
    std::optional<TPrintJob> printThroughQt(const QString &printer, bool held,
                                            const std::function<void()> &idle,
                                            const std::function<void(int page)> &pageStarting);
    std::optional<TPrintJob> printRaster(const QString &printer, const TRasterForm &form, bool held,
                                         const std::function<void()> &idle,
                                         const std::function<void(int page)> &pageStarting);

    bool m_busy = false;
    QString m_jobName;
    TRasterForm m_lastForm;
};
