// Side-by-side timings of the kiosk's data work against the client library
// used directly and against Qt's own Firebird driver. Prints one table.
//
//   guiche-bench [--rounds N] [--rows N] [--no-server] [--only fetch|ticket|reset|startup]
//
// The Firebird server is used for the TCP rows when it listens on
// 127.0.0.1:3050 (password from $FIREBIRD_PASSWORD or $ISC_PASSWORD).
// Contenders alternate within each round; figures are medians of wall and
// process CPU time. The start-up row runs this program again once per round
// (--startup FILE) so each start is a cold one.

#include "app/TicketRequest.h"
#include "app/xGuiche.h"
#include "app/xPacSenha.h"
#include "config/U_SGBD.h"
#include "config/xInputBoxMask.h"
#include "data/ARQUIVOS.h"
#include "data/FBClient.h"
#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"
#include "data/IBValues.h"
#include "report/Report.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cups/cups.h>

#include <dlfcn.h>
#include <firebird/Interface.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Timing

double cpuNow()
{
    // Process CPU time in milliseconds: seconds times 1000 plus nanoseconds over 1e6. For example,
    // 2 s and 500000 ns give 2000.5 ms.
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Monotonic time in milliseconds, unaffected by changes to the clock. Only differences between
// readings are meaningful, apart from the port listener's stamps, which PortPrinter compares with
// it.
double wallNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One measurement in milliseconds on both clocks. In benchPressToEscPos the same pair also holds
// absolute stamps.
struct Sample {
    double wall = 0;
    double cpu = 0;
};

// Wall and CPU lists kept parallel by add, one entry per run.
struct Samples {
    std::vector<double> wall, cpu;
    void add(Sample s)
    {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
    }
    // Works on a sorted copy. {3,1,2} gives 2, and {4,1,3,2} gives (2+3)/2 = 2.5. An empty list
    // gives 0.
    static double median(std::vector<double> v)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double wallMedian() const { return median(wall); }
    double cpuMedian() const { return median(cpu); }
};

// Reads both clocks around work. An exception from work propagates and adds no sample.
Sample timed(const std::function<void()> &work)
{
    const double w0 = wallNow(), c0 = cpuNow();
    work();
    return {wallNow() - w0, cpuNow() - c0};
}

// ---------------------------------------------------------------------------
// The table

struct Row {
    // One table line. ratio, goal and verdict are free text and stay empty for rows without a
    // goal.
    QString work, contender;
    double wall = 0, cpu = 0;
    QString ratio, goal, verdict;
};
// Rows in the order the benchmarks add them; printTable keeps that order.
std::vector<Row> g_rows;

QString fmt(double v, int decimals = 1)
{
    return QString::number(v, 'f', decimals);
}
// A ratio as text with two decimals, for example 1.234 gives "1.23x".
QString times(double v)
{
    return QString::number(v, 'f', 2) + QLatin1Char('x');
}

// The samples are reduced to their medians at the time of the call; later additions to them are
// not seen.
void addRow(const QString &work, const QString &contender, const Samples &s, const QString &ratio = {},
            const QString &goal = {}, const QString &verdict = {})
{
    g_rows.push_back({work, contender, s.wallMedian(), s.cpuMedian(), ratio, goal, verdict});
}

// Writes a Markdown table to stdout. Values under 10 ms get three decimals, for example 4.2 gives
// "4.200" and 12.34 gives "12.3".
void printTable()
{
    std::printf("\n| work | contender | wall ms (median) | CPU ms (median) | ratio | goal | met |\n");
    std::printf("|---|---|---:|---:|---|---|---|\n");
    for (const Row &r : g_rows)
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", qPrintable(r.work), qPrintable(r.contender),
                    qPrintable(fmt(r.wall, r.wall < 10 ? 3 : 1)), qPrintable(fmt(r.cpu, r.cpu < 10 ? 3 : 1)),
                    qPrintable(r.ratio), qPrintable(r.goal), qPrintable(r.verdict));
    std::fflush(stdout);
}

// Progress and problems go to stderr, flushed at once, so stdout carries only the table.
void note(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

// ---------------------------------------------------------------------------
// Databases

QString g_password;

// Feeds the script to isql-fb on stdin with -q and -b, under a UTF-8 C locale. The wait is up to
// 600000 ms (ten minutes); a crash or non-zero exit throws with the merged output.
void runIsql(const QString &script, const QStringList &arguments = {})
{
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    isql.setProcessEnvironment(env);
    isql.start(QStringLiteral("isql-fb"), QStringList{QStringLiteral("-q"), QStringLiteral("-b")} + arguments);
    if (!isql.waitForStarted())
        throw std::runtime_error("isql-fb could not be started");
    isql.write(script.toUtf8());
    isql.closeWriteChannel();
    isql.waitForFinished(600000);
    if (isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0)
        throw std::runtime_error("isql-fb failed: " + isql.readAll().toStdString());
}

// A database made from db/faturamento.sql and db/guiche.sql plus `extra` (isql statements).
void makeDatabase(const QString &path, const QString &extra)
{
    // Both schema files are read from the source tree and joined with a newline between them; a
    // missing file throws before anything is removed.
    QString tables;
    for (const char *file : {"/db/faturamento.sql", "/db/guiche.sql"}) {
        QFile schema(QStringLiteral(GUICHE_SOURCE_DIR) + QLatin1String(file));
        if (!schema.open(QIODevice::ReadOnly))
            throw std::runtime_error(std::string(file) + " not found");
        tables += QString::fromUtf8(schema.readAll()) + QLatin1Char('\n');
    }
    // Any earlier file is removed, so CREATE DATABASE starts without one.
    QFile::remove(path);
    // SET NAMES UTF8 makes isql read the script's text, such as 'Guichê', as UTF-8, while the
    // database stores ISO8859_1.
    runIsql(QStringLiteral("SET NAMES UTF8;\nCREATE DATABASE '%1' USER 'SYSDBA' DEFAULT CHARACTER SET ISO8859_1;\n")
                .arg(path) +
            tables + extra);
}

// `count` counters, numbered from 1, all active, numbers at 5.
QString countersSql(int count)
{
    // SET TERM is needed because the block holds semicolons. For count 3 this inserts INDICE 1 to
    // 3 with NOME 'Guichê 1' to 'Guichê 3', APELIDO 'G1' to 'G3', NUMERO 5 and ATIVO 'S'.
    return QStringLiteral("SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN\n"
                          "  WHILE (i <= %1) DO BEGIN\n"
                          "    INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO)\n"
                          "    VALUES (:i, 'Guichê ' || :i, :i, 'G' || :i, 5, 'S');\n"
                          "    i = i + 1;\n"
                          "  END\nEND^\nSET TERM ; ^\nCOMMIT;\n")
        .arg(count);
}

// Only tests that something accepts a TCP connection on the port within 500 ms; the password is
// not tried.
bool serverListening()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), 3050);
    return socket.waitForConnected(500);
}

// ---------------------------------------------------------------------------
// The client library used directly

QByteArray dpbFor(bool viaServer)
{
    // Version byte, then tag, length, value triples. The length is a single byte, so each value
    // must stay under 256 bytes; for example "SYSDBA" goes as the tag, 6, then its six letters.
    // Only the server attachment sends a password.
    QByteArray dpb(1, char(isc_dpb_version1));
    auto add = [&dpb](char tag, const QByteArray &value) {
        dpb.append(tag);
        dpb.append(char(value.size()));
        dpb.append(value);
    };
    add(char(isc_dpb_user_name), "SYSDBA");
    if (viaServer)
        add(char(isc_dpb_password), g_password.toUtf8());
    add(char(isc_dpb_lc_ctype), "ISO8859_1");
    return dpb;
}

// read_committed, rec_version, nowait: what the kiosk's transaction asks for.
QByteArray kioskTpb()
{
    // The tag bytes in the order the transaction parameter block lists them, after the version
    // byte.
    const char tpb[] = {char(isc_tpb_version3), char(isc_tpb_write), char(isc_tpb_read_committed),
                        char(isc_tpb_rec_version), char(isc_tpb_nowait)};
    return QByteArray(tpb, sizeof tpb);
}

// One attachment and one transaction, both begun in the constructor. The destructor commits an
// active transaction and swallows any error, so a failing benchmark still unwinds.
struct RawConnection {
    fb::Attachment att;
    fb::Transaction tr;

    RawConnection(const QString &name, bool viaServer)
    {
        att.attach(name.toUtf8(), dpbFor(viaServer));
        tr.start({{&att, kioskTpb()}});
    }
    ~RawConnection()
    {
        try {
            if (tr.active())
                tr.commit();
        } catch (...) {
        }
    }
};

// A statement on the dataset layer's own owners, with no dataset around it:
// what the kiosk's statements cost by themselves. Parameters go as BIGINT,
// text or timestamp and the server converts them; unset ones are NULL.
class RawStatement {
public:
    // Statements are prepared in dialect 3. Whether the text starts with "select" picks the
    // cursor-returning statement or the command. Every described parameter starts out with its
    // described type and length and no value set. The row buffer is made of doubles for alignment
    // and rounded up: a 50-byte row takes 7 doubles, 56 bytes.
    RawStatement(RawConnection &c, const char *sql) : m_c(c)
    {
        m_isSelect = QByteArray(sql).trimmed().toLower().startsWith("select");
        fb::Statement &statement = m_isSelect ? static_cast<fb::Statement &>(m_select) : m_command;
        if (!statement.prepare(m_status, c.att, c.tr, sql, 3))
            fb::raiseStatus(m_status.errors());
        for (const fb::MessageField &p : statement.params()) {
            ibvalue::Sent unset;
            unset.type = p.type;
            unset.length = p.length;
            m_params.push_back(unset);
        }
        m_row.assign(m_select.rowLength() / sizeof(double) + 1, 0.0);
    }

