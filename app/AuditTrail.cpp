/*
 * Formats each audited event of the kiosk as one Portuguese line and hands it to write, which
 * sends it to an installed sink or, when none is set, to syslog. The events are ticket commits and
 * issues, print-job outcomes, held tickets, refusals, counter resets, and connection, printer and
 * start-up events. Helpers in the anonymous namespaces build the shared pieces: the counter's
 * name, priority or normal kind, the print job, the request's start time, and multi-line text
 * flattened with " / ". Priorities follow syslog.h: information for expected outcomes, warning
 * where the desk must act, and error for start-up dialogs, a reset that could not begin and a
 * shared kiosk id.
 */
#include "app/AuditTrail.h"

#include "app/TicketRequest.h"

#include <QStringList>

#include <syslog.h>

namespace audit {

namespace {

// A function-local static exists before its first use whatever the order in which files
// initialise. It is returned by reference so that setSink can replace it in place.
std::function<void(int, const QString &)> &sink()
{
    static std::function<void(int, const QString &)> installed;
    return installed;
}

void write(int priority, const QString &line)
{
    // An installed sink takes the line instead of syslog, never in addition to it.
    if (sink()) {
        sink()(priority, line);
        return;
    }
    // The log is opened only once, on the first line that reaches syslog, by a static initialised
    // from a lambda; C++ runs that initialisation once even with concurrent callers. Lines that go
    // to a sink never open it.
    static const bool opened = [] {
        openlog("guiche", LOG_PID, LOG_USER);
        return true;
    }();
    Q_UNUSED(opened);
    // The line is passed as the argument of a fixed "%s" format, so a '%' inside ticket data or a
    // message is not read as a conversion. UTF-8 keeps accented words intact.
    syslog(priority, "%s", line.toUtf8().constData());
}

// Every line names a counter through counterName, so all lines use the same form.
QString counter(const TTicket &ticket)
{
    return counterName(ticket);
}

// A box's lines on one line, joined by " / ".
QString oneLine(const QString &text)
{
    // "\r\n" is replaced first. Replacing '\r' and '\n' one at a time would turn "a\r\nb" into "a
    // /  / b" instead of "a / b".
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" / "))
        .replace(QLatin1Char('\r'), QStringLiteral(" / "))
        .replace(QLatin1Char('\n'), QStringLiteral(" / "));
    return line;
}

} // namespace

namespace {

QString kind(const TTicket &ticket)
{
    return ticket.prioridade ? QStringLiteral("prioridade") : QStringLiteral("normal");
}

QString jobOf(const TPrintJob &job)
{
    // A job without a printer is written as "sem impressora" instead of an empty printer name
    // followed by an id.
    if (job.printer.isEmpty())
        return QStringLiteral("sem impressora");
    return QStringLiteral("impressora %1, trabalho %2").arg(job.printer).arg(job.id);
}

QString startedAt(const TTicket &ticket)
{
    // An invalid start time gives an empty string, so "pedida em" is followed by nothing.
    return ticket.iniciado.isValid() ? ticket.iniciado.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QString();
}

} // namespace

void ticketCommitting(const TTicket &ticket, const TPrintJob &job)
{
    // Written before the commit, so a process killed during the commit still leaves the number and
    // the held job in the journal.
    write(LOG_INFO, QStringLiteral("gravando senha: %1, número %2, %3, pedida em %4, %5")
                        .arg(counter(ticket))
                        .arg(ticket.numero)
                        .arg(kind(ticket), startedAt(ticket), jobOf(job)));
}

void ticketIssued(const TTicket &ticket, const TPrintJob &job)
{
    write(LOG_INFO, QStringLiteral("senha emitida: %1, número %2, %3, %4")
                        .arg(counter(ticket))
                        .arg(ticket.numero)
                        .arg(kind(ticket), jobOf(job)));
}

