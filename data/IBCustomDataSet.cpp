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

const char *const kStatementNames[] = {"SelectSQL", "InsertSQL", "ModifySQL", "DeleteSQL", "RefreshSQL"};

// An XSQLDA with room for n variables.
class Sqlda {
public:
    explicit Sqlda(int n = 1) { resize(n); }
    void resize(int n)
    {
        n = std::max(n, 1);
        m_storage.assign(XSQLDA_LENGTH(size_t(n)) / sizeof(double) + 1, 0.0);
        da()->version = SQLDA_VERSION1;
        da()->sqln = short(n);
    }
    XSQLDA *da() { return reinterpret_cast<XSQLDA *>(m_storage.data()); }
    const XSQLDA *da() const { return reinterpret_cast<const XSQLDA *>(m_storage.data()); }
    int count() const { return da()->sqld; }
    XSQLVAR &var(int i) { return da()->sqlvar[i]; }

private:
    std::vector<double> m_storage; // double: aligned for the structure
};

} // namespace

// One described variable of a statement (a result column or a parameter).
struct ColumnInfo {
    QString name;     // alias
    QString relation; // table, when the column is one
    QString sqlName;  // column name in the table
    short type = 0;   // sqltype without the null flag
    short scale = 0;
    short subType = 0;
    short length = 0;
    int charSet = 0;
    bool text = false;
    bool varying = false;
};

// A statement of the dataset. The select is prepared and fetched through
// the object interface (select, cursor); the others go through the ISC
// calls (handle).
struct Statement {
    fb::Statement handle;
    fb::Select select;
    fb::Cursor cursor;
    // The select's parameter message: every parameter sent as NULL.
    std::vector<double> paramMessage;
    QStringList paramNames;
    Sqlda in;
    Sqlda out;
    std::vector<ColumnInfo> params;
    std::vector<ColumnInfo> columns;
    // Parameter values: 16 bytes per parameter, plus texts and blobs.
    std::vector<double> inBuffer;
    std::vector<short> inNulls;
    std::vector<QByteArray> inTexts;
    // Output staging for statements read one row at a time.
    std::vector<double> outBuffer;
    std::vector<short> outNulls;
    // The values last bound, kept only while executions are traced.
    QList<QVariant> traceValues;
    bool cursorOpen = false;
    bool prepared = false;
    bool available = false;
};

struct TIBCustomDataSet::Impl final : public IBDataSetLink {
    explicit Impl(TIBCustomDataSet *owner) : q(owner)
    {
        for (int k = 0; k < StatementCount; ++k) {
            sql[k].OnChanging = [this](TStrings *) {
                if (q->Active())
                    q->Close();
            };
            sql[k].OnChange = [this](TStrings *) { dropStatements(); };
        }
    }

