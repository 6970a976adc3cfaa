/*
 * Runs statements for the tests directly on a connection's attachment and transaction handles,
 * which come from IBLayerAccess, so no dataset sits in between. execSql sends one statement in the
 * database's SQL dialect, with the text encoded by the database. selectColumn prepares the query
 * and may prepare it again wrapped in a cast. It then fetches each row into one buffer and decodes
 * the first column with the database's own decode. Whenever a call reports failure in its
 * fb::Status, the status is passed to IBLayerAccess::raiseStatus, so errors surface the way the
 * dataset layer raises them.
 */
#include "support/Sql.h"

#include "data/IBInternal.h"

#include <cstring>
#include <vector>

namespace testsupport {

void execSql(TIBDatabase &db, TIBTransaction &tr, const QString &sql)
{
    fb::Status status;
    if (!IBLayerAccess::attachment(db).execute(status, IBLayerAccess::transaction(tr), db.encode(sql),
                                               unsigned(db.SQLDialect())))
        IBLayerAccess::raiseStatus(db, status);
}

// Returns only the first column of each row; any further columns are prepared but never read.
QStringList selectColumn(TIBDatabase &db, TIBTransaction &tr, const QString &sql)
{
    fb::Status status;
    fb::Select select;
    const auto prepare = [&](const QString &text) {
        if (!select.prepare(status, IBLayerAccess::attachment(db), IBLayerAccess::transaction(tr), db.encode(text),
                            unsigned(db.SQLDialect())))
            IBLayerAccess::raiseStatus(db, status);
    };
    prepare(sql);
    // The type is checked on the query as written, before any wrapping.
    const short type = select.columns().at(0).type;
    // Any other type cast to text on the server, so one reading fits all.
    if (type != SQL_TEXT && type != SQL_VARYING)
        prepare(QStringLiteral("select cast(v as varchar(200) character set octets) from (%1) as t(v)").arg(sql));
    // Copied after any re-prepare, so the offsets match the statement that will actually run.
    const fb::MessageField column = select.columns().at(0);
    // Sized in doubles so the row buffer is 8-byte aligned and at least rowLength bytes; e.g.
    // rowLength 20 gives 20/8+1 = 3 doubles, 24 bytes.
    std::vector<double> memory(select.rowLength() / sizeof(double) + 1);
    const char *row = reinterpret_cast<const char *>(memory.data());

    fb::Cursor cursor;
    if (!cursor.open(status, select, IBLayerAccess::transaction(tr)))
        IBLayerAccess::raiseStatus(db, status);
    QStringList values;
    for (;;) {
        switch (cursor.fetch(status, reinterpret_cast<char *>(memory.data()))) {
        case fb::Cursor::Fetched::End: return values;
        case fb::Cursor::Fetched::Failed: IBLayerAccess::raiseStatus(db, status);
        case fb::Cursor::Fetched::Row: break;
        }
        short null = 0;
        // The null indicator is a short at nullOffset; any nonzero value means NULL.
        std::memcpy(&null, row + column.nullOffset, sizeof null);
        if (null != 0) {
            values << QStringLiteral("<null>");
            continue;
        }
        const char *value = row + column.offset;
        qsizetype length = column.length;
        // A VARYING value starts with a two-byte length, followed by that many bytes. A TEXT value
        // uses the full declared length, so a CHAR keeps its padding.
        if (column.type == SQL_VARYING) {
            unsigned short own = 0;
            std::memcpy(&own, value, sizeof own);
            value += sizeof own;
            length = own;
        }
        values << db.decode(QByteArrayView(value, length));
    }
}

} // namespace testsupport
