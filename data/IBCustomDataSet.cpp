/*
 * Runs the SQL texts of a dataset against a database connection and transaction that it is linked
 * to, and keeps the select's fetched rows in a packed row store. Impl holds the prepared handles,
 * each statement's parameter names and types, and the select's column descriptions. Opening a
 * dataset connects and starts the transaction if needed, prepares the select once and each other
 * statement that has text, builds the fields, and then opens the select's cursor. fetchRow stores
 * rows that the raw readers decode on demand. Posting binds the row's current and old values to a
 * command by parameter name and may re-read columns that the server computes.
 */
#include "data/IBCustomDataSet.h"

#include "data/IBDatabase.h"
#include "data/IBRowCache.h"
#include "data/IBSQLText.h"
#include "data/IBValues.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Indexed by statement kind in tracePrepare, so its order has to follow the kinds' values.
const char *const kStatementNames[] = {"SelectSQL", "InsertSQL", "ModifySQL", "DeleteSQL", "RefreshSQL"};

// A result column of a statement, as the dataset keeps it.
struct ColumnInfo {
    QString name;     // alias
    QString relation; // table, when the column is one
    QString sqlName;  // column name in the table
    short type = 0;   // without the null flag
    short scale = 0;
    short subType = 0;
    short length = 0;
    int charSet = 0;
    // Derived from the type in column(): SQL_TEXT and SQL_VARYING are text, and only SQL_VARYING
    // is varying.
    bool text = false;
    bool varying = false;
};

// The parameters of a statement: their names in its text, their types as the
// statement described them, and the message their values are sent in.
struct Params {
    QStringList names;
    std::vector<ibvalue::ParamType> types;
    fb::Message message;
};

// A message buffer for one row of a statement.
struct RowBuffer {
    // Rounds up to whole doubles plus one. For example, 20 bytes gives 3 doubles, which is 24
    // bytes, and a length of 0 still gives one double.
    explicit RowBuffer(unsigned length) : memory(length / sizeof(double) + 1, 0.0) {}
    char *data() { return reinterpret_cast<char *>(memory.data()); }
    std::vector<double> memory; // double: aligned for any value
};

} // namespace

// Also acts as the dataset's link, so the database and the transaction can tell it when they
// close, disconnect or are destroyed.
struct TIBCustomDataSet::Impl final : public IBDataSetLink {
    explicit Impl(TIBCustomDataSet *owner) : q(owner)
    {
        for (int k = 0; k < StatementCount; ++k) {
            // An open dataset is closed before its text changes, so its cursor never runs against
            // text that is no longer there.
            sql[k].OnChanging = [this](TStrings *) {
                if (q->Active())
                    q->Close();
            };
            // The prepared handles no longer match the text. Dropping them makes the next open
            // prepare everything again.
            sql[k].OnChange = [this](TStrings *) { dropStatements(); };
        }
    }

    // IBDataSetLink
    void closeByOwner() override
    {
        q->forceClose();
        dropStatements();
    }
    // Handles are only forgotten, without being freed, when the library may no longer be called.
    // Otherwise they stay and are freed in the usual way.
    void databaseDisconnecting(TIBDatabase *, bool mayCallLibrary) override
    {
        if (!mayCallLibrary)
            forgetStatements();
    }
    void databaseDestroyed(TIBDatabase *database) override
    {
        // Only this dataset's own database counts. The pointer is cleared so that later calls see
        // no database.
        if (db == database) {
            forgetStatements();
            db = nullptr;
        }
    }
    void transactionDestroyed(TIBTransaction *transaction) override
    {
        if (tr == transaction)
            tr = nullptr;
    }

    int dialect() const { return db->SQLDialect(); }
    QString traceName() const
    {
        // The component's name, or its class name when it has none, starts every trace line.
        return q->Name().isEmpty() ? QString::fromLatin1(q->metaObject()->className()) : q->Name();
    }
    bool tracing(TTraceFlag flag) const { return db && db->TraceFlags().contains(flag); }

