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

// Runs work in a transaction of its own that starts fresh (the monitoring
// tables are a snapshot taken by the transaction's first look) and commits
// at once; rolled back when the work fails.
template <class F>
void inShortTransaction(TIBTransaction *transaction, F &&work)
{
    transaction->StartTransaction();
    try {
        work();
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
}

// The rows of a select, each as its values.
std::vector<QVariantList> rowsOf(TIBDatabase *connection, TIBTransaction *transaction, const QString &sql)
{
    TIBQuery query;
    query.setDatabase(connection);
    query.setTransaction(transaction);
    // Blocks have variables of their own that start with a colon.
    query.setParamCheck(false);
    query.SQL()->Add(sql);
    std::vector<QVariantList> rows;
    for (query.Open(); !query.Eof(); query.Next()) {
        QVariantList row;
        for (TField *field : query.Fields())
            row << field->Value();
        rows.push_back(row);
    }
    query.Close();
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
        inShortTransaction(m_transaction, [&] {
            rowsOf(m_connection, m_transaction,
                   QStringLiteral("EXECUTE BLOCK RETURNS (GRAVADO INTEGER) AS BEGIN "
                                  "UPDATE OR INSERT INTO GUICHEQUIOSQUE (QUIOSQUE, CONEXAO, BATIDA) "
                                  "VALUES (%1, CURRENT_CONNECTION, CURRENT_TIMESTAMP) MATCHING (QUIOSQUE); "
                                  "GRAVADO = 1; SUSPEND; END")
                       .arg(literal(m_name)));
        });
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
    TIBTransaction *transaction = shortTransaction(connection, &owner);
    std::optional<TGoneHolder> gone;
    inShortTransaction(transaction, [&] {
        // The attachment must have begun before the row's last beat: the row
        // was written by it, not by an attachment that had the same id
        // before the database was restored.
        const std::vector<QVariantList> rows = rowsOf(
            connection, transaction,
            QStringLiteral("SELECT a.MON$ATTACHMENT_ID, q.QUIOSQUE, "
                           "DATEDIFF(SECOND FROM q.BATIDA TO CURRENT_TIMESTAMP) "
                           "FROM MON$TRANSACTIONS t "
                           "JOIN MON$ATTACHMENTS a ON a.MON$ATTACHMENT_ID = t.MON$ATTACHMENT_ID "
                           "JOIN GUICHEQUIOSQUE q ON q.CONEXAO = a.MON$ATTACHMENT_ID "
                           "WHERE t.MON$TRANSACTION_ID = %1 AND a.MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                           "AND a.MON$TIMESTAMP <= q.BATIDA "
                           "AND DATEDIFF(SECOND FROM q.BATIDA TO CURRENT_TIMESTAMP) > %2")
                .arg(holderTransaction)
                .arg(LivenessTiming().silentAfter.count()));
        if (rows.empty())
            return;
        const QVariantList &row = rows.front();
        gone = TGoneHolder{row.value(0).toLongLong(), row.value(1).toString().trimmed(), row.value(2).toLongLong()};
        // A user may end the attachments of its own name by a plain
        // statement (not from within a block, where it needs a grant).
        TIBDataSet ending;
        ending.setDatabase(connection);
        ending.setTransaction(transaction);
        ending.SelectSQL()->Add(
            QStringLiteral("SELECT MON$ATTACHMENT_ID FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1")
                .arg(gone->attachment));
        ending.DeleteSQL()->Add(
            QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = %1").arg(gone->attachment));
        ending.Open();
        if (ending.IsEmpty()) {
            gone.reset();
            return;
        }
        ending.Delete();
        ending.Close();
    });
    return gone;
}
