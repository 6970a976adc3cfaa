// The judgement of the kiosks written out: one status line for Nagios and
// Icinga, JSON for tools that read values (Zabbix), a text for a person.

#include "app/FleetStatus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Times in JSON as the server wrote them, ISO 8601 without a zone (the
// server's local time); absent ones null.
QJsonValue jsonTime(const QDateTime &moment)
{
    return moment.isValid() ? QJsonValue(moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))) : QJsonValue();
}

// An invalid moment prints a dash. A moment on the same server day as now shows only the time to
// the second, and an older one shows the date and the minute, so a kiosk that was silent since the
// previous evening shows that day's date.
QString shortTime(const QDateTime &moment, const QDateTime &now)
{
    if (!moment.isValid())
        return QStringLiteral("—");
    return moment.date() == now.date() ? moment.toString(QStringLiteral("HH:mm:ss"))
                                       : moment.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

// FleetUnknown, and any value outside the four states, falls out of the switch to DESCONHECIDO.
QString statusInPortuguese(TFleetStatus status)
{
    switch (status) {
    case FleetOk: return QStringLiteral("OK");
    case FleetWarning: return QStringLiteral("AVISO");
    case FleetCritical: return QStringLiteral("CRÍTICO");
    case FleetUnknown: break;
    }
    return QStringLiteral("DESCONHECIDO");
}

// A box's lines on one line, for a text and a status line.
QString oneLine(QString text)
{
    // The argument is taken by value, so the caller's string is left unchanged.
    return text.replace(QLatin1Char('\n'), QStringLiteral(" / "));
}

} // namespace

QString FleetCheckLine(const TFleetReport &report)
{
    // The state word comes first, then the summary flattened to one line; the '|' replacement
    // below covers both.
    QString line = QStringLiteral("GUICHE %1 - %2").arg(StatusWord(report.status), oneLine(report.summary));
    // The plugin line has one '|', before the performance data.
    line.replace(QLatin1Char('|'), QLatin1Char('/'));
    // UNKNOWN has no counts to report, so the line ends with the reason and carries no '|'.
    if (report.status == FleetUnknown)
        return line;
    // 'label'=value;warn;crit;min;max: a count alarms above 0, the silence
    // above the configured limit.
    line += QStringLiteral(" | esperados=%1;;;0 em_servico=%2;;;0 sem_sinal=%3;;0;0 impressora_parada=%4;;0;0 "
                           "destravados=%5;0;;0 id_repetido=%6;0;;0 zeramento_atrasado=%7;0;;0;1 "
                           "maior_silencio=%8s;;%9;0")
                .arg(report.expected)
                .arg(report.inService)
                .arg(report.unseen)
                .arg(report.printerDown)
                .arg(report.unlocked)
                .arg(report.idShared)
                .arg(report.resetLate ? 1 : 0)
                .arg(report.longestSilence)
                .arg(report.silentLimitSeconds);
    return line;
}