    // Always sent as 8 bytes of SQL_INT64 in host order, whatever the column type.
    void setInt(int i, qint64 v) { set(i, SQL_INT64, QByteArray(reinterpret_cast<const char *>(&v), sizeof v)); }
    void setText(int i, const QByteArray &v) { set(i, SQL_TEXT, v); }
    void setTimestamp(int i, const QDateTime &v)
    {
        // The date and the time-of-day are encoded separately into the two parts of an
        // ISC_TIMESTAMP.
        const ISC_TIMESTAMP ts{ibvalue::encodeDate(v.date()), ibvalue::encodeTime(v.time())};
        set(i, SQL_TIMESTAMP, QByteArray(reinterpret_cast<const char *>(&ts), sizeof ts));
    }

    // Runs it; a select leaves its cursor open for fetch().
    void execute()
    {
        // The message is rebuilt from m_params at each run. Parameters are never cleared, so a
        // value set once is sent again until it is set anew.
        if (!m_message.assign(m_status, m_params))
            fb::raiseStatus(m_status.errors());
        const bool done = m_isSelect ? m_cursor.open(m_status, m_select, m_c.tr, &m_message)
                                     : m_command.execute(m_status, m_c.tr, m_message);
        if (!done)
            fb::raiseStatus(m_status.errors());
    }
    bool fetch()
    {
        // A row returns true. The end closes the cursor, so the same select can be executed again.
        // A failure falls through to raise its status.
        switch (m_cursor.fetch(m_status, row())) {
        case fb::Cursor::Fetched::Row: return true;
        case fb::Cursor::Fetched::End:
            if (!m_cursor.close(m_status))
                fb::raiseStatus(m_status.errors());
            return false;
        case fb::Cursor::Fetched::Failed: break;
        }
        fb::raiseStatus(m_status.errors());
    }
    const std::vector<fb::MessageField> &columns() const { return m_select.columns(); }
    // The null indicator is two bytes at nullOffset; any non-zero value counts as null.
    bool isNull(int i) const
    {
        short null;
        std::memcpy(&null, row() + columns()[size_t(i)].nullOffset, sizeof null);
        return null != 0;
    }
    const char *data(int i) const { return row() + columns()[size_t(i)].offset; }

private:
    // Setting a value also clears its null flag, and the type replaces the described one.
    void set(int i, short type, const QByteArray &bytes)
    {
        ibvalue::Sent &p = m_params[size_t(i)];
        p.type = type;
        p.null = false;
        p.bytes = bytes;
    }
    char *row() { return reinterpret_cast<char *>(m_row.data()); }
    const char *row() const { return reinterpret_cast<const char *>(m_row.data()); }

    RawConnection &m_c;
    bool m_isSelect = false;
    fb::Status m_status;
    fb::Select m_select;
    fb::Command m_command;
    fb::Cursor m_cursor;
    fb::Message m_message;
    std::vector<ibvalue::Sent> m_params;
    std::vector<double> m_row;
};

// One field decoded as an application would read it (text as QString without
// CHAR padding, integers as numbers), folded into a checksum so nothing is
// optimised away. type without the null flag; length: CHAR's declared length.
qint64 fieldChecksum(int type, const char *data, int length)
{
    switch (type) {
    case SQL_VARYING: {
        unsigned short len;
        std::memcpy(&len, data, 2);
        return QString::fromLatin1(data + 2, len).size();
    }
    case SQL_TEXT: {
        while (length > 0 && data[length - 1] == ' ')
            --length;
        return QString::fromLatin1(data, length).size();
    }
    case SQL_SHORT: {
        qint16 x;
        std::memcpy(&x, data, 2);
        return x;
    }
    case SQL_LONG: {
        qint32 x;
        std::memcpy(&x, data, 4);
        return x;
    }
    case SQL_INT64: {
        qint64 x;
        std::memcpy(&x, data, 8);
        return x;
    }
    default: return 0;
    }
}

// Only non-null columns contribute, each decoded by fieldChecksum with the column's type and
// declared length.
qint64 rawRowChecksum(const RawStatement &s)
{
    qint64 sum = 0;
    for (int i = 0; i < int(s.columns().size()); ++i)
        if (!s.isNull(i))
            sum += fieldChecksum(s.columns()[size_t(i)].type, s.data(i), s.columns()[size_t(i)].length);
    return sum;
}

// The fetch through the client library's ISC calls alone, each row converted
// into an XSQLDA: the baseline every fetch is measured against. Resolves the
// calls itself from the loaded library and attaches on its own, so nothing of
// this program lies between it and the library.
class IscFetchLoop {
public:
    // RTLD_NOLOAD only finds a library that loadClientLibrary has already loaded, so this attaches
    // through the very same library and throws when it is absent.
    IscFetchLoop(const QString &name, bool viaServer, const char *sql)
    {
        fb::loadClientLibrary();
        void *library = dlopen(QFile::encodeName(fb::clientLibraryFileName()).constData(), RTLD_NOW | RTLD_NOLOAD);
        if (!library)
            throw std::runtime_error("the client library is not loaded");
        resolve(library, m_attach, "isc_attach_database");
        resolve(library, m_detach, "isc_detach_database");
        resolve(library, m_start, "isc_start_multiple");
        resolve(library, m_commit, "isc_commit_transaction");
        resolve(library, m_allocate, "isc_dsql_allocate_statement");
        resolve(library, m_prepare, "isc_dsql_prepare");
        resolve(library, m_describe, "isc_dsql_describe");
        resolve(library, m_execute, "isc_dsql_execute");
        resolve(library, m_fetch, "isc_dsql_fetch");
        resolve(library, m_free, "isc_dsql_free_statement");

        const QByteArray file = name.toUtf8();
        const QByteArray dpb = dpbFor(viaServer);
        check(m_attach(m_st, short(file.size()), file.constData(), &m_db, short(dpb.size()), dpb.constData()));
        const QByteArray tpb = kioskTpb();
        // One attachment's part of a transaction, as isc_start_multiple reads it.
        struct {
            isc_db_handle *db;
            long length;
            const char *tpb;
        } part{&m_db, long(tpb.size()), tpb.constData()};
        check(m_start(m_st, &m_tr, 1, &part));
        check(m_allocate(m_st, &m_db, &m_stmt));
        // Room for 20 columns at first. When the statement has more, the area is rebuilt at the
        // described count and described again; the six columns of kBigSelect fit at once.
        m_out = sqlda(20);
        check(m_prepare(m_st, &m_tr, &m_stmt, 0, sql, 3, out()));
        if (out()->sqld > out()->sqln) {
            m_out = sqlda(out()->sqld);
            check(m_describe(m_st, &m_stmt, SQLDA_VERSION1, out()));
        }
        m_data.resize(size_t(out()->sqld));
        m_nulls.resize(size_t(out()->sqld));
        for (int i = 0; i < out()->sqld; ++i) {
            XSQLVAR &var = out()->sqlvar[i];
            // VARYING needs two more bytes for its length prefix, so a VARCHAR(30) takes 32. Each
            // buffer is at least 8 bytes, so a CHAR(1) gets 8.
            const int size = var.sqllen + ((var.sqltype & ~1) == SQL_VARYING ? 2 : 0);
            m_data[size_t(i)].resize(std::max(size, 8));
            var.sqldata = m_data[size_t(i)].data();
            var.sqlind = &m_nulls[size_t(i)];
        }
    }
    ~IscFetchLoop()
    {
        ISC_STATUS_ARRAY ignored;
        // Freed in reverse order of creation, each only if it was made; errors are ignored.
        if (m_stmt)
            m_free(ignored, &m_stmt, DSQL_drop);
        if (m_tr)
            m_commit(ignored, &m_tr);
        if (m_db)
            m_detach(ignored, &m_db);
    }
    IscFetchLoop(const IscFetchLoop &) = delete;
    IscFetchLoop &operator=(const IscFetchLoop &) = delete;

    // Opens the cursor and reads every field of every row, as rawRowChecksum does.
    qint64 run()
    {
        qint64 sum = 0;
        // Opens the cursor with no input parameters.
        check(m_execute(m_st, &m_tr, &m_stmt, SQLDA_VERSION1, nullptr));
        for (;;) {
            // 100 is the return this loop treats as the end of the rows; any other non-zero value
            // raises through check.
            const ISC_STATUS rc = m_fetch(m_st, &m_stmt, SQLDA_VERSION1, out());
            if (rc == 100)
                break;
            check(rc);
            for (int i = 0; i < out()->sqld; ++i) {
                const XSQLVAR &v = out()->sqlvar[i];
                // The low bit of sqltype marks a nullable column, and a negative indicator on one
                // means null. The type is passed on without that bit.
                if (!((v.sqltype & 1) && *v.sqlind < 0))
                    sum += fieldChecksum(v.sqltype & ~1, v.sqldata, v.sqllen);
            }
        }
        // Closes only the cursor and keeps the prepared statement, so run can be called again and
        // again.
        check(m_free(m_st, &m_stmt, DSQL_close));
        return sum;
    }

private:
    // Throws naming the entry point that is missing.
    template <class F>
    static void resolve(void *library, F &entry, const char *name)
    {
        entry = reinterpret_cast<F>(dlsym(library, name));
        if (!entry)
            throw std::runtime_error(std::string(name) + " not found in the client library");
    }
    void check(ISC_STATUS rc)
    {
        if (rc)
            fb::raiseStatus(m_st);
    }
    // Zeroed memory of doubles, rounded up past XSQLDA_LENGTH(n), so the area is aligned. out()
    // reinterprets m_out on every call because rebuilding it with more columns moves the memory.
    static std::vector<double> sqlda(int n)
    {
        std::vector<double> memory(XSQLDA_LENGTH(size_t(n)) / sizeof(double) + 1, 0.0);
        auto *da = reinterpret_cast<XSQLDA *>(memory.data());
        da->version = SQLDA_VERSION1;
        da->sqln = short(n);
        return memory;
    }
    XSQLDA *out() { return reinterpret_cast<XSQLDA *>(m_out.data()); }

