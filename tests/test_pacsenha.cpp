// The ticket report: its designed layout, its place among the modules, its
// data at print time, and the printed text (a direct PDF export read with
// pdftotext, or a rendered image).

#include "test_pacsenha_fixture.h"

#include "report/ReportLayout.h"

#include <QDateTime>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

using namespace pacsenhatest;

namespace {

// ---------------------------------------------------------------------------
// Layout

struct ElementLayout {
    const char *name;
    // Reads the element out of a given report; member() builds these so one array can list
    // elements of different component types.
    std::function<TReportElement *(TPacSenha &)> element;
    // The box is in millimetres from the band's top left corner, the same units bandArea() turns
    // into pixels; EXPECT_DOUBLE_EQ compares these values exactly.
    double left, top, width, height;
    const char *font;
    double size;
    bool bold;
    bool black; // else the window-text colour
    TAlignment alignment;
    bool transparent;
    bool autoSize;
    bool autoStretch;
    // At most one of caption and field is set per row, and QRSysData1 has neither; the test casts
    // the element to a label or a field text according to which one is non-null.
    const char *caption; // labels
    const char *field;   // data-bound texts
};

// Turns a pointer to a QPointer member of TPacSenha into a getter, so a destroyed component reads
// as null and the layout test's ASSERT_NE reports it.
template <class T>
std::function<TReportElement *(TPacSenha &)> member(QPointer<T> TPacSenha::*field)
{
    // The field pointer is captured by value; data() yields the raw T*, which converts implicitly
    // to TReportElement*.
    return [field](TPacSenha &r) -> TReportElement * { return (r.*field).data(); };
}

// Top to bottom as the ticket reads.
const std::array<ElementLayout, 8> kElements = {{
    {"QRDBText3", member(&TPacSenha::QRDBText3), 0.00, 0.53, 72.50, 4.50, "Arial Narrow", 8, true, false, taCenter,
     false, false, false, nullptr, "RAZAOSOCIAL"},
    {"QRLabel2", member(&TPacSenha::QRLabel2), 7.41, 4.50, 60.59, 5.29, "Arial", 12, true, false, taLeftJustify, false,
     true, false, "SENHA PARA ATENDIMENTO", nullptr},
    {"QRLabel5", member(&TPacSenha::QRLabel5), 42.86, 7.14, 4.50, 11.11, "Arial", 26, true, true, taLeftJustify, true,
     false, false, "-", nullptr},
    {"QRLabel1", member(&TPacSenha::QRLabel1), 7.14, 8.73, 21.17, 7.94, "Arial", 18, true, false, taCenter, false, true,
     false, "Senha:", nullptr},
    {"QRDBText5", member(&TPacSenha::QRDBText5), 47.63, 9.26, 21.17, 6.09, "Arial", 14, true, false, taLeftJustify,
     false, false, true, nullptr, "NUMERO"},
    {"QRDBText1", member(&TPacSenha::QRDBText1), 29.10, 9.53, 12.96, 7.41, "Arial", 14, true, false, taRightJustify,
     false, false, true, nullptr, "APELIDO"},
    {"w_Prioridade", member(&TPacSenha::w_Prioridade), 20.90, 15.61, 31.75, 7.94, "Arial", 18, true, false, taCenter,
     false, true, false, "Prioridade", nullptr},
    {"QRSysData1", member(&TPacSenha::QRSysData1), 0.00, 23.02, 73.03, 4.50, "Arial", 10, false, false, taCenter, false,
     false, false, nullptr, nullptr},
}};

// Checks each row of kElements against the created ticket, then the order in which the band paints
// its elements.
TEST_F(PacSenhaTest, EveryElementHasItsDesignedBoxFontAlignmentAndData)
{
    createTicket();
    TPacSenha &r = *PacSenha;
    for (const ElementLayout &e : kElements) {
        // Every failure inside the loop is tagged with the element's name.
        SCOPED_TRACE(e.name);
        TReportElement *element = e.element(r);
        // ASSERT returns from the whole test body, so a missing element ends the test, not just
        // this row.
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->objectName(), QString::fromLatin1(e.name));
        EXPECT_EQ(element->Band(), r.DetailBand1.data());
        EXPECT_DOUBLE_EQ(element->Left, e.left);
        EXPECT_DOUBLE_EQ(element->Top, e.top);
        EXPECT_DOUBLE_EQ(element->Width, e.width);
        EXPECT_DOUBLE_EQ(element->Height, e.height);
        EXPECT_EQ(element->Font.Name, QString::fromLatin1(e.font));
        EXPECT_DOUBLE_EQ(element->Font.Size, e.size);
        EXPECT_EQ(element->Font.Bold, e.bold);
        // Only QRLabel5, the dash, is expected in explicit black; an invalid colour stands for the
        // window-text colour.
        if (e.black)
            EXPECT_EQ(element->Font.Color, QColor(Qt::black));
        else
            EXPECT_FALSE(element->Font.Color.isValid()) << "window-text colour expected";
        EXPECT_EQ(element->Alignment, e.alignment);
        EXPECT_EQ(element->Transparent, e.transparent);
        // The background is white for every element, including the transparent dash.
        EXPECT_EQ(element->Color, QColor(Qt::white));
        EXPECT_EQ(element->AutoSize, e.autoSize);
        EXPECT_EQ(element->AutoStretch, e.autoStretch);
        EXPECT_TRUE(element->Enabled);
        if (e.caption) {
            // qobject_cast returns null for any element that is not a label, and the ASSERT below
            // then ends the test.
            auto *label = qobject_cast<TReportLabel *>(element);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->Caption, QString::fromUtf8(e.caption));
        }
        if (e.field) {
            auto *text = qobject_cast<TReportFieldText *>(element);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->DataField, QString::fromLatin1(e.field));
            // Only RAZAOSOCIAL comes from the company table; NUMERO and APELIDO come from the
            // counter table.
            TDataSet *expected = QByteArray(e.field) == "RAZAOSOCIAL" ? static_cast<TDataSet *>(Dados->Empresas)
                                                                      : static_cast<TDataSet *>(Dados->GUICHE);
            EXPECT_EQ(text->DataSet.data(), expected);
        }
    }
    // The date element has no caption or field, and its designed Text is empty; the date test
    // below shows what it prints.
    auto *moment = qobject_cast<TReportDateTime *>(r.QRSysData1.data());
    ASSERT_NE(moment, nullptr);
    EXPECT_TRUE(moment->Text.isEmpty());

    // Painted in declaration order: later elements over earlier ones.
    QStringList order;
    // Elements() gives the paint order, which differs from kElements' reading order: QRSysData1 is
    // painted first and QRLabel2 last, so the heading is drawn over anything beneath it.
    for (TReportElement *element : r.DetailBand1->Elements())
        order << element->objectName();
    EXPECT_EQ(order, (QStringList{"QRSysData1", "QRDBText3", "QRLabel5", "QRDBText5", "QRDBText1", "QRLabel1",
                                  "w_Prioridade", "QRLabel2"}));
}

