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

} // namespace

void ticketIssued(const TTicket &ticket, const TPrintJob &job)
{
    QString line = QStringLiteral("senha emitida: %1, número %2, %3")
                       .arg(counter(ticket))
                       .arg(ticket.numero)
                       .arg(ticket.prioridade ? QStringLiteral("prioridade") : QStringLiteral("normal"));
    if (job.printer.isEmpty())
        line += QStringLiteral(", sem impressora");
    else
        line += QStringLiteral(", impressora %1, trabalho %2").arg(job.printer).arg(job.id);
    if (!job.problem.isEmpty())
        line += QStringLiteral(", retido na fila: ") + job.problem;
    write(job.problem.isEmpty() ? LOG_INFO : LOG_WARNING, line);
}

void ticketRefused(const TTicket &ticket, const QString &reason)
{
    QString shown = reason;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral(" / "))
        .replace(QLatin1Char('\r'), QStringLiteral(" / "))
        .replace(QLatin1Char('\n'), QStringLiteral(" / "));
    write(LOG_WARNING, QStringLiteral("senha recusada: %1, %2: %3")
                           .arg(ticket.indice ? counter(ticket) : QStringLiteral("nenhum guichê"))
                           .arg(ticket.prioridade ? QStringLiteral("prioridade") : QStringLiteral("normal"), shown));
}

void countersReset(int reset, int listed, const QString &stoppedAt)
{
    if (stoppedAt.isEmpty())
        write(LOG_INFO, QStringLiteral("painel zerado: %1 de %2 guichês").arg(reset).arg(listed));
    else
        write(LOG_WARNING, QStringLiteral("painel zerado em parte: %1 de %2 guichês; parou em %3")
                               .arg(reset)
                               .arg(listed)
                               .arg(stoppedAt));
}

void connectionLost(int code, const QString &message)
{
    QString text = message;
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" / ")).replace(QLatin1Char('\r'), QStringLiteral(" / "));
    write(LOG_WARNING,
          QStringLiteral("conexão perdida com o banco de dados (erro %1: %2); reconectando").arg(code).arg(text));
}

void connectionBack(int attempts, std::chrono::milliseconds after)
{
    write(LOG_INFO, QStringLiteral("conexão restabelecida após %1 s e %2 tentativa(s)")
                        .arg(QString::number(double(after.count()) / 1000.0, 'f', 1))
                        .arg(attempts));
}

void setSink(std::function<void(int priority, const QString &line)> installed)
{
    sink() = std::move(installed);
}

} // namespace audit