QByteArray FleetJson(const TFleetReport &report)
{
    QJsonObject root;
    // Each flag is written as 0 or 1, and each unknown as -1, so that every key holds a number.
    root[QStringLiteral("situacao")] = int(report.status);
    root[QStringLiteral("situacao_texto")] = StatusWord(report.status);
    root[QStringLiteral("resumo")] = oneLine(report.summary);
    // UNKNOWN gets only the state, summary, error and an empty kiosk list; the counts are left out
    // rather than written as zeros.
    if (report.status == FleetUnknown) {
        root[QStringLiteral("erro")] = report.error;
        root[QStringLiteral("quiosques")] = QJsonArray();
        return QJsonDocument(root).toJson(QJsonDocument::Indented);
    }
    root[QStringLiteral("servidor_agora")] = jsonTime(report.serverNow);
    root[QStringLiteral("esperados")] = report.expected;
    root[QStringLiteral("em_servico")] = report.inService;
    root[QStringLiteral("sem_sinal")] = report.unseen;
    root[QStringLiteral("impressora_parada")] = report.printerDown;
    root[QStringLiteral("destravados")] = report.unlocked;
    root[QStringLiteral("id_repetido")] = report.idShared;
    root[QStringLiteral("zeramento")] = QJsonObject{{QStringLiteral("ultimo"), jsonTime(report.lastReset)},
                                                    {QStringLiteral("verificado"), report.resetChecked ? 1 : 0},
                                                    {QStringLiteral("atrasado"), report.resetLate ? 1 : 0}};
    QJsonArray kiosks;
    for (const TKioskVerdict &v : report.kiosks) {
        QJsonObject k;
        k[QStringLiteral("id")] = v.id;
        k[QStringLiteral("nome")] = v.name;
        k[QStringLiteral("esperado")] = v.expected ? 1 : 0;
        k[QStringLiteral("ativo")] = v.active ? 1 : 0;
        k[QStringLiteral("em_horario")] = v.inHours ? 1 : 0;
        k[QStringLiteral("travado_esperado")] = v.lockExpected ? 1 : 0;
        k[QStringLiteral("situacao")] = int(v.status);
        k[QStringLiteral("problemas")] = QJsonArray::fromStringList(v.problems);
        // visto 0 marks a kiosk in estado.ini that has no row; its silence, lock and printer keys
        // are then -1.
        k[QStringLiteral("visto")] = v.row ? 1 : 0;
        // -1: not known (never seen).
        k[QStringLiteral("silencio_s")] = v.row ? double(v.row->silentSeconds) : -1.0;
        // -1 also when the row exists but its TRAVADO was empty.
        k[QStringLiteral("travado")] = v.row && v.row->locked ? (*v.row->locked ? 1 : 0) : -1;
        // Judged by printerProblem alone: a printer with a state and reasons but no problem counts
        // as able to print.
        k[QStringLiteral("impressora_ok")] = v.row ? (v.row->printerProblem.isEmpty() ? 1 : 0) : -1;
        // The detail keys are written only for a seen kiosk; for an unseen one they are absent,
        // not null.
        if (v.row) {
            const TKioskRow &r = *v.row;
            k[QStringLiteral("batida")] = jsonTime(r.beat);
            k[QStringLiteral("versao")] = r.version;
            k[QStringLiteral("inicio")] = jsonTime(r.startedAt);
            k[QStringLiteral("conexao")] = r.connection;
            k[QStringLiteral("quedas")] = r.outages;
            k[QStringLiteral("reconectado")] = jsonTime(r.reconnectedAt);
            k[QStringLiteral("impressora")] = r.printer;
            k[QStringLiteral("impressora_estado")] = r.printerState;
            k[QStringLiteral("impressora_motivos")] = QJsonArray::fromStringList(r.printerReasons);
            k[QStringLiteral("impressora_problema")] = r.printerProblem;
            k[QStringLiteral("impressora_desde")] = jsonTime(r.printerSince);
            // Keyed on the ticket number alone: without one the whole object is null, even if the
            // counter or the moment was read.
            k[QStringLiteral("ultima_senha")] =
                r.ticketNumber ? QJsonValue(QJsonObject{{QStringLiteral("guiche"), r.ticketCounter},
                                                        {QStringLiteral("numero"), *r.ticketNumber},
                                                        {QStringLiteral("momento"), jsonTime(r.ticketAt)}})
                               : QJsonValue();
            // Keyed on the message's moment, so an empty text with a moment is still shown.
            k[QStringLiteral("ultima_mensagem")] =
                r.boxAt.isValid() ? QJsonValue(QJsonObject{{QStringLiteral("texto"), r.box},
                                                           {QStringLiteral("momento"), jsonTime(r.boxAt)}})
                                  : QJsonValue();
            k[QStringLiteral("zeramento")] = jsonTime(r.lastReset);
            k[QStringLiteral("id_repetido_em")] = jsonTime(r.idSharedAt);
        }
        kiosks.append(k);
    }
    root[QStringLiteral("quiosques")] = kiosks;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString FleetText(const TFleetReport &report)
{
    QStringList out;
    // UNKNOWN prints its summary as is, line breaks included.
    if (report.status == FleetUnknown) {
        out << QStringLiteral("Quiosques do guichê: DESCONHECIDO") << report.summary;
        return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    const QDateTime &now = report.serverNow;
    out << QStringLiteral("Quiosques do guichê em %1 (relógio do servidor): %2")
               .arg(now.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), statusInPortuguese(report.status));
    // The summary is repeated only when something is wrong; an OK report lists the kiosks straight
    // away.
    if (report.status != FleetOk)
        out << QStringLiteral("  ") + oneLine(report.summary);
    // An invalid lastReset prints the fixed phrase in place of a time; ATRASADO is added only when
    // resetLate is set.
    out << QStringLiteral("Último zeramento diário: %1%2")
               .arg(report.lastReset.isValid() ? shortTime(report.lastReset, now)
                                               : QStringLiteral("nenhum na última semana"),
                    report.resetLate ? QStringLiteral(" (ATRASADO)") : QString());
    for (const TKioskVerdict &v : report.kiosks) {
        out << QString();
        QString where;
        // The first test that matches wins: a kiosk not in estado.ini shows that first, then out
        // of service, then out of hours. Only a kiosk that is expected, active and in hours shows
        // its state word, and problems are listed below it whichever case applies.
        if (!v.expected)
            where = QStringLiteral("não listado em estado.ini");
        else if (!v.active)
            where = QStringLiteral("fora de serviço");
        else if (!v.inHours)
            where = QStringLiteral("fora do horário (%1)").arg(v.hours);
        else
            where = statusInPortuguese(v.status);
        out << QStringLiteral("%1 [%2]: %3").arg(v.name, v.id, where);
        if (!v.problems.isEmpty())
            out << QStringLiteral("  problemas: ") + v.problems.join(QStringLiteral("; "));
        // A kiosk with no row prints "nunca deu sinal" only when no problem already says so, and
        // has no detail lines.
        if (!v.row) {
            if (v.problems.isEmpty())
                out << QStringLiteral("  nunca deu sinal");
            continue;
        }
        const TKioskRow &r = *v.row;
        // The first arg fills %1 with the seconds, and the second arg fills %2 to %5 in order. An
        // unset lock prints "travamento desconhecido".
        out << QStringLiteral("  sinal: há %1 s (%2) · versão %3, aberto em %4 · %5")
                   .arg(r.silentSeconds)
                   .arg(shortTime(r.beat, now), r.version.isEmpty() ? QStringLiteral("?") : r.version,
                        shortTime(r.startedAt, now),
                        !r.locked   ? QStringLiteral("travamento desconhecido")
                        : *r.locked ? QStringLiteral("travado")
                                    : QStringLiteral("destravado"));
        // The outage part is shown only after at least one outage since the kiosk opened.
        out << QStringLiteral("  conexão: %1%2")
                   .arg(r.connection.isEmpty() ? QStringLiteral("—") : r.connection,
                        r.outages > 0 ? QStringLiteral(" (%1 queda(s) desde a abertura, a última voltou em %2)")
                                            .arg(r.outages)
                                            .arg(shortTime(r.reconnectedAt, now))
                                      : QString());
        // A name, then a state and reasons when present, then a verdict taken only from
        // printerProblem, and the moment since when the printer has been in that state, if known.
        QString printer = r.printer.isEmpty() ? QStringLiteral("—") : r.printer;
        if (!r.printerState.isEmpty())
            printer += QStringLiteral(", ") + r.printerState;
        if (!r.printerReasons.isEmpty())
            printer += QStringLiteral(" (") + r.printerReasons.join(QStringLiteral(", ")) + QLatin1Char(')');
        printer += r.printerProblem.isEmpty() ? QStringLiteral(": pode imprimir")
                                              : QStringLiteral(": NÃO PODE IMPRIMIR: ") + r.printerProblem;
        if (r.printerSince.isValid())
            printer += QStringLiteral(" (desde %1)").arg(shortTime(r.printerSince, now));
        out << QStringLiteral("  impressora: ") + printer;
        out << QStringLiteral("  última senha: %1")
                   .arg(r.ticketNumber ? QStringLiteral("%1 nº %2 em %3")
                                             .arg(r.ticketCounter)
                                             .arg(*r.ticketNumber)
                                             .arg(shortTime(r.ticketAt, now))
                                       : QStringLiteral("nenhuma desde a abertura"));
        out << QStringLiteral("  última mensagem na tela: %1")
                   .arg(r.boxAt.isValid() ? QStringLiteral("\"%1\" em %2").arg(oneLine(r.box), shortTime(r.boxAt, now))
                                          : QStringLiteral("nenhuma desde a abertura"));
    }
    // Joined with a trailing newline, like the UNKNOWN text.
    return out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
