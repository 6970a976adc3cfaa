// Ticket issuing and the counter reset of the counter window.

#include "app/xGuiche.h"

#include "app/AuditTrail.h"
#include "app/HeldTickets.h"
#include "app/TicketRequest.h"
#include "config/U_SGBD.h"
#include "data/ARQUIVOS.h"
#include "data/FBClient.h"
#include "errors/Erro.h"
#include "report/Report.h"
#include "toolkit/Dialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QStringList>

#include <algorithm>

namespace {

const QChar CR = QLatin1Char('\r');

// Shows the lines in one warning box; returns them for the audit trail.
QString aviso(const QStringList &linhas)
{
    const QString texto = linhas.join(CR);
    MessageDlg(texto, mtWarning, mbOK, 0);
    return texto;
}

// Another kiosk held the counter for the whole wait: the lock diagnosis names
// its machine when it still can; otherwise the window says it.
QString avisoOcupado(const std::optional<EIBInterBaseError> &travamento, const QStringList &linhas)
{
    if (travamento && SGBD && SGBD->MostrarTrava(*travamento))
        return QStringLiteral("A ação que você está tentando está travado por outro usuário. (") + travamento->Message +
               QLatin1Char(')');
    return aviso(linhas);
}

// The counter the grid shows now, as the request will ask for it.
TTicket pedido(bool prioridade)
{
    TTicket ticket;
    ticket.prioridade = prioridade;
    if (Dados && Dados->GUICHE->Active() && !Dados->GUICHE->IsEmpty()) {
        ticket.indice = Dados->GUICHEINDICE->AsInteger();
        ticket.apelido = Dados->GUICHEAPELIDO->AsString();
    }
    return ticket;
}

// The error that ends a request, for the audit trail: Firebird's with its code.
QString textoDoErro()
{
    try {
        throw;
    } catch (const EIBError &e) {
        return QStringLiteral("erro %1: %2").arg(e.IBErrorCode()).arg(e.Message);
    } catch (...) {
        return ExceptionMessage(std::current_exception());
    }
}

} // namespace