    decltype(&isc_attach_database) m_attach = nullptr;
    decltype(&isc_detach_database) m_detach = nullptr;
    decltype(&isc_start_multiple) m_start = nullptr;
    decltype(&isc_commit_transaction) m_commit = nullptr;
    decltype(&isc_dsql_allocate_statement) m_allocate = nullptr;
    decltype(&isc_dsql_prepare) m_prepare = nullptr;
    decltype(&isc_dsql_describe) m_describe = nullptr;
    decltype(&isc_dsql_execute) m_execute = nullptr;
    decltype(&isc_dsql_fetch) m_fetch = nullptr;
    decltype(&isc_dsql_free_statement) m_free = nullptr;
    ISC_STATUS_ARRAY m_st{};
    isc_db_handle m_db = 0;
    isc_tr_handle m_tr = 0;
    isc_stmt_handle m_stmt = 0;
    std::vector<double> m_out;
    std::vector<std::vector<char>> m_data;
    std::vector<short> m_nulls;
};

// ---------------------------------------------------------------------------
// The dataset layer

struct KioskConnection {
    // Parent of db and tr, which are deleted along with it. The destructor body commits and closes
    // before that happens, and swallows any error.
    QObject owner;
    TIBDatabase *db;
    TIBTransaction *tr;
    KioskConnection(const QString &name, bool viaServer)
    {
        db = new TIBDatabase(&owner);
        db->setLoginPrompt(false);
        db->setDatabaseName(name);
        QStringList params{QStringLiteral("user_name=SYSDBA"), QStringLiteral("lc_ctype=ISO8859_1")};
        if (viaServer)
            params << QStringLiteral("password=") + g_password;
        db->Params().assign(params);
        tr = new TIBTransaction(&owner);
        tr->setDefaultDatabase(db);
        tr->Params().assign(
            {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")});
        db->setDefaultTransaction(tr);
        db->Open();
    }
    ~KioskConnection()
    {
        try {
            if (tr->Active())
                tr->Commit();
            db->Close();
        } catch (...) {
        }
    }
};

// The same fetch loop through Firebird 3's object interface, which hands each
// row over as one message buffer instead of converting it into an XSQLDA per
// call. The limit of any layer over the client library: the dataset fetches
// through the same calls and adds its row cache and fields.
class ObjectInterfaceLoop {
public:
    // The master interface is looked up in the already-loaded library. Every later call goes
    // through a ThrowStatusWrapper, and guarded turns its FbException into a runtime_error with
    // the formatted status.
    ObjectInterfaceLoop(const QString &name, bool viaServer, const char *sql)
    {
        fb::loadClientLibrary();
        void *library = dlopen(QFile::encodeName(fb::clientLibraryFileName()).constData(), RTLD_NOW | RTLD_NOLOAD);
        auto getMaster =
            library ? reinterpret_cast<Firebird::IMaster *(*)()>(dlsym(library, "fb_get_master_interface")) : nullptr;
        if (!getMaster)
            throw std::runtime_error("fb_get_master_interface not found in the client library");
        m_master = getMaster();
        m_status = m_master->getStatus();
        Firebird::ThrowStatusWrapper st(m_status);
        guarded([&] {
            m_provider = m_master->getDispatcher();
            const QByteArray dpb = dpbFor(viaServer);
            m_att = m_provider->attachDatabase(&st, name.toUtf8().constData(), unsigned(dpb.size()),
                                               reinterpret_cast<const unsigned char *>(dpb.constData()));
            const QByteArray tpb = kioskTpb();
            m_tra = m_att->startTransaction(&st, unsigned(tpb.size()),
                                            reinterpret_cast<const unsigned char *>(tpb.constData()));
            // Dialect 3, with the output metadata fetched at prepare time, so the buffer can be
            // sized right away.
            m_stmt = m_att->prepare(&st, m_tra, 0, sql, 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
            m_meta = m_stmt->getOutputMetadata(&st);
            // One buffer holds a whole row. For each column the type without its null bit, its
            // offset, null offset and length are kept for run.
            m_buffer.resize(m_meta->getMessageLength(&st));
            for (unsigned i = 0; i < m_meta->getCount(&st); ++i)
                m_columns.push_back({m_meta->getType(&st, i) & ~1u, m_meta->getOffset(&st, i),
                                     m_meta->getNullOffset(&st, i), m_meta->getLength(&st, i)});
        });
    }
    // Releases the metadata, frees the statement, commits and detaches inside one try, so the
    // first failure skips the rest. The provider and status are always released afterwards.
    ~ObjectInterfaceLoop()
    {
        Firebird::ThrowStatusWrapper st(m_status);
        try {
            if (m_meta)
                m_meta->release();
            if (m_stmt)
                m_stmt->free(&st);
            if (m_tra)
                m_tra->commit(&st);
            if (m_att)
                m_att->detach(&st);
        } catch (...) {
        }
        if (m_provider)
            m_provider->release();
        m_status->dispose();
    }

    // Opens the cursor and reads every field of every row, as rawRowChecksum does.
    qint64 run()
    {
        qint64 sum = 0;
        Firebird::ThrowStatusWrapper st(m_status);
        guarded([&] {
            // Each fetchNext overwrites the same buffer; the loop ends at the first result other
            // than RESULT_OK.
            Firebird::IResultSet *rs = m_stmt->openCursor(&st, m_tra, nullptr, nullptr, m_meta, 0);
            char *buf = m_buffer.data();
            while (rs->fetchNext(&st, buf) == Firebird::IStatus::RESULT_OK)
                for (const Column &c : m_columns) {
                    short null;
                    std::memcpy(&null, buf + c.nullOffset, 2);
                    if (!null)
                        sum += fieldChecksum(int(c.type), buf + c.offset, int(c.length));
                }
            rs->close(&st);
        });
        return sum;
    }

private:
    struct Column {
        unsigned type, offset, nullOffset, length;
    };
    template <class F>
    void guarded(F work)
    {
        try {
            work();
        } catch (const Firebird::FbException &e) {
            char text[512];
            m_master->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
            throw std::runtime_error(std::string("object interface: ") + text);
        }
    }

    Firebird::IMaster *m_master = nullptr;
    Firebird::IStatus *m_status = nullptr;
    Firebird::IProvider *m_provider = nullptr;
    Firebird::IAttachment *m_att = nullptr;
    Firebird::ITransaction *m_tra = nullptr;
    Firebird::IStatement *m_stmt = nullptr;
    Firebird::IMessageMetadata *m_meta = nullptr;
    std::vector<char> m_buffer;
    std::vector<Column> m_columns;
};

// Six columns with no ORDER BY: every contender reads the same rows, in whatever order the server
// gives them.
const char *const kBigSelect = "SELECT INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO FROM GUICHE";

// ---------------------------------------------------------------------------
// 1. Open and fetch every row

void benchFetch(const QString &file, bool viaServer, int rounds, int rowCount)
{
    const QString name = viaServer ? QStringLiteral("127.0.0.1:") + file : file;
    const QString where = viaServer ? QStringLiteral("TCP") : QStringLiteral("embedded");
    const QString work = QStringLiteral("fetch %1 rows x 6 columns, %2").arg(rowCount).arg(where);
    note(QStringLiteral("... %1").arg(work));

    // Every contender has its own attachment, opened before any timing starts.
    KioskConnection kc(name, viaServer);
    TIBDataSet ds;
    ds.setDatabase(kc.db);
    ds.setTransaction(kc.tr);
    ds.SelectSQL()->Add(QString::fromLatin1(kBigSelect));

    IscFetchLoop raw(name, viaServer, kBigSelect);
    ObjectInterfaceLoop objectLoop(name, viaServer, kBigSelect);

    const QString connName = QStringLiteral("bench-") + where;
    Samples sDs, sDsOne, sRaw, sQt, sObject;
    {
        // Named per mode, so the embedded and TCP runs never share a Qt connection. The block ends
        // the QSqlDatabase and query objects before removeDatabase, which Qt wants free of live
        // handles.
        QSqlDatabase qdb = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), connName);
        if (viaServer) {
            qdb.setHostName(QStringLiteral("127.0.0.1"));
            qdb.setPort(3050);
            qdb.setPassword(g_password);
        }
        qdb.setDatabaseName(file);
        qdb.setUserName(QStringLiteral("SYSDBA"));
        // The same character set as the other contenders, so text decodes alike and the checksums
        // can agree.
        qdb.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=ISO8859_1"));
        if (!qdb.open())
            throw std::runtime_error("QIBASE: " + qdb.lastError().text().toStdString());
        QSqlQuery q(qdb);
        // Forward only, so Qt keeps no cache of rows already read.
        q.setForwardOnly(true);
        q.prepare(QString::fromLatin1(kBigSelect));

        qint64 sumDs = 0, sumDsOne = 0, sumRaw = 0, sumQt = 0, sumObject = 0;
        // Each field asked whether it is null, then read.
        auto runDs = [&] {
            sumDs = 0;
            ds.Open();
            const QList<TField *> &fields = ds.Fields();
            for (; !ds.Eof(); ds.Next())
                for (TField *f : fields) {
                    if (f->IsNull())
                        continue;
                    if (f->DataType() == ftString)
                        sumDs += f->AsString().size();
                    else
                        sumDs += f->AsInteger();
                }
            ds.Close();
        };
        // Each field read once: a null reads as empty text or 0, which adds
        // nothing, so the sum is the same.
        auto runDsOne = [&] {
            sumDsOne = 0;
            ds.Open();
            const QList<TField *> &fields = ds.Fields();
            for (; !ds.Eof(); ds.Next())
                for (TField *f : fields)
                    sumDsOne += f->DataType() == ftString ? f->AsString().size() : f->AsInteger();
            ds.Close();
        };
        auto runRaw = [&] { sumRaw = raw.run(); };
        auto runQt = [&] {
            sumQt = 0;
            if (!q.exec())
                throw std::runtime_error("QIBASE: " + q.lastError().text().toStdString());
            const int n = q.record().count();
            while (q.next())
                for (int i = 0; i < n; ++i) {
                    const QVariant v = q.value(i);
                    if (v.isNull())
                        continue;
                    // Trimmed to match fieldChecksum, which drops CHAR padding.
                    if (v.typeId() == QMetaType::QString)
                        sumQt += v.toString().trimmed().size();
                    else
                        sumQt += v.toLongLong();
                }
            q.finish();
        };
        auto runObject = [&] { sumObject = objectLoop.run(); };
        // One warm-up each, then alternate, rotating who goes first.
        runDs();
        runDsOne();
        runRaw();
        runQt();
        runObject();
        // A mismatch is only reported; the timings still run.
        if (sumDs != sumRaw || sumDsOne != sumRaw || sumQt != sumRaw || sumObject != sumRaw)
            note(QStringLiteral("checksums differ: dataset %1 (one read per value %5), raw %2, Qt %3, "
                                "object interface %4")
                     .arg(sumDs)
                     .arg(sumRaw)
                     .arg(sumQt)
                     .arg(sumObject)
                     .arg(sumDsOne));
        // Each round starts one place further along: round 2 runs Qt, the object interface, one
        // read per value, raw, then the dataset.
        for (int r = 0; r < rounds; ++r) {
            const std::function<void()> order[5] = {
                [&] { sRaw.add(timed(runRaw)); }, [&] { sDs.add(timed(runDs)); }, [&] { sQt.add(timed(runQt)); },
                [&] { sObject.add(timed(runObject)); }, [&] { sDsOne.add(timed(runDsOne)); }};
            for (int k = 0; k < 5; ++k)
                order[(r + k) % 5]();
        }
        q.clear();
        qdb.close();
    }
    QSqlDatabase::removeDatabase(connName);

    // Above 1 the dataset is slower than the other side; qtOver above 1 means Qt is slower than
    // the dataset.
    const double toRaw = sDs.wallMedian() / sRaw.wallMedian();
    const double toRawCpu = sDs.cpuMedian() / sRaw.cpuMedian();
    const double qtOver = sQt.wallMedian() / sDs.wallMedian();
    const double qtOverCpu = sQt.cpuMedian() / sDs.cpuMedian();
    const double toLimit = sDs.wallMedian() / sObject.wallMedian();
    const double toLimitCpu = sDs.cpuMedian() / sObject.cpuMedian();
    // Over TCP the wire takes its share of every loop alike.
    const double rawGoal = viaServer ? 1.0 : 0.9;
    const double qtGoal = viaServer ? 1.3 : 1.5;
    // The dataset meets its goal only when it is within both its raw goal and 1.15x the
    // object-interface loop; for example, 0.95x raw embedded fails even at 1.0x the limit.
    const auto met = [](bool yes) { return yes ? QStringLiteral("yes") : QStringLiteral("NO"); };
    addRow(work, QStringLiteral("raw isc_dsql_fetch loop"), sRaw, QStringLiteral("1.00x"));
    addRow(work, QStringLiteral("raw loop, object interface (the limit)"), sObject,
           QStringLiteral("%1 of raw (CPU %2)")
               .arg(times(sObject.wallMedian() / sRaw.wallMedian()), times(sObject.cpuMedian() / sRaw.cpuMedian())));
    addRow(work, QStringLiteral("TIBDataSet"), sDs,
           QStringLiteral("%1 of raw (CPU %2); %3 of the limit (CPU %4)")
               .arg(times(toRaw), times(toRawCpu), times(toLimit), times(toLimitCpu)),
           QStringLiteral("<= %1 raw, <= 1.15x limit").arg(times(rawGoal)), met(toRaw <= rawGoal && toLimit <= 1.15));
    addRow(work, QStringLiteral("TIBDataSet, one read per value (a null read as empty or 0)"), sDsOne,
           QStringLiteral("%1 of raw (CPU %2); %3 of the limit (CPU %4)")
               .arg(times(sDsOne.wallMedian() / sRaw.wallMedian()), times(sDsOne.cpuMedian() / sRaw.cpuMedian()),
                    times(sDsOne.wallMedian() / sObject.wallMedian()),
                    times(sDsOne.cpuMedian() / sObject.cpuMedian())));
    addRow(work, QStringLiteral("Qt QIBASE, forward only"), sQt,
           QStringLiteral("dataset %1 faster (CPU %2)").arg(times(qtOver), times(qtOverCpu)),
           QStringLiteral(">= %1 faster than Qt").arg(times(qtGoal)), met(qtOver >= qtGoal));
}

// ---------------------------------------------------------------------------
// The kiosk's modules on a database, as start-up builds them

struct Kiosk {
    // Forms are created in start-up order. The database name, and over TCP the first two
    // connection parameters, are set on SGBD before Dados is created. The window is then shown,
    // its events are processed and it is activated, as a press would find it.
    std::unique_ptr<TApplication> app;

