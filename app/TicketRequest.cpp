#include "app/TicketRequest.h"

#include "app/AuditTrail.h"
#include "app/HeldTickets.h"
#include "app/xPacSenha.h"
#include "config/U_SGBD.h"
#include "data/ARQUIVOS.h"
#include "errors/Erro.h"

#include <QDateTime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Makes the counter with that key current; false when the list no longer has it.
bool goToCounter(TDataSet *counters, TField *key, int indice)
{
    // After a post the wanted counter is most often the current row or the
    // next one; looking there first keeps a long reset from scanning the list
    // once per counter.
    if (!counters->Active() || counters->IsEmpty())
        return false;
    if (key->AsInteger() == indice)
        return true;
    counters->Next();
    if (!counters->Eof() && key->AsInteger() == indice)
        return true;
    for (counters->First(); !counters->Eof(); counters->Next())
        if (key->AsInteger() == indice)
            return true;
    return false;
}

struct StoredCounter {
    bool found = false;
    QVariant numero;
    QString apelido;
    QVariant ativo;
};

// The counter's row as stored now, locked in the billing transaction until
// its next commit or rollback: another kiosk asking for it meanwhile is
// refused at once.
StoredCounter lockCounterRow(int indice)
{
    TIBQuery locked;
    locked.setDatabase(SGBD->Fatura);
    locked.setTransaction(SGBD->TransFatura);
    locked.SQL()->Add(
        QStringLiteral("SELECT NUMERO, APELIDO, ATIVO FROM GUICHE WHERE INDICE = %1 WITH LOCK").arg(indice));
    locked.Open();
    StoredCounter stored;
    if (!locked.Eof()) {
        stored.found = true;
        stored.numero = locked.Fields().at(0)->Value();
        stored.apelido = locked.Fields().at(1)->AsString();
        stored.ativo = locked.Fields().at(2)->Value();
    }
    locked.Close();
    return stored;
}

// Runs attempt once. The billing transaction waits for a row that another
// transaction holds (the server queues the waiters) until its lock time-out;
// false when the row did not come free in that time, with refusal holding
// the refusal, which names the transaction that held it. Other errors leave.
template <class F>
bool unlessHeld(F &&attempt, TCounterWait &wait, std::optional<EIBInterBaseError> &refusal)
{
    const Clock::time_point start = Clock::now();
    ++wait.attempts;
    // A statement on a free row takes a millisecond or two; one that took
    // much longer waited for the row.
    const auto waited = [&] {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (took < std::chrono::milliseconds(50))
            return;
        ++wait.held;
        wait.waited += took;
    };
    try {
        attempt();
    } catch (const EIBInterBaseError &e) {
        waited();
        if (!erro::travadoPorOutro(e.IBErrorCode()))
            throw;
        refusal = e;
        return false;
    }
    waited();
    return true;
}

// The counter's row, locked, once no other transaction holds it.
std::optional<StoredCounter> waitForCounter(int indice, TCounterWait &wait, std::optional<EIBInterBaseError> &refusal)
{
    StoredCounter stored;
    if (!unlessHeld([&] { stored = lockCounterRow(indice); }, wait, refusal))
        return std::nullopt;
    return stored;
}

template <class F>
void quietly(F &&step) noexcept
{
    try {
        step();
    } catch (...) {
        // Undoing after a failure: the failure itself is what gets reported.
    }
}

// Ends the statements run in the billing transaction since its last commit
// (a row lock among them), keeping the transaction open.
void rollBackPending() noexcept
{
    quietly([] {
        if (SGBD && SGBD->TransFatura && SGBD->TransFatura->Active())
            SGBD->TransFatura->RollbackRetaining();
    });
}