TEST_F(PacSenhaTest, ReportAndBandHaveTheReceiptPageAndTheirSettings)
{
    createTicket();
    TPacSenha &r = *PacSenha;
    EXPECT_DOUBLE_EQ(r.Page.Width, 79.9042);
    EXPECT_DOUBLE_EQ(r.Page.Length, 33.3375);
    // A width of 79.9042 and a length of 33.3375 give 799 and 333 tenths of a millimetre; the
    // fractions .042 and .375 are dropped.
    EXPECT_EQ(r.PaperSizeTenths(), QSize(799, 333));
    EXPECT_DOUBLE_EQ(r.Page.TopMargin, 1.0);
    EXPECT_DOUBLE_EQ(r.Page.BottomMargin, 4.0);
    EXPECT_DOUBLE_EQ(r.Page.LeftMargin, 3.0);
    EXPECT_DOUBLE_EQ(r.Page.RightMargin, 3.0);
    EXPECT_EQ(r.ReportTitle, kTitle);
    EXPECT_EQ(r.Font.Name, QStringLiteral("Arial"));
    EXPECT_DOUBLE_EQ(r.Font.Size, 10);
    EXPECT_FALSE(r.Font.Bold);
    EXPECT_FALSE(r.Font.Color.isValid());
    // The report's own dataset is the patient table, while its text fields are bound to the
    // company and counter tables.
    EXPECT_EQ(r.DataSet.data(), static_cast<TDataSet *>(Dados->Paciente));
    EXPECT_TRUE(r.PrintIfEmpty);
    EXPECT_TRUE(r.ShowProgress);

    ASSERT_EQ(r.Bands(), QList<TReportBand *>{r.DetailBand1.data()});
    // The band fits the page: 1 + 28.05 + 4 = 33.05 against the length of 33.3375, and 3 + 73.82 +
    // 3 = 79.82 against the width of 79.9042.
    EXPECT_DOUBLE_EQ(r.DetailBand1->Height, 28.05);
    EXPECT_DOUBLE_EQ(r.DetailBand1->Width, 73.82);
    EXPECT_EQ(r.DetailBand1->Color, QColor(Qt::white));
    EXPECT_FALSE(r.DetailBand1->Transparent);

    // The report's handler lets the print go on (that the band's handler
    // leaves the band printed shows in the one-band test below).
    bool printReport = false;
    // printReport starts out false, so the expectation below shows that the handler itself sets it
    // to true.
    r.QuickRepBeforePrint(&r, printReport);
    EXPECT_TRUE(printReport);
}