    // The statement of kind, a select or a command.
    fb::Statement &statement(int kind)
    {
        // SelectStmt and RefreshStmt are selects. Every other kind is taken to be one of the
        // commands.
        if (kind == SelectStmt)
            return select;
        if (kind == RefreshStmt)
            return refresh;
        return command(kind);
    }
    // The insert, modify and delete kinds are assumed to be contiguous, starting at InsertStmt.
    fb::Command &command(int kind) { return commands[kind - InsertStmt]; }
    const fb::Command &command(int kind) const { return commands[kind - InsertStmt]; }
    // Prepares text as s; kind names it in the trace (-1: the column
    // defaults' query). params, when given, takes its parameters.
    void prepare(fb::Statement &s, int kind, const QString &text, Params *params);
    void tracePrepare(int kind, const QString &text) const;
    // Frees s through the library and reports it.
    void release(fb::Statement &s);
    ColumnInfo column(const fb::MessageField &f) const;
    std::vector<ColumnInfo> columnsOf(const fb::Statement &s) const;
    void layoutSelect();
    void freeStatement(int kind);
    void dropStatements();
    void forgetStatements();
    void closeCursor();
    void openSelect();
    void traceExecute(int kind, const QStringList &names, const QList<QVariant> &values, int paramCount);
    // Sends the row's values to p's parameters by name; returns them when
    // executions are traced.
    QList<QVariant> bind(Params &p, const std::vector<QVariant> &current, const std::vector<QVariant> &old);
    void execute(int kind, const std::vector<QVariant> &current, const std::vector<QVariant> &old);
    QVariant decode(const ColumnInfo &c, const char *data, int length) const;
    // A column's value in a message a fetch filled.
    QVariant valueIn(const ColumnInfo &c, const fb::MessageField &f, const char *message) const;
    // A fetched row by raw id, or nullptr for none.
    const char *fetchedRow(int rawId) const
    {
        // Out-of-range ids, negative ones included, give nullptr, which the raw readers treat as
        // no row.
        return rawId >= 0 && rawId < int(rows.size()) ? rows.at(size_t(rawId)) : nullptr;
    }
    // A text column's bytes in the connection's character set (OCTETS as Latin-1).
    QString decodeText(const ColumnInfo &c, const char *data, int length) const
    {
        const TIBDatabase *database = db;
        // Without a database there is no connection character set, so the bytes are read as
        // Latin-1, as OCTETS are.
        if (c.charSet == ibvalue::kOctets || !database)
            return QString::fromLatin1(data, length);
        return database->decode(QByteArrayView(data, length));
    }
    QVariant readBlob(const ISC_QUAD &id, bool text) const;
    ISC_QUAD writeBlob(const QByteArray &bytes);
    void findRefreshColumns();
    int columnIndex(const QString &name) const { return columnByName.value(name.toUpper(), -1); }
    void refreshRow(std::vector<QVariant> &values, const std::vector<QVariant> &old);

    TIBCustomDataSet *q;
    QPointer<TIBDatabase> db;
    QPointer<TIBTransaction> tr;
    // Mutable so that the const statement() accessor can hand out a writable pointer to the text.
    mutable TStrings sql[StatementCount];
    fb::Status status; // of the statements' calls
    fb::Select select;
    fb::Cursor cursor; // the select's
    fb::Command commands[DeleteStmt - InsertStmt + 1];
    fb::Select refresh;
    Params params[StatementCount];
    std::vector<ColumnInfo> columns;        // the select's
    std::vector<ColumnInfo> refreshColumns; // the refresh statement's
    // Set by findRefreshColumns when a select column has a default or is computed in the database.
    // insertRow and updateRow then re-read the row.
    bool needsRefresh = false;

    // Select layout and rows.
    QHash<QString, int> columnByName;
    ibrows::RowLayout layout;
    // Empty when the layout fetches straight into kept rows.
    std::vector<double> message; // what a fetch fills when rows are packed
    ibrows::Arena arena;
    ibrows::RowIndex rows;
    bool traceFetch = false;
};

// ---------------------------------------------------------------------------
// Statements

void TIBCustomDataSet::Impl::prepare(fb::Statement &s, int kind, const QString &text, Params *params)
{
    // Named parameters are taken out of the text before it is encoded. Their names are kept in
    // order so bind can map them back by position.
    const sqltext::Parsed parsed = sqltext::parseParams(text, q->ParamCheck());
    const QByteArray bytes = db->encode(parsed.sql);
    // Reported as allocated, then freed again when the prepare is refused.
    if (tracing(tfStmt))
        db->trace(tfStmt, QStringLiteral("%1: [Allocate statement]").arg(traceName()));
    // The status is raised after the free is traced, so the trace shows an allocate and a free for
    // the refused statement.
    if (!s.prepare(status, db->attachment(), tr->transaction(), bytes, unsigned(dialect()))) {
        if (tracing(tfStmt))
            db->trace(tfStmt, QStringLiteral("%1: [Free statement]").arg(traceName()));
        db->raiseStatus(status);
    }
    tracePrepare(kind, text);
    // Types come from the statement's own parameter description, not from the text. Their count
    // can therefore differ from the number of names.
    if (params) {
        params->names = parsed.names;
        params->types.clear();
        for (const fb::MessageField &f : s.params())
            params->types.push_back({f.type, f.scale, f.subType, f.length, f.charSet});
    }
}

void TIBCustomDataSet::Impl::tracePrepare(int kind, const QString &text) const
{
    if (tracing(tfQPrepare))
        db->trace(tfQPrepare,
                  QStringLiteral("%1: [Prepare] %2 (%3)")
                      .arg(traceName(), text.trimmed(),
                           kind < 0 ? QStringLiteral("column defaults") : QLatin1String(kStatementNames[kind])));
}

