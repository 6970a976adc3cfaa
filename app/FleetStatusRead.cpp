// The kiosks' rows read from the database, with the monitoring user's own
// connection: a short read-only transaction, every call bounded.

#include "app/FleetStatus.h"

#include "data/FBClient.h"
#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"
#include "data/SysUtils.h"
#include "errors/Erro.h"

#include <QObject>

// Firebird's RDB$DATABASE always has one row, so the left join yields at least one row and the
// server's present time is read even when GUICHEQUIOSQUE is empty. The kiosks come back ordered by
// name, then id.
std::vector<TKioskRow> ReadKioskRows(TIBDatabase *connection, QDateTime *serverNow)
{
    // The transaction is created on the heap with owner as its parent, so owner's destruction at
    // return, or on an exception, deletes it.
    QObject owner;
    auto *transaction = new TIBTransaction(&owner);
    transaction->setDefaultDatabase(connection);
    // A read-only, read-committed transaction; nowait makes a conflict fail at once instead of
    // waiting.
    transaction->Params().assign({QStringLiteral("read"), QStringLiteral("read_committed"),
                                  QStringLiteral("rec_version"), QStringLiteral("nowait")});
    TIBQuery query(&owner);
    query.setDatabase(connection);
    query.setTransaction(transaction);
    // The server's clock judges the silence and the hours, whatever the
    // clock of the machine that asks.
    query.SQL()->Add(QStringLiteral(
        "SELECT CURRENT_TIMESTAMP AS AGORA, QUIOSQUE, NOME, VERSAO, BATIDA, "
        "DATEDIFF(SECOND FROM BATIDA TO CURRENT_TIMESTAMP) AS SILENCIO, INICIO, TRAVADO, CONEXAO_ESTADO, QUEDAS, "
        "RECONECTADO, IMPRESSORA, IMPRESSORA_ESTADO, IMPRESSORA_MOTIVOS, IMPRESSORA_PROBLEMA, IMPRESSORA_DESDE, "
        "SENHA_GUICHE, SENHA_NUMERO, SENHA_MOMENTO, CAIXA, CAIXA_MOMENTO, ZERAMENTO, REPETIDO "
        "FROM RDB$DATABASE LEFT JOIN GUICHEQUIOSQUE ON 1 = 1 ORDER BY NOME, QUIOSQUE"));
    std::vector<TKioskRow> rows;
    for (query.Open(); !query.Eof(); query.Next()) {
        const auto text = [&](const char *name) {
            return query.FieldByName(QString::fromLatin1(name))->AsString().trimmed();
        };
        const auto moment = [&](const char *name) {
            TField *field = query.FieldByName(QString::fromLatin1(name));
            return field->IsNull() ? QDateTime() : field->AsDateTime();
        };
        *serverNow = moment("AGORA");
        // The row with no QUIOSQUE is the join's empty match: it carries only AGORA.
        if (query.FieldByName(QStringLiteral("QUIOSQUE"))->IsNull())
            continue; // no kiosk yet: the server's time alone
        TKioskRow row;
        row.id = text("QUIOSQUE");
        row.name = text("NOME");
        row.version = text("VERSAO");
        row.beat = moment("BATIDA");
        // SILENCIO is computed by the server against its own CURRENT_TIMESTAMP, so the machine
        // running the check plays no part in it.
        row.silentSeconds = query.FieldByName(QStringLiteral("SILENCIO"))->Value().toLongLong();
        row.startedAt = moment("INICIO");
        // An empty TRAVADO leaves locked unset, which is shown as unknown; "S" means locked and
        // any other text means unlocked.
        if (const QString locked = text("TRAVADO"); !locked.isEmpty())
            row.locked = locked == QLatin1String("S");
        row.connection = text("CONEXAO_ESTADO");
        row.outages = query.FieldByName(QStringLiteral("QUEDAS"))->AsInteger();
        row.reconnectedAt = moment("RECONECTADO");
        row.printer = text("IMPRESSORA");
        row.printerState = text("IMPRESSORA_ESTADO");
        // IMPRESSORA_MOTIVOS holds reasons separated by commas; empty pieces are dropped, so ",,"
        // gives no reasons.
        row.printerReasons = text("IMPRESSORA_MOTIVOS").split(QLatin1Char(','), Qt::SkipEmptyParts);
        row.printerProblem = text("IMPRESSORA_PROBLEMA");
        row.printerSince = moment("IMPRESSORA_DESDE");
        row.ticketCounter = text("SENHA_GUICHE");
        // A null SENHA_NUMERO leaves ticketNumber unset, which the outputs take as meaning that no
        // ticket has been issued.
        if (TField *number = query.FieldByName(QStringLiteral("SENHA_NUMERO")); !number->IsNull())
            row.ticketNumber = number->AsInteger();
        row.ticketAt = moment("SENHA_MOMENTO");
        row.box = text("CAIXA");
        row.boxAt = moment("CAIXA_MOMENTO");
        row.lastReset = moment("ZERAMENTO");
        row.idSharedAt = moment("REPETIDO");
        rows.push_back(row);
    }
    query.Close();
    // Commit ends the read-only transaction; nothing was written.
    transaction->Commit();
    return rows;
}