    Kiosk(const QString &name, bool viaServer)
    {
        app = std::make_unique<TApplication>();
        app->CreateForm(Guiche);
        app->CreateForm(SGBD);
        SGBD->Fatura->setDatabaseName(name);
        if (viaServer) {
            SGBD->Fatura->Params().setStrings(0, QStringLiteral("user_name=SYSDBA"));
            SGBD->Fatura->Params().setStrings(1, QStringLiteral("password=") + g_password);
        }
        app->CreateForm(Dados);
        app->CreateForm(PacSenha);
        Guiche->Show();
        QApplication::processEvents();
        Guiche->FormActivate(Guiche);
    }
    ~Kiosk() { app.reset(); }
};

// ---------------------------------------------------------------------------
// 2. One ticket request

// The kiosk's request without a printer, as measured in this run: the part
// of a press that is the kiosk's own work.
Samples g_ticketNoPrinter;

void benchTicket(const QString &file, int rounds, bool viaServer = false)
{
    // Through the server every call is also armed with its deadline.
    const QString name = viaServer ? QStringLiteral("127.0.0.1:") + file : file;
    const QString work = QStringLiteral("one ticket request, no printer, %1")
                             .arg(viaServer ? QStringLiteral("TCP") : QStringLiteral("embedded"));
    note(QStringLiteral("... %1").arg(work));
    // Counter 1 is the one every request advances; it is set back to 0 before
    // it reaches the 999 limit.
    TReport::SetPrinterLookup([] { return QPrinterInfo(); });
    Samples sKiosk, sSame, sLeast;
    // 20 requests per contender in each round, with every number reset before the round.
    const int perRound = 20;
    {
        Kiosk kiosk(name, viaServer);
        // Records the message boxes; any box shown counts as a failure and throws with its texts.
        auto kioskTicket = [&] {
            toolkit::MessageBoxRecorder boxes;
            Guiche->BitBtn1Click(Guiche->BitBtn1);
            if (!boxes.texts().isEmpty())
                throw std::runtime_error("ticket request showed: " + boxes.texts().join('|').toStdString());
        };

        RawConnection rc(name, viaServer);
        // Prepared once and reused by every run, as the kiosk's datasets are.
        RawStatement lista(rc, "SELECT * FROM GUICHELISTA WHERE INDICE = 0 ORDER BY GUICHE");
        RawStatement insert(rc,
                            "insert into GUICHELISTA (CODIGOPAC, DATA, DATAUSER1, GUICHE, INDICE, PRIORIDADE, SENHA) "
                            "values (?, ?, ?, ?, ?, ?, ?)");
        RawStatement update(rc, "update GUICHE set NUMERO = ?, ATIVO = ? where INDICE = ?");
        RawStatement counters(
            rc, "SELECT INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO FROM GUICHE WHERE (1=1) ORDER BY ATIVO DESC");
        int rawNumber = 0;
        // CODIGOPAC 0, DATA today at midnight, DATAUSER1 now, GUICHE 2, INDICE 99999999,
        // PRIORIDADE 'N', SENHA the given number.
        auto fillInsert = [&](int senha) {
            insert.setInt(0, 0);
            insert.setTimestamp(1, QDateTime(QDate::currentDate(), QTime(0, 0)));
            insert.setTimestamp(2, QDateTime::currentDateTime());
            insert.setInt(3, 2);
            insert.setInt(4, 99999999);
            insert.setText(5, "N");
            insert.setInt(6, senha);
        };
        // What the kiosk's request sends: the counter's stored number (a query
        // of its own, locking the row), the queue list opened, the entry
        // inserted and the list reopened, the counter updated and the counter
        // list reread, then one commit for all of it.
        auto lockedNumber = [&] {
            // Prepared anew at each call. The first column's first two bytes are read as a short.
            // The remaining fetches run the cursor to its end, which closes it.
            RawStatement number(rc, "SELECT NUMERO, APELIDO FROM GUICHE WHERE INDICE = 2 WITH LOCK");
            number.execute();
            number.fetch();
            short x;
            std::memcpy(&x, number.data(0), 2);
            while (number.fetch()) {
            }
            return int(x);
        };
        auto sameStatements = [&] {
            rawNumber = lockedNumber();
            lista.execute();
            while (lista.fetch()) {
            }
            fillInsert(rawNumber + 1);
            insert.execute();
            lista.execute();
            while (lista.fetch()) {
            }
            update.setInt(0, rawNumber + 1);
            update.setText(1, "S");
            update.setInt(2, 2);
            update.execute();
            qint64 sum = 0;
            counters.execute();
            while (counters.fetch())
                sum += rawRowChecksum(counters);
            // commitRetaining commits while keeping the transaction open, so the prepared
            // statements stay usable for the next run.
            rc.tr.commitRetaining();
        };
        // The least that leaves the same rows: one insert, one update, one commit.
        auto leastWork = [&] {
            ++rawNumber;
            fillInsert(rawNumber);
            insert.execute();
            update.setInt(0, rawNumber);
            update.setText(1, "S");
            update.setInt(2, 2);
            update.execute();
            rc.tr.commitRetaining();
        };
        // Zeroes every counter and empties the queue list, committing on the raw connection.
        auto resetNumbers = [&] {
            RawStatement zero(rc, "update GUICHE set NUMERO = 0");
            zero.execute();
            RawStatement clear(rc, "delete from GUICHELISTA");
            clear.execute();
            rc.tr.commitRetaining();
            rawNumber = 0;
            // The kiosk rereads the counters so its next request starts at 0.
            Dados->GUICHE->Close();
            Dados->GUICHE->Open();
        };

        // One warm-up each before timing.
        kioskTicket();
        sameStatements();
        leastWork();
        for (int r = 0; r < rounds; ++r) {
            resetNumbers();
            // The first contender rotates with i: 0 gives same, kiosk, least; 1 gives kiosk,
            // least, same.
            for (int i = 0; i < perRound; ++i) {
                const std::function<void()> order[3] = {[&] { sSame.add(timed(sameStatements)); },
                                                        [&] { sKiosk.add(timed(kioskTicket)); },
                                                        [&] { sLeast.add(timed(leastWork)); }};
                for (int k = 0; k < 3; ++k)
                    order[(i + k) % 3]();
            }
        }
        resetNumbers();
    }
    TReport::SetPrinterLookup({});
    // Only the embedded figure is kept: the press benchmarks add it to their raw baselines.
    if (!viaServer)
        g_ticketNoPrinter = sKiosk;

    // Against the same statements sent raw and against the least work that leaves the same rows;
    // above 1 the kiosk is slower.
    const double toSame = sKiosk.wallMedian() / sSame.wallMedian();
    const double toSameCpu = sKiosk.cpuMedian() / sSame.cpuMedian();
    const double toLeast = sKiosk.wallMedian() / sLeast.wallMedian();
    const double toLeastCpu = sKiosk.cpuMedian() / sLeast.cpuMedian();
    addRow(work, QStringLiteral("kiosk (TGuiche::BitBtn1Click)"), sKiosk,
           QStringLiteral("%1 of same raw (CPU %2); %3 of least (CPU %4)")
               .arg(times(toSame), times(toSameCpu), times(toLeast), times(toLeastCpu)),
           QStringLiteral("<= 1.5x same statements raw"), toSame <= 1.5 ? QStringLiteral("yes") : QStringLiteral("NO"));
    addRow(work, QStringLiteral("same statements, raw"), sSame, QStringLiteral("1.00x"));
    addRow(work, QStringLiteral("least work (insert, update, commit), raw"), sLeast,
           QStringLiteral("%1 of least").arg(times(sSame.wallMedian() / sLeast.wallMedian())));
}

// ---------------------------------------------------------------------------
// 2b. From a press to the job in the printer's queue

// The ticket drawn with Qt alone, as a bare program would print it: the same
// page, texts, fonts and places, sent to the default printer.
void bareTicket(const QString &numero)
{
    // High resolution on the full page, so coordinates start at the paper edge. The report's 3 mm
    // left and 1 mm top margins are therefore added by hand.
    QPrinter printer(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
    printer.setDocName(QStringLiteral("Relatório do VORTANA"));
    printer.setFullPage(true);
    printer.setPageLayout(
        QPageLayout(QPageSize(QSizeF(79.9, 33.3), QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                    QPageLayout::Portrait, QMarginsF(), QPageLayout::Millimeter));
    // The job goes to the printer when the painter is destroyed at the function's end.
    QPainter painter(&printer);
    // Dots per millimetre: at 1200 dpi, 1200/25.4 ≈ 47.24, so a text 7.14 mm from the left margin
    // starts at (3 + 7.14) × 47.24 ≈ 479 dots.
    const double dots = printer.resolution() / 25.4;
    const auto text = [&](double left, double top, double width, double height, const char *family, int size, bool bold,
                          const QString &what, Qt::Alignment align) {
        QFont font(QString::fromLatin1(family));
        font.setPointSizeF(size);
        font.setBold(bold);
        painter.setFont(font);
        painter.drawText(QRectF((3 + left) * dots, (1 + top) * dots, width * dots, height * dots), align | Qt::AlignTop,
                         what);
    };
    // Same places, faces and sizes as the report's elements, with fixed texts for the company and
    // counter; the priority line is not drawn.
    text(0.00, 23.02, 73.03, 4.50, "Arial", 10, false, QDateTime::currentDateTime().toString(), Qt::AlignHCenter);
    text(0.00, 0.53, 72.50, 4.50, "Arial Narrow", 8, true, QStringLiteral("HOSPITAL"), Qt::AlignHCenter);
    text(42.86, 7.14, 4.50, 11.11, "Arial", 26, true, QStringLiteral("-"), Qt::AlignLeft);
    text(47.63, 9.26, 21.17, 6.09, "Arial", 14, true, numero, Qt::AlignLeft);
    text(29.10, 9.53, 12.96, 7.41, "Arial", 14, true, QStringLiteral("G1"), Qt::AlignRight);
    text(7.14, 8.73, 21.17, 7.94, "Arial", 18, true, QStringLiteral("Senha:"), Qt::AlignHCenter);
    text(7.41, 4.50, 60.59, 5.29, "Arial", 12, true, QStringLiteral("SENHA PARA ATENDIMENTO"), Qt::AlignLeft);
}

// Waits until the queue has no job of this user left to print.
void waitUntilPrinted(const QString &printer)
{
    // Only this user's active jobs are counted (myjobs 1), polled every 5 ms. A count of zero ends
    // the wait, and so does the negative count CUPS returns on error.
    const QByteArray queue = printer.toUtf8();
    for (;;) {
        cups_job_t *jobs = nullptr;
        const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.constData(), 1, CUPS_WHICHJOBS_ACTIVE);
        cupsFreeJobs(count, jobs);
        if (count <= 0)
            return;
        QThread::msleep(5);
    }
}

void benchPressToJob(const QString &name, int rounds)
{
    const QString work = QStringLiteral("press to job in the CUPS queue, virtual PDF printer, embedded");
    const QString done = QStringLiteral("press to job completed, virtual PDF printer, embedded");
    if (QPrinterInfo::defaultPrinter().isNull()) {
        note(QStringLiteral("no default printer: the press-to-job rows are left out"));
        return;
    }
    const QString printer = QPrinterInfo::defaultPrinter().printerName();
    note(QStringLiteral("... %1").arg(work));
    // The real printer lookup, so the kiosk prints to the default printer.
    TReport::SetPrinterLookup({});
    Samples sKiosk, sBare, sKioskDone, sBareDone;
    const int perRound = 5;
    {
        Kiosk kiosk(name, false);
        // No progress window, which would add its own time to every press.
        PacSenha->ShowProgress = false;
        // The request alone: checked, written, held, committed, released.
        auto kioskRequest = [&] {
            // The request alone, without the window's press. It must issue a ticket with a job id
            // other than 0.
            const TTicketOutcome outcome = RequestTicket(*Guiche->Lista, false, Guiche);
            if (outcome.kind != TTicketOutcome::Issued || outcome.job.id == 0)
                throw std::runtime_error("ticket request did not issue a printed ticket");
        };
        // The whole press, the job followed until it printed.
        auto kioskPress = [&] {
            toolkit::MessageBoxRecorder boxes;
            Guiche->BitBtn1Click(Guiche->BitBtn1);
            if (!boxes.texts().isEmpty())
                throw std::runtime_error("ticket request showed: " + boxes.texts().join('|').toStdString());
        };
        // Each bare ticket carries a new number, 1, 2, 3 and so on.
        int number = 0;
        auto bare = [&] { bareTicket(QString::number(++number)); };
        auto bareDone = [&] {
            bare();
            waitUntilPrinted(printer);
        };
        // One warm-up each; the second also leaves the queue empty.
        kioskPress();
        bareDone();
        // Rotation over both loops: with r = 1 and i = 2, order starts at (1 + 2) % 4 = 3, the
        // bare wait-until-printed run.
        for (int r = 0; r < rounds; ++r)
            for (int i = 0; i < perRound; ++i) {
                // Each contender starts on an empty queue.
                const std::function<void()> order[4] = {
                    [&] {
                        sKiosk.add(timed(kioskRequest));
                        waitUntilPrinted(printer);
                    },
                    [&] {
                        sBare.add(timed(bare));
                        waitUntilPrinted(printer);
                    },
                    [&] { sKioskDone.add(timed(kioskPress)); },
                    [&] { sBareDone.add(timed(bareDone)); },
                };
                for (int k = 0; k < 4; ++k)
                    order[(r + i + k) % 4]();
            }
    }
    // The slowest wall sample; every list has at least rounds × 5 entries.
    const auto worst = [](const Samples &s) { return *std::max_element(s.wall.begin(), s.wall.end()); };
    const double toBare = sKiosk.wallMedian() / sBare.wallMedian();
    addRow(work, QStringLiteral("kiosk request (checked, written, held, committed, released)"), sKiosk,
           QStringLiteral("%1 of bare; worst %2 ms").arg(times(toBare), fmt(worst(sKiosk))),
           QStringLiteral("<= 1.3x bare Qt"), toBare <= 1.3 ? QStringLiteral("yes") : QStringLiteral("NO"));
    addRow(work, QStringLiteral("the same ticket drawn and sent by bare Qt"), sBare,
           QStringLiteral("1.00x; worst %1 ms").arg(fmt(worst(sBare))));
    // The kiosk's press now waits for its job to print: it may take no more
    // than the request plus the job's own time in the printer.
    const double completion = sBareDone.wallMedian() - sBare.wallMedian();
    const double allowance = sKiosk.wallMedian() + completion;
    addRow(done, QStringLiteral("kiosk press (the request, then its job followed until printed)"), sKioskDone,
           QStringLiteral("%1 of bare; %2 of request + the job's completion (%3 ms)")
               .arg(times(sKioskDone.wallMedian() / sBareDone.wallMedian()), times(sKioskDone.wallMedian() / allowance),
                    fmt(completion)),
           QStringLiteral("<= 1.1x request + completion"),
           sKioskDone.wallMedian() <= 1.1 * allowance ? QStringLiteral("yes") : QStringLiteral("NO"));
    addRow(done, QStringLiteral("bare Qt, then waiting until CUPS says printed"), sBareDone,
           QStringLiteral("1.00x; worst %1 ms").arg(fmt(worst(sBareDone))));
}

// ---------------------------------------------------------------------------
// 2c. From a press to the last byte at a thermal printer's port

// A printer queue of the bench's own on socket://127.0.0.1:PORT, where a
// port-listener (tests/) stamps the first and last byte of every job on the
// monotonic clock, the clock wallNow reads; its driver as lpadmin takes it.
class PortPrinter {
public:
    // The queue name ends in the process id, for example GuicheBenchEscPos12345. Without
    // GUICHE_PORT_LISTENER the constructor does nothing and ready() stays false. The listener gets
    // port 0 and the temporary directory, and its first line gives the port it took. The queue
    // counts as ready only for a non-zero port and an lpadmin run that exits with 0 within 30 s.
    PortPrinter(const QString &name, const QStringList &driver)
        : m_queue(QStringLiteral("%1%2").arg(name).arg(QCoreApplication::applicationPid()))
    {
#ifdef GUICHE_PORT_LISTENER
        m_listener.start(QStringLiteral(GUICHE_PORT_LISTENER), {QStringLiteral("0"), m_dir.path()});
        if (!m_listener.waitForReadyRead(10000))
            return;
        const int port = m_listener.readLine().trimmed().toInt();
        QProcess lpadmin;
        lpadmin.start(QStringLiteral("lpadmin"), QStringList{QStringLiteral("-p"), m_queue, QStringLiteral("-E"),
                                                             QStringLiteral("-v"),
                                                             QStringLiteral("socket://127.0.0.1:%1").arg(port)} +
                                                     driver);
        m_ready = port && lpadmin.waitForFinished(30000) && lpadmin.exitCode() == 0;
#endif
    }
    // Jobs are cancelled and the queue removed only if this object created it; the listener is
    // stopped in either case.
    ~PortPrinter()
    {
        if (m_ready) {
            QProcess::execute(QStringLiteral("cancel"), {QStringLiteral("-a"), m_queue});
            QProcess::execute(QStringLiteral("lpadmin"), {QStringLiteral("-x"), m_queue});
        }
        m_listener.terminate();
        m_listener.waitForFinished(5000);
    }

    bool ready() const
    {
        return m_ready;
    }
    const QString &queue() const
    {
        return m_queue;
    }

    struct Arrival {
        double lastMs = 0; // monotonic clock, ms
        QByteArray bytes;
    };
    // The next job to reach the port, once its connection has closed.
    Arrival next()
    {
        while (!m_listener.canReadLine())
            if (!m_listener.waitForReadyRead(30000))
                throw std::runtime_error("nothing reached the label printer's port in 30 s");
        const QList<QByteArray> fields = m_listener.readLine().trimmed().split(' ');
        QFile bytes(m_dir.filePath(QString::fromLatin1(fields.value(0)) + QStringLiteral(".bin")));
        bytes.open(QIODevice::ReadOnly);
        return {fields.value(2).toLongLong() / 1e6, bytes.readAll()};
    }

    // Until the queue has no job left to run: each press starts on an idle printer.
    void waitIdle() const
    {
        // Counts all users' active jobs on this queue every 1 ms, for at most 3000 tries (about 3
        // s). After that it returns even if the queue is still busy.
        for (int i = 0; i < 3000; ++i) {
            cups_job_t *jobs = nullptr;
            const int active =
                cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, m_queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ACTIVE);
            cupsFreeJobs(active, jobs);
            if (active <= 0)
                return;
            QThread::msleep(1);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_listener;
    QString m_queue;
    bool m_ready = false;
};

// Sends bytes the printer reads as they are: CUPS runs only the backend.
void submitRaw(const QString &queue, const QByteArray &bytes)
{
    // Create-Job, then one Send-Document marked last, in CUPS's raw format. A zero job id, a start
    // status other than continue, or a finish status above OK_EVENTS_COMPLETE throws with CUPS's
    // last error.
    const QByteArray name = queue.toUtf8();
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), "raw", 0, nullptr);
    if (!job ||
        cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), job, "raw", CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE)
        throw std::runtime_error("raw job refused: " + std::string(cupsLastErrorString()));
    cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.constData(), size_t(bytes.size()));
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        throw std::runtime_error("raw job refused: " + std::string(cupsLastErrorString()));
}