void TIBCustomDataSet::Impl::release(fb::Statement &s)
{
    // A free that reports nothing done is not traced, so releasing an unprepared statement writes
    // no trace.
    if (s.free() && tracing(tfStmt))
        db->trace(tfStmt, QStringLiteral("%1: [Free statement]").arg(traceName()));
}

ColumnInfo TIBCustomDataSet::Impl::column(const fb::MessageField &f) const
{
    ColumnInfo c;
    c.name = db->decode(f.alias);
    c.relation = db->decode(f.relation);
    c.sqlName = db->decode(f.field);
    c.type = f.type;
    c.scale = f.scale;
    c.subType = f.subType;
    c.length = f.length;
    c.charSet = f.charSet;
    c.text = f.type == SQL_TEXT || f.type == SQL_VARYING;
    c.varying = f.type == SQL_VARYING;
    return c;
}

std::vector<ColumnInfo> TIBCustomDataSet::Impl::columnsOf(const fb::Statement &s) const
{
    std::vector<ColumnInfo> result;
    for (const fb::MessageField &f : s.columns())
        result.push_back(column(f));
    return result;
}

void TIBCustomDataSet::Impl::freeStatement(int kind)
{
    // The select's cursor is closed first, with its errors ignored, because the statement is
    // released right after anyway.
    if (kind == SelectStmt && cursor.isOpen()) {
        fb::Status ignored;
        cursor.close(ignored);
    }
    release(statement(kind));
}

void TIBCustomDataSet::Impl::dropStatements()
{
    // Covers every kind, the refresh statement included. The refresh flag is reset because it was
    // found for the dropped select.
    for (int kind = 0; kind < StatementCount; ++kind)
        freeStatement(kind);
    needsRefresh = false;
}

void TIBCustomDataSet::Impl::forgetStatements()
{
    // Clears the handles without calling the library. It is used when the connection is gone or
    // going.
    cursor.forget();
    for (int kind = 0; kind < StatementCount; ++kind)
        statement(kind).forget();
}

void TIBCustomDataSet::Impl::closeCursor()
{
    if (!cursor.isOpen())
        return;
    // A cursor on a lost connection cannot be closed through the library, so it is only forgotten.
    if (!db || !db->Connected()) {
        cursor.forget();
        return;
    }
    if (!cursor.close(status))
        db->raiseStatus(status);
}

void TIBCustomDataSet::Impl::traceExecute(int kind, const QStringList &names, const QList<QVariant> &values,
                                          int paramCount)
{
    if (tracing(tfQExecute)) {
        QString text = QStringLiteral("%1: [Execute] %2").arg(traceName(), sql[kind].Text().trimmed());
        // The loop runs to paramCount. Missing values read as NULL, and missing names show as "?".
        for (int i = 0; i < paramCount; ++i) {
            const QVariant &value = values.value(i);
            text += QStringLiteral("\n  %1 = ").arg(names.value(i, QStringLiteral("?")));
            if (!value.isValid())
                text += QStringLiteral("<NULL>");
            else if (value.typeId() == QMetaType::QByteArray)
                text += QStringLiteral("<BLOB>");
            else if (value.typeId() == QMetaType::QDateTime)
                text += value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            else
                text += value.toString();
        }
        db->trace(tfQExecute, text);
    }
}

// The select's cursor, its parameters all NULL: the select has no columns
// of its own to fill them from.
void TIBCustomDataSet::Impl::openSelect()
{
    // Parameter values are never bound here: the cursor opens with no message. A statement that
    // has more parameters than names is refused.
    const QStringList &names = params[SelectStmt].names;
    const int n = int(select.params().size());
    if (n > names.size())
        raiseClientError(ClientError::XSQLDAIndexOutOfRange);
    QList<QVariant> traced;
    if (tracing(tfQExecute))
        for (int k = 0; k < n; ++k)
            traced << QVariant();
    traceExecute(SelectStmt, names, traced, n);
    // The trace is written before the open, so a select that fails still shows up as executed.
    if (!cursor.open(status, select, tr->transaction()))
        db->raiseStatus(status);
}

// ---------------------------------------------------------------------------
// Parameters