// While it lives the window is busy: its input is dropped (see eventFilter)
// and further requests are ignored.
class TGuiche::BusyScope {
public:
    explicit BusyScope(TGuiche &window) : m_window(window)
    {
        m_window.m_busy = true;
        qApp->installEventFilter(&m_window);
    }
    ~BusyScope()
    {
        qApp->removeEventFilter(&m_window);
        m_window.m_busy = false;
        m_window.noteAction();
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    TGuiche &m_window;
};

// While it lives a request or a reset works in the billing transaction.
class TGuiche::RequestScope {
public:
    explicit RequestScope(TGuiche &window) : m_window(window) { m_window.m_inRequest = true; }
    ~RequestScope()
    {
        m_window.m_inRequest = false;
        m_window.hideWaiting();
    }
    RequestScope(const RequestScope &) = delete;
    RequestScope &operator=(const RequestScope &) = delete;

private:
    TGuiche &m_window;
};

void TGuiche::showWaiting(const TTicket &ticket)
{
    if (!m_waiting) {
        m_waiting = new QLabel(CheckDBGrid1);
        m_waiting->setObjectName(QStringLiteral("Aguardando"));
        m_waiting->setAlignment(Qt::AlignCenter);
        m_waiting->setWordWrap(true);
        m_waiting->setAutoFillBackground(true);
        m_waiting->setStyleSheet(QStringLiteral(
            "QLabel { background: #1e64b0; color: white; font: bold 22px 'Arial'; padding: 8px; }"));
    }
    m_waiting->setText(QStringLiteral("Aguarde: outro quiosque está emitindo uma senha do guichê %1.\n"
                                      "A sua será impressa em seguida.")
                           .arg(ticket.apelido));
    const QWidget *grid = CheckDBGrid1;
    m_waiting->setGeometry(0, std::max(0, grid->height() - 120), grid->width(), std::min(120, grid->height()));
    m_waiting->show();
    m_waiting->raise();
    // The wait blocks this thread inside the client library: painted now,
    // not when the loop next runs.
    m_waiting->repaint();
}

void TGuiche::hideWaiting()
{
    if (m_waiting)
        m_waiting->hide();
}

void TGuiche::BitBtn1Click(QObject *Sender)
{
    issueTicket(false);
}

void TGuiche::BitBtn3Click(QObject *Sender)
{
    issueTicket(true);
}

void TGuiche::BitBtn2Click(QObject *Sender)
{
    resetCounters();
}

void TGuiche::ListaAfterInsert(TDataSet *DataSet)
{
    ListaDATAUSER1->setAsDateTime(QDateTime::currentDateTime());
}

void TGuiche::ListaAfterPost(TDataSet *DataSet)
{
    RefreshAfterPost(SGBD ? SGBD->TransFatura.data() : nullptr, DataSet);
}

void TGuiche::issueTicket(bool priority)
{
    // The report lets window messages run while it prints: a click arriving
    // then must not start a second request inside this one.
    if (m_busy)
        return;
    BusyScope busy(*this);
    bindModules();

    // Text still in the grid's cell editor (an access key leaves it there)
    // goes into the record now: a number typed there is the operator's
    // choice, and the request issues the next one.
    if (Dados->GUICHE->Active())
        CheckDBGrid1->UpdateData();
    if (Reconnecting()) {
        audit::ticketRefused(pedido(priority), refuseWhileReconnecting());
        return;
    }
    // The banner says so already: nothing is asked of the database.
    if (printerRefusesAtOnce()) {
        audit::ticketRefused(pedido(priority), refuseForPrinter());
        return;
    }
    TTicketOutcome outcome;
    try {
        RequestScope inRequest(*this);
        outcome = RequestTicket(*Lista, priority, this, [this](const TTicket &held) { showWaiting(held); });
    } catch (const EIBInterBaseError &e) {
        // The locked kiosk found its connection gone: it reconnects by itself
        // and the patient is told, in a box that needs nobody to close it.
        if (erro::conexaoPerdida(e.IBErrorCode()) && connectionLost(e)) {
            audit::ticketRefused(pedido(priority), refuseWhileReconnecting());
            return;
        }
        // The error translation shows the patient its box: the audit trail
        // says what it showed, with Firebird's code beside it.
        const TTicket ticket = pedido(priority);
        const qint32 code = e.IBErrorCode();
        const QString raw = e.Message;
        const QStringList shown =
            toolkit::textsShownWhile([this] { Application->HandleException(this, std::current_exception()); });
        audit::ticketRefused(ticket,
                             QStringLiteral("%1 (erro %2)").arg(shown.isEmpty() ? raw : shown.join(CR)).arg(code));
        return;
    } catch (...) {
        audit::ticketRefused(pedido(priority), textoDoErro());
        throw;
    }
    const TTicket &ticket = outcome.ticket;
    switch (outcome.kind) {
    case TTicketOutcome::Issued:
        noteIssued(ticket);
        // A release that CUPS refused shows there too: the job is still held.
        followPrinting(ticket, outcome.job);
        return;
    case TTicketOutcome::CommitUncertain: settleUncertainCommit(outcome); return;
    case TTicketOutcome::NoCounter:
        audit::ticketRefused(ticket, aviso({QStringLiteral("Nenhum guichê selecionado.")}));
        return;
    case TTicketOutcome::CounterBusy:
        audit::ticketRefused(
            ticket, avisoOcupado(outcome.lockError,
                                 {QStringLiteral("Outro quiosque está emitindo uma senha do guichê %1 neste momento.")
                                      .arg(ticket.apelido),
                                  QStringLiteral("Nenhuma senha foi impressa: tente novamente.")}));
        return;
    case TTicketOutcome::PrinterRefused:
        // CUPS went away in the middle of the submission: the held job may
        // exist all the same; nothing was written, so it is cancelled as
        // soon as CUPS answers.
        if (!outcome.job.unansweredName.isEmpty()) {
            if (!m_canceller)
                m_canceller = new printers::TJobCanceller(this);
            m_canceller->Add(outcome.job, {});
        }
        audit::ticketRefused(ticket,
                             aviso({outcome.printerProblem, QStringLiteral("Nenhuma senha foi impressa."),
                                    QStringLiteral("Verifique a impressora ou entre em contato com o T.I. (CPD)")}));
        return;
    case TTicketOutcome::CounterGone:
        audit::ticketRefused(ticket, aviso({QStringLiteral("O guichê %1 não está mais cadastrado.").arg(ticket.apelido),
                                            QStringLiteral("Nenhuma senha foi impressa: escolha outro guichê.")}));
        return;
    }
}

printers::TFollowTiming &TGuiche::PrintFollow()
{
    static printers::TFollowTiming timing;
    return timing;
}

QString TGuiche::patientBox(const QStringList &lines, TMsgDlgType kind)
{
    const QString text = lines.join(CR);
    if (m_locked)
        MessageDlgTimed(text, kind, std::chrono::seconds(30));
    else
        MessageDlg(text, kind, mbOK, 0);
    return text;
}

void TGuiche::followPrinting(const TTicket &ticket, const TPrintJob &job)
{
    // A release that did not get through is tried again while CUPS comes back.
    const printers::TFollowResult result = printers::followJob(
        job, PrintFollow(), [] { return !Application->SessionEnding(); }, !job.problem.isEmpty());
    noteFollowed(ticket, job, result, false);
    const QString numero = QString::number(ticket.numero);
    switch (result.outcome) {
    case printers::TJobOutcome::Printed:
    case printers::TJobOutcome::Sent: return;
    case printers::TJobOutcome::NotSent:
        // Cancelled (or to be, the moment CUPS answers): it never comes out
        // late, out of turn, to nobody.
        patientBox({result.printerFault
                        ? QStringLiteral("A senha %1 do guichê %2 foi registrada, mas a impressora parou e ela não "
                                         "foi impressa.")
                              .arg(numero, ticket.apelido)
                        : QStringLiteral("A senha %1 do guichê %2 foi registrada, mas não chegou à impressora e não "
                                         "será impressa.")
                              .arg(numero, ticket.apelido),
                    result.problem,
                    QStringLiteral("Anote o número %1 e procure o atendimento. Avise o T.I. (CPD)").arg(numero)},
                   mtWarning);
        return;
    case printers::TJobOutcome::Unconfirmed:
        // Its bytes may be at the printer: cancelling would not take them
        // back, and the patient may yet get the ticket.
        patientBox({QStringLiteral("A senha %1 do guichê %2 foi registrada e enviada à impressora, mas a impressora "
                                   "não confirmou a impressão.")
                        .arg(numero, ticket.apelido),
                    result.problem,
                    QStringLiteral("Se o bilhete não saiu, anote o número %1 e procure o atendimento. Avise o T.I. "
                                   "(CPD)")
                        .arg(numero)},
                   mtWarning);
        return;
    }
}

void TGuiche::noteIssued(const TTicket &ticket)
{
    m_state.lastTicket = TKioskState::Ticket{ticket.apelido, ticket.numero, TKioskState::Clock::now()};
    noteStateChange();
}

void TGuiche::followSettled(const TTicket &ticket, const TPrintJob &job)
{
    auto *watch = new printers::TJobWatch(job, PrintFollow(), false, this);
    watch->keepGoing = [] { return !Application->SessionEnding(); };
    watch->finished = [this, ticket, job, watch](const printers::TFollowResult &result) {
        noteFollowed(ticket, job, result, true);
        watch->deleteLater();
    };
    watch->Start();
}

void TGuiche::noteFollowed(const TTicket &ticket, const TPrintJob &job, const printers::TFollowResult &result,
                           bool settledLater)
{
    audit::ticketFollowed(ticket, job, result, settledLater);
    if (!result.cancelPending)
        return;
    if (!m_canceller)
        m_canceller = new printers::TJobCanceller(this);
    m_canceller->Add(job, [ticket, job](int finalState) { audit::abandonedJobEnded(ticket, job, finalState); });
}

void TGuiche::settleUncertainCommit(const TTicketOutcome &outcome)
{
    const TTicket &ticket = outcome.ticket;
    THeldFate fate = THeldFate::Undecided;
    bool reconnected = false;
    // The check before a press, again: the ticket was submitted moments ago.
    const QString printerProblem = TReport::DefaultPrinterState().problem;
    try {
        // A quick look, with the patient at the screen: a server that went
        // silent a moment ago is not waited for as long as a first attach
        // is; the reconnection settles the ticket later.
        fb::CallLimits quick = fb::callLimits();
        quick.attach = std::min(quick.attach, std::chrono::milliseconds(5000));
        const fb::ScopedCallLimits quickAttach(quick);
        // The commit's outcome needs only the billing database.
        SGBD->ReconectarFatura();
        reconnected = true;
        fate = SettleHeldTicket(outcome.job, ticket, std::chrono::seconds(0), SGBD->PrazoRetidas, printerProblem);
    } catch (...) {
        // Still away: settled once the connection is back.
    }
    if (fate == THeldFate::Released || fate == THeldFate::CancelledOld || fate == THeldFate::CancelledPrinter)
        noteIssued(ticket);
    switch (fate) {
    case THeldFate::Released:
        patientBox({QStringLiteral("A conexão com o servidor caiu no momento de registrar a senha, mas ela foi "
                                   "registrada: a senha %1 do guichê %2 está sendo impressa.")
                        .arg(ticket.numero)
                        .arg(ticket.apelido)},
                   mtInformation);
        followPrinting(ticket, outcome.job);
        return;
    case THeldFate::CancelledOld:
        patientBox({QStringLiteral("A senha %1 do guichê %2 foi registrada, mas não foi impressa.")
                        .arg(ticket.numero)
                        .arg(ticket.apelido),
                    QStringLiteral("Anote o número %1 e procure o atendimento.").arg(ticket.numero)},
                   mtWarning);
        return;
    case THeldFate::CancelledPrinter:
        patientBox({QStringLiteral("A senha %1 do guichê %2 foi registrada, mas não foi impressa.")
                        .arg(ticket.numero)
                        .arg(ticket.apelido),
                    printerProblem,
                    QStringLiteral("Anote o número %1 e procure o atendimento. Avise o T.I. (CPD)").arg(ticket.numero)},
                   mtWarning);
        return;
    case THeldFate::CancelledUnwritten:
        audit::ticketRefused(
            ticket, patientBox({QStringLiteral("A conexão com o servidor caiu antes de a senha ser registrada."),
                                QStringLiteral("Nenhuma senha foi gravada nem impressa: tente novamente.")},
                               mtWarning));
        return;
    case THeldFate::Undecided: break;
    }
    m_heldUnsettled = true;
    const QString text = patientBox(
        {QStringLiteral("A conexão com o servidor caiu no momento de registrar a senha %1 do guichê %2.")
             .arg(ticket.numero)
             .arg(ticket.apelido),
         QStringLiteral("Se ela foi registrada, será impressa assim que a conexão voltar; se não foi, nada foi "
                        "gravado e nada será impresso.")},
        mtWarning);
    audit::ticketRefused(ticket, text);
    if (!reconnected && !connectionLost(*outcome.lostConnection))
        Application->HandleException(this, std::make_exception_ptr(*outcome.lostConnection));
}

void TGuiche::RecoverHeldTickets()
{
    if (!SGBD || !SGBD->Fatura || !SGBD->TransFatura)
        return;
    try {
        const THeldTicketsOutcome outcome =
            ::RecoverHeldTickets(SGBD->PrazoRetidas, m_canceller ? m_canceller->Ids() : std::set<int>{});
        for (const auto &[ticket, job] : outcome.released)
            followSettled(ticket, job);
        // CUPS away: looked at again at the next quiet moment, soon, since
        // no counter was waited for (a CUPS restarting is back in a second
        // or two, and the jobs a killed kiosk left are its to settle).
        m_heldUnsettled = outcome.undecided > 0 || !outcome.looked;
        m_heldCupsAway = !outcome.looked;
    } catch (...) {
        // The database or CUPS away: tried again at the next reconnection
        // or quiet moment.
        m_heldUnsettled = true;
        m_heldCupsAway = false;
    }
}

void TGuiche::resetCounters()
{
    if (m_busy)
        return;
    BusyScope busy(*this);
    if (MessageDlg(QStringLiteral("Você gostaria realmente ZERAR as senhas?"), mtConfirmation, mbYesNo, 0) != mrYes)
        return;
    bindModules();
    TResetOutcome outcome;
    try {
        RequestScope inRequest(*this);
        ResetCounters(outcome);
    } catch (...) {
        audit::countersReset(outcome.reset(), outcome.listed, textoDoErro());
        throw;
    }
    if (!outcome.stoppedAt) {
        audit::countersReset(outcome.reset(), outcome.listed);
        return;
    }
    const QString shown =
        avisoOcupado(outcome.lockError,
                     {QStringLiteral("Outro quiosque está emitindo uma senha do guichê %1 neste momento.")
                          .arg(outcome.stoppedAt->apelido),
                      QStringLiteral("As senhas deste guichê e dos seguintes não foram zeradas: tente novamente.")});
    audit::countersReset(
        outcome.reset(), outcome.listed,
        QStringLiteral("guichê %1 (INDICE %2): ").arg(outcome.stoppedAt->apelido).arg(outcome.stoppedAt->indice) +
            shown);
}
