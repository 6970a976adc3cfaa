/*
 * Builds the ticket report as one detail band of fixed-position labels and data-bound texts, and
 * prints one ticket per call. InitializeComponents creates the elements and binds what it can; the
 * report's BeforePrint hook binds again, applies the connection module's printing settings and
 * opens the company dataset. printIssued stores the issued counter name and number in m_issued for
 * the length of one Print, and the OnPrint handlers of the number and short-name texts print those
 * values instead of the dataset's. The destructor clears the global PacSenha only when it points
 * at the instance being destroyed.
 */
#include "app/xPacSenha.h"

#include "data/ARQUIVOS.h"

TPacSenha *PacSenha = nullptr;

namespace {

// Creates an element owned by the band, at the given place and size, white and opaque. Callers
// override what differs afterwards; QRLabel5, for example, turns Transparent back on.
template <class T>
T *declareElement(TReportBand *band, const char *name, double left, double top, double width, double height)
{
    auto *element = new T(band);
    element->setObjectName(QString::fromLatin1(name));
    element->Left = left;
    element->Top = top;
    element->Width = width;
    element->Height = height;
    element->Color = Qt::white;
    element->Transparent = false;
    return element;
}

// Bold font of the given face and size; Color keeps its default.
TReportFont boldFont(const char *name, double size)
{
    TReportFont font;
    font.Name = QString::fromLatin1(name);
    font.Size = size;
    font.Bold = true;
    return font; // window-text colour
}

} // namespace

TPacSenha::TPacSenha(QObject *Owner) : TReport(Owner) {}

TPacSenha::~TPacSenha()
{
    // A copy created by the counter window goes with the window.
    if (PacSenha == this)
        PacSenha = nullptr;
}

// Must run before any print: the elements do not exist until InitializeComponents has made them,
// and Created() reports whether that has happened.
void TPacSenha::Create()
{
    InitializeComponents();
    m_created = true;
}

void TPacSenha::InitializeComponents()
{
    setObjectName(QStringLiteral("PacSenha"));
    // Sent to the printer as 799 x 333 tenths of a millimetre.
    Page.Width = 79.9042;
    Page.Length = 33.3375;
    Page.TopMargin = 1.0;
    Page.BottomMargin = 4.0;
    Page.LeftMargin = 3.0;
    Page.RightMargin = 3.0;
    ReportTitle = QStringLiteral("Relatório do VORTANA");
    // Set before the elements: each starts with the report's font.
    Font.Name = QStringLiteral("Arial");
    Font.Size = 10;
    Font.Bold = false;
    Font.Color = QColor();
    PrintIfEmpty = true;
    ShowProgress = true;
    // Runs at every print. bindToDados is repeated so that a data module created after the report
    // is still picked up, then the printing settings are applied, and QuickRepBeforePrint finally
    // decides PrintReport.
    BeforePrint = [this](TReport *Sender, bool &PrintReport) {
        bindToDados();
        if (SGBD)
            UsePrintingSettings(SGBD->Impressao);
        QuickRepBeforePrint(Sender, PrintReport);
    };

    DetailBand1 = new TReportBand(this);
    DetailBand1->setObjectName(QStringLiteral("DetailBand1"));
    DetailBand1->Height = 28.05;
    DetailBand1->Width = 73.82;
    DetailBand1->Color = Qt::white;
    DetailBand1->Transparent = false;
    DetailBand1->BeforePrint = [this](TReportBand *Sender, bool &PrintBand) {
        DetailBand1BeforePrint(Sender, PrintBand);
    };

    // Created in this order, which is also the painting order.
    QRSysData1 = declareElement<TReportDateTime>(DetailBand1, "QRSysData1", 0.00, 23.02, 73.03, 4.50);
    QRSysData1->Alignment = taCenter;
    QRSysData1->Text = QString();

    QRDBText3 = declareElement<TReportFieldText>(DetailBand1, "QRDBText3", 0.00, 0.53, 72.50, 4.50);
    QRDBText3->Font = boldFont("Arial Narrow", 8);
    QRDBText3->Alignment = taCenter;
    QRDBText3->DataField = QStringLiteral("RAZAOSOCIAL");

    QRLabel5 = declareElement<TReportLabel>(DetailBand1, "QRLabel5", 42.86, 7.14, 4.50, 11.11);
    QRLabel5->Font = boldFont("Arial", 26);
    QRLabel5->Font.Color = Qt::black;
    QRLabel5->Alignment = taLeftJustify;
    QRLabel5->Transparent = true;
    QRLabel5->Caption = QStringLiteral("-");

    QRDBText5 = declareElement<TReportFieldText>(DetailBand1, "QRDBText5", 47.63, 9.26, 21.17, 6.09);
    QRDBText5->Font = boldFont("Arial", 14);
    QRDBText5->Alignment = taLeftJustify;
    QRDBText5->AutoStretch = true;
    QRDBText5->DataField = QStringLiteral("NUMERO");

    QRDBText1 = declareElement<TReportFieldText>(DetailBand1, "QRDBText1", 29.10, 9.53, 12.96, 7.41);
    QRDBText1->Font = boldFont("Arial", 14);
    QRDBText1->Alignment = taRightJustify;
    QRDBText1->AutoStretch = true;
    QRDBText1->DataField = QStringLiteral("APELIDO");

    // While a ticket is being issued, the printed value is the number captured by the request, not
    // the counter record's current NUMERO. Without m_issued the field's own value is kept.
    QRDBText5->OnPrint = [this](const TReportElement *, QString &Value) {
        if (m_issued)
            Value = m_issued->numero;
    };
    QRDBText1->OnPrint = [this](const TReportElement *, QString &Value) {
        if (m_issued)
            Value = m_issued->apelido;
    };

    QRLabel1 = declareElement<TReportLabel>(DetailBand1, "QRLabel1", 7.14, 8.73, 21.17, 7.94);
    QRLabel1->Font = boldFont("Arial", 18);
    QRLabel1->Alignment = taCenter;
    QRLabel1->AutoSize = true;
    QRLabel1->Caption = QStringLiteral("Senha:");

    w_Prioridade = declareElement<TSwitchableLabel>(DetailBand1, "w_Prioridade", 20.90, 15.61, 31.75, 7.94);
    w_Prioridade->Font = boldFont("Arial", 18);
    w_Prioridade->Alignment = taCenter;
    w_Prioridade->AutoSize = true;
    w_Prioridade->Caption = QStringLiteral("Prioridade");

    QRLabel2 = declareElement<TReportLabel>(DetailBand1, "QRLabel2", 7.41, 4.50, 60.59, 5.29);
    QRLabel2->Font = boldFont("Arial", 12);
    QRLabel2->Alignment = taLeftJustify;
    QRLabel2->AutoSize = true;
    QRLabel2->Caption = QStringLiteral("SENHA PARA ATENDIMENTO");

    bindToDados();
}