QList<QVariant> TIBCustomDataSet::Impl::bind(Params &p, const std::vector<QVariant> &current,
                                             const std::vector<QVariant> &old)
{
    const int n = int(p.types.size());
    // A placeholder written as "?", or a statement sent without ParamCheck,
    // has no name to take a value from: refuse it rather than send NULL.
    if (n > p.names.size())
        raiseClientError(ClientError::XSQLDAIndexOutOfRange);
    const bool keep = tracing(tfQExecute);
    QList<QVariant> traced;
    std::vector<ibvalue::Sent> sent;
    sent.reserve(size_t(n));
    const auto blobWriter = [this](const QByteArray &content) { return writeBlob(content); };
    for (int i = 0; i < n; ++i) {
        // For example, OLD_ID takes old[index of ID], NEW_ID and ID take current[index of ID], and
        // a name that matches no column is sent as NULL.
        const QString name = p.names.value(i).toUpper();
        QVariant value;
        int column = -1;
        if (name.startsWith(QLatin1String("OLD_")) && (column = columnIndex(name.mid(4))) >= 0) {
            value = column < int(old.size()) ? old[size_t(column)] : QVariant();
        } else if (name.startsWith(QLatin1String("NEW_")) && (column = columnIndex(name.mid(4))) >= 0) {
            value = column < int(current.size()) ? current[size_t(column)] : QVariant();
        } else if ((column = columnIndex(name)) >= 0) {
            value = column < int(current.size()) ? current[size_t(column)] : QVariant();
        }
        if (keep)
            traced << value;
        // Blob values are written through writeBlob, and the resulting blob id is what gets
        // encoded into the message.
        sent.push_back(ibvalue::encodeParam(p.types[size_t(i)], value, db->CodePage(), blobWriter));
    }
    // All values are encoded before the message is assigned, so a failure while encoding leaves
    // the previous message in place.
    if (!p.message.assign(status, sent))
        db->raiseStatus(status);
    return traced;
}

void TIBCustomDataSet::Impl::execute(int kind, const std::vector<QVariant> &current, const std::vector<QVariant> &old)
{
    Params &p = params[kind];
    const QList<QVariant> traced = bind(p, current, old);
    traceExecute(kind, p.names, traced, int(p.types.size()));
    // p.message holds what bind just assigned, so bind always has to come before this call.
    if (!command(kind).execute(status, tr->transaction(), p.message))
        db->raiseStatus(status);
}

// ---------------------------------------------------------------------------
// Values

QVariant TIBCustomDataSet::Impl::decode(const ColumnInfo &c, const char *data, int length) const
{
    switch (c.type) {
    case SQL_TEXT:
    case SQL_VARYING: return QVariant(decodeText(c, data, length));
    case SQL_BLOB: {
        ISC_QUAD id;
        // Copied out because the id may sit at an unaligned offset in a row or message.
        std::memcpy(&id, data, sizeof id);
        // Subtype 1 is read as text in the connection's character set. Every other subtype is
        // returned as raw bytes.
        return readBlob(id, c.subType == 1);
    }
    default: return ibvalue::decodeFixed(c.type, c.scale, data);
    }
}

QVariant TIBCustomDataSet::Impl::valueIn(const ColumnInfo &c, const fb::MessageField &f, const char *message) const
{
    short null;
    // The null indicator is a short at nullOffset. Any nonzero value means NULL, and the value
    // bytes are not read.
    std::memcpy(&null, message + f.nullOffset, sizeof null);
    if (null != 0)
        return {};
    if (c.text) {
        // A text value passes through textBytes with the described length, so CHAR and VARCHAR
        // reach decode as plain byte ranges.
        const QByteArrayView text = ibvalue::textBytes(c.varying, message + f.offset, c.length);
        return decode(c, text.data(), int(text.size()));
    }
    return decode(c, message + f.offset, c.length);
}

QVariant TIBCustomDataSet::Impl::readBlob(const ISC_QUAD &id, bool text) const
{
    // With no live connection or active transaction, a blob cannot be read and is returned as NULL
    // instead of raising.
    if (!db || !db->Connected() || !tr || !tr->Active())
        return {};
    fb::Status status;
    fb::Blob blob; // cancelled on every way out but the close below
    if (!blob.open(status, db->attachment(), tr->transaction(), id))
        db->raiseStatus(status);
    QByteArray content;
    char buffer[32768];
    // Reads 32 KiB at a time until End. For example, a 70,000-byte blob takes three Data reads and
    // then End.
    for (bool more = true; more;) {
        unsigned got = 0;
        switch (blob.read(status, buffer, sizeof buffer, got)) {
        case fb::Blob::Read::Data: content.append(buffer, got); break;
        case fb::Blob::Read::End: more = false; break;
        case fb::Blob::Read::Failed: db->raiseStatus(status);
        }
    }
    // Uses the local status, so the member status that statement calls share is left untouched.
    blob.close(status); // a read blob's close failure changes nothing read
    if (tracing(tfBlob))
        db->trace(tfBlob, QStringLiteral("%1: [Read blob] %2 bytes").arg(traceName()).arg(content.size()));
    if (text)
        return QVariant(db->decode(content));
    return QVariant(content);
}

ISC_QUAD TIBCustomDataSet::Impl::writeBlob(const QByteArray &bytes)
{
    fb::Blob blob; // cancelled when a segment is refused
    ISC_QUAD id{};
    if (!blob.create(status, db->attachment(), tr->transaction(), id))
        db->raiseStatus(status);
    // Written in segments of at most 32,768 bytes. For example, 70,000 bytes go as 32,768, 32,768
    // and 4,464. An empty array writes no segment but still creates a blob.
    for (qsizetype at = 0; at < bytes.size(); at += 32768) {
        const auto n = static_cast<unsigned>(std::min<qsizetype>(32768, bytes.size() - at));
        if (!blob.write(status, bytes.constData() + at, n))
            db->raiseStatus(status);
    }
    if (!blob.close(status))
        db->raiseStatus(status);
    if (tracing(tfBlob))
        db->trace(tfBlob, QStringLiteral("%1: [Write blob] %2 bytes").arg(traceName()).arg(bytes.size()));
    return id;
}