void benchPressToPort(const QString &name, int rounds)
{
    const QString work =
        QStringLiteral("press to last byte at a thermal printer's port (Zebra ZPL raster driver), embedded");
    PortPrinter label(QStringLiteral("GuicheBenchTermica"),
                      {QStringLiteral("-m"), QStringLiteral("drv:///sample.drv/zebra.ppd")});
    if (!label.ready()) {
        note(QStringLiteral("no label printer queue (needs the port-listener of tests/ and lpadmin): the press-to-port "
                            "rows are left out"));
        return;
    }
    note(QStringLiteral("... %1").arg(work));
    TReport::SetPrinterLookup({});
    // LPDEST names CUPS's default destination, so the kiosk's default printer becomes this queue.
    // It is restored at the end, or unset if it was unset before.
    const QByteArray lpdest = qgetenv("LPDEST");
    qputenv("LPDEST", label.queue().toUtf8());
    Samples sRaster, sPdf, sRaw;
    qsizetype rasterBytes = 0, pdfBytes = 0;
    const int perRound = 4;
    {
        Kiosk kiosk(name, false);
        PacSenha->ShowProgress = false;
        // One sample: from the start to the last byte at the port.
        auto toPort = [&](const std::function<void()> &start, QByteArray *bytes = nullptr) {
            label.waitIdle();
            // What the last press left for the event loop (the grid's
            // repaint) is done before the next one, as between two presses.
            QApplication::processEvents();
            const double w0 = wallNow(), c0 = cpuNow();
            start();
            const PortPrinter::Arrival arrival = label.next();
            if (bytes)
                *bytes = arrival.bytes;
            return Sample{arrival.lastMs - w0, cpuNow() - c0};
        };
        auto press = [&](bool raster) {
            // Raster or PDF for this one press only; the default goes back to raster right after.
            TReport::SetRasterPrinting(raster);
            toolkit::MessageBoxRecorder boxes;
            Guiche->BitBtn1Click(Guiche->BitBtn1);
            TReport::SetRasterPrinting(true);
            if (!boxes.texts().isEmpty())
                throw std::runtime_error("ticket request showed: " + boxes.texts().join('|').toStdString());
        };
        // The bytes the driver made of the kiosk's raster: what the raw
        // contender sends.
        QByteArray driverBytes, pdfPathBytes;
        // Warm-ups. The raster press's bytes at the port become what the raw contender sends, and
        // both paths' sizes go into the table.
        toPort([&] { press(true); }, &driverBytes);
        toPort([&] { press(false); }, &pdfPathBytes);
        toPort([&] { submitRaw(label.queue(), driverBytes); });
        rasterBytes = driverBytes.size();
        pdfBytes = pdfPathBytes.size();
        for (int r = 0; r < rounds; ++r)
            for (int i = 0; i < perRound; ++i) {
                const std::function<void()> order[3] = {
                    [&] { sRaster.add(toPort([&] { press(true); })); },
                    [&] { sPdf.add(toPort([&] { press(false); })); },
                    [&] { sRaw.add(toPort([&] { submitRaw(label.queue(), driverBytes); })); }};
                for (int k = 0; k < 3; ++k)
                    order[(r + i + k) % 3]();
            }
    }
    if (lpdest.isNull())
        qunsetenv("LPDEST");
    else
        qputenv("LPDEST", lpdest);

    // The embedded no-printer request median from benchTicket, or 0 if that never ran. With raw 30
    // ms and request 5 ms the base is 35 ms, and a 60 ms raster press gives 1.71x, within the 2.0x
    // goal.
    const double request = g_ticketNoPrinter.wall.empty() ? 0 : g_ticketNoPrinter.wallMedian();
    const double base = sRaw.wallMedian() + request;
    const double goal = 2.0;
    const double toBase = sRaster.wallMedian() / base;
    const auto worst = [](const Samples &s) { return *std::max_element(s.wall.begin(), s.wall.end()); };
    addRow(work, QStringLiteral("kiosk press, ticket drawn and sent as CUPS raster"), sRaster,
           QStringLiteral("%1 of raw + request (%2 + %3 ms); PDF path %4 slower; worst %5 ms; %6 bytes at the port")
               .arg(times(toBase), fmt(sRaw.wallMedian()), fmt(request, 3),
                    times(sPdf.wallMedian() / sRaster.wallMedian()), fmt(worst(sRaster)))
               .arg(rasterBytes),
           QStringLiteral("<= %1 raw + request").arg(times(goal)),
           toBase <= goal ? QStringLiteral("yes") : QStringLiteral("NO"));
    addRow(work, QStringLiteral("kiosk press, today's PDF path (CUPS rasterises Qt's PDF)"), sPdf,
           QStringLiteral("%1 of raw + request; worst %2 ms; %3 bytes at the port")
               .arg(times(sPdf.wallMedian() / base), fmt(worst(sPdf)))
               .arg(pdfBytes));
    addRow(work, QStringLiteral("the raster path's bytes submitted raw (application/vnd.cups-raw)"), sRaw,
           QStringLiteral("1.00x; worst %1 ms").arg(fmt(worst(sRaw))));
}