    // IBDataSetLink
    void closeByOwner() override
    {
        q->forceClose();
        dropStatements();
    }
    void databaseDisconnecting(TIBDatabase *, bool mayCallLibrary) override
    {
        if (!mayCallLibrary)
            forgetStatements();
    }
    void databaseDestroyed(TIBDatabase *database) override
    {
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

    const fb::Api &api() const { return fb::api(); }
    int dialect() const { return db->SQLDialect(); }
    QString traceName() const
    {
        return q->Name().isEmpty() ? QString::fromLatin1(q->metaObject()->className()) : q->Name();
    }
    bool tracing(TTraceFlag flag) const { return db && db->TraceFlags().contains(flag); }

    void prepare(Statement &s, int kind, const QString &text);
    void prepareSelect(Statement &s, const QString &text);
    void tracePrepare(int kind, const QString &text) const;
    // A column as the dataset keeps it, from what the library described.
    ColumnInfo column(QByteArrayView alias, QByteArrayView relation, QByteArrayView sqlName, short type, short scale,
                      short subType, short length, int charSet) const;
    void describeColumns(Statement &s);
    void layoutSelect();
    void setupSingleRowOutput(Statement &s);
    void freeStatement(Statement &s);
    void dropStatements();
    void forgetStatements();
    void closeCursor(Statement &s);
    void openSelect();
    void traceExecute(const Statement &s, int kind, int paramCount);
    void bindParams(Statement &s, const std::vector<QVariant> &current, const std::vector<QVariant> &old);
    void setParam(Statement &s, int i, const QVariant &value);
    void execute(Statement &s, int kind);
    bool fetchSingle(Statement &s, std::vector<QVariant> &values);
    QVariant decode(const ColumnInfo &c, const char *data, int length) const;
    // A fetched row by raw id, or nullptr for none.
    const char *fetchedRow(int rawId) const
    {
        return rawId >= 0 && rawId < int(rows.size()) ? rows.at(size_t(rawId)) : nullptr;
    }
    // A text column's bytes in the connection's character set (OCTETS as Latin-1).
    QString decodeText(const ColumnInfo &c, const char *data, int length) const
    {
        const TIBDatabase *database = db;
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
    mutable TStrings sql[StatementCount];
    Statement stmt[StatementCount];
    bool needsRefresh = false;

    // Select layout and rows.
    QHash<QString, int> columnByName;
    ibrows::RowLayout layout;
    std::vector<double> message; // what a fetch fills when rows are packed
    fb::Status status;           // of the select's calls
    ibrows::Arena arena;
    ibrows::RowIndex rows;
    bool traceFetch = false;
};

// ---------------------------------------------------------------------------
// Statements

void TIBCustomDataSet::Impl::prepare(Statement &s, int kind, const QString &text)
{
    if (kind == SelectStmt) {
        prepareSelect(s, text);
        return;
    }
    const sqltext::Parsed parsed = sqltext::parseParams(text, q->ParamCheck());
    const QByteArray bytes = db->encode(parsed.sql);
    ISC_STATUS_ARRAY status;
    if (!s.handle.allocate(status, db->HandlePtr()))
        db->raiseStatus(status);
    if (tracing(tfStmt))
        db->trace(tfStmt, QStringLiteral("%1: [Allocate statement]").arg(traceName()));
    try {
        s.out.resize(std::max(1, int(s.out.da()->sqln)));
        if (api().isc_dsql_prepare(status, tr->HandlePtr(), s.handle.handlePtr(), 0, bytes.constData(),
                                   static_cast<unsigned short>(dialect()), s.out.da()))
            db->raiseStatus(status);
        if (s.out.da()->sqld > s.out.da()->sqln) {
            s.out.resize(s.out.da()->sqld);
            if (api().isc_dsql_describe(status, s.handle.handlePtr(), SQLDA_VERSION1, s.out.da()))
                db->raiseStatus(status);
        }
        if (api().isc_dsql_describe_bind(status, s.handle.handlePtr(), SQLDA_VERSION1, s.in.da()))
            db->raiseStatus(status);
        if (s.in.da()->sqld > s.in.da()->sqln) {
            s.in.resize(s.in.da()->sqld);
            if (api().isc_dsql_describe_bind(status, s.handle.handlePtr(), SQLDA_VERSION1, s.in.da()))
                db->raiseStatus(status);
        }
    } catch (...) {
        freeStatement(s);
        throw;
    }
    tracePrepare(kind, text);

    s.paramNames = parsed.names;
    const int nParams = s.in.count();
    s.params.assign(size_t(nParams), ColumnInfo());
    for (int i = 0; i < nParams; ++i) {
        const XSQLVAR &v = s.in.var(i);
        ColumnInfo &p = s.params[size_t(i)];
        p.type = short(v.sqltype & ~1);
        p.scale = v.sqlscale;
        p.subType = v.sqlsubtype;
        p.length = v.sqllen;
        p.charSet = v.sqlsubtype & 0xFF;
    }
    s.inBuffer.assign(size_t(nParams) * 2 + 1, 0.0);
    s.inNulls.assign(size_t(nParams) + 1, 0);
    s.inTexts.assign(size_t(nParams), QByteArray());
    describeColumns(s);
    s.prepared = true;
    s.available = true;
}

void TIBCustomDataSet::Impl::prepareSelect(Statement &s, const QString &text)
{
    const sqltext::Parsed parsed = sqltext::parseParams(text, q->ParamCheck());
    const QByteArray bytes = db->encode(parsed.sql);
    // The reports read as for the other statements: allocated, then freed
    // again when the prepare is refused.
    if (tracing(tfStmt))
        db->trace(tfStmt, QStringLiteral("%1: [Allocate statement]").arg(traceName()));
    if (!s.select.prepare(status, db->attachment(), tr->transaction(), bytes, unsigned(dialect()))) {
        if (tracing(tfStmt))
            db->trace(tfStmt, QStringLiteral("%1: [Free statement]").arg(traceName()));
        db->raiseStatus(status.errors());
    }
    tracePrepare(SelectStmt, text);
    s.paramNames = parsed.names;
    s.params.clear();
    s.columns.clear();
    for (const fb::MessageField &f : s.select.columns())
        s.columns.push_back(column(f.alias, f.relation, f.field, f.type, f.scale, f.subType, f.length, f.charSet));
    s.paramMessage.assign(s.select.paramLength() / sizeof(double) + 1, 0.0);
    char *params = reinterpret_cast<char *>(s.paramMessage.data());
    for (const fb::MessageField &p : s.select.params()) {
        const short null = -1;
        std::memcpy(params + p.nullOffset, &null, sizeof null);
    }
    s.prepared = true;
    s.available = true;
}

void TIBCustomDataSet::Impl::tracePrepare(int kind, const QString &text) const
{
    if (tracing(tfQPrepare))
        db->trace(tfQPrepare,
                  QStringLiteral("%1: [Prepare] %2 (%3)")
                      .arg(traceName(), text.trimmed(),
                           kind < 0 ? QStringLiteral("column defaults") : QLatin1String(kStatementNames[kind])));
}

ColumnInfo TIBCustomDataSet::Impl::column(QByteArrayView alias, QByteArrayView relation, QByteArrayView sqlName,
                                          short type, short scale, short subType, short length, int charSet) const
{
    ColumnInfo c;
    c.name = db->decode(alias);
    c.relation = db->decode(relation);
    c.sqlName = db->decode(sqlName);
    c.type = type;
    c.scale = scale;
    c.subType = subType;
    c.length = length;
    c.charSet = charSet;
    c.text = type == SQL_TEXT || type == SQL_VARYING;
    c.varying = type == SQL_VARYING;
    return c;
}

void TIBCustomDataSet::Impl::describeColumns(Statement &s)
{
    const int n = s.out.count();
    s.columns.clear();
    for (int i = 0; i < n; ++i) {
        const XSQLVAR &v = s.out.var(i);
        s.columns.push_back(column(QByteArrayView(v.aliasname, v.aliasname_length),
                                   QByteArrayView(v.relname, v.relname_length),
                                   QByteArrayView(v.sqlname, v.sqlname_length), short(v.sqltype & ~1), v.sqlscale,
                                   v.sqlsubtype, v.sqllen, v.sqlsubtype & 0xFF));
    }
}

void TIBCustomDataSet::Impl::setupSingleRowOutput(Statement &s)
{
    const int n = s.out.count();
    size_t size = 0;
    std::vector<size_t> offsets(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        offsets[size_t(i)] = size;
        size += (size_t(s.out.var(i).sqllen) + 2 + 7) & ~size_t(7);
    }
    s.outBuffer.assign(size / sizeof(double) + 1, 0.0);
    s.outNulls.assign(size_t(n) + 1, 0);
    char *base = reinterpret_cast<char *>(s.outBuffer.data());
    for (int i = 0; i < n; ++i) {
        XSQLVAR &v = s.out.var(i);
        v.sqltype |= 1;
        v.sqldata = base + offsets[size_t(i)];
        v.sqlind = &s.outNulls[size_t(i)];
    }
}

void TIBCustomDataSet::Impl::freeStatement(Statement &s)
{
    if (s.cursor.isOpen()) {
        fb::Status ignored;
        s.cursor.close(ignored);
    }
    const bool selectFreed = s.select.free();
    if ((s.handle.free() || selectFreed) && tracing(tfStmt))
        db->trace(tfStmt, QStringLiteral("%1: [Free statement]").arg(traceName()));
    s.cursorOpen = false;
    s.prepared = false;
    s.available = false;
    s.outBuffer.clear();
    s.outNulls.clear();
}

void TIBCustomDataSet::Impl::dropStatements()
{
    for (Statement &s : stmt)
        freeStatement(s);
    needsRefresh = false;
}

void TIBCustomDataSet::Impl::forgetStatements()
{
    for (Statement &s : stmt) {
        s.cursor.forget();
        s.select.forget();
        s.handle.forget();
        s.cursorOpen = false;
        s.prepared = false;
        s.available = false;
        s.outBuffer.clear();
        s.outNulls.clear();
    }
}

void TIBCustomDataSet::Impl::closeCursor(Statement &s)
{
    if (!s.cursorOpen)
        return;
    s.cursorOpen = false;
    if (s.cursor.isOpen()) {
        if (!db || !db->Connected()) {
            s.cursor.forget();
            return;
        }
        if (!s.cursor.close(status))
            db->raiseStatus(status.errors());
        return;
    }
    if (s.handle.allocated() && db && db->Connected()) {
        ISC_STATUS_ARRAY status;
        if (api().isc_dsql_free_statement(status, s.handle.handlePtr(), DSQL_close))
            db->raiseStatus(status);
    }
}

void TIBCustomDataSet::Impl::traceExecute(const Statement &s, int kind, int paramCount)
{
    if (tracing(tfQExecute)) {
        QString text = QStringLiteral("%1: [Execute] %2").arg(traceName(), sql[kind].Text().trimmed());
        for (int i = 0; i < paramCount; ++i) {
            const QVariant &value = s.traceValues.value(i);
            text += QStringLiteral("\n  %1 = ").arg(s.paramNames.value(i, QStringLiteral("?")));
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

void TIBCustomDataSet::Impl::execute(Statement &s, int kind)
{
    traceExecute(s, kind, s.in.count());
    ISC_STATUS_ARRAY status;
    if (api().isc_dsql_execute(status, tr->HandlePtr(), s.handle.handlePtr(), SQLDA_VERSION1,
                               s.in.count() ? s.in.da() : nullptr))
        db->raiseStatus(status);
    if (s.out.count() > 0)
        s.cursorOpen = true;
}

// The select's cursor, its parameters all NULL: the select has no columns
// of its own to fill them from.
void TIBCustomDataSet::Impl::openSelect()
{
    Statement &s = stmt[SelectStmt];
    const int n = int(s.select.params().size());
    if (n > s.paramNames.size())
        raiseClientError(ClientError::XSQLDAIndexOutOfRange);
    s.traceValues.clear();
    if (tracing(tfQExecute))
        for (int k = 0; k < n; ++k)
            s.traceValues << QVariant();
    traceExecute(s, SelectStmt, n);
    if (!s.cursor.open(status, s.select, tr->transaction(), reinterpret_cast<const char *>(s.paramMessage.data())))
        db->raiseStatus(status.errors());
    s.cursorOpen = true;
}

// ---------------------------------------------------------------------------
// Parameters

void TIBCustomDataSet::Impl::bindParams(Statement &s, const std::vector<QVariant> &current,
                                        const std::vector<QVariant> &old)
{
    const int n = s.in.count();
    // A placeholder written as "?", or a statement sent without ParamCheck,
    // has no name to take a value from: refuse it rather than send NULL.
    if (n > s.paramNames.size())
        raiseClientError(ClientError::XSQLDAIndexOutOfRange);
    const bool keep = tracing(tfQExecute);
    s.traceValues.clear();
    for (int i = 0; i < n; ++i) {
        const QString name = s.paramNames.value(i).toUpper();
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
            s.traceValues << value;
        setParam(s, i, value);
    }
}

void TIBCustomDataSet::Impl::setParam(Statement &s, int i, const QVariant &value)
{
    XSQLVAR &v = s.in.var(i);
    const ColumnInfo &p = s.params[size_t(i)];
    char *slot = reinterpret_cast<char *>(&s.inBuffer[size_t(i) * 2]);
    short &null = s.inNulls[size_t(i)];
    QByteArray &bytes = s.inTexts[size_t(i)];
    v.sqlind = &null;
    v.sqlscale = p.scale;
    v.sqlsubtype = p.subType;
    v.sqltype = short(p.type | 1);
    v.sqllen = p.length;
    v.sqldata = slot;
    if (!value.isValid()) {
        null = -1;
        return;
    }
    null = 0;

    auto sendText = [&](const QByteArray &text) {
        bytes = text;
        v.sqltype = SQL_TEXT | 1;
        v.sqllen = short(std::min<qsizetype>(bytes.size(), 32765));
        v.sqldata = bytes.data();
    };
    auto encodedText = [&]() -> QByteArray {
        if (value.typeId() == QMetaType::QByteArray)
            return value.toByteArray();
        if (value.typeId() == QMetaType::QString)
            return p.charSet == ibvalue::kOctets ? value.toString().toLatin1() : db->encode(value.toString());
        return ibvalue::paramText(value);
    };

    switch (p.type) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        if (!ibvalue::isNumeric(value)) {
            sendText(encodedText());
            return;
        }
        // Sent as 64 bits with the column's scale; the server narrows it
        // and reports an overflow itself.
        qint64 n = 0;
        if (p.scale < 0) {
            double d = value.toDouble();
            for (int k = p.scale; k < 0; ++k)
                d *= 10;
            n = std::llround(d);
        } else {
            n = value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float
                    ? std::llround(value.toDouble())
                    : value.toLongLong();
        }
        v.sqltype = SQL_INT64 | 1;
        v.sqllen = 8;
        std::memcpy(slot, &n, 8);
        return;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        if (!ibvalue::isNumeric(value)) {
            sendText(encodedText());
            return;
        }
        const double d = value.toDouble();
        v.sqltype = SQL_DOUBLE | 1;
        v.sqllen = 8;
        v.sqlscale = 0;
        std::memcpy(slot, &d, 8);
        return;
    }
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: {
        QDateTime dt;
        if (value.typeId() == QMetaType::QDateTime)
            dt = value.toDateTime();
        else if (value.typeId() == QMetaType::QDate)
            dt = QDateTime(value.toDate(), QTime(0, 0));
        else if (value.typeId() == QMetaType::QTime)
            dt = QDateTime(QDate(1858, 11, 17), value.toTime());
        if (!dt.isValid()) {
            sendText(encodedText());
            return;
        }
        if (p.type == SQL_TIMESTAMP) {
            ISC_TIMESTAMP ts{ibvalue::encodeDate(dt.date()), ibvalue::encodeTime(dt.time())};
            std::memcpy(slot, &ts, sizeof ts);
            v.sqllen = sizeof ts;
        } else if (p.type == SQL_TYPE_DATE) {
            const ISC_DATE d = ibvalue::encodeDate(dt.date());
            std::memcpy(slot, &d, sizeof d);
            v.sqllen = sizeof d;
        } else {
            const ISC_TIME t = ibvalue::encodeTime(dt.time());
            std::memcpy(slot, &t, sizeof t);
            v.sqllen = sizeof t;
        }
        return;
    }
    case SQL_BOOLEAN:
        if (value.typeId() == QMetaType::Bool || ibvalue::isNumeric(value)) {
            const FB_BOOLEAN b = value.toBool() ? 1 : 0;
            std::memcpy(slot, &b, 1);
            v.sqllen = 1;
        } else {
            sendText(encodedText());
        }
        return;
    case SQL_BLOB: {
        const bool textBlob = p.subType == 1 && value.typeId() != QMetaType::QByteArray;
        const QByteArray content = textBlob ? db->encode(value.toString()) : encodedText();
        const ISC_QUAD id = writeBlob(content);
        std::memcpy(slot, &id, sizeof id);
        v.sqllen = sizeof id;
        return;
    }
    default: sendText(encodedText()); return;
    }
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
        std::memcpy(&id, data, sizeof id);
        return readBlob(id, c.subType == 1);
    }
    default: return ibvalue::decodeFixed(c.type, c.scale, data);
    }
}

QVariant TIBCustomDataSet::Impl::readBlob(const ISC_QUAD &id, bool text) const
{
    if (!db || !db->Connected() || !tr || !tr->Active())
        return {};
    ISC_STATUS_ARRAY status;
    fb::Blob blob; // cancelled on every way out but the close below
    ISC_QUAD blobId = id;
    if (!blob.open(status, db->HandlePtr(), tr->HandlePtr(), &blobId))
        db->raiseStatus(status);
    QByteArray content;
    char buffer[32768];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS rc = api().isc_get_segment(status, blob.handlePtr(), &got, sizeof buffer, buffer);
        if (rc == 0 || rc == isc_segment) {
            content.append(buffer, got);
            continue;
        }
        if (rc == isc_segstr_eof)
            break;
        db->raiseStatus(status);
    }
    blob.close(status); // a read blob's close failure changes nothing read
    if (tracing(tfBlob))
        db->trace(tfBlob, QStringLiteral("%1: [Read blob] %2 bytes").arg(traceName()).arg(content.size()));
    if (text)
        return QVariant(db->decode(content));
    return QVariant(content);
}

