#include "app/xGuiche.h"

#include "app/CounterList.h"
#include "app/Glyphs.h"
#include "app/KioskLiveness.h"
#include "config/U_SGBD.h"
#include "data/ARQUIVOS.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <utility>

TGuiche *Guiche = nullptr;

namespace {

// Colours of the grid, as TColor values (0x00BBGGRR).
constexpr TColor kFixedBlue = 0xB0641E;  // title row and indicator column
constexpr TColor kStripeBlue = 0xF2E4BF; // odd records

// A field of the queue entries (GUICHELISTA).
template <class F>
F *declareListaField(TGuiche *window, TDataSet *dataSet, const char *name, const char *column, bool required)
{
    auto *field = declareField<F>(window, dataSet, name, column);
    field->setOrigin(QStringLiteral("GUICHELISTA.") + QString::fromLatin1(column));
    field->setRequired(required);
    return field;
}

TBitBtn *declareButton(TPanel *panel, const char *name, const char *caption, QRect bounds, int tabOrder)
{
    auto *button = new TBitBtn(panel);
    button->setObjectName(QString::fromLatin1(name));
    button->setCaption(QString::fromUtf8(caption));
    button->SetBounds(bounds.x(), bounds.y(), bounds.width(), bounds.height());
    button->setFont(MakeFont(QStringLiteral("Arial"), 13, fsBold, clWindowText));
    button->setTabOrder(tabOrder);
    return button;
}

} // namespace

TGuiche::TGuiche(QObject *Owner) : TForm(Owner) {}

TGuiche::~TGuiche()
{
    if (m_busy)
        qApp->removeEventFilter(this);
    if (m_hookedModule) {
        m_hookedModule->ConexaoPerdida = nullptr;
        m_hookedModule->AposReconectar = nullptr;
    }
    if (m_locked)
        toolkit::setUnattendedBoxes(std::chrono::milliseconds(0));
    if (Guiche == this)
        toolkit::setMessageBoxObserver({});
}

