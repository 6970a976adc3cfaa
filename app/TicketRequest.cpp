#include "app/TicketRequest.h"

#include "app/AuditTrail.h"
#include "app/HeldTickets.h"
#include "app/KioskLiveness.h"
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

// Whether another transaction holds the counter's row at this moment, asked
// without waiting, in a transaction of its own that is rolled back at once:
// the window can say that it waits before the wait blocks it.
bool heldNow(int indice)
{
    QObject owner;
    auto *probe = new TIBTransaction(&owner);
    probe->setDefaultDatabase(SGBD->Fatura);
    probe->setDefaultAction(TARollback);
    probe->Params().assign({QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")});
    auto *locked = new TIBQuery(&owner);
    locked->setDatabase(SGBD->Fatura);
    locked->setTransaction(probe);
    locked->SQL()->Add(QStringLiteral("SELECT INDICE FROM GUICHE WHERE INDICE = %1 WITH LOCK").arg(indice));
    bool held = false;
    try {
        locked->Open();
        locked->Close();
    } catch (const EIBInterBaseError &e) {
        if (!erro::travadoPorOutro(e.IBErrorCode()))
            throw;
        held = true;
    }
    probe->Rollback();
    return held;
}

// A kiosk gone in the middle of a request (powered off, frozen) keeps the
// counter until the server drops its attachment, hours later: the kiosk that
// waited ends that attachment when its liveness row has gone silent, and
// says so. Anything that goes wrong here leaves the counter busy, as before.
bool endGoneHolder(const EIBInterBaseError &conflict, const TTicket &ticket)
{
    try {
        if (const std::optional<TGoneHolder> gone = EndGoneHolder(SGBD->Fatura, conflict)) {
            audit::goneHolderEnded(ticket, gone->kiosk, gone->attachment, gone->silentSeconds);
            return true;
        }
    } catch (const EIBInterBaseError &e) {
        if (erro::conexaoPerdida(e.IBErrorCode()))
            throw;
    } catch (...) {
    }
    return false;
}

// The counter's row, locked, once no other transaction holds it; a holder
// that is a gone kiosk is ended, and the row waited for once more.
std::optional<StoredCounter> waitForCounter(const TTicket &ticket, TCounterWait &wait,
                                            std::optional<EIBInterBaseError> &refusal)
{
    StoredCounter stored;
    if (unlessHeld([&] { stored = lockCounterRow(ticket.indice); }, wait, refusal))
        return stored;
    if (!endGoneHolder(*refusal, ticket))
        return std::nullopt;
    if (!unlessHeld([&] { stored = lockCounterRow(ticket.indice); }, wait, refusal))
        return std::nullopt;
    refusal.reset();
    return stored;
}

// Edits the current counter over its row as stored and locked now, so that
// its post writes back nothing this kiosk did not change: ATIVO as stored,
// unless it was changed here since Edit.
void editOverStored(TIBDataSet *counters, const StoredCounter &stored)
{
    counters->Edit();
    if (!counters->FieldAssigned(Dados->GUICHEATIVO))
        Dados->GUICHEATIVO->setValue(stored.ativo);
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

TTicketOutcome RequestTicket(TIBDataSet &lista, bool prioridade, QObject *reportOwner,
                             const std::function<void(const TTicket &)> &waiting)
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

    if (waiting && SGBD->EsperaPorTrava.count() > 0 && heldNow(ticket.indice))
        waiting(ticket);
    const std::optional<StoredCounter> stored = waitForCounter(ticket, outcome.wait, outcome.lockError);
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
    editOverStored(counters, *stored);
    if (!typed)
        Dados->GUICHENUMERO->setValue(stored->numero);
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

namespace {

// Without its table the morning reset could not know what it zeroed earlier
// today, and would zero again counters with tickets issued since.
void requireResetRecord()
{
    TIBQuery table;
    table.setDatabase(SGBD->Fatura);
    table.setTransaction(SGBD->TransFatura);
    table.SQL()->Add(
        QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '%1'").arg(kResetRecordTable));
    table.Open();
    const bool exists = table.Fields().at(0)->AsInteger() > 0;
    table.Close();
    if (!exists)
        throw Exception(QStringLiteral("a tabela %1 não existe no banco de faturamento: sem ela o zeramento diário "
                                       "não sabe o que já zerou hoje, e uma nova tentativa zeraria de novo guichês "
                                       "com senhas emitidas depois; crie-a com o bloco %1 de guiche.sql e dê a "
                                       "permissão ao usuário dos quiosques (guia do administrador, seção 2.1)")
                            .arg(kResetRecordTable));
}

// The morning reset's row of this counter for today, by the server's clock.
// When there is one, the counter was zeroed earlier today: that reset is
// returned. Otherwise this reset's row is written, to be committed with the
// zero; the key (counter, day) keeps any other reset from writing one too.
std::optional<TEarlierReset> recordTodaysReset(const TTicket &counter, const QVariant &numero)
{
    TIBDataSet day;
    day.setDatabase(SGBD->Fatura);
    day.setTransaction(SGBD->TransFatura);
    day.SelectSQL()->Add(QStringLiteral("SELECT INDICE_GUICHE, MOMENTO, NUMERO_ANTERIOR, MAQUINA FROM %1 "
                                        "WHERE INDICE_GUICHE = %2 AND DIA = CURRENT_DATE")
                             .arg(kResetRecordTable)
                             .arg(counter.indice));
    day.InsertSQL()->Add(QStringLiteral("INSERT INTO %1 (INDICE_GUICHE, DIA, MOMENTO, NUMERO_ANTERIOR, MAQUINA, "
                                        "USUARIO) VALUES (:INDICE_GUICHE, CURRENT_DATE, CURRENT_TIMESTAMP, "
                                        ":NUMERO_ANTERIOR, :MAQUINA, CURRENT_USER)")
                             .arg(kResetRecordTable));
    day.Open();
    if (!day.Eof()) {
        TEarlierReset earlier{counter, day.FieldByName(QStringLiteral("MOMENTO"))->AsDateTime(),
                              day.FieldByName(QStringLiteral("MAQUINA"))->AsString()};
        day.Close();
        return earlier;
    }
    day.Append();
    day.FieldByName(QStringLiteral("INDICE_GUICHE"))->setAsInteger(counter.indice);
    day.FieldByName(QStringLiteral("NUMERO_ANTERIOR"))->setValue(numero);
    day.FieldByName(QStringLiteral("MAQUINA"))->setAsString(KioskName().left(60));
    day.Post();
    day.Close();
    return std::nullopt;
}

} // namespace

void ResetCounters(TResetOutcome &outcome, TResetLimit limit)
{
    const bool oncePerDay = limit == TResetLimit::OncePerDay;
    if (oncePerDay)
        requireResetRecord();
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
        TTicket counter;
        counter.indice = indice;
        counter.apelido = Dados->GUICHEAPELIDO->AsString();
        counter.numero = Dados->GUICHENUMERO->AsInteger();
        counter.guiche = Dados->GUICHEGUICHE->AsInteger();
        // The zero, its record and the list's reread are committed together,
        // after the reread: a failure before the commit leaves the counter
        // as it was, and nothing that can fail comes after it.
        TCommitHold oneCommit(SGBD->TransFatura);
        try {
            // A counter that another kiosk is issuing on is waited for, as a
            // ticket request waits, before the reset stops there.
            const std::optional<StoredCounter> stored = waitForCounter(counter, outcome.wait, outcome.lockError);
            if (!stored) {
                outcome.stoppedAt = counter;
                return;
            }
            if (!stored->found)
                continue; // deleted meanwhile: the next reread drops it
            counter.apelido = stored->apelido;
            counter.numero = stored->numero.toInt();
            if (oncePerDay) {
                if (std::optional<TEarlierReset> earlier = recordTodaysReset(counter, stored->numero)) {
                    outcome.earlier.push_back(std::move(*earlier));
                    rollBackPending(); // the counter's lock
                    continue;
                }
            }
            editOverStored(counters, *stored);
            Dados->GUICHENUMERO->setAsInteger(0);
            counters->Post();
            probe("zero written");
            try {
                SGBD->TransFatura->CommitRetaining();
            } catch (const EIBInterBaseError &e) {
                if (erro::conexaoPerdida(e.IBErrorCode()))
                    outcome.commitUncertain = counter;
                throw;
            }
        } catch (...) {
            // The refused zero and whatever was written for it are not kept.
            quietly([&] {
                if (counters->State() == dsEdit)
                    counters->Cancel();
            });
            rollBackPending();
            throw;
        }
        outcome.zeroed.push_back(counter);
        probe("zero committed");
    }
    if (!listed.empty())
        goToCounter(counters, Dados->GUICHEINDICE, listed.back());
}