void ticketFollowed(const TTicket &ticket, const TPrintJob &job, const printers::TFollowResult &result,
                    bool settledLater)
{
    // which names the ticket the same way for every outcome below. problem is flattened once, even
    // for outcomes that do not print it.
    const QString which = QStringLiteral("%1, número %2, %3, %4")
                              .arg(counter(ticket))
                              .arg(ticket.numero)
                              .arg(kind(ticket), jobOf(job));
    const QString problem = oneLine(result.problem);
    switch (result.outcome) {
    case printers::TJobOutcome::Printed:
        // A printed or sent job is written only for a held ticket settled later. A request
        // answered at the kiosk adds no line on success.
        if (settledLater)
            write(LOG_INFO, QStringLiteral("senha retida impressa: ") + which);
        return;
    case printers::TJobOutcome::Sent:
        if (settledLater)
            write(LOG_INFO, QStringLiteral("senha retida enviada à impressora: ") + which);
        return;
    // Not sent is a warning whether or not it was settled later. cancelPending picks the wording
    // for a cancel that still waits for CUPS to answer.
    case printers::TJobOutcome::NotSent:
        write(LOG_WARNING, QStringLiteral("senha registrada e não impressa (%1): %2: %3")
                               .arg(result.cancelPending
                                        ? QStringLiteral("não enviada à impressora; cancelada quando o CUPS responder")
                                        : QStringLiteral("não enviada à impressora; cancelada"),
                                    which, problem));
        return;
    case printers::TJobOutcome::Unconfirmed:
        write(LOG_WARNING,
              QStringLiteral("senha registrada e enviada sem confirmação da impressora: %1: %2").arg(which, problem));
        return;
    }
}

void abandonedJobEnded(const TTicket &ticket, const TPrintJob &job, int finalState)
{
    const QString which = QStringLiteral("%1, número %2, %3, %4")
                              .arg(counter(ticket))
                              .arg(ticket.numero)
                              .arg(kind(ticket), jobOf(job));
    // 9 is IPP's completed state and 0 is a job CUPS no longer knows; both are warnings. Any other
    // final state is written as a plain cancellation at information priority.
    if (finalState == 9) // IPP job-state completed
        write(LOG_WARNING,
              QStringLiteral("senha dada como não enviada foi impressa (o CUPS a imprimiu antes de cancelar): ") + which);
    else if (finalState == 0)
        write(LOG_WARNING, QStringLiteral("senha dada como não enviada sumiu do CUPS sem confirmação: ") + which);
    else
        write(LOG_INFO, QStringLiteral("senha dada como não enviada cancelada no CUPS: ") + which);
}

void heldTicketSettled(const TTicket &ticket, const TPrintJob &job, THeldOutcome outcome, const QString &problem)
{
    // Includes the time of the request, since a held ticket is settled after the request that left
    // it.
    const QString which = QStringLiteral("%1, número %2, %3, pedida em %4, %5")
                              .arg(counter(ticket))
                              .arg(ticket.numero)
                              .arg(kind(ticket), startedAt(ticket), jobOf(job));
    // Only Unwritten is information, because nothing was committed. Every other outcome left a
    // registered number and is a warning.
    switch (outcome) {
    case THeldOutcome::Released:
        write(LOG_WARNING, QStringLiteral("senha retida liberada (registrada, pedido interrompido): ") + which);
        return;
    case THeldOutcome::TooOld:
        write(LOG_WARNING, QStringLiteral("senha registrada e não impressa (retida há muito tempo; cancelada, "
                                          "reimprimir no balcão): ") +
                               which);
        return;
    case THeldOutcome::PrinterDown:
        write(LOG_WARNING, QStringLiteral("senha registrada e não impressa (retida; a impressora não podia imprimir, "
                                          "cancelada, reimprimir no balcão): ") +
                               which + QStringLiteral(": ") + oneLine(problem));
        return;
    case THeldOutcome::Unwritten:
        write(LOG_INFO, QStringLiteral("impressão retida cancelada (nada foi gravado): ") + which);
        return;
    case THeldOutcome::NotReleased:
        write(LOG_WARNING,
              QStringLiteral("senha retida não liberada (registrada): ") + which + QStringLiteral(": ") + problem);
        return;
    }
}

void ticketRefused(const TTicket &ticket, const QString &reason)
{
    // The reason may hold several lines of a message box; it is flattened so the journal keeps it
    // on one line.
    const QString shown = oneLine(reason);
    // An indice of 0 is written as "nenhum guichê" instead of a counter name.
    write(LOG_WARNING, QStringLiteral("senha recusada: %1, %2: %3")
                           .arg(ticket.indice ? counter(ticket) : QStringLiteral("nenhum guichê"))
                           .arg(ticket.prioridade ? QStringLiteral("prioridade") : QStringLiteral("normal"), shown));
}