namespace {

// What a Firebird error means to the person reading the check.
QString readProblem(const EIBError &e, const TFleetConfig &config)
{
    // Every message ends with Firebird's code and text flattened to one line, so it fits the
    // status line.
    const QString detail = QStringLiteral(" (erro %1 do Firebird: %2)")
                               .arg(e.IBErrorCode())
                               .arg(QString(e.Message).replace(QLatin1Char('\n'), QStringLiteral(" / ")));
    // The branch is chosen by the error code. The missing-table case also requires the message to
    // name GUICHEQUIOSQUE, so a missing object of another name falls through to the generic text.
    if (e.IBErrorCode() == 335544569 && e.Message.contains(QStringLiteral("GUICHEQUIOSQUE")))
        return QStringLiteral("o banco %1 não tem a tabela GUICHEQUIOSQUE: crie-a com o bloco GUICHEQUIOSQUE de "
                              "guiche.sql")
                   .arg(config.database) +
               detail;
    if (e.IBErrorCode() == 335544352)
        return QStringLiteral("o usuário %1 não pode ler GUICHEQUIOSQUE: rode usuario-monitor.sql").arg(config.user) +
               detail;
    if (e.IBErrorCode() == 335544472)
        return QStringLiteral("usuário ou senha recusados pelo servidor ([banco] usuario e senha)") + detail;
    // A lost connection and the other listed code are both reported as no answer within the
    // configured seconds per call.
    if (erro::conexaoPerdida(e.IBErrorCode()) || e.IBErrorCode() == 335544721)
        return QStringLiteral("o servidor do banco não respondeu em %1 (%2 s por chamada)")
                   .arg(config.database)
                   .arg(config.callLimitSeconds) +
               detail;
    return QStringLiteral("erro ao ler %1").arg(config.database) + detail;
}

} // namespace

TFleetReport CheckFleet(const QString &configPath)
{
    QStringList errors;
    const TFleetConfig config = LoadFleetConfig(configPath, errors);
    // Any configuration error stops the check before any connection; all the errors are joined
    // into a single UNKNOWN reason.
    if (!errors.isEmpty())
        return UnknownFleet(QStringLiteral("configuração inválida em %1: ").arg(configPath) +
                            errors.join(QStringLiteral("; ")));
    // Bounded, so that the monitoring's own time limit is never what ends it.
    const std::chrono::seconds limit(config.callLimitSeconds);
    // Both limits get the configured seconds and are set before the connection is opened.
    fb::setCallLimits({limit, limit});
    QObject owner;
    auto *connection = new TIBDatabase(&owner);
    connection->setLoginPrompt(false);
    connection->setDatabaseName(config.database);
    // Credentials come only from estado.ini, and the connection character set is UTF8.
    connection->Params().assign({QStringLiteral("user_name=") + config.user,
                                 QStringLiteral("password=") + config.password, QStringLiteral("lc_ctype=UTF8")});
    try {
        connection->Open();
        QDateTime serverNow;
        const std::vector<TKioskRow> rows = ReadKioskRows(connection, &serverNow);
        // The connection is closed before judging; JudgeFleet works only on the rows already read
        // and the server's time.
        connection->Close();
        return JudgeFleet(config, rows, serverNow);
    } catch (const EIBError &e) {
        // A refused grant is an error of its own kind: EIBError covers both.
        return UnknownFleet(readProblem(e, config));
    } catch (...) {
        // Any other exception also becomes UNKNOWN, with its own message as the reason.
        return UnknownFleet(ExceptionMessage(std::current_exception()));
    }
}
