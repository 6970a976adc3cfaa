#pragma once
// Firebird datasets: TIBDataSet (select plus insert, modify, delete and
// refresh statements), TIBQuery (read-only select) and TIBSQL.
//
// Opening connects the connection and starts the transaction on demand.
// Rows are fetched only as far as the cursor (or a grid, through
// fetchUpTo) needs them and kept until Close; the statements stay prepared
// from one Open to the next.

#include "data/Classes.h"
#include "data/DB.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

class TIBDatabase;
class TIBTransaction;

enum TIBGeneratorApplyEvent { gamOnNewRecord, gamOnPost, gamOnServer };

// Key column filled from a generator. With gamOnServer the dataset never
// reads the generator: the field is only exempt from the required check at
// Post, and the database assigns the key.
struct TIBGeneratorField {
    QString Field;
    QString Generator;
    TIBGeneratorApplyEvent ApplyEvent = gamOnNewRecord;
    int IncrementBy = 1;
};

class TIBCustomDataSet : public TDataSet {
    Q_OBJECT
public:
    explicit TIBCustomDataSet(QObject *Owner = nullptr);
    ~TIBCustomDataSet() override;

    TIBDatabase *Database() const;
    // Also takes the connection's DefaultTransaction when none is set.
    void setDatabase(TIBDatabase *database);
    TIBTransaction *Transaction() const;
    void setTransaction(TIBTransaction *transaction);

    // Row cache growth step (1000).
    int BufferChunks() const { return m_bufferChunks; }
    void setBufferChunks(int rows) { m_bufferChunks = rows > 0 ? rows : 1000; }
    // Posted rows are only kept in memory, never sent.
    bool CachedUpdates() const { return m_cachedUpdates; }
    void setCachedUpdates(bool on) { m_cachedUpdates = on; }
    // Kept for the declared settings; the cache always allows moving back.
    bool UniDirectional() const { return m_uniDirectional; }
    void setUniDirectional(bool on) { m_uniDirectional = on; }
    // A colon followed by a name marks a parameter.
    bool ParamCheck() const { return m_paramCheck; }
    void setParamCheck(bool on) { m_paramCheck = on; }
    // Kept for the declared settings; no calculation handler exists.
    bool AutoCalcFields() const { return m_autoCalcFields; }
    void setAutoCalcFields(bool on) { m_autoCalcFields = on; }

    TIBGeneratorField &GeneratorField() { return m_generatorField; }
    const TIBGeneratorField &GeneratorField() const { return m_generatorField; }

    // Whether the open found a column computed or defaulted in the database,
    // so a post re-reads its row with the refresh statement.
    bool needsRefreshAfterPost() const;

protected:
    // The statements; changing one closes the dataset and drops what was
    // prepared. Select = 0, then insert, modify, delete, refresh.
    enum StatementKind { SelectStmt, InsertStmt, ModifyStmt, DeleteStmt, RefreshStmt, StatementCount };
    TStrings *statement(StatementKind kind) const;

    void internalOpen() override;
    void internalClose() override;
    int fetchRow() override;
    QVariant rawValue(int rawId, int column) const override;
    bool rawIsNull(int rawId, int column) const override;
    RawRead rawText(int rawId, int column, QString &text) const override;
    RawRead rawInteger(int rawId, int column, qint64 &value) const override;
    bool canInsert() const override;
    bool canUpdate() const override;
    bool canDelete() const override;
    void insertRow(std::vector<QVariant> &values) override;
    void updateRow(std::vector<QVariant> &values, const std::vector<QVariant> &oldValues) override;
    void deleteRow(const std::vector<QVariant> &values, const std::vector<QVariant> &oldValues) override;
    void beforePost() override;

private:
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> d;

    int m_bufferChunks = 1000;
    bool m_cachedUpdates = false;
    bool m_uniDirectional = false;
    bool m_paramCheck = true;
    bool m_autoCalcFields = true;
    TIBGeneratorField m_generatorField;
};

class TIBDataSet : public TIBCustomDataSet {
    Q_OBJECT
public:
    explicit TIBDataSet(QObject *Owner = nullptr);

    TStrings *SelectSQL() const { return statement(SelectStmt); }
    TStrings *InsertSQL() const { return statement(InsertStmt); }
    TStrings *ModifySQL() const { return statement(ModifyStmt); }
    TStrings *DeleteSQL() const { return statement(DeleteStmt); }
    TStrings *RefreshSQL() const { return statement(RefreshStmt); }
};

// Read only; one field per result column, named after the column.
class TIBQuery : public TIBCustomDataSet {
    Q_OBJECT
public:
    explicit TIBQuery(QObject *Owner = nullptr);

    TStrings *SQL() const { return statement(SelectStmt); }
};

// The rows of a select run in transaction, each as its values. Parameters
// are not looked for: a block's own variables start with a colon too.
std::vector<QVariantList> selectRows(TIBDatabase *connection, TIBTransaction *transaction, const QString &sql);

// A bare statement holder; declared by the system, never run by it.
class TIBSQL : public QObject {
    Q_OBJECT
public:
    explicit TIBSQL(QObject *Owner = nullptr) : QObject(Owner) {}

    TIBDatabase *Database() const;
    void setDatabase(TIBDatabase *database);
    TIBTransaction *Transaction() const;
    void setTransaction(TIBTransaction *transaction);
    TStrings *SQL() { return &m_sql; }

private:
    QPointer<TIBDatabase> m_database;
    QPointer<TIBTransaction> m_transaction;
    TStrings m_sql;
};
