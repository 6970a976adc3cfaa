#pragma once
// The connection (TIBDatabase) and the transaction (TIBTransaction) of the
// dataset layer. Both are QObjects owned by their module; everything runs on
// the user-interface thread.

#include "data/Classes.h"
#include "data/CodePage.h"
#include "data/FBClient.h"
#include "data/IBErrors.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <initializer_list>
#include <vector>

class TIBDatabase;
class TIBTransaction;

// Kinds of activity reported to the SQL monitor; member n is bit n.
enum TTraceFlag : int {
    tfQPrepare,
    tfQExecute,
    tfQFetch,
    tfError,
    tfStmt,
    tfConnect,
    tfTransact,
    tfBlob,
    tfService,
    tfMisc,
};

class TTraceFlags {
public:
    constexpr TTraceFlags() = default;
    constexpr TTraceFlags(std::initializer_list<TTraceFlag> flags)
    {
        for (TTraceFlag f : flags)
            m_mask = quint16(m_mask | (1u << f));
    }
    static constexpr TTraceFlags fromMask(quint16 mask)
    {
        TTraceFlags flags;
        flags.m_mask = mask;
        return flags;
    }
    constexpr quint16 mask() const { return m_mask; }
    constexpr bool contains(TTraceFlag f) const { return (m_mask >> f) & 1u; }
    constexpr bool isEmpty() const { return m_mask == 0; }
    constexpr bool operator==(const TTraceFlags &) const = default;

private:
    quint16 m_mask = 0;
};

// How an active transaction ends when a connection of it disconnects or the
// transaction object is destroyed: the retaining forms end with a plain
// commit or rollback there.
enum TTransactionAction { TARollback, TACommit, TARollbackRetaining, TACommitRetaining };

// What a dataset or query registers with its connection and its transaction
// (addLink), so that they can close it before a transaction ends or the
// connection detaches, and tell it when they are destroyed. A link removes
// itself (removeLink) when it is destroyed or rebound; after
// databaseDestroyed / transactionDestroyed it must forget the object and not
// call removeLink on it.
class IBDataSetLink {
public:
    // Close now: the transaction is about to end without retaining, or the
    // connection is about to disconnect. Called on closed datasets too.
    virtual void closeByOwner() = 0;
    // The connection is detaching. With mayCallLibrary the statement handles
    // are still valid and should be freed now; without it the attachment is
    // being dropped and the handles must be forgotten without any call.
    virtual void databaseDisconnecting(TIBDatabase *database, bool mayCallLibrary) {}
    virtual void databaseDestroyed(TIBDatabase *database) {}
    virtual void transactionDestroyed(TIBTransaction *transaction) {}

protected:
    ~IBDataSetLink() = default;
};

class TIBDatabase : public QObject {
    Q_OBJECT
public:
    explicit TIBDatabase(QObject *owner = nullptr);
    // Disconnects (dropping the attachment if that fails) and detaches every
    // transaction, dataset and query bound to it.
    ~TIBDatabase() override;

    // Firebird connection string; a different name is refused while connected.
    QString DatabaseName() const { return m_databaseName; }
    void setDatabaseName(const QString &name);

    // "name=value" lines; changes are refused while connected and take effect
    // at the next connect.
    TStrings &Params() { return m_params; }
    const TStrings &Params() const { return m_params; }

    // Kept for the declared settings; credentials always come from Params.
    bool LoginPrompt() const { return m_loginPrompt; }
    void setLoginPrompt(bool value) { m_loginPrompt = value; }

    TIBTransaction *DefaultTransaction() const { return m_defaultTransaction; }
    // Also adds this connection to the transaction's connections.
    void setDefaultTransaction(TIBTransaction *transaction);

    // Assigning a different value loads the client library at once.
    QString ServerType() const { return m_serverType; }
    void setServerType(const QString &value);

    // Below 1, or above the open database's dialect: "SQL Dialect Invalid".
    int SQLDialect() const { return m_sqlDialect; }
    void setSQLDialect(int dialect);
    // The database's own dialect, read at connect (0 while never connected).
    int DBSQLDialect() const { return m_dbSqlDialect; }

    TTraceFlags TraceFlags() const { return m_traceFlags; }
    void setTraceFlags(TTraceFlags flags) { m_traceFlags = flags; }

    bool AllowStreamedConnected() const { return m_allowStreamedConnected; }
    void setAllowStreamedConnected(bool value) { m_allowStreamedConnected = value; }

    int Tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    bool Connected() const { return m_attachment.attached(); }
    void setConnected(bool value);
    void Open();
    void Close();
    // Releases the attachment and ends every transaction without calling the
    // client library: for an attachment that is already lost.
    void ForceClose();