// ---------------------------------------------------------------------------
// 2d. From a press to the last byte at an ESC/POS receipt printer's port

// Sends bytes raw in one Print-Job request, as the kiosk submits its ticket.
void submitOneRequest(const QString &queue, const QByteArray &bytes)
{
    // One Print-Job on custom 79.9 × 33.3 mm media in the raw format; any problem text throws.
    const TPrintJob job = printers::submitJob(queue, QStringLiteral("raw"), printers::customMedia(QSizeF(79.9, 33.3)),
                                              "application/vnd.cups-raw", bytes, false);
    if (!job.problem.isEmpty())
        throw std::runtime_error("raw job refused: " + job.problem.toStdString());
}

void benchPressToEscPos(const QString &name, int rounds)
{
    const QString work = QStringLiteral("press to last byte at an ESC/POS receipt printer's port (raw queue), embedded");
    PortPrinter receipt(QStringLiteral("GuicheBenchEscPos"), {QStringLiteral("-m"), QStringLiteral("raw")});
    if (!receipt.ready()) {
        note(QStringLiteral("no raw queue (needs the port-listener of tests/ and lpadmin): the ESC/POS rows are left "
                            "out"));
        return;
    }
    note(QStringLiteral("... %1").arg(work));
    TReport::SetPrinterLookup({});
    const QByteArray lpdest = qgetenv("LPDEST");
    qputenv("LPDEST", receipt.queue().toUtf8());

    // The press cut at the moments the request and the report name, the
    // last one the last byte at the port.
    struct Phase {
        const char *name;
        const char *from, *to;
        Samples samples;
    };
    std::vector<Phase> phases = {
        {"key to request (the window's press until the request starts)", "press", "started", {}},
        {"request (printer state from CUPS, counter locked, rows written, the queue asked whether raw)", "started",
         "drawing", {}},
        {"drawing (laid out and painted at 406 dpi)", "drawing", "painted", {}},
        {"encoding (reduced to 203 dpi dots, fitted to 576, packed as GS v 0)", "painted", "drawn", {}},
        {"submission held (one Print-Job)", "drawn", "submitted", {}},
        {"audit line and commit", "submitted", "committed", {}},
        {"release (Release-Job)", "committed", "released", {}},
        {"CUPS to the port (job started, backend connected, bytes written)", "released", "port", {}},
    };
    Samples sPress, sRaw, sOne, sState, sRawQuestion;
    qsizetype escposBytes = 0;
    const int perRound = 4;
    {
        Kiosk kiosk(name, false);
        PacSenha->ShowProgress = false;
        std::map<std::string, Sample> stamps; // the moment on both clocks
        // The request and the report both write into the same map, keyed by moment; a later stamp
        // under the same name replaces the earlier one.
        TicketRequestProbe() = [&stamps](const char *moment) { stamps[moment] = {wallNow(), cpuNow()}; };
        TReport::SetPrintProbe([&stamps](const char *moment) { stamps[moment] = {wallNow(), cpuNow()}; });
        auto toPort = [&](const std::function<void()> &start, QByteArray *bytes = nullptr) {
            receipt.waitIdle();
            QApplication::processEvents();
            stamps.clear();
            const double w0 = wallNow(), c0 = cpuNow();
            stamps["press"] = {w0, c0};
            start();
            // The kiosk's own CPU ends with the press.
            stamps["pressed"] = {wallNow(), cpuNow()};
            const PortPrinter::Arrival arrival = receipt.next();
            // The port stamp's wall time comes from the listener. Its CPU is copied from
            // "pressed", since this process does no work for the job after the press.
            stamps["port"] = {arrival.lastMs, stamps["pressed"].cpu};
            if (bytes)
                *bytes = arrival.bytes;
            return Sample{arrival.lastMs - w0, cpuNow() - c0};
        };
        auto press = [&] {
            toolkit::MessageBoxRecorder boxes;
            Guiche->BitBtn1Click(Guiche->BitBtn1);
            if (!boxes.texts().isEmpty())
                throw std::runtime_error("ticket request showed: " + boxes.texts().join('|').toStdString());
        };
        // A phase gets a sample only when both of its stamps were taken; a negative CPU difference
        // counts as 0.
        auto pressed = [&] {
            sPress.add(toPort(press));
            for (Phase &phase : phases)
                if (stamps.count(phase.from) && stamps.count(phase.to))
                    phase.samples.add({stamps[phase.to].wall - stamps[phase.from].wall,
                                       std::max(0.0, stamps[phase.to].cpu - stamps[phase.from].cpu)});
        };
        QByteArray bytes;
        toPort(press, &bytes);
        // The captured job must start with the ESC/POS prefix tested here, or the run stops.
        if (!bytes.startsWith("\x1b@"))
            throw std::runtime_error("the raw queue did not get ESC/POS");
        escposBytes = bytes.size();
        toPort([&] { submitRaw(receipt.queue(), bytes); });
        toPort([&] { submitOneRequest(receipt.queue(), bytes); });
        // The warm-up presses also fed the phases, so those samples are dropped.
        for (Phase &phase : phases)
            phase.samples = {};
        for (int r = 0; r < rounds; ++r)
            for (int i = 0; i < perRound; ++i) {
                const std::function<void()> order[3] = {
                    pressed, [&] { sRaw.add(toPort([&] { submitRaw(receipt.queue(), bytes); })); },
                    [&] { sOne.add(toPort([&] { submitOneRequest(receipt.queue(), bytes); })); }};
                for (int k = 0; k < 3; ++k)
                    order[(r + i + k) % 3]();
            }
        TicketRequestProbe() = nullptr;
        TReport::SetPrintProbe({});
        // The two questions the request asks CUPS, alone.
        for (int i = 0; i < rounds * perRound; ++i) {
            sState.add(timed([] { printers::defaultPrinterState(); }));
            sRawQuestion.add(timed([&] { printers::isRawQueue(receipt.queue()); }));
        }
    }
    if (lpdest.isNull())
        qunsetenv("LPDEST");
    else
        qputenv("LPDEST", lpdest);

    const double request = g_ticketNoPrinter.wall.empty() ? 0 : g_ticketNoPrinter.wallMedian();
    const double base = sRaw.wallMedian() + request;
    const double goal = 1.3;
    const double toBase = sPress.wallMedian() / base;
    const auto worst = [](const Samples &s) { return *std::max_element(s.wall.begin(), s.wall.end()); };
    addRow(work, QStringLiteral("kiosk press, ticket drawn and sent as ESC/POS (the raw queue found by itself)"), sPress,
           QStringLiteral("%1 of raw + request (%2 + %3 ms); worst %4 ms; %5 bytes at the port")
               .arg(times(toBase), fmt(sRaw.wallMedian()), fmt(request, 3), fmt(worst(sPress)))
               .arg(escposBytes),
           QStringLiteral("<= %1 raw + request").arg(times(goal)),
           toBase <= goal ? QStringLiteral("yes") : QStringLiteral("NO"));
    addRow(work, QStringLiteral("the same bytes submitted raw (application/vnd.cups-raw, Create-Job + Send-Document)"),
           sRaw, QStringLiteral("1.00x; worst %1 ms").arg(fmt(worst(sRaw))));
    addRow(work, QStringLiteral("the same bytes raw in one Print-Job request (diagnostic)"), sOne,
           QStringLiteral("%1 of raw").arg(times(sOne.wallMedian() / sRaw.wallMedian())));
    // The phase medians need not add up to the whole press's median; the note shows how far apart
    // they are.
    double sum = 0;
    for (const Phase &phase : phases) {
        sum += phase.samples.wallMedian();
        addRow(work, QStringLiteral("breakdown: ") + QLatin1String(phase.name), phase.samples,
               QStringLiteral("%1 % of the press").arg(fmt(100 * phase.samples.wallMedian() / sPress.wallMedian())));
    }
    addRow(work, QStringLiteral("breakdown: of the request, the printer's state from CUPS (alone)"), sState);
    addRow(work, QStringLiteral("breakdown: of the request, whether the queue is raw (alone)"), sRawQuestion);
    note(QStringLiteral("ESC/POS press: the medians of its parts add up to %1 ms against %2 ms for the whole")
             .arg(fmt(sum), fmt(sPress.wallMedian())));
}