// ---------------------------------------------------------------------------
// Module

TEST_F(PacSenhaTest, CreatedHiddenAsTheApplicationsModuleAndReleasedWithIt)
{
    createTicket();
    ASSERT_NE(PacSenha, nullptr);
    EXPECT_TRUE(PacSenha->Created());
    // Because the application object is the parent, app.reset() destroys the report.
    EXPECT_EQ(PacSenha->parent(), app.get());
    EXPECT_EQ(PacSenha->objectName(), QStringLiteral("PacSenha"));
    // Creating the report shows no window.
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();

    // Destroying a component empties its field.
    delete PacSenha->w_Prioridade.data();
    EXPECT_TRUE(PacSenha->w_Prioridade.isNull());

    // Destroying the application destroys the report, and the global PacSenha reference reads null
    // afterwards.
    app.reset();
    EXPECT_EQ(PacSenha, nullptr);
}

TEST_F(PacSenhaTest, CopyOwnedByAnotherObjectEmptiesTheReferenceWhenItGoes)
{
    createTicket();
    // A second report, parented to a plain QObject, replaces the global reference; the first
    // ticket stays owned by app.
    auto *owner = new QObject;
    TPacSenha *own = toolkit::create<TPacSenha>(owner);
    PacSenha = own;
    delete owner;
    EXPECT_EQ(PacSenha, nullptr);
}

TEST_F(PacSenhaTest, CreatedBeforeTheDataModuleBindsItsDataWhenItPrints)
{
    // Rows are inserted by hand here because createTicket() would create the data module before
    // the report.
    db.exec(QStringLiteral("INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) VALUES (1, 'Recepção "
                           "Geral', 1, 'REC', 42, 'S');\n"
                           "INSERT INTO EMPRESAS (RAZAOSOCIAL, CODIGO) VALUES ('Hospital São Lucas de Itaúna', 1);\n"));
    app = std::make_unique<TApplication>();
    app->CreateForm(SGBD);
    SGBD->Fatura->setDatabaseName(db.path());
    // The report is created after the connection module but before Dados.
    app->CreateForm(PacSenha);
    // Until Dados exists, the field texts and the report have no dataset.
    EXPECT_TRUE(PacSenha->QRDBText3->DataSet.isNull());
    EXPECT_TRUE(PacSenha->DataSet.isNull());

    // Without the data module the data lines are blank; the ticket prints.
    QString text = exportedText();
    EXPECT_TRUE(text.contains(QStringLiteral("SENHA PARA ATENDIMENTO"))) << text.toStdString();
    EXPECT_FALSE(text.contains(kHospital));

    app->CreateForm(Dados);
    // Opening the counter list makes REC at 42 the current row, as startModules() does.
    Dados->GUICHE->Open();
    text = exportedText();
    EXPECT_TRUE(text.contains(kHospital)) << text.toStdString();
    // The regex allows any spacing around the dash, since the layout mode of pdftotext spaces the
    // text by its position on the page.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("REC\\s*-\\s*42")))) << text.toStdString();
    // Once the data module exists, the next export shows the report and its fields bound to their
    // tables.
    EXPECT_EQ(PacSenha->DataSet.data(), static_cast<TDataSet *>(Dados->Paciente));
    EXPECT_EQ(PacSenha->QRDBText5->DataSet.data(), static_cast<TDataSet *>(Dados->GUICHE));
}