void TGuiche::InitializeComponents()
{
    setObjectName(QStringLiteral("Guiche"));
    setCaption(QStringLiteral("Selecionar Guiche"));
    setBorderStyle(bsDialog);
    setClientWidth(696);
    setClientHeight(744);
    setPosition(poDesigned);
    setLeft(0);
    setTop(108);
    setColor(clBtnFace);
    setFont(MakeFont(QStringLiteral("MS Sans Serif"), 11, 0, clWindowText));
    OnActivate = toolkit::handler(this, &TGuiche::FormActivate);
    // Every box shown at this kiosk, from start-up on, is the last one the
    // IT desk sees in its row: the window made last is the kiosk's.
    toolkit::setMessageBoxObserver([](const toolkit::MessageBoxRequest &box) {
        if (Guiche)
            Guiche->noteBox(box.text);
    });

    // The bottom strip first, so the grid fills what it leaves.
    Painel = new TPanel(this);
    Painel->setObjectName(QStringLiteral("Painel"));
    Painel->setAlign(alBottom);
    Painel->setHeight(73);
    Painel->setBevelOuter(bvNone);
    Painel->setBevelInner(bvNone);
    Painel->setCaption(QString());
    Painel->setColor(clBtnFace);
    Painel->setTabOrder(0);
    Painel->OnClick = toolkit::handler(this, &TGuiche::PainelClick);

    BitBtn1 = declareButton(Painel, "BitBtn1", "&Imprimir", QRect(8, 6, 105, 60), 0);
    BitBtn1->OnClick = toolkit::handler(this, &TGuiche::BitBtn1Click);

    BitBtn4 = declareButton(Painel, "BitBtn4", "&Fechar", QRect(582, 6, 105, 60), 1);
    BitBtn4->setCancel(true);
    BitBtn4->setGlyph(glyphs::prohibitionGlyph(), 2);
    BitBtn4->OnClick = toolkit::handler(this, &TGuiche::BitBtn4Click);

    CheckBox1 = new TCheckBox(Painel);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setCaption(QStringLiteral("Somente Ativos"));
    CheckBox1->SetBounds(262, 33, 149, 17);
    CheckBox1->setFont(MakeFont(QStringLiteral("MS Sans Serif"), 16, fsBold, clWindowText));
    CheckBox1->setCtl3D(false);
    CheckBox1->setTabOrder(2);
    CheckBox1->OnClick = toolkit::handler(this, &TGuiche::CheckBox1Click);

    BitBtn2 = declareButton(Painel, "BitBtn2", "&Zerar Painel", QRect(436, 6, 140, 60), 3);
    BitBtn2->setKind(bkRetry);
    BitBtn2->setGlyph(glyphs::retryGlyph(), 2);
    BitBtn2->OnClick = toolkit::handler(this, &TGuiche::BitBtn2Click);

    BitBtn3 = declareButton(Painel, "BitBtn3", "&Prioridade", QRect(119, 6, 105, 60), 4);
    BitBtn3->OnClick = toolkit::handler(this, &TGuiche::BitBtn3Click);

    // Bound to Dados.GUICHE once the data module exists (bindModules).
    DataSource = new TDataSource(this);
    DataSource->setObjectName(QStringLiteral("DataSource"));

    CheckDBGrid1 = new TCheckDBGrid(this);
    CheckDBGrid1->setObjectName(QStringLiteral("CheckDBGrid1"));
    CheckDBGrid1->setAlign(alClient);
    CheckDBGrid1->setTabOrder(1);
    CheckDBGrid1->setDataSource(DataSource);
    CheckDBGrid1->setDrawingStyle(gdsClassic);
    CheckDBGrid1->setFixedColor(kFixedBlue);
    CheckDBGrid1->setFont(MakeFont(QStringLiteral("MS Sans Serif"), 32, fsBold, clBlack));
    CheckDBGrid1->setTitleFont(MakeFont(QStringLiteral("Arial Narrow"), 24, fsBold, clWhite));
    CheckDBGrid1->setOptions(dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgTabs |
                             dgConfirmDelete | dgCancelOnExit | dgTitleClick | dgTitleHotTrack);
    CheckDBGrid1->setAllowAppend(false);
    CheckDBGrid1->setDefaultDrawing(true);
    CheckDBGrid1->OnDrawColumnCell = [this](QObject *Sender, const QRect &Rect, int DataCol, TColumn *Column,
                                            TGridDrawState State) {
        CheckDBGrid1DrawColumnCell(Sender, Rect, DataCol, Column, State);
    };
    struct ColumnDesign {
        const char *field;
        int width;
        bool check;
    };
    for (const ColumnDesign &design : {ColumnDesign{"NOME", 335, false}, ColumnDesign{"APELIDO", 140, false},
                                       ColumnDesign{"NUMERO", 100, false}, ColumnDesign{"ATIVO", 67, true}}) {
        auto *column = static_cast<TCheckColumn *>(CheckDBGrid1->Columns()->Add());
        column->setFieldName(QString::fromLatin1(design.field));
        column->setWidth(design.width);
        column->setCheck(design.check);
        column->setValueChecked(QStringLiteral("S"));
        column->setValueUnchecked(QStringLiteral("N"));
    }

    // The queue entries: written by insert only, see issueTicket.
    Lista = new TIBDataSet(this);
    Lista->setObjectName(QStringLiteral("Lista"));
    Lista->setBufferChunks(1000);
    Lista->setCachedUpdates(false);
    Lista->setParamCheck(true);
    Lista->setUniDirectional(false);
    setLines(Lista->SelectSQL(), {"SELECT * FROM GUICHELISTA ", "WHERE INDICE = 0 ", "", "ORDER BY GUICHE"});
    setLines(Lista->InsertSQL(),
             {"insert into GUICHELISTA", "  (CODIGOPAC, DATA, DATAUSER1, GUICHE, INDICE, PRIORIDADE, SENHA)", "values",
              "  (:CODIGOPAC, :DATA, :DATAUSER1, :GUICHE, :INDICE, :PRIORIDADE, :SENHA)"});
    setLines(Lista->ModifySQL(),
             {"update GUICHELISTA", "set", "  CODIGOPAC = :CODIGOPAC,", "  DATA = :DATA,", "  DATAUSER1 = :DATAUSER1,",
              "  GUICHE = :GUICHE,", "  INDICE = :INDICE,", "  PRIORIDADE = :PRIORIDADE,", "  SENHA = :SENHA", "where",
              "  INDICE = :OLD_INDICE"});
    setLines(Lista->DeleteSQL(), {"delete from GUICHELISTA", "where", "  INDICE = :OLD_INDICE"});
    setLines(Lista->RefreshSQL(), {"Select * from GUICHELISTA where INDICE=:INDICE"});
    Lista->GeneratorField().Field = QStringLiteral("INDICE");
    Lista->GeneratorField().Generator = QStringLiteral("GEN_GUICHELISTA");
    Lista->GeneratorField().ApplyEvent = gamOnServer;
    Lista->AfterInsert = [this](TDataSet *DataSet) { ListaAfterInsert(DataSet); };
    Lista->AfterPost = [this](TDataSet *DataSet) { ListaAfterPost(DataSet); };
    Lista->AfterDelete = [this](TDataSet *DataSet) { ListaAfterPost(DataSet); };

    ListaINDICE = declareListaField<TIntegerField>(this, Lista, "ListaINDICE", "INDICE", false);
    ListaGUICHE = declareListaField<TIntegerField>(this, Lista, "ListaGUICHE", "GUICHE", true);
    ListaDATA = declareListaField<TDateTimeField>(this, Lista, "ListaDATA", "DATA", true);
    ListaCODIGOPAC = declareListaField<TIntegerField>(this, Lista, "ListaCODIGOPAC", "CODIGOPAC", true);
    ListaSENHA = declareListaField<TIntegerField>(this, Lista, "ListaSENHA", "SENHA", true);
    ListaDATAUSER1 = declareListaField<TDateTimeField>(this, Lista, "ListaDATAUSER1", "DATAUSER1", false);
    ListaPRIORIDADE = declareListaField<TIBStringField>(this, Lista, "ListaPRIORIDADE", "PRIORIDADE", false);
    ListaPRIORIDADE->setFixedChar(true);
    ListaPRIORIDADE->setSize(1);

    bindModules();
}

