#include "app/KioskLiveness.h"

#include "app/AuditTrail.h"
#include "app/HeldTickets.h"
#include "app/TicketRequest.h"
#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"
#include "errors/Erro.h"

#include <QFile>
#include <QHostInfo>
#include <QStringList>

#include <algorithm>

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

TIBTransaction *shortTransaction(TIBDatabase *connection, QObject *owner)
{
    auto *transaction = new TIBTransaction(owner);
    transaction->setDefaultDatabase(connection);
    transaction->setDefaultAction(TARollback);
    transaction->Params().assign(
        {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")});
    return transaction;
}

// A message's lines on one line.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QStringLiteral(" / "));
}

// The database has no GUICHEQUIOSQUE (an older installation): Firebird's
// "Table unknown" for it.
bool missingTable(const EIBError &e)
{
    return e.IBErrorCode() == 335544569 && e.Message.contains(QStringLiteral("GUICHEQUIOSQUE"));
}

} // namespace

TLivenessTiming &LivenessTiming()
{
    static TLivenessTiming timing;
    return timing;
}

QString MachineId()
{
    static const QString id = [] {
        for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            QFile file(QString::fromLatin1(path));
            if (file.open(QIODevice::ReadOnly))
                if (const QString text = QString::fromLatin1(file.readLine(64)).trimmed(); !text.isEmpty())
                    return text;
        }
        return QString();
    }();
    return id;
}

QString KioskId()
{
    QString id = MachineId();
    if (id.isEmpty())
        id = QHostInfo::localHostName();
    if (const QString own = qEnvironmentVariable("GUICHE_QUIOSQUE"); !own.isEmpty())
        id += QLatin1Char('/') + own;
    return id.left(100);
}

TKioskLiveness::TKioskLiveness(TIBDatabase *connection, QObject *owner, QString name, const TKioskState *state)
    : QObject(owner), m_connection(connection), m_id(name.isEmpty() ? KioskId() : name),
      m_name(name.isEmpty() ? KioskName() : std::move(name)), m_state(state),
      m_transaction(shortTransaction(connection, this))
{
    if (state && MachineId().isEmpty())
        audit::livenessNotWritten(
            QStringLiteral("esta máquina não tem /etc/machine-id: o quiosque se identifica em GUICHEQUIOSQUE pelo "
                           "nome da máquina (%1), que outra máquina pode ter igual; crie o id com "
                           "systemd-machine-id-setup")
                .arg(m_id));
}

QString TKioskLiveness::statement() const
{
    const TKioskState::Clock::time_point now = TKioskState::Clock::now();
    // A moment as the server's time: its clock now, less the moment's age.
    const auto at = [&](const std::optional<TKioskState::Clock::time_point> &moment) -> QString {
        if (!moment)
            return QStringLiteral("NULL");
        const qint64 age = std::chrono::duration_cast<std::chrono::milliseconds>(now - *moment).count();
        return QStringLiteral("DATEADD(%1 MILLISECOND TO CURRENT_TIMESTAMP)").arg(-std::max<qint64>(0, age));
    };
    const auto text = [](const QString &value, int size) {
        return value.isEmpty() ? QStringLiteral("NULL") : literal(value.left(size));
    };
    QStringList values{literal(m_id), QStringLiteral("CURRENT_CONNECTION"), QStringLiteral("CURRENT_TIMESTAMP"),
                       text(m_name, 63), literal(QStringLiteral(GUICHE_VERSION))};
    if (m_state) {
        const TKioskState &s = *m_state;
        const QString connection =
            s.othersDown.isEmpty()
                ? QStringLiteral("conectado")
                : QStringLiteral("conectado; sem conexão com: ") + s.othersDown.join(QStringLiteral(", "));
        values << at(s.startedAt) << literal(s.locked ? QStringLiteral("S") : QStringLiteral("N"))
               << text(connection, 200) << QString::number(s.outages) << at(s.reconnectedAt)
               << text(s.printer.name, 127) << text(s.printer.state, 60)
               << text(s.printer.reasons.join(QLatin1Char(',')), 400) << text(s.printer.problem, 300)
               << at(s.printer.since);
        if (s.lastTicket)
            values << text(s.lastTicket->counter, 20) << QString::number(s.lastTicket->number)
                   << at(s.lastTicket->at);
        else
            values << QStringLiteral("NULL") << QStringLiteral("NULL") << QStringLiteral("NULL");
        if (s.lastBox)
            values << text(s.lastBox->text, 500) << at(s.lastBox->at);
        else
            values << QStringLiteral("NULL") << QStringLiteral("NULL");
    } else {
        // Start to last box, as above.
        for (int i = 0; i < 15; ++i)
            values << QStringLiteral("NULL");
    }
    // The last daily reset by the server's record: each counter's rows of
    // the last week, found through its key (counter, day), however long the
    // record grows.
    values << (m_resetUnread ? QStringLiteral("NULL")
                             : QStringLiteral("(SELECT MAX((SELECT MAX(z.MOMENTO) FROM GUICHE_ZERAMENTO z "
                                              "WHERE z.INDICE_GUICHE = g.INDICE AND z.DIA >= CURRENT_DATE - 7)) "
                                              "FROM GUICHE g)"));
    // While another kiosk writes this row too, and for a minute after; found
    // here when the row holds another attachment than the one this kiosk
    // last wrote (a reconnection of this one writes from a new attachment,
    // but finds its own last one there).
    const bool shared = m_sharedSeen && now - *m_sharedSeen < std::chrono::minutes(1);
    values << QStringLiteral(":REPETIDO");
    const QString found =
        m_ownAttachment ? QStringLiteral("IF (ANTERIOR IS NOT NULL AND ANTERIOR <> %1) THEN REPETIDO = CURRENT_TIMESTAMP; ")
                              .arg(*m_ownAttachment)
                        : QString();
    return QStringLiteral("EXECUTE BLOCK RETURNS (ANTERIOR BIGINT, PROPRIA BIGINT) AS "
                          "DECLARE VARIABLE REPETIDO TIMESTAMP; BEGIN "
                          "SELECT CONEXAO FROM GUICHEQUIOSQUE WHERE QUIOSQUE = %1 INTO :ANTERIOR; "
                          "PROPRIA = CURRENT_CONNECTION; REPETIDO = %2; %3"
                          "UPDATE OR INSERT INTO GUICHEQUIOSQUE (QUIOSQUE, CONEXAO, BATIDA, NOME, VERSAO, INICIO, "
                          "TRAVADO, CONEXAO_ESTADO, QUEDAS, RECONECTADO, IMPRESSORA, IMPRESSORA_ESTADO, "
                          "IMPRESSORA_MOTIVOS, IMPRESSORA_PROBLEMA, IMPRESSORA_DESDE, SENHA_GUICHE, SENHA_NUMERO, "
                          "SENHA_MOMENTO, CAIXA, CAIXA_MOMENTO, ZERAMENTO, REPETIDO) VALUES (%4) MATCHING (QUIOSQUE); "
                          "SUSPEND; END")
        .arg(literal(m_id), shared ? at(m_sharedSeen) : QStringLiteral("NULL"), found,
             values.join(QStringLiteral(", ")));
}