// ---------------------------------------------------------------------------
// Printed text

struct PriorityCase {
    const char *name;
    bool enabled;
};

TEST_F(PacSenhaTest, PriorityLinePrintsOnlyWhileEnabled)
{
    createTicket();
    // Switching the priority on and then off again shows that one print leaves nothing behind for
    // the next.
    for (const PriorityCase &c :
         {PriorityCase{"normal", false}, PriorityCase{"prioridade", true}, PriorityCase{"normal again", false}}) {
        SCOPED_TRACE(c.name);
        PacSenha->w_Prioridade->setEnabled(c.enabled);
        EXPECT_EQ(PacSenha->w_Prioridade->isEnabled(), c.enabled);
        const QString text = exportedText();
        EXPECT_EQ(text.contains(QStringLiteral("Prioridade")), c.enabled) << text.toStdString();
        EXPECT_TRUE(text.contains(kHospital)) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("SENHA PARA ATENDIMENTO")));
        // The middle line: "Senha:", the counter's short name, the dash, the number.
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Senha:\\s+REC\\s*-\\s*42"))))
            << text.toStdString();
        // Each export leaves the company table open.
        EXPECT_TRUE(Dados->Empresas->Active());
    }
}

TEST_F(PacSenhaTest, TicketShowsTheCurrentCounterAsItIsAtPrintTime)
{
    createTicket();
    // Index 2 is the inactive INT counter at 7; it comes second because active counters are listed
    // first.
    ASSERT_TRUE(selectCounter(2));
    EXPECT_TRUE(exportedText().contains(QRegularExpression(QStringLiteral("Senha:\\s+INT\\s*-\\s*7"))));

    // After a ticket request the counter has been advanced and refreshed.
    Dados->GUICHE->Edit();
    Dados->GUICHENUMERO->setAsInteger(8);
    Dados->GUICHE->Post();
    const QString text = exportedText();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Senha:\\s+INT\\s*-\\s*8")))) << text.toStdString();
}