// ---------------------------------------------------------------------------
// The select's rows

void TIBCustomDataSet::Impl::layoutSelect()
{
    const std::vector<fb::MessageField> &fields = select.columns();
    const int n = int(columns.size());
    columnByName.clear();
    // Filled from the last column to the first, so on duplicate names the lowest index is the one
    // kept. For example, ID, NAME, ID maps ID to 0.
    for (int i = n - 1; i >= 0; --i)
        columnByName.insert(columns[size_t(i)].name.toUpper(), i);

    std::vector<ibrows::Column> placed(static_cast<size_t>(n), ibrows::Column());
    for (int i = 0; i < n; ++i) {
        const ColumnInfo &c = columns[size_t(i)];
        ibrows::Column &p = placed[size_t(i)];
        p.kind = !c.text ? ibrows::Column::Fixed : c.varying ? ibrows::Column::Varying : ibrows::Column::Char;
        // A value is read at its type's size, whatever length was described.
        const int typeSize = c.text ? -1 : ibvalue::fixedSize(short(c.type));
        // Text and unknown fixed types fall back to the described length, because fixedSize gives
        // a negative value for them.
        p.size = typeSize >= 0 ? typeSize : c.length;
        p.messageOffset = fields[size_t(i)].offset;
        p.nullOffset = fields[size_t(i)].nullOffset;
    }
    const size_t messageLength = select.rowLength();
    if (!layout.place(std::move(placed), messageLength))
        q->raisePrefixed(QStringLiteral("The client library described a row it cannot hold"));
    // Packed rows are made from a staging buffer; kept ones need none.
    message.assign(layout.keepsMessage() ? 0 : messageLength / sizeof(double) + 1, 0.0);
}

int TIBCustomDataSet::fetchRow()
{
    Impl &i = *d;
    if (!i.cursor.isOpen())
        return -1;
    // The fetch target is either a row slot in the arena or the staging message, depending on the
    // layout. store then takes the row from there.
    char *target = i.layout.fetchTarget(i.arena, reinterpret_cast<char *>(i.message.data()));
    switch (i.cursor.fetch(i.status, target)) {
    case fb::Cursor::Fetched::Row: break;
    case fb::Cursor::Fetched::End:
        if (i.traceFetch)
            i.db->trace(tfQFetch, QStringLiteral("%1: [Fetch] end of result").arg(i.traceName()));
        return -1;
    case fb::Cursor::Fetched::Failed: i.db->raiseStatus(i.status);
    }
    // The raw id returned is the row's position in rows, counted from 0, which is what fetchedRow
    // expects.
    i.rows.push(i.layout.store(target, i.arena));
    if (i.traceFetch)
        i.db->trace(tfQFetch, QStringLiteral("%1: [Fetch] row %2").arg(i.traceName()).arg(i.rows.size()));
    return int(i.rows.size()) - 1;
}

bool TIBCustomDataSet::rawIsNull(int rawId, int column) const
{
    const char *row = d->fetchedRow(rawId);
    // A row that does not exist reads as NULL.
    return !row || d->layout.isNull(row, column);
}

QVariant TIBCustomDataSet::rawValue(int rawId, int column) const
{
    const Impl &i = *d;
    const char *row = i.fetchedRow(rawId);
    if (!row || i.layout.isNull(row, column))
        return {};
    const ColumnInfo &c = i.columns[size_t(column)];
    // Text columns are read as a byte range. Fixed columns are read at the layout's position with
    // the described length.
    if (c.text) {
        const QByteArrayView text = i.layout.text(row, column);
        return i.decode(c, text.data(), int(text.size()));
    }
    return i.decode(c, i.layout.fixed(row, column), c.length);
}

TDataSet::RawRead TIBCustomDataSet::rawText(int rawId, int column, QString &text) const
{
    const Impl &i = *d;
    const ColumnInfo &c = i.columns[size_t(column)];
    const char *row = i.fetchedRow(rawId);
    // Slow tells the caller to use the general path instead. Note that columns[column] is read
    // before the row is checked.
    if (!c.text || !row)
        return RawRead::Slow;
    if (i.layout.isNull(row, column))
        return RawRead::Null;
    const QByteArrayView bytes = i.layout.text(row, column);
    text = i.decodeText(c, bytes.data(), int(bytes.size()));
    return RawRead::Done;
}