void TGuiche::bindModules()
{
    if (Dados && DataSource && !DataSource->DataSet())
        DataSource->setDataSet(Dados->GUICHE);
    if (SGBD && Lista && !Lista->Database()) {
        Lista->setDatabase(SGBD->Fatura);
        Lista->setTransaction(SGBD->TransFatura);
    }
    if (SGBD && SGBD->Fatura && !m_liveness) {
        m_liveness = new TKioskLiveness(SGBD->Fatura, this, {}, &m_state);
        m_beat = new QTimer(this);
        connect(m_beat, &QTimer::timeout, this, [this] { beat(); });
        m_beat->start(LivenessTiming().beatEvery);
        m_stateWrite = new QTimer(this);
        m_stateWrite->setSingleShot(true);
        connect(m_stateWrite, &QTimer::timeout, this, [this] {
            if (quietForBeat())
                beat();
            else
                noteStateChange();
        });
    }
    watchConnection();
}

bool TGuiche::quietForBeat() const
{
    // Never inside a request: its own transaction would wait behind it. Nor
    // while a press's ticket is being followed to the printer, unless a box
    // waits for an answer meanwhile.
    return !m_inRequest && !Reconnecting() && (!m_busy || toolkit::messageBoxShown());
}

void TGuiche::beat()
{
    if (m_liveness && quietForBeat()) {
        if (m_stateWrite)
            m_stateWrite->stop();
        m_liveness->Beat();
    }
}

void TGuiche::noteStateChange()
{
    if (m_stateWrite)
        m_stateWrite->start(LivenessTiming().writeAfterChange);
}

void TGuiche::noteBox(const QString &text)
{
    m_state.lastBox = TKioskState::Box{toolkit::displayText(text), TKioskState::Clock::now()};
    noteStateChange();
}

