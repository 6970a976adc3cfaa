#include "app/KioskLiveness.h"

#include "app/AuditTrail.h"
#include "app/HeldTickets.h"
#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"
#include "errors/Erro.h"

#include <QStringList>

namespace {

// A text as an SQL string literal.
QString literal(QString text)
{
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

// One selectable statement on the connection, in a transaction of its own
// that starts fresh (the monitoring tables are a snapshot taken by the
// transaction's first look) and commits at once. The rows, each as its
// values.
std::vector<QVariantList> runShort(TIBDatabase *connection, TIBTransaction *transaction, const QString &sql)
{
    TIBQuery query;
    query.setDatabase(connection);
    query.setTransaction(transaction);
    // The statements are blocks whose own variables start with a colon.
    query.setParamCheck(false);
    query.SQL()->Add(sql);
    std::vector<QVariantList> rows;
    try {
        transaction->StartTransaction();
        for (query.Open(); !query.Eof(); query.Next()) {
            QVariantList row;
            for (TField *field : query.Fields())
                row << field->Value();
            rows.push_back(row);
        }
        query.Close();
        transaction->Commit();
    } catch (...) {
        try {
            if (transaction->Active())
                transaction->Rollback();
        } catch (...) {
            // The failure itself is what gets reported.
        }
        throw;
    }
    return rows;
}

TIBTransaction *shortTransaction(TIBDatabase *connection, QObject *owner)
{
    auto *transaction = new TIBTransaction(owner);
    transaction->setDefaultDatabase(connection);
    transaction->setDefaultAction(TARollback);
    transaction->Params().assign(
        {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")});
    return transaction;
}

// The database has no GUICHEQUIOSQUE (an older installation): Firebird's
// "Table unknown" for it.
bool missingTable(const EIBInterBaseError &e)
{
    return e.IBErrorCode() == 335544569 && e.Message.contains(QStringLiteral("GUICHEQUIOSQUE"));
}

} // namespace

TLivenessTiming &LivenessTiming()
{
    static TLivenessTiming timing;
    return timing;
}

TKioskLiveness::TKioskLiveness(TIBDatabase *connection, QObject *owner, QString name)
    : QObject(owner), m_connection(connection), m_name(name.isEmpty() ? KioskName() : std::move(name)),
      m_transaction(shortTransaction(connection, this))
{}

bool TKioskLiveness::Beat() noexcept
{
    if (!m_connection || !m_connection->Connected())
        return false;
    try {
        runShort(m_connection, m_transaction,
                 QStringLiteral("EXECUTE BLOCK RETURNS (GRAVADO INTEGER) AS BEGIN "
                                "UPDATE OR INSERT INTO GUICHEQUIOSQUE (QUIOSQUE, CONEXAO, BATIDA) "
                                "VALUES (%1, CURRENT_CONNECTION, CURRENT_TIMESTAMP) MATCHING (QUIOSQUE); "
                                "GRAVADO = 1; SUSPEND; END")
                     .arg(literal(m_name)));
        return true;
    } catch (const EIBInterBaseError &e) {
        if (missingTable(e) && !m_missingTableSaid) {
            m_missingTableSaid = true;
            audit::livenessNotWritten(
                QStringLiteral("o banco não tem a tabela GUICHEQUIOSQUE (guiche.sql): os outros quiosques não "
                               "saberão que este está vivo, e um guichê que este quiosque deixar preso ao cair "
                               "não será liberado por eles"));
        }
    } catch (...) {
        // The connection check and the next press meet a lost connection.
    }
    return false;
}

std::optional<TGoneHolder> EndGoneHolder(TIBDatabase *connection, const EIBInterBaseError &conflict)
{
    const QString holderTransaction = erro::numeroTransacao(erro::numeroBruto(conflict.Message));
    if (holderTransaction.isEmpty() || !connection)
        return std::nullopt;
    QObject owner;
    // The attachment must have begun before the row's last beat: the row was
    // written by it, not by an attachment that had the same id before the
    // database was restored.
    const std::vector<QVariantList> rows = runShort(
        connection, shortTransaction(connection, &owner),
        QStringLiteral(
            "EXECUTE BLOCK RETURNS (CONEXAO BIGINT, QUIOSQUE VARCHAR(64), SILENCIO BIGINT) AS BEGIN "
            "FOR SELECT a.MON$ATTACHMENT_ID, q.QUIOSQUE, DATEDIFF(SECOND FROM q.BATIDA TO CURRENT_TIMESTAMP) "
            "FROM MON$TRANSACTIONS t "
            "JOIN MON$ATTACHMENTS a ON a.MON$ATTACHMENT_ID = t.MON$ATTACHMENT_ID "
            "JOIN GUICHEQUIOSQUE q ON q.CONEXAO = a.MON$ATTACHMENT_ID "
            "WHERE t.MON$TRANSACTION_ID = %1 AND a.MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
            "AND a.MON$TIMESTAMP <= q.BATIDA "
            "INTO :CONEXAO, :QUIOSQUE, :SILENCIO DO "
            "IF (SILENCIO > %2) THEN BEGIN "
            "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :CONEXAO; SUSPEND; END END")
            .arg(holderTransaction)
            .arg(LivenessTiming().silentAfter.count()));
    if (rows.empty())
        return std::nullopt;
    const QVariantList &row = rows.front();
    return TGoneHolder{row.value(0).toLongLong(), row.value(1).toString().trimmed(), row.value(2).toLongLong()};
}