TDataSet::RawRead TIBCustomDataSet::rawInteger(int rawId, int column, qint64 &value) const
{
    const Impl &i = *d;
    const ColumnInfo &c = i.columns[size_t(column)];
    const bool integer = c.type == SQL_SHORT || c.type == SQL_LONG || c.type == SQL_INT64;
    const char *row = i.fetchedRow(rawId);
    // Only unscaled SMALLINT, INTEGER and BIGINT take this path. Scaled numerics and other types
    // go the slow way.
    if (!integer || c.scale || !row)
        return RawRead::Slow;
    if (i.layout.isNull(row, column))
        return RawRead::Null;
    value = ibvalue::integerAt(c.type, i.layout.fixed(row, column));
    return RawRead::Done;
}

// ---------------------------------------------------------------------------
// Columns computed or defaulted in the database

void TIBCustomDataSet::Impl::findRefreshColumns()
{
    // Reset first, so a select with no table columns, which returns early below, never asks for a
    // refresh.
    needsRefresh = false;
    QStringList relations;
    for (const ColumnInfo &c : columns)
        if (!c.relation.isEmpty() && !relations.contains(c.relation))
            relations << c.relation;
    if (relations.isEmpty())
        return;
    QStringList quoted;
    // Each name is quoted as a string literal with its quotes doubled, so a table named O'X
    // becomes 'O''X'.
    for (const QString &r : relations)
        quoted << QLatin1Char('\'') + QString(r).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
    // Finds the fields of those tables that have a default of their own or from their domain, or
    // that are computed.
    const QString text = QStringLiteral("select rf.rdb$relation_name, rf.rdb$field_name from rdb$relation_fields rf "
                                        "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
                                        "where rf.rdb$relation_name in (%1) and (rf.rdb$default_source is not null "
                                        "or f.rdb$default_source is not null or f.rdb$computed_blr is not null)")
                             .arg(quoted.join(QLatin1Char(',')));
    fb::Select meta;
    prepare(meta, -1, text, nullptr);
    // The metadata statement is released both on success and when any step below throws.
    try {
        const std::vector<ColumnInfo> metaColumns = columnsOf(meta);
        const std::vector<fb::MessageField> &fields = meta.columns();
        fb::Cursor rowsOf;
        if (!rowsOf.open(status, meta, tr->transaction()))
            db->raiseStatus(status);
        RowBuffer row(meta.rowLength());
        for (;;) {
            const fb::Cursor::Fetched fetched = rowsOf.fetch(status, row.data());
            if (fetched == fb::Cursor::Fetched::End)
                break;
            if (fetched == fb::Cursor::Fetched::Failed)
                db->raiseStatus(status);
            // Trimmed because system-table names come back as fixed-length text padded with
            // spaces.
            const QString relation = valueIn(metaColumns[0], fields[0], row.data()).toString().trimmed();
            const QString column = valueIn(metaColumns[1], fields[1], row.data()).toString().trimmed();
            for (const ColumnInfo &c : columns)
                if (c.relation == relation && c.sqlName == column)
                    needsRefresh = true;
        }
    } catch (...) {
        release(meta);
        throw;
    }
    release(meta);
}

void TIBCustomDataSet::Impl::refreshRow(std::vector<QVariant> &values, const std::vector<QVariant> &old)
{
    Params &p = params[RefreshStmt];
    const QList<QVariant> traced = bind(p, values, old);
    traceExecute(RefreshStmt, p.names, traced, int(p.types.size()));
    fb::Cursor reread; // closed, errors ignored, on the way out of a failure
    if (!reread.open(status, refresh, tr->transaction(), &p.message))
        db->raiseStatus(status);
    RowBuffer message(refresh.rowLength());
    std::vector<QVariant> row;
    switch (reread.fetch(status, message.data())) {
    case fb::Cursor::Fetched::Row:
        // Columns are read by position, so refreshColumns has to come from this same prepared
        // refresh statement.
        for (size_t k = 0; k < refreshColumns.size(); ++k)
            row.push_back(valueIn(refreshColumns[k], refresh.columns()[k], message.data()));
        break;
    // When no row is found, nothing is copied and the values stay as they were posted.
    case fb::Cursor::Fetched::End: break;
    case fb::Cursor::Fetched::Failed: db->raiseStatus(status);
    }
    if (!reread.close(status))
        db->raiseStatus(status);
    // Each re-read value replaces the select column of the same name. Names that are not in the
    // select are skipped.
    for (size_t k = 0; k < row.size(); ++k) {
        const int column = columnIndex(refreshColumns[k].name);
        if (column >= 0 && column < int(values.size()))
            values[size_t(column)] = row[k];
    }
}

// ---------------------------------------------------------------------------
// TIBCustomDataSet

TIBCustomDataSet::TIBCustomDataSet(QObject *Owner) : TDataSet(Owner), d(std::make_unique<Impl>(this)) {}

TIBCustomDataSet::~TIBCustomDataSet()
{
    // Closed and freed while both links still point to the database and transaction, and only
    // unlinked afterwards.
    forceClose();
    d->dropStatements();
    if (d->db)
        d->db->removeLink(d.get());
    if (d->tr)
        d->tr->removeLink(d.get());
}