// Undoes whatever a request has not committed when it ends: the entry being
// inserted, the counter being edited (a number typed in the grid included),
// every statement since the last commit with the counter's lock, and the
// ticket held in the printer's queue. The counter list is reread when it
// shows a number that was rolled back.
class RequestUndo {
public:
    RequestUndo(TIBDataSet &lista, TIBDataSet &counters, int indice)
        : m_lista(lista), m_counters(counters), m_indice(indice)
    {}
    ~RequestUndo()
    {
        if (m_committed)
            return;
        quietly([&] {
            if (m_lista.State() == dsInsert)
                m_lista.Cancel();
        });
        quietly([&] { m_lista.Close(); });
        quietly([&] {
            if (m_counters.State() == dsEdit || m_counters.State() == dsInsert)
                m_counters.Cancel();
        });
        printers::cancelJob(job);
        rollBackPending();
        if (rereadList)
            quietly([&] {
                m_counters.Close();
                m_counters.Open();
                goToCounter(&m_counters, Dados->GUICHEINDICE, m_indice);
            });
    }
    RequestUndo(const RequestUndo &) = delete;
    RequestUndo &operator=(const RequestUndo &) = delete;

    void Committed() { m_committed = true; }

    // Cancelled unless the request commits.
    TPrintJob job;
    // The list shows something that is not stored, or no longer is.
    bool rereadList = false;

private:
    TIBDataSet &m_lista;
    TIBDataSet &m_counters;
    int m_indice;
    bool m_committed = false;
};

void probe(const char *moment)
{
    if (const auto &installed = TicketRequestProbe())
        installed(moment);
}

TPacSenha *ticketReport(QObject *owner)
{
    if (!PacSenha) {
        auto *report = new TPacSenha(owner);
        PacSenha = report;
        try {
            report->Create();
        } catch (...) {
            delete report; // empties PacSenha again
            throw;
        }
    }
    return PacSenha;
}

} // namespace

std::function<void(const char *moment)> &TicketRequestProbe()
{
    static std::function<void(const char *)> installed;
    return installed;
}

TTicketOutcome RequestTicket(TIBDataSet &lista, bool prioridade, QObject *reportOwner)
{
    probe("started");
    TIBDataSet *counters = Dados->GUICHE;
    TTicketOutcome outcome;
    outcome.ticket.prioridade = prioridade;
    // A list left closed by a failure (the server down at start-up, a failed
    // filter change) is opened again now; its error is the request's.
    if (!counters->Active())
        counters->Open();
    if (counters->IsEmpty()) {
        outcome.kind = TTicketOutcome::NoCounter;
        return outcome;
    }
    TTicket &ticket = outcome.ticket;
    ticket.indice = Dados->GUICHEINDICE->AsInteger();
    ticket.apelido = Dados->GUICHEAPELIDO->AsString();
    ticket.guiche = Dados->GUICHEGUICHE->AsInteger();

    TCommitHold oneCommit(SGBD->TransFatura);
    RequestUndo undo(lista, *counters, ticket.indice);

    const TPrinterState printer = TReport::DefaultPrinterState();
    if (!printer.Ready()) {
        outcome.kind = TTicketOutcome::PrinterRefused;
        outcome.printerProblem = printer.problem;
        return outcome;
    }

    const std::optional<StoredCounter> stored = waitForCounter(ticket.indice, outcome.wait, outcome.lockError);
    if (!stored) {
        outcome.kind = TTicketOutcome::CounterBusy;
        return outcome;
    }
    if (!stored->found) {
        outcome.kind = TTicketOutcome::CounterGone;
        undo.rereadList = true;
        return outcome;
    }
    ticket.apelido = stored->apelido;

    // The number is advanced from the row as stored and locked now, whatever
    // this list last read, unless an operator typed one into the grid and did
    // not post it: that one is their choice. ATIVO is written as stored,
    // unless it was changed here too. Assigning checks the 0..999 range
    // before anything is written.
    const bool typed = counters->State() == dsEdit && counters->FieldAssigned(Dados->GUICHENUMERO);
    counters->Edit();
    if (!typed)
        Dados->GUICHENUMERO->setValue(stored->numero);
    if (!counters->FieldAssigned(Dados->GUICHEATIVO))
        Dados->GUICHEATIVO->setValue(stored->ativo);
    ticket.numero = Dados->GUICHENUMERO->AsInteger() + 1;
    Dados->GUICHENUMERO->setAsInteger(ticket.numero);

    // The queue entry. The kiosk does not know who is pressing: the patient
    // code is always 0, even while the patient dataset holds someone.
    lista.Open();
    lista.Append();
    lista.FieldByName(QStringLiteral("INDICE"))->setAsInteger(99999999);
    lista.FieldByName(QStringLiteral("GUICHE"))->setAsInteger(Dados->GUICHEGUICHE->AsInteger());
    lista.FieldByName(QStringLiteral("DATA"))->setAsDateTime(QDateTime(QDate::currentDate(), QTime(0, 0)));
    lista.FieldByName(QStringLiteral("CODIGOPAC"))->setAsInteger(0);
    lista.FieldByName(QStringLiteral("PRIORIDADE"))
        ->setAsString(prioridade ? QStringLiteral("S") : QStringLiteral("N"));
    lista.FieldByName(QStringLiteral("SENHA"))->setAsInteger(ticket.numero);
    ticket.iniciado = lista.FieldByName(QStringLiteral("DATAUSER1"))->AsDateTime();
    lista.Post();

    // The counter; its refresh rereads the list, the commit still held.
    undo.rereadList = true;
    counters->Post();
    lista.Close();

    // The ticket goes to the queue held, before the commit: a committed entry
    // always has its job, and a refused one never prints.
    // Its name says which request it prints, so that a held ticket this
    // request never got to settle can be settled later (HeldTickets.h).
    TPacSenha *report = ticketReport(reportOwner);
    outcome.job = report->PrintTicket(ticket.apelido, ticket.numero, prioridade, true,
                                      TicketJobName(report->ReportTitle, ticket));
    undo.job = outcome.job;
    if (!outcome.job.problem.isEmpty()) {
        outcome.kind = TTicketOutcome::PrinterRefused;
        outcome.printerProblem = outcome.job.problem;
        return outcome;
    }

    probe("held");
    audit::ticketCommitting(ticket, outcome.job);
    try {
        SGBD->TransFatura->CommitRetaining();
        probe("committed");
    } catch (const EIBInterBaseError &e) {
        if (!erro::conexaoPerdida(e.IBErrorCode()))
            throw;
        // The server may have committed before the connection went: the
        // ticket stays held until the entry is found there, or not.
        undo.job = TPrintJob{};
        outcome.kind = TTicketOutcome::CommitUncertain;
        outcome.lostConnection = e;
        return outcome;
    }
    undo.Committed();
    outcome.kind = TTicketOutcome::Issued;
    // Said before the release: a kiosk killed in between leaves the ticket
    // held, and the one that settles it says so.
    audit::ticketIssued(ticket, outcome.job);
    printers::releaseJob(outcome.job, &outcome.job.problem);
    probe("released");
    // The grid shows the advanced counter where the reread list still has it.
    goToCounter(counters, Dados->GUICHEINDICE, ticket.indice);
    return outcome;
}

