/*
 * Finds ticket print jobs that this kiosk left held in the default printer's queue and decides
 * what becomes of each. TicketJobName writes the ticket's identity at the end of the job name
 * after a marker, and OwnTicketOfJob reads it back, accepting only this kiosk's jobs.
 * RecoverHeldTickets walks the held jobs and passes each to SettleHeldTicket. SettleHeldTicket
 * first takes the counter's row lock to learn whether the request that made the ticket has ended,
 * then looks up its entry, and then cancels or releases the job, recording each outcome in the
 * audit trail. Both database steps run in SGBD->TransFatura, which is rolled back retaining
 * afterwards.
 */
#include "app/HeldTickets.h"

#include "app/AuditTrail.h"
#include "config/U_SGBD.h"
#include "data/ARQUIVOS.h"
#include "errors/Erro.h"
#include "report/Printers.h"

#include <QHostInfo>
#include <QStringList>

namespace {

// The request's identity at the end of the job name, after this marker:
// kiosk:INDICE:GUICHE:SENHA:DATAUSER1(yyyyMMddhhmmsszzz):P|N.
const QString kMarker = QStringLiteral(" · guiche:");
// Milliseconds are kept so that the moment read back from the job name still matches DATAUSER1 to
// the millisecond in entryStored.
const QString kStamp = QStringLiteral("yyyyMMddhhmmsszzz");

// The request's transaction is over once the counter's row can be locked:
// every request locks its counter's row before anything else and keeps the
// lock until it ends. Whatever the entry lookup finds then stays true.
bool lockCounter(int indice)
{
    TIBQuery locked;
    locked.setDatabase(SGBD->Fatura);
    locked.setTransaction(SGBD->TransFatura);
    locked.SQL()->Add(QStringLiteral("SELECT INDICE FROM GUICHE WHERE INDICE = %1 WITH LOCK").arg(indice));
    try {
        locked.Open();
    } catch (const EIBInterBaseError &e) {
        // A conflict with another holder is an answer, not a failure; every other database error
        // propagates to SettleHeldTicket, which rolls back and rethrows.
        if (erro::travadoPorOutro(e.IBErrorCode()))
            return false; // still held: the request may yet commit
        throw;
    }
    locked.Close();
    return true;
}

// The entry is matched by counter, number and the moment the request started, compared as text to
// the millisecond; a ticket whose entry was never written counts 0.
bool entryStored(const TTicket &ticket)
{
    TIBQuery entry;
    entry.setDatabase(SGBD->Fatura);
    entry.setTransaction(SGBD->TransFatura);
    entry.SQL()->Add(QStringLiteral("SELECT COUNT(*) FROM GUICHELISTA WHERE GUICHE = %1 AND SENHA = %2 "
                                    "AND DATAUSER1 = '%3'")
                         .arg(ticket.guiche)
                         .arg(ticket.numero)
                         .arg(ticket.iniciado.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))));
    entry.Open();
    const bool stored = entry.Fields().at(0)->AsInteger() > 0;
    entry.Close();
    return stored;
}

} // namespace

QString KioskName()
{
    QString name = qEnvironmentVariable("GUICHE_QUIOSQUE");
    if (name.isEmpty())
        name = QHostInfo::localHostName();
    // A ':' would add a field to the identity and break the six-part split in OwnTicketOfJob, so
    // it becomes '_', as does a space; "sala 1" is written as "sala_1".
    return name.replace(QLatin1Char(':'), QLatin1Char('_')).replace(QLatin1Char(' '), QLatin1Char('_'));
}

QString TicketJobName(const QString &reportTitle, const TTicket &ticket)
{
    // For apelido "Caixa", number 12, index 3 and counter 5 this gives "<title> · Caixa nº 12 ·
    // guiche:<kiosk>:3:5:12:<stamp>:N"; the number appears twice, once for a person and once in
    // the identity.
    return QStringLiteral("%1 · %2 nº %3%4%5:%6:%7:%8:%9:%10")
        .arg(reportTitle, ticket.apelido)
        .arg(ticket.numero)
        .arg(kMarker, KioskName())
        .arg(ticket.indice)
        .arg(ticket.guiche)
        .arg(ticket.numero)
        .arg(ticket.iniciado.toString(kStamp), ticket.prioridade ? QStringLiteral("P") : QStringLiteral("N"));
}