TIBDatabase *TIBCustomDataSet::Database() const
{
    return d->db;
}

void TIBCustomDataSet::setDatabase(TIBDatabase *database)
{
    // Re-setting the same database is a no-op. A change closes the dataset and frees the
    // statements prepared on the old attachment.
    if (database == d->db)
        return;
    Close();
    d->dropStatements();
    if (d->db)
        d->db->removeLink(d.get());
    d->db = database;
    if (database) {
        database->addLink(d.get());
        // The database's default transaction is taken only when none is set, so an explicit
        // transaction is never replaced.
        if (!d->tr && database->DefaultTransaction())
            setTransaction(database->DefaultTransaction());
    }
}

TIBTransaction *TIBCustomDataSet::Transaction() const
{
    return d->tr;
}

void TIBCustomDataSet::setTransaction(TIBTransaction *transaction)
{
    if (transaction == d->tr)
        return;
    // Statements are prepared within a transaction, so changing it drops them just as changing the
    // database does.
    Close();
    d->dropStatements();
    if (d->tr)
        d->tr->removeLink(d.get());
    d->tr = transaction;
    if (transaction)
        transaction->addLink(d.get());
}

TStrings *TIBCustomDataSet::statement(StatementKind kind) const
{
    return &d->sql[kind];
}

bool TIBCustomDataSet::needsRefreshAfterPost() const
{
    return d->needsRefresh;
}

void TIBCustomDataSet::internalOpen()
{
    Impl &i = *d;
    if (!i.db)
        raiseClientError(ClientError::DatabaseNotAssigned);
    if (!i.tr)
        raiseClientError(ClientError::TransactionNotAssigned);
    // Opening the dataset connects the database and starts the transaction when they are not
    // ready.
    if (!i.db->Connected())
        i.db->Open();
    if (!i.tr->Active())
        i.tr->StartTransaction();

    const TStrings &select = i.sql[SelectStmt];
    if (select.Count() == 0)
        raiseClientError(ClientError::EmptyQuery);
    if (select.Text().trimmed().isEmpty())
        raiseClientError(ClientError::EmptySQLStatement);

    // Prepared only once per text. Column layout and refresh lookup run only on this first
    // prepare.
    if (!i.select.prepared()) {
        i.prepare(i.select, SelectStmt, select.Text(), &i.params[SelectStmt]);
        i.columns = i.columnsOf(i.select);
        i.layoutSelect();
        try {
            // If the lookup fails, the select is freed so the next open prepares it and lays it
            // out again, instead of keeping a half-set-up select.
            i.findRefreshColumns();
        } catch (...) {
            i.freeStatement(SelectStmt);
            throw;
        }
    }
    // Kinds with empty text, or ones already prepared, are skipped. The can-insert, can-update and
    // can-delete tests depend on this.
    for (StatementKind kind : {DeleteStmt, InsertStmt, ModifyStmt, RefreshStmt}) {
        fb::Statement &s = i.statement(kind);
        const QString text = i.sql[kind].Text();
        if (s.prepared() || text.trimmed().isEmpty())
            continue;
        try {
            i.prepare(s, kind, text, &i.params[kind]);
        } catch (const EIBInterBaseRoleError &) {
            // No permission: the operation is just unavailable.
        }
    }
    // Refresh columns are taken fresh on every open, because the refresh statement may have just
    // been prepared above.
    if (i.refresh.prepared())
        i.refreshColumns = i.columnsOf(i.refresh);

    // Fields: the declared ones by name, else one per column.
    const std::vector<ColumnInfo> &cols = i.columns;
    setColumnCount(int(cols.size()));
    if (hasDeclaredFields()) {
        for (TField *field : Fields()) {
            if (field->FieldKind() != fkData)
                continue;
            const int column = i.columnIndex(field->FieldName());
            if (column < 0)
                raisePrefixed(QStringLiteral("Field '%1' not found").arg(field->DisplayName()));
            // A declared field has to fit its column's type, which is worked out from the SQL type
            // and scale, or the open fails.
            const TFieldType actual = sqltext::fieldTypeOf(cols[size_t(column)].type, cols[size_t(column)].scale);
            if (!sqltext::fieldTypeFits(field->DataType(), actual))
                throw EDatabaseError(
                    QStringLiteral("Type mismatch for field '%1', expecting: %2 actual: %3")
                        .arg(field->DisplayName(), FieldTypeName(field->DataType()), FieldTypeName(actual)));
            bindField(field, column);
        }
    } else {
        QSet<QString> names;
        for (int c = 0; c < int(cols.size()); ++c) {
            const ColumnInfo &info = cols[size_t(c)];
            TField *field = sqltext::createField(sqltext::fieldTypeOf(info.type, info.scale), info.subType == 1);
            QString name = info.name;
            // Duplicate names get numbered suffixes, compared without case. For example, ID, id
            // and ID become ID, id_1 and ID_2.
            for (int k = 1; names.contains(name.toUpper()); ++k)
                name = info.name + QLatin1Char('_') + QString::number(k);
            names.insert(name.toUpper());
            field->setFieldName(name);
            if (info.text) {
                // Size is counted in characters. For example, 40 bytes at 4 bytes per character
                // gives a size of 10.
                field->setSize(info.length / ibvalue::bytesPerChar(info.charSet));
                if (auto *text = qobject_cast<TStringField *>(field))
                    text->setFixedChar(!info.varying);
            }
            if (!info.relation.isEmpty())
                field->setOrigin(info.relation + QLatin1Char('.') + info.sqlName);
            adoptCreatedField(field, c);
        }
    }

    // Old rows and arena memory are discarded before the cursor reopens, so raw ids begin again at
    // 0.
    i.rows.reset(m_bufferChunks);
    i.arena.clear();
    // Cached once per open, so fetchRow does not look at the trace flags for every row.
    i.traceFetch = i.tracing(tfQFetch);
    i.closeCursor();
    i.openSelect();
}