void TKioskLiveness::write()
{
    std::vector<QVariantList> rows;
    inShortTransaction(m_transaction, [&] { rows = selectRows(m_connection, m_transaction, statement()); });
    if (rows.empty())
        return;
    const QVariant before = rows.front().value(0);
    const qint64 own = rows.front().value(1).toLongLong();
    // Another kiosk writes this row too (see the statement).
    if (m_ownAttachment && !before.isNull() && before.toLongLong() != *m_ownAttachment) {
        const auto now = TKioskState::Clock::now();
        if (!m_sharedSeen || now - *m_sharedSeen >= std::chrono::minutes(1))
            audit::kioskIdShared(m_id, before.toLongLong(), own);
        m_sharedSeen = now;
    }
    m_ownAttachment = own;
}

bool TKioskLiveness::Beat() noexcept
{
    if (!m_connection || !m_connection->Connected())
        return false;
    try {
        try {
            write();
        } catch (const EIBError &e) {
            // The reset's table missing, or not granted: the row goes on
            // without it, said once.
            if (m_resetUnread || !e.Message.contains(kResetRecordTable))
                throw;
            m_resetUnread = true;
            audit::livenessNotWritten(
                QStringLiteral("o último zeramento não pode ser lido de %1 (%2): o guiche-estado não saberá se o "
                               "zeramento diário rodou; crie a tabela com o bloco %1 de guiche.sql e dê a permissão "
                               "ao usuário dos quiosques (guia do administrador, seção 2.1)")
                    .arg(kResetRecordTable, oneLine(e.Message)));
            write();
        }
        m_failureSaid = false;
        return true;
    } catch (const EIBError &e) {
        // A refused grant comes as an error of its own kind.
        if (missingTable(e)) {
            if (!m_missingTableSaid)
                audit::livenessNotWritten(
                    QStringLiteral("o banco não tem a tabela GUICHEQUIOSQUE (guiche.sql): os outros quiosques não "
                                   "saberão que este está vivo, um guichê que este quiosque deixar preso ao cair não "
                                   "será liberado por eles, e o guiche-estado não verá este quiosque"));
            m_missingTableSaid = true;
        } else if (!erro::conexaoPerdida(e.IBErrorCode()) && !m_failureSaid) {
            // Anything but a lost connection (which the connection check and
            // the next press meet) would silence the row for good.
            m_failureSaid = true;
            audit::livenessNotWritten(QStringLiteral("o estado deste quiosque não foi gravado em GUICHEQUIOSQUE (erro "
                                                     "%1: %2); confira a tabela (guiche.sql) e as permissões do "
                                                     "usuário dos quiosques (usuario-quiosque.sql)")
                                          .arg(e.IBErrorCode())
                                          .arg(oneLine(e.Message)));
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
        const std::vector<QVariantList> rows = selectRows(
            connection, transaction,
            QStringLiteral("SELECT a.MON$ATTACHMENT_ID, COALESCE(q.NOME, q.QUIOSQUE), "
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