    // lc_ctype of the last connect, "NONE" without one, and its code page.
    QString CharSet() const { return m_charSet; }
    int CodePage() const { return m_codePage; }
    QByteArray encode(QStringView text) const { return codepage::encode(text, m_codePage); }
    QString decode(QByteArrayView bytes) const { return codepage::decode(bytes, m_codePage); }

    // Sends text to the SQL monitor when flag is among TraceFlags. The
    // connection's password never leaves in a report.
    void trace(TTraceFlag flag, const QString &text) const;

    // Transactions that list this connection.
    int TransactionCount() const { return int(m_transactions.size()); }
    TIBTransaction *Transactions(int index) const;

private:
    // The layer's own: the datasets and transactions working through the
    // connection, and its tests (data/IBInternal.h).
    friend class TIBTransaction;
    friend class TIBCustomDataSet;
    friend struct IBLayerAccess;

    fb::Attachment &attachment() { return m_attachment; }
    // fb::raiseStatus that also reports the error (tfError).
    [[noreturn]] void raiseStatus(const ISC_STATUS *status) const;
    [[noreturn]] void raiseStatus(const fb::Status &status) const { raiseStatus(status.errors()); }
    void addLink(IBDataSetLink *link);
    void removeLink(IBDataSetLink *link);

    void buildDpb();
    void readDatabaseDialect();
    // Without any further call of the client library.
    void drop();
    void attachTransaction(TIBTransaction *transaction);
    void detachTransaction(TIBTransaction *transaction);
    void checkNotConnected() const;

    QString m_databaseName;
    TStrings m_params;
    bool m_paramsChanged = true;
    QByteArray m_dpb;
    QString m_charSet = QStringLiteral("NONE");
    int m_codePage = codepage::SystemDefault;
    bool m_loginPrompt = true;
    QPointer<TIBTransaction> m_defaultTransaction;
    QString m_serverType;
    int m_sqlDialect = 3;
    int m_dbSqlDialect = 0;
    TTraceFlags m_traceFlags;
    bool m_allowStreamedConnected = true;
    int m_tag = 0;
    fb::Attachment m_attachment;
    std::vector<TIBTransaction *> m_transactions;
    std::vector<IBDataSetLink *> m_links;
};

class TIBTransaction : public QObject {
    Q_OBJECT
public:
    explicit TIBTransaction(QObject *owner = nullptr);
    // An active transaction ends by DefaultAction, errors ignored.
    ~TIBTransaction() override;

    TIBDatabase *DefaultDatabase() const { return m_defaultDatabase; }
    // Also adds the connection to this transaction's connections.
    void setDefaultDatabase(TIBDatabase *database);
    int AddDatabase(TIBDatabase *database);
    void RemoveDatabase(TIBDatabase *database);
    int FindDatabase(TIBDatabase *database) const;
    int DatabaseCount() const { return int(m_databases.size()); }
    TIBDatabase *Databases(int index) const;

    // Transaction parameter names, one per line; used at the next start.
    TStrings &Params() { return m_params; }
    const TStrings &Params() const { return m_params; }

    TTransactionAction DefaultAction() const { return m_defaultAction; }
    void setDefaultAction(TTransactionAction action) { m_defaultAction = action; }

    // Datasets may start the transaction on demand; never switched off here.
    bool AutoStart() const { return true; }

    bool Active() const { return m_transaction.active(); }
    bool InTransaction() const { return Active(); }
    // true starts when inactive; false rolls back when active, whatever
    // DefaultAction says.
    void setActive(bool value);

    void StartTransaction();
    // Close every dataset working through the transaction, then end it.
    void Commit();
    void Rollback();
    // Keep the transaction and its open datasets.
    void CommitRetaining();
    void RollbackRetaining();

private:
    // The layer's own, as for the connection.
    friend class TIBDatabase;
    friend class TIBCustomDataSet;
    friend struct IBLayerAccess;

    fb::Transaction &transaction() { return m_transaction; }
    void addLink(IBDataSetLink *link);
    void removeLink(IBDataSetLink *link);

    enum class End { Commit, Rollback, CommitRetaining, RollbackRetaining };
    void end(End how);
    void endByDefaultAction();
    void closeLinks();
    void buildTpb();
    void drop();
    void forgetDatabase(TIBDatabase *database);
    void traceAll(TTraceFlag flag, const QString &text) const;

    std::vector<TIBDatabase *> m_databases;
    QPointer<TIBDatabase> m_defaultDatabase;
    TStrings m_params;
    bool m_paramsChanged = true;
    QByteArray m_tpb;
    TTransactionAction m_defaultAction = TACommit;
    fb::Transaction m_transaction;
    std::vector<IBDataSetLink *> m_links;
};