ISC_QUAD TIBCustomDataSet::Impl::writeBlob(const QByteArray &bytes)
{
    ISC_STATUS_ARRAY status;
    fb::Blob blob; // cancelled when a segment is refused
    ISC_QUAD id{};
    if (!blob.create(status, db->HandlePtr(), tr->HandlePtr(), &id))
        db->raiseStatus(status);
    for (qsizetype at = 0; at < bytes.size(); at += 32768) {
        const auto n = static_cast<unsigned short>(std::min<qsizetype>(32768, bytes.size() - at));
        if (api().isc_put_segment(status, blob.handlePtr(), n, bytes.constData() + at))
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
    Statement &s = stmt[SelectStmt];
    std::vector<ColumnInfo> &cols = s.columns;
    const std::vector<fb::MessageField> &fields = s.select.columns();
    const int n = int(cols.size());
    columnByName.clear();
    for (int i = n - 1; i >= 0; --i)
        columnByName.insert(cols[size_t(i)].name.toUpper(), i);

    std::vector<ibrows::Column> placed(static_cast<size_t>(n), ibrows::Column());
    for (int i = 0; i < n; ++i) {
        const ColumnInfo &c = cols[size_t(i)];
        ibrows::Column &p = placed[size_t(i)];
        p.kind = !c.text ? ibrows::Column::Fixed : c.varying ? ibrows::Column::Varying : ibrows::Column::Char;
        // A value is read at its type's size, whatever length was described.
        const int typeSize = c.text ? -1 : ibvalue::fixedSize(short(c.type));
        p.size = typeSize >= 0 ? typeSize : c.length;
        p.messageOffset = fields[size_t(i)].offset;
        p.nullOffset = fields[size_t(i)].nullOffset;
    }
    const size_t messageLength = s.select.rowLength();
    if (!layout.place(std::move(placed), messageLength))
        q->raisePrefixed(QStringLiteral("The client library described a row it cannot hold"));
    // Packed rows are made from a staging buffer; kept ones need none.
    message.assign(layout.keepsMessage() ? 0 : messageLength / sizeof(double) + 1, 0.0);
}

int TIBCustomDataSet::fetchRow()
{
    Impl &i = *d;
    Statement &s = i.stmt[SelectStmt];
    if (!s.cursorOpen)
        return -1;
    char *target = i.layout.fetchTarget(i.arena, reinterpret_cast<char *>(i.message.data()));
    switch (s.cursor.fetch(i.status, target)) {
    case fb::Cursor::Fetched::Row: break;
    case fb::Cursor::Fetched::End:
        if (i.traceFetch)
            i.db->trace(tfQFetch, QStringLiteral("%1: [Fetch] end of result").arg(i.traceName()));
        return -1;
    case fb::Cursor::Fetched::Failed: i.db->raiseStatus(i.status.errors());
    }
    i.rows.push(i.layout.store(target, i.arena));
    if (i.traceFetch)
        i.db->trace(tfQFetch, QStringLiteral("%1: [Fetch] row %2").arg(i.traceName()).arg(i.rows.size()));
    return int(i.rows.size()) - 1;
}

bool TIBCustomDataSet::rawIsNull(int rawId, int column) const
{
    const char *row = d->fetchedRow(rawId);
    return !row || d->layout.isNull(row, column);
}

QVariant TIBCustomDataSet::rawValue(int rawId, int column) const
{
    const Impl &i = *d;
    const char *row = i.fetchedRow(rawId);
    if (!row || i.layout.isNull(row, column))
        return {};
    const ColumnInfo &c = i.stmt[SelectStmt].columns[size_t(column)];
    if (c.text) {
        const QByteArrayView text = i.layout.text(row, column);
        return i.decode(c, text.data(), int(text.size()));
    }
    return i.decode(c, i.layout.fixed(row, column), c.length);
}

TDataSet::RawRead TIBCustomDataSet::rawText(int rawId, int column, QString &text) const
{
    const Impl &i = *d;
    const ColumnInfo &c = i.stmt[SelectStmt].columns[size_t(column)];
    const char *row = i.fetchedRow(rawId);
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
    const ColumnInfo &c = i.stmt[SelectStmt].columns[size_t(column)];
    const bool integer = c.type == SQL_SHORT || c.type == SQL_LONG || c.type == SQL_INT64;
    const char *row = i.fetchedRow(rawId);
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
    needsRefresh = false;
    QStringList relations;
    for (const ColumnInfo &c : stmt[SelectStmt].columns)
        if (!c.relation.isEmpty() && !relations.contains(c.relation))
            relations << c.relation;
    if (relations.isEmpty())
        return;
    QStringList quoted;
    for (const QString &r : relations)
        quoted << QLatin1Char('\'') + QString(r).replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
    const QString text = QStringLiteral("select rf.rdb$relation_name, rf.rdb$field_name from rdb$relation_fields rf "
                                        "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
                                        "where rf.rdb$relation_name in (%1) and (rf.rdb$default_source is not null "
                                        "or f.rdb$default_source is not null or f.rdb$computed_blr is not null)")
                             .arg(quoted.join(QLatin1Char(',')));
    Statement meta;
    prepare(meta, -1, text);
    try {
        setupSingleRowOutput(meta);
        ISC_STATUS_ARRAY status;
        if (api().isc_dsql_execute(status, tr->HandlePtr(), meta.handle.handlePtr(), SQLDA_VERSION1, nullptr))
            db->raiseStatus(status);
        meta.cursorOpen = true;
        std::vector<QVariant> row;
        while (fetchSingle(meta, row)) {
            const QString relation = row[0].toString().trimmed();
            const QString column = row[1].toString().trimmed();
            for (const ColumnInfo &c : stmt[SelectStmt].columns)
                if (c.relation == relation && c.sqlName == column)
                    needsRefresh = true;
        }
    } catch (...) {
        freeStatement(meta);
        throw;
    }
    freeStatement(meta);
}

bool TIBCustomDataSet::Impl::fetchSingle(Statement &s, std::vector<QVariant> &values)
{
    ISC_STATUS_ARRAY status;
    const ISC_STATUS rc = api().isc_dsql_fetch(status, s.handle.handlePtr(), SQLDA_VERSION1, s.out.da());
    if (rc == 100)
        return false;
    if (rc)
        db->raiseStatus(status);
    const int n = s.out.count();
    values.assign(size_t(n), QVariant());
    for (int k = 0; k < n; ++k) {
        const XSQLVAR &v = s.out.var(k);
        if (*v.sqlind < 0)
            continue;
        const ColumnInfo &c = s.columns[size_t(k)];
        if (c.text) {
            const QByteArrayView text = ibvalue::textBytes(c.varying, v.sqldata, v.sqllen);
            values[size_t(k)] = decode(c, text.data(), int(text.size()));
        } else {
            values[size_t(k)] = decode(c, v.sqldata, v.sqllen);
        }
    }
    return true;
}

void TIBCustomDataSet::Impl::refreshRow(std::vector<QVariant> &values, const std::vector<QVariant> &old)
{
    Statement &s = stmt[RefreshStmt];
    if (s.outBuffer.empty())
        setupSingleRowOutput(s);
    bindParams(s, values, old);
    execute(s, RefreshStmt);
    std::vector<QVariant> row;
    bool found = false;
    try {
        found = fetchSingle(s, row);
    } catch (...) {
        try {
            closeCursor(s);
        } catch (...) {
        }
        throw;
    }
    closeCursor(s);
    if (!found)
        return;
    for (size_t k = 0; k < row.size(); ++k) {
        const int column = columnIndex(s.columns[k].name);
        if (column >= 0 && column < int(values.size()))
            values[size_t(column)] = row[k];
    }
}

// ---------------------------------------------------------------------------
// TIBCustomDataSet

TIBCustomDataSet::TIBCustomDataSet(QObject *Owner) : TDataSet(Owner), d(std::make_unique<Impl>(this)) {}

TIBCustomDataSet::~TIBCustomDataSet()
{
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
    if (database == d->db)
        return;
    Close();
    d->dropStatements();
    if (d->db)
        d->db->removeLink(d.get());
    d->db = database;
    if (database) {
        database->addLink(d.get());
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
    if (!i.db->Connected())
        i.db->Open();
    if (!i.tr->Active())
        i.tr->StartTransaction();

    const TStrings &select = i.sql[SelectStmt];
    if (select.Count() == 0)
        raiseClientError(ClientError::EmptyQuery);
    if (select.Text().trimmed().isEmpty())
        raiseClientError(ClientError::EmptySQLStatement);

    Statement &sel = i.stmt[SelectStmt];
    if (!sel.prepared) {
        i.prepare(sel, SelectStmt, select.Text());
        i.layoutSelect();
        try {
            i.findRefreshColumns();
        } catch (...) {
            i.freeStatement(sel);
            throw;
        }
    }
    for (StatementKind kind : {DeleteStmt, InsertStmt, ModifyStmt, RefreshStmt}) {
        Statement &s = i.stmt[kind];
        if (s.prepared)
            continue;
        s.available = false;
        const QString text = i.sql[kind].Text();
        if (text.trimmed().isEmpty())
            continue;
        try {
            i.prepare(s, kind, text);
        } catch (const EIBInterBaseRoleError &) {
            // No permission: the operation is just unavailable.
        }
    }

    // Fields: the declared ones by name, else one per column.
    const std::vector<ColumnInfo> &cols = sel.columns;
    setColumnCount(int(cols.size()));
    if (hasDeclaredFields()) {
        for (TField *field : Fields()) {
            if (field->FieldKind() != fkData)
                continue;
            const int column = i.columnIndex(field->FieldName());
            if (column < 0)
                raisePrefixed(QStringLiteral("Field '%1' not found").arg(field->DisplayName()));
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
            for (int k = 1; names.contains(name.toUpper()); ++k)
                name = info.name + QLatin1Char('_') + QString::number(k);
            names.insert(name.toUpper());
            field->setFieldName(name);
            if (info.text) {
                field->setSize(info.length / ibvalue::bytesPerChar(info.charSet));
                if (auto *text = qobject_cast<TStringField *>(field))
                    text->setFixedChar(!info.varying);
            }
            if (!info.relation.isEmpty())
                field->setOrigin(info.relation + QLatin1Char('.') + info.sqlName);
            adoptCreatedField(field, c);
        }
    }

    i.rows.reset(m_bufferChunks);
    i.arena.clear();
    i.traceFetch = i.tracing(tfQFetch);
    if (sel.cursorOpen)
        i.closeCursor(sel);
    i.openSelect();
}

void TIBCustomDataSet::internalClose()
{
    Impl &i = *d;
    i.rows.reset(m_bufferChunks);
    i.arena.clear();
    i.closeCursor(i.stmt[SelectStmt]);
}

bool TIBCustomDataSet::canInsert() const
{
    return d->stmt[InsertStmt].available;
}

bool TIBCustomDataSet::canUpdate() const
{
    return d->stmt[ModifyStmt].available;
}

bool TIBCustomDataSet::canDelete() const
{
    return d->stmt[DeleteStmt].available;
}

void TIBCustomDataSet::beforePost()
{
    const TIBGeneratorField &g = m_generatorField;
    if (g.ApplyEvent == gamOnServer && !g.Field.isEmpty() && !g.Generator.isEmpty())
        if (TField *field = FindField(g.Field))
            field->setRequired(false);
}

void TIBCustomDataSet::insertRow(std::vector<QVariant> &values)
{
    if (m_cachedUpdates)
        return;
    Impl &i = *d;
    const std::vector<QVariant> none(values.size());
    i.bindParams(i.stmt[InsertStmt], values, none);
    i.execute(i.stmt[InsertStmt], InsertStmt);
    if (i.needsRefresh && i.stmt[RefreshStmt].available)
        i.refreshRow(values, none);
}

void TIBCustomDataSet::updateRow(std::vector<QVariant> &values, const std::vector<QVariant> &oldValues)
{
    if (m_cachedUpdates)
        return;
    Impl &i = *d;
    i.bindParams(i.stmt[ModifyStmt], values, oldValues);
    i.execute(i.stmt[ModifyStmt], ModifyStmt);
    if (i.needsRefresh && i.stmt[RefreshStmt].available)
        i.refreshRow(values, oldValues);
}

void TIBCustomDataSet::deleteRow(const std::vector<QVariant> &values, const std::vector<QVariant> &oldValues)
{
    if (m_cachedUpdates)
        return;
    Impl &i = *d;
    i.bindParams(i.stmt[DeleteStmt], values, oldValues);
    i.execute(i.stmt[DeleteStmt], DeleteStmt);
}

// ---------------------------------------------------------------------------

TIBDataSet::TIBDataSet(QObject *Owner) : TIBCustomDataSet(Owner) {}

TIBQuery::TIBQuery(QObject *Owner) : TIBCustomDataSet(Owner) {}

TIBDatabase *TIBSQL::Database() const
{
    return m_database;
}

void TIBSQL::setDatabase(TIBDatabase *database)
{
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