namespace {

// by: who reset, after the line's first words ("" for the window); lists:
// which counters, when the reset names them.
void resetLine(const QString &by, int reset, int listed, const QString &lists, const QString &stoppedAt,
               bool alreadyDone = false)
{
    // Example: reset 3, listed 5 and a non-empty lists give "3 de 5 guichês; zerados agora: …". An
    // empty lists adds nothing after the count.
    const QString counts = QStringLiteral("%1 de %2 guichês").arg(reset).arg(listed) +
                           (lists.isEmpty() ? QString() : QStringLiteral("; ") + lists);
    // A non-empty stoppedAt means the reset stopped part way: the line is a warning, with by
    // placed after "em parte". Otherwise it is information, and alreadyDone switches the wording
    // to "já zerado hoje".
    if (!stoppedAt.isEmpty())
        write(LOG_WARNING, QStringLiteral("painel zerado em parte%1: %2; parou em %3").arg(by, counts, stoppedAt));
    else
        write(LOG_INFO, (alreadyDone ? QStringLiteral("painel já zerado hoje") : QStringLiteral("painel zerado")) + by +
                            QStringLiteral(": ") + counts);
}

// Placed after the line's first words, so a reset by the command differs from one done at the
// window, whose by is empty.
const QString kCommand = QStringLiteral(" por guiche-zerar");

} // namespace

QString counterName(const TTicket &counter)
{
    // Example: apelido "3" and indice 7 give "guichê 3 (INDICE 7)".
    return QStringLiteral("guichê %1 (INDICE %2)").arg(counter.apelido).arg(counter.indice);
}

QString zeroedEarlier(const TResetOutcome &outcome)
{
    QStringList earlier;
    // Each entry reads "<counter> às HH:mm:ss em <machine>", and the entries are joined by ", ".
    for (const TEarlierReset &reset : outcome.earlier)
        earlier << QStringLiteral("%1 às %2 em %3")
                       .arg(counterName(reset.counter), reset.momento.toString(QStringLiteral("HH:mm:ss")),
                            reset.maquina);
    return earlier.join(QStringLiteral(", "));
}

QString resetLists(const TResetOutcome &outcome)
{
    QStringList lists;
    // Each label is added only when its list has entries. When both lists are empty the result is
    // empty, and resetLine then leaves it out.
    if (!outcome.zeroed.empty()) {
        QStringList now;
        for (const TTicket &zeroed : outcome.zeroed)
            now << counterName(zeroed);
        lists << QStringLiteral("zerados agora: ") + now.join(QStringLiteral(", "));
    }
    if (!outcome.earlier.empty())
        lists << QStringLiteral("já zerados hoje: ") + zeroedEarlier(outcome);
    return lists.join(QStringLiteral("; "));
}

void countersReset(int reset, int listed, const QString &stoppedAt)
{
    // A reset from the window names no author and no lists, so by and lists stay empty.
    resetLine(QString(), reset, listed, QString(), stoppedAt);
}

void countersResetByCommand(bool allCounters, const TResetOutcome &outcome, const QString &stoppedAt)
{
    // alreadyDone holds when this run zeroed nothing but found counters zeroed earlier today, so
    // the line does not read as a reset of nothing. stoppedAt is flattened before it is tested and
    // shown.
    resetLine(kCommand + (allCounters ? QStringLiteral(" (todos os guichês)") : QStringLiteral(" (guichês ativos)")),
              outcome.reset(), outcome.listed, resetLists(outcome), oneLine(stoppedAt),
              outcome.zeroed.empty() && !outcome.earlier.empty());
}

void resetNotStarted(const QString &reason)
{
    write(LOG_ERR, QStringLiteral("painel não zerado") + kCommand + QStringLiteral(": ") + oneLine(reason));
}