// Frees the fetched rows and closes the cursor. The prepared statements are kept for the next
// open.
void TIBCustomDataSet::internalClose()
{
    Impl &i = *d;
    i.rows.reset(m_bufferChunks);
    i.arena.clear();
    i.closeCursor();
}

bool TIBCustomDataSet::canInsert() const
{
    // False until an open has prepared the insert, and also when its text is empty or its prepare
    // was refused for lack of permission.
    return d->command(InsertStmt).prepared();
}

bool TIBCustomDataSet::canUpdate() const
{
    return d->command(ModifyStmt).prepared();
}

bool TIBCustomDataSet::canDelete() const
{
    return d->command(DeleteStmt).prepared();
}

void TIBCustomDataSet::beforePost()
{
    const TIBGeneratorField &g = m_generatorField;
    // A key filled by a generator on the server may be left empty here, so it is no longer
    // required.
    if (g.ApplyEvent == gamOnServer && !g.Field.isEmpty() && !g.Generator.isEmpty())
        if (TField *field = FindField(g.Field))
            field->setRequired(false);
}

void TIBCustomDataSet::insertRow(std::vector<QVariant> &values)
{
    // With cached updates, nothing is sent to the server here.
    if (m_cachedUpdates)
        return;
    Impl &i = *d;
    // As many NULLs as the row has values, so any OLD_ parameter of an insert binds NULL.
    const std::vector<QVariant> none(values.size());
    i.execute(InsertStmt, values, none);
    // Re-reads computed and defaulted columns into values, so the posted row shows what the server
    // stored.
    if (i.needsRefresh && i.refresh.prepared())
        i.refreshRow(values, none);
}

void TIBCustomDataSet::updateRow(std::vector<QVariant> &values, const std::vector<QVariant> &oldValues)
{
    if (m_cachedUpdates)
        return;
    Impl &i = *d;
    i.execute(ModifyStmt, values, oldValues);
    if (i.needsRefresh && i.refresh.prepared())
        i.refreshRow(values, oldValues);
}

void TIBCustomDataSet::deleteRow(const std::vector<QVariant> &values, const std::vector<QVariant> &oldValues)
{
    if (m_cachedUpdates)
        return;
    Impl &i = *d;
    // No refresh afterwards: a deleted row has nothing to re-read.
    i.execute(DeleteStmt, values, oldValues);
}

// ---------------------------------------------------------------------------

TIBDataSet::TIBDataSet(QObject *Owner) : TIBCustomDataSet(Owner) {}

TIBQuery::TIBQuery(QObject *Owner) : TIBCustomDataSet(Owner) {}

std::vector<QVariantList> selectRows(TIBDatabase *connection, TIBTransaction *transaction, const QString &sql)
{
    TIBQuery query;
    query.setDatabase(connection);
    query.setTransaction(transaction);
    // With ParamCheck off the text is sent unchanged. A select that has parameters is then refused
    // when its cursor opens.
    query.setParamCheck(false);
    query.SQL()->Add(sql);
    std::vector<QVariantList> rows;
    // Each row is read through the query's fields, in field order, before moving to the next row.
    for (query.Open(); !query.Eof(); query.Next()) {
        QVariantList row;
        for (TField *field : query.Fields())
            row << field->Value();
        rows.push_back(row);
    }
    query.Close();
    return rows;
}

TIBDatabase *TIBSQL::Database() const
{
    return m_database;
}

void TIBSQL::setDatabase(TIBDatabase *database)
{
    // Only the pointer is stored. No link is added, unlike the dataset's setters.
    m_database = database;
}

TIBTransaction *TIBSQL::Transaction() const
{
    return m_transaction;
}

void TIBSQL::setTransaction(TIBTransaction *transaction)
{
    m_transaction = transaction;
}