void TPacSenha::bindToDados()
{
    // With no data module everything stays unbound; the BeforePrint hook tries again at the next
    // print.
    if (!Dados)
        return;
    if (!DataSet)
        DataSet = Dados->Paciente.data();
    if (QRDBText3 && !QRDBText3->DataSet)
        QRDBText3->DataSet = Dados->Empresas.data();
    if (QRDBText5 && !QRDBText5->DataSet)
        QRDBText5->DataSet = Dados->GUICHE.data();
    if (QRDBText1 && !QRDBText1->DataSet)
        QRDBText1->DataSet = Dados->GUICHE.data();
}

void TPacSenha::UsePrintingSettings(const TSGBD::TImpressao &impressao)
{
    // No default case: a value not listed here leaves PrintPath as it was. The cut switch below
    // works the same way.
    switch (impressao.caminho) {
    case TSGBD::TImpressao::Automatico: PrintPath = TPrintPath::Automatic; break;
    case TSGBD::TImpressao::EscPos: PrintPath = TPrintPath::EscPos; break;
    case TSGBD::TImpressao::Driver: PrintPath = TPrintPath::Driver; break;
    }
    EscPos.dpi = impressao.dpi;
    // A pontos of 0 or less takes the default for the dpi, so only a positive value overrides it.
    EscPos.dots = impressao.pontos > 0 ? impressao.pontos : TEscPosSettings::DefaultDots(impressao.dpi);
    EscPos.image = impressao.escAsterisco ? TEscPosSettings::EscStar : TEscPosSettings::GsV0;
    switch (impressao.corte) {
    case TSGBD::TImpressao::Parcial: EscPos.cut = TEscPosSettings::Partial; break;
    case TSGBD::TImpressao::Total: EscPos.cut = TEscPosSettings::Full; break;
    case TSGBD::TImpressao::Nenhum: EscPos.cut = TEscPosSettings::None; break;
    }
}

TPrintJob TPacSenha::PrintTicket(const QString &apelido, int numero, bool prioridade, bool held, const QString &jobName)
{
    // The number becomes text once here, for example 42 gives "42", and is printed exactly as
    // given.
    return printIssued({apelido, QString::number(numero)}, prioridade, held, jobName);
}

TPrintJob TPacSenha::PrintTestTicket()
{
    // Never taken for a request's held ticket: its name has no "guiche:" part.
    return printIssued({QString(), QStringLiteral("TESTE")}, false, false, ReportTitle + QStringLiteral(" · TESTE"));
}

TPrintJob TPacSenha::printIssued(const Issued &issued, bool prioridade, bool held, const QString &jobName)
{
    // Its destructor runs on every way out of printIssued, an exception from Print included, so no
    // later print inherits this ticket's values or job name.
    struct Forget {
        TPacSenha &report;
        ~Forget()
        {
            report.m_issued.reset();
            report.setJobName({});
        }
    } forget{*this};
    m_issued = issued;
    setJobName(jobName);
    // Set at every print, so the priority line of the previous ticket never carries over to the
    // next one.
    w_Prioridade->setEnabled(prioridade);
    return Print(held);
}

void TPacSenha::QuickRepBeforePrint(TReport *Sender, bool &PrintReport)
{
    Q_UNUSED(Sender);
    // The dataset is opened only when it exists and is closed, so RAZAOSOCIAL has a record to
    // print; an open dataset is left as it is.
    if (Dados && Dados->Empresas && !Dados->Empresas->Active())
        Dados->Empresas->Open();
    PrintReport = true;
}

void TPacSenha::DetailBand1BeforePrint(TReportBand *Sender, bool &PrintBand)
{
    Q_UNUSED(Sender);
    Q_UNUSED(PrintBand);
}