// ---------------------------------------------------------------------------
// 3. Counter reset

void benchReset(const QString &dir, int rounds)
{
    double kioskFirst = 0, rawFirst = 0, kioskFirstCpu = 0, rawFirstCpu = 0;
    // The first count (10) sets the base for the growth figures. At 1000 the factor is 1000/10 =
    // 100.
    int first = 0;
    for (int count : {10, 100, 1000}) {
        const QString work = QStringLiteral("counter reset, %1 counters, embedded").arg(count);
        note(QStringLiteral("... %1").arg(work));
        const QString name = dir + QStringLiteral("/reset%1.fdb").arg(count);
        makeDatabase(name, countersSql(count));
        Samples sKiosk, sRaw, sBare;
        {
            Kiosk kiosk(name, false);
            RawConnection rc(name, false);
            RawStatement update(rc, "update GUICHE set NUMERO = ? where INDICE = ?");
            // Every counter back to 5, committed, and the kiosk's counter dataset reopened, so
            // each reset starts from the same state.
            auto setNumbers = [&] {
                RawStatement five(rc, "update GUICHE set NUMERO = 5");
                five.execute();
                rc.tr.commitRetaining();
                Dados->GUICHE->Close();
                Dados->GUICHE->Open();
            };
            // Answers Yes to the confirmation box, so the reset runs.
            auto kioskReset = [&] {
                toolkit::MessageBoxRecorder boxes;
                boxes.answer(mrYes);
                Guiche->BitBtn2Click(Guiche->BitBtn2);
            };
            // One update and one commit per counter: 1000 commits for 1000 counters.
            auto rawReset = [&] {
                for (int i = 1; i <= count; ++i) {
                    update.setInt(0, 0);
                    update.setInt(1, i);
                    update.execute();
                    rc.tr.commitRetaining();
                }
            };
            // The same reset with the grid unhooked from its data source: how
            // much of the time the grid's reaction to each row move takes.
            auto bareReset = [&] {
                TDataSource *source = Guiche->CheckDBGrid1->DataSource();
                Guiche->CheckDBGrid1->setDataSource(nullptr);
                const Sample s = timed(kioskReset);
                Guiche->CheckDBGrid1->setDataSource(source);
                sBare.add(s);
            };
            // Fewer rounds at 1000 counters: with 7 rounds it runs max(3, 3) = 3, and with 10
            // rounds it runs 5.
            const int n = count >= 1000 ? std::max(3, rounds / 2) : rounds;
            for (int r = 0; r < n; ++r) {
                setNumbers();
                bareReset();
                // The kiosk goes first on even rounds and the raw loop on odd ones.
                if (r % 2 == 0) {
                    setNumbers();
                    sKiosk.add(timed(kioskReset));
                    setNumbers();
                    sRaw.add(timed(rawReset));
                } else {
                    setNumbers();
                    sRaw.add(timed(rawReset));
                    setNumbers();
                    sKiosk.add(timed(kioskReset));
                }
            }
        }
        if (!first) {
            first = count;
            kioskFirst = sKiosk.wallMedian();
            rawFirst = sRaw.wallMedian();
            kioskFirstCpu = sKiosk.cpuMedian();
            rawFirstCpu = sRaw.cpuMedian();
        }
        const double factor = double(count) / first;
        const QString growth = count == first ? QStringLiteral("base")
                                              : QStringLiteral("%1x (CPU %2x) for %3x counters")
                                                    .arg(fmt(sKiosk.wallMedian() / kioskFirst),
                                                         fmt(sKiosk.cpuMedian() / kioskFirstCpu), fmt(factor, 0));
        // Only the 1000-counter kiosk row has a goal: under 2000 ms.
        const bool goal = count == 1000;
        addRow(work, QStringLiteral("kiosk (TGuiche::BitBtn2Click, Yes)"), sKiosk,
               QStringLiteral("%1 of raw; growth %2").arg(times(sKiosk.wallMedian() / sRaw.wallMedian()), growth),
               goal ? QStringLiteral("< 2000 ms") : QString(),
               goal ? (sKiosk.wallMedian() < 2000 ? QStringLiteral("yes") : QStringLiteral("NO")) : QString());
        addRow(work, QStringLiteral("kiosk reset, grid unhooked (diagnostic)"), sBare,
               QStringLiteral("%1 of raw").arg(times(sBare.wallMedian() / sRaw.wallMedian())));
        addRow(work, QStringLiteral("raw UPDATE + commit per counter"), sRaw,
               count == first ? QStringLiteral("base")
                              : QStringLiteral("growth %1x (CPU %2x)")
                                    .arg(fmt(sRaw.wallMedian() / rawFirst), fmt(sRaw.cpuMedian() / rawFirstCpu)));
    }
}