TEST_F(PacSenhaTest, EmptyCompanyTablePrintsABlankCompanyLineAndTheTicket)
{
    // An empty company name makes createTicket() insert no company row at all.
    createTicket(QString());
    const QString text = exportedText();
    EXPECT_TRUE(Dados->Empresas->Active());
    EXPECT_TRUE(Dados->Empresas->IsEmpty());
    EXPECT_TRUE(text.contains(QStringLiteral("SENHA PARA ATENDIMENTO"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Senha:\\s+REC\\s*-\\s*42")))) << text.toStdString();
    // Nothing above the heading.
    EXPECT_TRUE(text.trimmed().startsWith(QStringLiteral("SENHA PARA ATENDIMENTO"))) << text.toStdString();

    constexpr double dpi = 200;
    const QImage image = PacSenha->RenderToImage(dpi);
    ASSERT_FALSE(image.isNull());
    // At 200 dpi this area spans x 23..603 and y 7..41; its height of 4.4 stops short of the
    // heading's top at 4.5.
    EXPECT_FALSE(hasInk(image, bandArea(0.0, 0.0, 73.82, 4.4, dpi)));
    EXPECT_TRUE(hasInk(image, bandArea(7.41, 4.5, 60.59, 5.29, dpi)));
}

// The largest difference of one colour channel between the two images in area.
int largestDifference(const QImage &a, const QImage &b, const QRect &area)
{
    int largest = 0;
    // QRect's bottom and right are inclusive, so every pixel of the area is compared.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // The alpha channel is ignored; only red, green and blue count.
            largest = std::max(
                {largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

TEST_F(PacSenhaTest, LongCompanyNameIsClippedToItsBoxAndMovesNothingElse)
{
    const QString longName = QStringLiteral("HOSPITAL MEMORIAL WENCESLAU MONTEMOR DOM MAGALHÃES");
    const QString lastWord = QStringLiteral("MAGALHÃES");
    constexpr double dpi = 300;

    // The same ticket with the demo's name, as the reference.
    createTicket();
    // The reference image and text boxes come from the demo name, rendered at the same dpi as the
    // long name.
    const QImage reference = PacSenha->RenderToImage(dpi);
    std::vector<QRectF> referenceBoxes;
    QImage probe(10, 10, QImage::Format_RGB32);
    // 300 dpi divided by 0.0254 gives 11811.02, stored as 11811 dots per metre, so the probe's
    // font metrics match the render.
    probe.setDotsPerMeterX(int(dpi / 0.0254));
    probe.setDotsPerMeterY(int(dpi / 0.0254));
    for (const reportlayout::PlacedText &t : reportlayout::layoutBand(*PacSenha->DetailBand1, &probe).texts)
        referenceBoxes.push_back(t.box);
    // Resetting app releases the database file, so the UPDATE can reach it.
    app.reset();

    db.exec(QStringLiteral("UPDATE EMPRESAS SET RAZAOSOCIAL = '%1';").arg(longName));
    startModules();

    // The name really is wider than its box.
    const QFontMetricsF metrics(PacSenha->QRDBText3->Font.toQFont(), &probe);
    // The advance in pixels divided by pixels per millimetre gives millimetres; without exceeding
    // the 72.50 box there would be nothing to clip.
    ASSERT_GT(metrics.horizontalAdvance(longName) / (dpi / 25.4), 72.50);

    const reportlayout::PlacedBand placed = reportlayout::layoutBand(*PacSenha->DetailBand1, &probe);
    ASSERT_EQ(placed.texts.size(), referenceBoxes.size());
    // Identical boxes show that the long name grew no element and moved none, since QRDBText3 has
    // neither AutoSize nor AutoStretch.
    for (std::size_t i = 0; i < placed.texts.size(); ++i)
        EXPECT_EQ(placed.texts[i].box, referenceBoxes[i]) << "element " << i;
    EXPECT_DOUBLE_EQ(placed.height, 28.05);

    const QImage image = PacSenha->RenderToImage(dpi);
    ASSERT_EQ(image.size(), reference.size());
    // No ink beside the company box, left or right.
    EXPECT_FALSE(hasInk(image, QRect(QPoint(0, 0), QPoint(px(3.0, dpi) - 1, px(1.0 + 5.03, dpi)))));
    EXPECT_FALSE(
        hasInk(image, QRect(QPoint(px(3.0 + 72.50, dpi) + 1, 0), QPoint(image.width() - 1, px(1.0 + 5.03, dpi)))));
    // Everything from the heading down to the date line is unchanged.
    const QRect rest(QPoint(0, px(1.0 + 4.50, dpi)), QPoint(image.width() - 1, px(1.0 + 23.0, dpi)));
    // (Glyph edges may be smoothed a shade differently from one render to the next.)
    EXPECT_LE(largestDifference(image, reference, rest), 24);

    const QString text = exportedText();
    // The export keeps the words that fit in the box and loses the last one.
    EXPECT_TRUE(text.contains(QStringLiteral("HOSPITAL MEMORIAL WENCESLAU"))) << text.toStdString();
    EXPECT_FALSE(text.contains(lastWord)) << text.toStdString();
}

// ---------------------------------------------------------------------------
// One band per print

struct PatientCase {
    const char *name;
    bool open;
    bool withPatient;
};

TEST_F(PacSenhaTest, OneBandWhetherThePatientDatasetIsClosedEmptyOrHoldsItsPatient)
{
    createTicket();
    for (const PatientCase &c : {PatientCase{"closed", false, false}, PatientCase{"open and empty", true, false},
                                 PatientCase{"open with the newest patient", true, true}}) {
        SCOPED_TRACE(c.name);
        if (c.withPatient) {
            app.reset(); // the file is the process's own while attached
            // The generator is set to the inserted patient's code, so this row is the newest
            // patient.
            db.exec(QStringLiteral("SET GENERATOR GEN_CODIGOPAC TO 7;\n"
                                   "INSERT INTO PACIENTE (CODIGOPAC, A_NOME) VALUES (7, 'Maria das Dores');"));
            startModules();
        }
        int bands = 0;
        // The designed handler is wrapped to count calls while still running it, and restored
        // after the export so that the next case wraps the designed handler rather than this
        // wrapper.
        const auto designed = PacSenha->DetailBand1->BeforePrint;
        PacSenha->DetailBand1->BeforePrint = [&](TReportBand *sender, bool &printBand) {
            ++bands;
            designed(sender, printBand);
        };
        // Closing first makes each case start from a closed dataset.
        Dados->Paciente->Close();
        if (c.open) {
            Dados->Paciente->Open();
            EXPECT_EQ(Dados->Paciente->IsEmpty(), !c.withPatient);
        }
        const QString pdf = tmp.filePath(QStringLiteral("one-band.pdf"));
        ASSERT_TRUE(PacSenha->ExportToPdf(pdf));
        PacSenha->DetailBand1->BeforePrint = designed;
        // PrintIfEmpty yields exactly one band even with no patient row.
        EXPECT_EQ(bands, 1);
        // The designed handler left the band to print.
        EXPECT_TRUE(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")})
                        .contains(QStringLiteral("SENHA PARA ATENDIMENTO")));
        const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << info.toStdString();
        // The export leaves the patient dataset open or closed as it found it.
        EXPECT_EQ(Dados->Paciente->Active(), c.open);
    }
}

// ---------------------------------------------------------------------------
// Date and time

TEST_F(PacSenhaTest, DateLineIsTheShortDateAndLongTimeOfBrazilianSettings)
{
    // The date format under test is the one the pt_BR locale gives.
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("pt_BR")) << "run under LANG=pt_BR.UTF-8 (as CTest does)";
    createTicket();
    const QString format = QStringLiteral("dd/MM/yyyy HH:mm:ss");
    // Reading the clock before and after covers a second that ticks over in between, e.g. 10:59:59
    // before and 11:00:00 after.
    const QDateTime before = QDateTime::currentDateTime();
    const QString printed = PacSenha->QRSysData1->PrintText();
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_TRUE(
        QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$")).match(printed).hasMatch())
        << printed.toStdString();
    EXPECT_TRUE(printed == before.toString(format) || printed == after.toString(format)) << printed.toStdString();

    // On the ticket, alone on its line.
    const QString text = exportedText();
    // (?m) makes ^ and $ match at each line break, so the date must stand alone on its line.
    EXPECT_TRUE(
        text.contains(QRegularExpression(QStringLiteral("(?m)^\\s*\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\s*$"))))
        << text.toStdString();
}

// ---------------------------------------------------------------------------
// Images of the ticket (written to $GUICHE_TICKET_IMAGES when set, for the docs)

TEST_F(PacSenhaTest, RenderedTicketsNormalAndPriority)
{
    createTicket();
    constexpr double dpi = 300;
    const QString out = qEnvironmentVariable("GUICHE_TICKET_IMAGES");
    for (const PriorityCase &c : {PriorityCase{"normal", false}, PriorityCase{"prioridade", true}}) {
        SCOPED_TRACE(c.name);
        PacSenha->w_Prioridade->setEnabled(c.enabled);
        const QImage image = PacSenha->RenderToImage(dpi);
        ASSERT_FALSE(image.isNull());
        // At 300 dpi, 79.9 mm gives 943.70, rounded to 944, and 33.3 mm gives 393.31, rounded to
        // 393.
        EXPECT_EQ(image.size(), QSize(int(std::lround(79.9 / 25.4 * dpi)), int(std::lround(33.3 / 25.4 * dpi))));
        EXPECT_EQ(hasInk(image, priorityArea(dpi)), c.enabled);
        // The dash is black; the band under it white.
        EXPECT_TRUE(hasInk(image, bandArea(42.86, 7.14, 4.50, 11.11, dpi)));
        // The point 1 mm in and 20 mm down the band falls at pixel (47, 248), where only the
        // band's white background lies.
        EXPECT_TRUE(isWhite(image.pixel(bandArea(1.0, 20.0, 1.0, 1.0, dpi).topLeft())));
        if (!out.isEmpty()) {
            // mkpath also creates any missing parent directories.
            QDir().mkpath(out);
            EXPECT_TRUE(
                image.save(QDir(out).filePath(QStringLiteral("ticket-%1.png").arg(QString::fromLatin1(c.name)))));
        }
    }
}

} // namespace
