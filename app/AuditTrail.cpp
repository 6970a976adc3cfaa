#include "app/AuditTrail.h"

#include "app/TicketRequest.h"

#include <QStringList>

#include <syslog.h>

namespace audit {

namespace {

std::function<void(int, const QString &)> &sink()
{
    static std::function<void(int, const QString &)> installed;
    return installed;
}

void write(int priority, const QString &line)
{
    if (sink()) {
        sink()(priority, line);
        return;
    }
    static const bool opened = [] {
        openlog("guiche", LOG_PID, LOG_USER);
        return true;
    }();
    Q_UNUSED(opened);
    syslog(priority, "%s", line.toUtf8().constData());
}

QString counter(const TTicket &ticket)
{
    return QStringLiteral("guichê %1 (INDICE %2)").arg(ticket.apelido).arg(ticket.indice);
}

// A box's lines on one line, joined by " / ".
QString oneLine(const QString &text)
{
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
    if (job.printer.isEmpty())
        return QStringLiteral("sem impressora");
    return QStringLiteral("impressora %1, trabalho %2").arg(job.printer).arg(job.id);
}

QString startedAt(const TTicket &ticket)
{
    return ticket.iniciado.isValid() ? ticket.iniciado.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QString();
}

} // namespace

void ticketCommitting(const TTicket &ticket, const TPrintJob &job)
{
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

void ticketNotPrinted(const TTicket &ticket, const TPrintJob &job, const QString &problem)
{
    write(LOG_WARNING, QStringLiteral("senha registrada e não impressa: %1, número %2, %3, %4: %5")
                           .arg(counter(ticket))
                           .arg(ticket.numero)
                           .arg(kind(ticket), jobOf(job), oneLine(problem)));
}

void heldTicketSettled(const TTicket &ticket, const TPrintJob &job, THeldOutcome outcome, const QString &problem)
{
    const QString which = QStringLiteral("%1, número %2, %3, pedida em %4, %5")
                              .arg(counter(ticket))
                              .arg(ticket.numero)
                              .arg(kind(ticket), startedAt(ticket), jobOf(job));
    switch (outcome) {
    case THeldOutcome::Released:
        write(LOG_WARNING, QStringLiteral("senha retida liberada (registrada, pedido interrompido): ") + which);
        return;
    case THeldOutcome::TooOld:
        write(LOG_WARNING, QStringLiteral("senha registrada e não impressa (retida há muito tempo; cancelada, "
                                          "reimprimir no balcão): ") +
                               which);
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
    const QString shown = oneLine(reason);
    write(LOG_WARNING, QStringLiteral("senha recusada: %1, %2: %3")
                           .arg(ticket.indice ? counter(ticket) : QStringLiteral("nenhum guichê"))
                           .arg(ticket.prioridade ? QStringLiteral("prioridade") : QStringLiteral("normal"), shown));
}

namespace {

// by: who reset, after the line's first words ("" for the window).
void resetLine(const QString &by, int reset, int listed, const QString &stoppedAt)
{
    if (stoppedAt.isEmpty())
        write(LOG_INFO, QStringLiteral("painel zerado%1: %2 de %3 guichês").arg(by).arg(reset).arg(listed));
    else
        write(LOG_WARNING, QStringLiteral("painel zerado em parte%1: %2 de %3 guichês; parou em %4")
                               .arg(by)
                               .arg(reset)
                               .arg(listed)
                               .arg(stoppedAt));
}

const QString kCommand = QStringLiteral(" por guiche-zerar");

} // namespace

void countersReset(int reset, int listed, const QString &stoppedAt)
{
    resetLine(QString(), reset, listed, stoppedAt);
}

void countersResetByCommand(bool allCounters, int reset, int listed, const QString &stoppedAt)
{
    resetLine(kCommand + (allCounters ? QStringLiteral(" (todos os guichês)") : QStringLiteral(" (guichês ativos)")),
              reset, listed, oneLine(stoppedAt));
}

void resetNotStarted(const QString &reason)
{
    write(LOG_ERR, QStringLiteral("painel não zerado") + kCommand + QStringLiteral(": ") + oneLine(reason));
}

void connectionLost(int code, const QString &message)
{
    write(LOG_WARNING, QStringLiteral("conexão perdida com o banco de dados (erro %1: %2); reconectando")
                           .arg(code)
                           .arg(oneLine(message)));
}

void connectionBack(int attempts, std::chrono::milliseconds after)
{
    write(LOG_INFO, QStringLiteral("conexão restabelecida após %1 s e %2 tentativa(s)")
                        .arg(QString::number(double(after.count()) / 1000.0, 'f', 1))
                        .arg(attempts));
}

void configurationWarning(const QString &warning)
{
    write(LOG_WARNING, warning);
}

void setSink(std::function<void(int priority, const QString &line)> installed)
{
    sink() = std::move(installed);
}

} // namespace audit