// ---------------------------------------------------------------------------
// 4. Start-up to the first painted grid (run in a child process)

// Paints of the counter grid that show counters.
class FirstPaint : public QObject {
public:
    // Set by the first paint that finds the counter dataset open with rows fetched; paints of an
    // empty grid do not count.
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && Dados && Dados->GUICHE && Dados->GUICHE->Active() &&
            Dados->GUICHE->fetchedRowCount() > 0)
            painted = true;
        // Always lets the paint through.
        return false;
    }
};

// Child: builds the kiosk as start-up does (the five modules, the main window
// shown and activated) and prints "wall_ms cpu_ms maxrss_kb" once the counter
// grid has painted with counters in it.
int startupChild(const QString &name)
{
    // Both clocks start at function entry. wall and cpu are read before the application's
    // teardown, and the peak memory is read after it.
    const double w0 = wallNow(), c0 = cpuNow();
    FirstPaint watcher;
    double wall = 0, cpu = 0;
    {
        TApplication application;
        application.CreateForm(Guiche);
        // The filter is installed before the data module exists, so the first paint with rows
        // cannot be missed.
        Guiche->CheckDBGrid1->viewport()->installEventFilter(&watcher);
        application.CreateForm(SGBD);
        SGBD->Fatura->setDatabaseName(name);
        application.CreateForm(Dados);
        application.CreateForm(ImputBoxMask);
        application.CreateForm(PacSenha);
        Guiche->Show();
        QElapsedTimer limit;
        limit.start();
        bool activated = false;
        // Events are processed in 5 ms slices for up to 10 s. If no paint with rows arrives, the
        // child returns 2.
        while (!watcher.painted && limit.elapsed() < 10000) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            // The offscreen platform may never activate the window.
            if (!activated && !Dados->GUICHE->Active() && limit.elapsed() > 50) {
                Guiche->FormActivate(Guiche);
                activated = true;
            }
        }
        wall = wallNow() - w0;
        cpu = cpuNow() - c0;
        if (!watcher.painted)
            return 2;
        Guiche->CheckDBGrid1->viewport()->removeEventFilter(&watcher);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Prints, for example, "182.5 150.2 98304": wall ms, CPU ms and the peak resident size as
    // getrusage reports it.
    std::printf("%f %f %ld\n", wall, cpu, usage.ru_maxrss);
    return 0;
}

void benchStartup(const QString &dir, const QString &self, int rounds)
{
    const QString work = QStringLiteral("start-up to first painted grid, 50 counters, embedded");
    note(QStringLiteral("... %1").arg(work));
    const QString name = dir + QStringLiteral("/startup50.fdb");
    makeDatabase(name, countersSql(50));
    Samples s, whole;
    std::vector<double> rss;
    for (int r = 0; r < rounds; ++r) {
        QProcess child;
        const double w0 = wallNow();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Each child runs on the offscreen platform as a fresh process, so every start is a cold
        // one.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(self, {QStringLiteral("--startup"), name});
        // From the start of the process (loading, Qt set-up) to the line
        // printed after the first paint.
        child.waitForReadyRead(60000);
        // From launch until the child's first output, which it writes after the first paint.
        const double launch = wallNow() - w0;
        child.waitForFinished(60000);
        const QStringList out = QString::fromLatin1(child.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
        // A child that fails, or prints anything other than three fields, is noted and its round
        // skipped.
        if (child.exitCode() != 0 || out.size() != 3) {
            note(QStringLiteral("start-up child failed: %1").arg(QString::fromLatin1(child.readAllStandardError())));
            continue;
        }
        s.add({out[0].toDouble(), out[1].toDouble()});
        whole.add({launch, 0});
        rss.push_back(out[2].toDouble());
    }
    // KiB to MiB, for example 98304 gives 96.0. An empty list gives 0.
    const double peak = rss.empty() ? 0 : *std::max_element(rss.begin(), rss.end());
    addRow(work, QStringLiteral("kiosk: modules created, shown, grid painted (in-process clock)"), s,
           QStringLiteral("peak RSS %1 MiB").arg(fmt(peak / 1024.0)), QStringLiteral("< 300 ms"),
           s.wallMedian() < 300 ? QStringLiteral("yes") : QStringLiteral("NO"));
    // Pushed directly because only wall time exists; its CPU shows as 0.
    g_rows.push_back({work, QStringLiteral("the same, from process launch (wall only)"), whole.wallMedian(), 0,
                      QStringLiteral("includes loading and Qt set-up"), QStringLiteral("< 300 ms"),
                      whole.wallMedian() < 300 ? QStringLiteral("yes") : QStringLiteral("NO")});
}

} // namespace

int main(int argc, char **argv)
{
    // Offscreen unless the environment chooses a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    GuardedQApplication qtApplication(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    int rc = 0;
    try {
        // Exactly "--startup FILE" runs the child part only.
        if (args.size() == 3 && args[1] == QLatin1String("--startup")) {
            rc = startupChild(args[2]);
        } else {
            int rounds = 7, rows = 200000;
            bool server = true;
            QString only;
            for (int i = 1; i < args.size(); ++i) {
                // Values are floored at 1 and unknown arguments are ignored. An --only value
                // matching no benchmark prints an empty table.
                if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
                    rounds = std::max(1, args[++i].toInt());
                else if (args[i] == QLatin1String("--rows") && i + 1 < args.size())
                    rows = std::max(1, args[++i].toInt());
                else if (args[i] == QLatin1String("--only") && i + 1 < args.size())
                    only = args[++i];
                else if (args[i] == QLatin1String("--no-server"))
                    server = false;
            }
            // FIREBIRD_PASSWORD, else ISC_PASSWORD, else empty.
            g_password = qEnvironmentVariable("FIREBIRD_PASSWORD", qEnvironmentVariable("ISC_PASSWORD"));
            // Without a listening server every TCP benchmark is left out.
            server = server && serverListening();
            if (!server)
                note(QStringLiteral("Firebird server not used: the TCP row is left out"));

            QTemporaryDir dir;
            note(QStringLiteral("... making the databases in %1").arg(dir.path()));
            const QString big = dir.path() + QStringLiteral("/big.fdb");
            // rows counters with mixed values: GUICHE wraps at 30000, every seventh APELIDO is
            // null (14 null, 15 'G15'), NUMERO wraps at 1000, and ATIVO alternates. Fetches
            // therefore meet nulls and padded text.
            makeDatabase(
                big,
                QStringLiteral("SET TERM ^ ;\nEXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN\n"
                               "  WHILE (i <= %1) DO BEGIN\n"
                               "    INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO)\n"
                               "    VALUES (:i, 'Guichê da recepção ' || :i, MOD(:i, 30000), "
                               "IIF(MOD(:i, 7) = 0, NULL, 'G' || :i), MOD(:i, 1000), IIF(MOD(:i, 2) = 0, 'S', 'N'));\n"
                               "    i = i + 1;\n"
                               "  END\nEND^\nSET TERM ; ^\nCOMMIT;\n")
                    .arg(rows));
            // A separate file for the server: one file is never open both ways.
            const QString bigServer = dir.path() + QStringLiteral("/big-server.fdb");
            if (server)
                QFile::copy(big, bigServer);
            const QString tickets = dir.path() + QStringLiteral("/tickets.fdb");
            // Three counters for the ticket, press and port benchmarks.
            makeDatabase(tickets, countersSql(3));

            const auto wanted = [&only](const char *part) { return only.isEmpty() || only == QLatin1String(part); };
            if (wanted("fetch")) {
                benchFetch(big, false, rounds, rows);
                if (server)
                    benchFetch(bigServer, true, rounds, rows);
            }
            if (wanted("ticket")) {
                benchTicket(tickets, rounds);
                if (server) {
                    const QString ticketsServer = dir.path() + QStringLiteral("/tickets-server.fdb");
                    QFile::copy(tickets, ticketsServer);
                    benchTicket(ticketsServer, rounds, true);
                }
                // These run after benchTicket, which has set the no-printer request median they
                // add to their baselines.
                benchPressToJob(tickets, rounds);
                benchPressToPort(tickets, rounds);
                benchPressToEscPos(tickets, rounds);
            }
            if (wanted("reset"))
                benchReset(dir.path(), rounds);
            if (wanted("startup"))
                benchStartup(dir.path(), QCoreApplication::applicationFilePath(), rounds);
            printTable();
        }
    } catch (const Exception &e) {
        note(QStringLiteral("failed: %1").arg(e.Message));
        rc = 1;
    } catch (const std::exception &e) {
        note(QStringLiteral("failed: %1").arg(QString::fromUtf8(e.what())));
        rc = 1;
    }
    // Runs on every path, failures included, after all attachments are gone.
    fb::shutdownClientLibrary();
    return rc;
}