void TGuiche::noteReconnected()
{
    ++m_state.outages;
    m_state.reconnectedAt = TKioskState::Clock::now();
    noteStateChange();
}

void TGuiche::FormActivate(QObject *Sender)
{
    noteAction(); // starts renewing the transactions at quiet moments
    bindModules();
    if (!Dados)
        return;
    Dados->GUICHE->Open();
    // A request the kiosk's last run left unfinished may have left its
    // ticket held in the printer's queue.
    if (!m_recoveredAtStart) {
        m_recoveredAtStart = true;
        // The printer's first look goes into the first row.
        watchPrinter();
        beat();
        RecoverHeldTickets();
    }
}

void TGuiche::CheckBox1Click(QObject *Sender)
{
    bindModules();
    ListCounters(CheckBox1->Checked());
}

void TGuiche::PainelClick(QObject *Sender)
{
    // Inside a request the list must not be reloaded under it.
    if (m_busy)
        return;
    lock(true);
}

void TGuiche::LockAtStart()
{
    bindModules();
    lock(Dados && Dados->GUICHE->Active());
    forPatientsOnly();
}

void TGuiche::forPatientsOnly()
{
    // A kiosk locked by its configuration stands in the hall: whoever taps
    // it chooses a counter and asks for a ticket, and changes nothing else
    // (an Ativo tap would close a counter on every kiosk at once). Greyed,
    // the check boxes and the filter do not look like something to tap.
    // Set before the grid is first entered, so leaving its check column
    // never turns editing back on.
    CheckDBGrid1->setReadOnly(true);
    CheckDBGrid1->setOptions(CheckDBGrid1->Options() & ~TDBGridOptions(dgEditing | dgColumnResize));
    CheckBox1->setEnabled(false);
}

void TGuiche::lock(bool listOpen)
{
    m_locked = true;
    m_state.locked = true;
    noteStateChange();
    // Nobody may be at the screen to answer: every box goes by itself.
    toolkit::setUnattendedBoxes(std::chrono::seconds(30));
    watchConnection();
    showPrinterBanner();
    BitBtn2->Hide();
    BitBtn4->Hide();
    setWindowState(wsMaximized);
    if (listOpen) {
        // Ticking runs CheckBox1Click; already ticked, nothing happens.
        CheckBox1->setChecked(true);
        return;
    }
    // Before the window is first shown: the list opens filtered when the
    // window activates, where a server that does not answer is reported as
    // on any start.
    const TNotifyEvent onClick = std::exchange(CheckBox1->OnClick, nullptr);
    CheckBox1->setChecked(true);
    CheckBox1->OnClick = onClick;
    if (Dados)
        Dados->GUICHE->SelectSQL()->setStrings(2, CounterFilterLine(true));
}

void TGuiche::BitBtn4Click(QObject *Sender)
{
    Close();
}

void TGuiche::CheckDBGrid1DrawColumnCell(QObject *Sender, const QRect &Rect, int DataCol, TColumn *Column,
                                         TGridDrawState State)
{
    TCanvas *canvas = CheckDBGrid1->Canvas;
    const TColor brush = canvas->Brush.Color;
    TDataSet *dataSet = CheckDBGrid1->DataSet();
    const int recNo = dataSet ? dataSet->RecNo() : 0;
    if (recNo % 2 == 0)
        return;
    if (!State) {
        canvas->Brush.Color = kStripeBlue;
        canvas->Font.Color = clBlack;
    } else {
        canvas->Brush.Color = clHighlight;
        canvas->Font.Color = clHighlightText;
    }
    CheckDBGrid1->DefaultDrawColumnCell(Rect, DataCol, Column, State);
    // The check column paints its box over this brush: no stripe there.
    canvas->Brush.Color = brush;
}

bool TGuiche::eventFilter(QObject *watched, QEvent *event)
{
    // While a request runs (the report lets waiting messages through while it
    // prints), input meant for this window is dropped, so nothing can start
    // inside it or move the grid's current counter.
    if (m_busy) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
            if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->window() == this)
                return true;
            break;
        default: break;
        }
    }
    return TForm::eventFilter(watched, event);
}