std::optional<TTicket> OwnTicketOfJob(const QString &jobName)
{
    const qsizetype at = jobName.lastIndexOf(kMarker);
    if (at < 0)
        return std::nullopt;
    const QStringList parts = jobName.mid(at + kMarker.size()).split(QLatin1Char(':'));
    // Exactly six fields and this kiosk's own name, so held jobs of other kiosks on a shared
    // printer are never touched.
    if (parts.size() != 6 || parts[0] != KioskName())
        return std::nullopt;
    TTicket ticket;
    bool ok[3] = {false, false, false};
    ticket.indice = parts[1].toInt(&ok[0]);
    ticket.guiche = parts[2].toInt(&ok[1]);
    ticket.numero = parts[3].toInt(&ok[2]);
    ticket.iniciado = QDateTime::fromString(parts[4], kStamp);
    ticket.prioridade = parts[5] == QLatin1String("P");
    // The short name as a person reads it, before the identity.
    const QString shown = jobName.left(at);
    const qsizetype dot = shown.lastIndexOf(QStringLiteral(" · "));
    const qsizetype number = shown.lastIndexOf(QStringLiteral(" nº "));
    // The short name is filled only when " · " precedes " nº "; otherwise it stays empty and the
    // ticket is still accepted.
    if (dot >= 0 && number > dot)
        ticket.apelido = shown.mid(dot + 3, number - dot - 3);
    // An unreadable index, counter, number or stamp rejects the whole job rather than settling it
    // with a wrong identity.
    if (!ok[0] || !ok[1] || !ok[2] || !ticket.iniciado.isValid())
        return std::nullopt;
    return ticket;
}

THeldFate SettleHeldTicket(const TPrintJob &job, const TTicket &ticket, std::chrono::seconds age,
                           std::chrono::seconds maxAge, const QString &printerProblem)
{
    bool stored = false;
    try {
        // A counter still locked means the request may yet commit; the job stays held and is
        // looked at again on a later pass.
        if (!lockCounter(ticket.indice))
            return THeldFate::Undecided;
        stored = entryStored(ticket);
    } catch (...) {
        SGBD->TransFatura->RollbackRetaining();
        throw;
    }
    // Nothing was written: the lock goes.
    SGBD->TransFatura->RollbackRetaining();
    // The checks run in this order: a ticket without an entry is cancelled whatever its age, and
    // an old stored ticket is cancelled even when the printer is fine.
    if (!stored) {
        printers::cancelJob(job);
        audit::heldTicketSettled(ticket, job, audit::THeldOutcome::Unwritten);
        return THeldFate::CancelledUnwritten;
    }
    if (age >= maxAge) {
        printers::cancelJob(job);
        audit::heldTicketSettled(ticket, job, audit::THeldOutcome::TooOld);
        return THeldFate::CancelledOld;
    }
    // Released to a printer that cannot print, it would come out whenever
    // the printer is back: late, out of turn, to nobody.
    if (!printerProblem.isEmpty()) {
        printers::cancelJob(job);
        audit::heldTicketSettled(ticket, job, audit::THeldOutcome::PrinterDown, printerProblem);
        return THeldFate::CancelledPrinter;
    }
    QString problem;
    // A release that fails leaves the job held and Undecided, with the printer's reason in the
    // audit trail.
    if (!printers::releaseJob(job, &problem)) {
        audit::heldTicketSettled(ticket, job, audit::THeldOutcome::NotReleased, problem);
        return THeldFate::Undecided;
    }
    audit::heldTicketSettled(ticket, job, audit::THeldOutcome::Released);
    return THeldFate::Released;
}

THeldTicketsOutcome RecoverHeldTickets(std::chrono::seconds maxAge, const std::set<int> &skipped)
{
    THeldTicketsOutcome outcome;
    const TPrinterState printer = printers::defaultPrinterState();
    // With no default printer nothing is looked at and every count stays 0.
    if (printer.name.isEmpty())
        return outcome;
    const std::vector<printers::TQueuedJob> jobs = printers::activeJobs(printer.name, &outcome.looked);
    for (const printers::TQueuedJob &queued : jobs) {
        if (queued.state != 4 || skipped.count(queued.id)) // IPP job-state held
            continue;
        const std::optional<TTicket> ticket = OwnTicketOfJob(queued.name);
        if (!ticket)
            continue;
        ++outcome.found;
        const TPrintJob job{printer.name, queued.id, QString(), QString()};
        // Cancelled tickets only add to found; released ones are returned with their job.
        switch (SettleHeldTicket(job, *ticket, queued.age, maxAge, printer.problem)) {
        case THeldFate::Undecided: ++outcome.undecided; break;
        case THeldFate::Released: outcome.released.emplace_back(*ticket, job); break;
        default: break;
        }
    }
    return outcome;
}