void goneHolderEnded(const TTicket &held, const QString &kiosk, qint64 attachment, qint64 silentSeconds)
{
    // The arguments fill %1 to %4 in order: the kiosk, the counter, the seconds of silence, then
    // the attachment.
    write(LOG_WARNING, QStringLiteral("conexão do quiosque %1 encerrada: segurava o %2 sem dar sinal havia %3 s "
                                      "(conexão %4); o guichê foi liberado")
                           .arg(kiosk, counter(held))
                           .arg(silentSeconds)
                           .arg(attachment));
}

void livenessNotWritten(const QString &reason)
{
    write(LOG_WARNING, reason);
}

void kioskIdShared(const QString &id, qint64 otherAttachment, qint64 ownAttachment)
{
    // Error priority: with two machines sharing one id, each overwrites the other's row in the
    // kiosk state.
    write(LOG_ERR, QStringLiteral("outro quiosque grava o estado com o mesmo id deste (%1; conexão dele %2, deste %3): "
                                  "as duas máquinas têm o mesmo /etc/machine-id (imagem clonada); na outra, gere um "
                                  "novo: rm /etc/machine-id && systemd-machine-id-setup, e reinicie")
                       .arg(id)
                       .arg(otherAttachment)
                       .arg(ownAttachment));
}

void printerCannotPrint(const QString &problem, const QString &state, const QStringList &reasons)
{
    // The reasons are joined by commas without spaces. With no reasons, the parenthesis holds only
    // the state.
    write(LOG_WARNING, QStringLiteral("impressora não pode imprimir: %1 (%2%3)")
                           .arg(problem, state,
                                reasons.isEmpty() ? QString()
                                                  : QStringLiteral("; motivos: ") + reasons.join(QLatin1Char(','))));
}

void printerCanPrintAgain(const QString &printer, std::chrono::milliseconds after)
{
    // Milliseconds are shown as seconds with one decimal, so 1500 ms gives "1.5 s". An empty
    // printer name is written as "(sem nome)".
    write(LOG_INFO, QStringLiteral("impressora pode imprimir de novo: %1, após %2 s")
                        .arg(printer.isEmpty() ? QStringLiteral("(sem nome)") : printer)
                        .arg(QString::number(double(after.count()) / 1000.0, 'f', 1)));
}

void connectionLost(int code, const QString &message)
{
    write(LOG_WARNING, QStringLiteral("conexão perdida com o banco de dados (erro %1: %2); reconectando")
                           .arg(code)
                           .arg(oneLine(message)));
}

void connectionBack(int attempts, std::chrono::milliseconds after)
{
    // Same conversion as printerCanPrintAgain: 1500 ms and 3 attempts give "após 1.5 s e 3
    // tentativa(s)".
    write(LOG_INFO, QStringLiteral("conexão restabelecida após %1 s e %2 tentativa(s)")
                        .arg(QString::number(double(after.count()) / 1000.0, 'f', 1))
                        .arg(attempts));
}

void otherConnectionNotBack(const QString &connection, const QString &error)
{
    // Only a warning, since the line itself says that tickets go on being issued.
    write(LOG_WARNING, QStringLiteral("conexão %1 não restabelecida (as senhas seguem normalmente): %2")
                           .arg(connection, oneLine(error)));
}

void configurationWarning(const QString &warning)
{
    write(LOG_WARNING, warning);
}

namespace {

// Prefix for lines written while nobody may be at the screen, so the journal holds what start-up
// showed there.
const QString kStartup = QStringLiteral("abertura do guichê, antes da janela: ");

} // namespace

void startupBox(const QString &caption, const QString &text)
{
    write(LOG_ERR, kStartup + QStringLiteral("caixa \"%1\": %2").arg(caption, oneLine(text)));
}

void startupDialogWaiting(const QString &caption)
{
    write(LOG_ERR, kStartup + QStringLiteral("\"%1\" esperando resposta de quem está na tela").arg(caption));
}

void startupDialogClosed(const QString &caption, bool confirmed)
{
    write(LOG_ERR, kStartup + QStringLiteral("\"%1\" fechada %2")
                                  .arg(caption, confirmed ? QStringLiteral("com OK") : QStringLiteral("sem OK")));
}

void setSink(std::function<void(int priority, const QString &line)> installed)
{
    // An empty function makes sink() test false in write, which then falls back to syslog.
    sink() = std::move(installed);
}

} // namespace audit