void ResetCounters(TResetOutcome &outcome)
{
    // Each post rereads the list, and its order among counters with equal
    // ATIVO may change: the counters listed now are visited by their key,
    // each exactly once, one commit each.
    TIBDataSet *counters = Dados->GUICHE;
    std::vector<int> listed;
    for (counters->First(); !counters->Eof(); counters->Next())
        listed.push_back(Dados->GUICHEINDICE->AsInteger());
    outcome.listed = int(listed.size());
    for (int indice : listed) {
        if (!goToCounter(counters, Dados->GUICHEINDICE, indice))
            continue; // gone from the list meanwhile
        // A counter that another kiosk is issuing on is waited for, as a
        // ticket request waits, before the reset stops there.
        bool zeroed = false;
        try {
            zeroed = unlessHeld(
                [&] {
                    try {
                        counters->Edit();
                        Dados->GUICHENUMERO->setAsInteger(0);
                        counters->Post();
                    } catch (const EIBInterBaseError &e) {
                        if (erro::travadoPorOutro(e.IBErrorCode()))
                            counters->Cancel();
                        throw;
                    }
                },
                outcome.wait, outcome.lockError);
        } catch (...) {
            // The refused zero and whatever the post left are not kept.
            quietly([&] {
                if (counters->State() == dsEdit)
                    counters->Cancel();
            });
            rollBackPending();
            throw;
        }
        if (!zeroed) {
            outcome.stoppedAt =
                TTicket{indice, Dados->GUICHEAPELIDO->AsString(), Dados->GUICHENUMERO->AsInteger(), false, 0, {}};
            return;
        }
        ++outcome.reset;
    }
    if (!listed.empty())
        goToCounter(counters, Dados->GUICHEINDICE, listed.back());
}
