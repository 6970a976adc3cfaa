/*
 * Builds Firebird connection and transaction parameter blocks from "name=value" lines, and opens,
 * closes and drops attachments and transactions. TIBDatabase owns an attachment plus lists of
 * linked datasets and transactions; TIBTransaction keeps the matching list of databases, and the
 * two sides update each other through AddDatabase/RemoveDatabase and
 * attachTransaction/detachTransaction. A block is rebuilt only when its parameter lines changed,
 * at the next Open or StartTransaction. Close ends datasets first, then transactions by their
 * default action, then detaches; any failure falls back to drop, which releases every handle
 * without further server calls. Trace text goes to the SQL monitor with password values masked.
 */
#include "data/IBDatabase.h"

#include <functional>

#include "data/SQLMonitor.h"

#include <QCoreApplication>
#include <algorithm>
#include <unistd.h>

namespace {

// How a parameter's value is sent in a parameter block.
enum class ValueKind { Text, Number, None };

// One known parameter: name is matched against the lower-cased line name, code is the item byte
// written to the block, and kind decides how the value after '=' is encoded.
struct ParameterName {
    const char *name;
    unsigned char code;
    ValueKind kind;
};

// Short aliases keep each table entry on one line; B marks a flag item that carries no value.
constexpr ValueKind T = ValueKind::Text;
constexpr ValueKind N = ValueKind::Number;
constexpr ValueKind B = ValueKind::None;

// Every database parameter the client library knows, by name without the
// "isc_dpb_" prefix.
constexpr ParameterName kDpbNames[] = {
    {"cdd_pathname", isc_dpb_cdd_pathname, T},
    {"allocation", isc_dpb_allocation, N},
    {"journal", isc_dpb_journal, T},
    {"page_size", isc_dpb_page_size, N},
    {"num_buffers", isc_dpb_num_buffers, N},
    {"buffer_length", isc_dpb_buffer_length, N},
    {"debug", isc_dpb_debug, N},
    {"garbage_collect", isc_dpb_garbage_collect, B},
    {"verify", isc_dpb_verify, N},
    {"sweep", isc_dpb_sweep, N},
    {"enable_journal", isc_dpb_enable_journal, T},
    {"disable_journal", isc_dpb_disable_journal, B},
    {"dbkey_scope", isc_dpb_dbkey_scope, N},
    {"number_of_users", isc_dpb_number_of_users, N},
    {"trace", isc_dpb_trace, B},
    {"no_garbage_collect", isc_dpb_no_garbage_collect, B},
    {"damaged", isc_dpb_damaged, N},
    {"license", isc_dpb_license, T},
    {"sys_user_name", isc_dpb_sys_user_name, T},
    {"encrypt_key", isc_dpb_encrypt_key, T},
    {"activate_shadow", isc_dpb_activate_shadow, B},
    {"sweep_interval", isc_dpb_sweep_interval, N},
    {"delete_shadow", isc_dpb_delete_shadow, B},
    {"force_write", isc_dpb_force_write, N},
    {"begin_log", isc_dpb_begin_log, T},
    {"quit_log", isc_dpb_quit_log, B},
    {"no_reserve", isc_dpb_no_reserve, N},
    {"user_name", isc_dpb_user_name, T},
    {"password", isc_dpb_password, T},
    {"password_enc", isc_dpb_password_enc, T},
    {"sys_user_name_enc", isc_dpb_sys_user_name_enc, T},
    {"interp", isc_dpb_interp, N},
    {"online_dump", isc_dpb_online_dump, N},
    {"old_file_size", isc_dpb_old_file_size, N},
    {"old_num_files", isc_dpb_old_num_files, N},
    {"old_file", isc_dpb_old_file, T},
    {"old_start_page", isc_dpb_old_start_page, N},
    {"old_start_seqno", isc_dpb_old_start_seqno, N},
    {"old_start_file", isc_dpb_old_start_file, N},
    {"drop_walfile", isc_dpb_drop_walfile, N},
    {"old_dump_id", isc_dpb_old_dump_id, N},
    {"wal_backup_dir", isc_dpb_wal_backup_dir, T},
    {"wal_chkptlen", isc_dpb_wal_chkptlen, N},
    {"wal_numbufs", isc_dpb_wal_numbufs, N},
    {"wal_bufsize", isc_dpb_wal_bufsize, N},
    {"wal_grp_cmt_wait", isc_dpb_wal_grp_cmt_wait, N},
    {"lc_messages", isc_dpb_lc_messages, T},
    {"lc_ctype", isc_dpb_lc_ctype, T},
    {"cache_manager", isc_dpb_cache_manager, B},
    {"shutdown", isc_dpb_shutdown, N},
    {"online", isc_dpb_online, N},
    {"shutdown_delay", isc_dpb_shutdown_delay, N},
    {"reserved", isc_dpb_reserved, T},
    {"overwrite", isc_dpb_overwrite, N},
    {"sec_attach", isc_dpb_sec_attach, N},
    {"disable_wal", isc_dpb_disable_wal, B},
    {"connect_timeout", isc_dpb_connect_timeout, N},
    {"dummy_packet_interval", isc_dpb_dummy_packet_interval, N},
    {"gbak_attach", isc_dpb_gbak_attach, T},
    {"sql_role_name", isc_dpb_sql_role_name, T},
    {"set_page_buffers", isc_dpb_set_page_buffers, N},
    {"working_directory", isc_dpb_working_directory, T},
    {"sql_dialect", isc_dpb_sql_dialect, N},
    {"set_db_readonly", isc_dpb_set_db_readonly, N},
    {"set_db_sql_dialect", isc_dpb_set_db_sql_dialect, N},
    {"gfix_attach", isc_dpb_gfix_attach, B},
    {"gstat_attach", isc_dpb_gstat_attach, B},
    {"set_db_charset", isc_dpb_set_db_charset, T},
    {"gsec_attach", isc_dpb_gsec_attach, N},
    {"address_path", isc_dpb_address_path, T},
    {"process_id", isc_dpb_process_id, N},
    {"no_db_triggers", isc_dpb_no_db_triggers, N},
    {"trusted_auth", isc_dpb_trusted_auth, T},
    {"process_name", isc_dpb_process_name, T},
    {"trusted_role", isc_dpb_trusted_role, T},
    {"org_filename", isc_dpb_org_filename, T},
    {"utf8_filename", isc_dpb_utf8_filename, B},
    {"ext_call_depth", isc_dpb_ext_call_depth, N},
    {"auth_block", isc_dpb_auth_block, T},
    {"client_version", isc_dpb_client_version, T},
    {"remote_protocol", isc_dpb_remote_protocol, T},
    {"host_name", isc_dpb_host_name, T},
    {"os_user", isc_dpb_os_user, T},
    {"specific_auth_data", isc_dpb_specific_auth_data, T},
    {"auth_plugin_list", isc_dpb_auth_plugin_list, T},
    {"auth_plugin_name", isc_dpb_auth_plugin_name, T},
    {"config", isc_dpb_config, T},
    {"nolinger", isc_dpb_nolinger, B},
    {"reset_icu", isc_dpb_reset_icu, B},
    {"map_attach", isc_dpb_map_attach, B},
    {"clear_map", isc_dpb_clear_map, N},
};

// Every transaction parameter, by name without the "isc_tpb_" prefix.
constexpr ParameterName kTpbNames[] = {
    {"consistency", isc_tpb_consistency, B},
    {"concurrency", isc_tpb_concurrency, B},
    {"shared", isc_tpb_shared, B},
    {"protected", isc_tpb_protected, B},
    {"exclusive", isc_tpb_exclusive, B},
    {"wait", isc_tpb_wait, B},
    {"nowait", isc_tpb_nowait, B},
    {"read", isc_tpb_read, B},
    {"write", isc_tpb_write, B},
    {"lock_read", isc_tpb_lock_read, T},
    {"lock_write", isc_tpb_lock_write, T},
    {"verb_time", isc_tpb_verb_time, B},
    {"commit_time", isc_tpb_commit_time, B},
    {"ignore_limbo", isc_tpb_ignore_limbo, B},
    {"read_committed", isc_tpb_read_committed, B},
    {"autocommit", isc_tpb_autocommit, B},
    {"rec_version", isc_tpb_rec_version, B},
    {"no_rec_version", isc_tpb_no_rec_version, B},
    {"restart_requests", isc_tpb_restart_requests, B},
    {"no_auto_undo", isc_tpb_no_auto_undo, B},
    {"lock_timeout", isc_tpb_lock_timeout, N},
};

// Linear search with an exact comparison; it matches regardless of the line's case only because
// splitLine lower-cases the name and every table name is lower-case. Returns null for an unknown
// name, and the caller raises.
template <size_t Size>
const ParameterName *findName(const ParameterName (&table)[Size], const QString &name)
{
    for (const ParameterName &entry : table)
        if (name == QLatin1String(entry.name))
            return &entry;
    return nullptr;
}

// One "name=value" line, the name lower-cased and stripped of its prefix.
struct ParameterLine {
    QString name;
    QString value;
};

// Example: "ISC_DPB_User_Name = SYSDBA" gives name "user_name" (lower-cased first, so the prefix
// is found in any case) and value " SYSDBA", left untrimmed. Only the first '=' splits, so a value
// may contain '='; a line without '=' gives an empty value.
ParameterLine splitLine(const QString &line, QLatin1String prefix)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    ParameterLine result;
    result.name = (eq < 0 ? line : line.left(eq)).trimmed().toLower();
    if (result.name.startsWith(prefix))
        result.name.remove(0, prefix.size());
    if (eq >= 0)
        result.value = line.mid(eq + 1);
    return result;
}

// The value is trimmed before conversion, so " 4096 " is accepted; text that is not an integer, or
// does not fit in 32 bits, raises with the untrimmed value in the message.
qint32 numberValue(const ParameterLine &line)
{
    bool ok = false;
    const qint32 value = line.value.trimmed().toInt(&ok);
    if (!ok)
        throw EDatabaseError(QStringLiteral("'%1' is not a valid integer value").arg(line.value));
    return value;
}

// Writes the value low byte first over four bytes: 300 (0x12C) becomes 2C 01 00 00, and a negative
// value is written in its two's-complement form.
void appendNumber(QByteArray &block, qint32 value)
{
    for (int i = 0; i < 4; ++i)
        block.append(char((quint32(value) >> (8 * i)) & 0xFF));
}

// Parameter blocks carry text in the system's 8-bit code page, with a
// one-byte length.
QByteArray blockText(const QString &value)
{
    // Cut to 255 bytes so that the single length byte written before the text can hold its size.
    return codepage::encode(value, codepage::SystemDefault).left(255);
}

// The statuses after which the attachment is known to be gone.
bool isNetworkFailure(const EIBError &e)
{
    // Both codes must match; end() uses this to decide whether the attachments must be dropped
    // instead of being kept.
    return e.SQLCode() == -902 && e.IBErrorCode() == isc_network_error;
}

// Goes through trace, so nothing is written unless the database has tfError set, and password
// values are masked there too.
void traceErrorTo(const TIBDatabase *database, const EIBError &e)
{
    database->trace(tfError, QStringLiteral("[Error] SQLCode: %1 IBErrorCode: %2\r\n%3")
                                 .arg(e.SQLCode())
                                 .arg(e.IBErrorCode())
                                 .arg(e.Message));
}

template <typename T>
void eraseValue(std::vector<T *> &list, T *value)
{
    // Removes every occurrence of value, not only the first.
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

template <typename T>
bool containsValue(const std::vector<T *> &list, T *value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Calls fn on each link still registered, tolerating links that remove
// themselves (or others) on the way.
template <typename Fn>
void forEachLink(const std::vector<IBDataSetLink *> &links, Fn fn)
{
    // The copy is iterated because fn may add or remove links; a link removed during the loop is
    // skipped by the contains check, and a link added during the loop is not visited.
    const std::vector<IBDataSetLink *> snapshot = links;
    for (IBDataSetLink *link : snapshot)
        if (containsValue(links, link))
            fn(link);
}

} // namespace

// --- TIBDatabase -----------------------------------------------------------

TIBDatabase::TIBDatabase(QObject *owner) : QObject(owner)
{
    // checkNotConnected raises while connected, before the lines change; OnChange marks the block
    // stale so the next Open rebuilds it.
    m_params.OnChanging = [this](TStrings *) { checkNotConnected(); };
    m_params.OnChange = [this](TStrings *) { m_paramsChanged = true; };
}

TIBDatabase::~TIBDatabase()
{
    // A destructor must not throw; a failing Close has already dropped the attachment through its
    // catch path.
    try {
        Close();
    } catch (...) {
        // Close has already dropped the attachment.
    }
    // The list is moved out and cleared, so removeLink calls made from the callbacks see an empty
    // list instead of the one being iterated.
    const std::vector<IBDataSetLink *> links = std::move(m_links);
    m_links.clear();
    for (IBDataSetLink *link : links)
        link->databaseDestroyed(this);
    const std::vector<TIBTransaction *> transactions = std::move(m_transactions);
    m_transactions.clear();
    // forgetDatabase updates only the transaction's side, so nothing calls detachTransaction back
    // into this object while it is being destroyed.
    for (TIBTransaction *transaction : transactions)
        transaction->forgetDatabase(this);
}

void TIBDatabase::checkNotConnected() const
{
    if (Connected())
        raiseClientError(ClientError::DatabaseOpen);
}

void TIBDatabase::setDatabaseName(const QString &name)
{
    // Setting the same name while connected is allowed; only a real change requires the connection
    // to be closed.
    if (name == m_databaseName)
        return;
    checkNotConnected();
    m_databaseName = name;
}

void TIBDatabase::setDefaultTransaction(TIBTransaction *transaction)
{
    // The previous default transaction is not detached. This connection becomes the transaction's
    // default database only when it has none, and the field is set directly, so
    // setDefaultDatabase's removal of an old default does not run. Passing null only clears the
    // pointer.
    m_defaultTransaction = transaction;
    if (!transaction)
        return;
    transaction->AddDatabase(this);
    if (!transaction->DefaultDatabase())
        transaction->m_defaultDatabase = this;
}

void TIBDatabase::setServerType(const QString &value)
{
    if (value == m_serverType)
        return;
    // The library is loaded before the value is stored, so a failing load leaves the old server
    // type in place.
    if (Connected())
        throw EDatabaseError(QStringLiteral("ServerType can not be changed on an active connection"));
    // Every server type is served by the one Firebird client library.
    fb::loadClientLibrary();
    m_serverType = value;
}

void TIBDatabase::setSQLDialect(int dialect)
{
    // Dialects below 1 are always rejected; while connected, the value may not exceed the
    // database's dialect. Example: on a dialect-1 database, setSQLDialect(3) raises while
    // connected, but is accepted while closed and then lowered to 1 by the next Open.
    if (dialect < 1 || (Connected() && dialect > m_dbSqlDialect))
        raiseClientError(ClientError::SQLDialectInvalid);
    m_sqlDialect = dialect;
}

void TIBDatabase::setConnected(bool value)
{
    if (value)
        Open();
    else
        Close();
}

namespace {

// A connection's or transaction's parameter block: the version, then for
// each line its item code and value. Connection items give every value a
// length (flags 0); transaction flags carry none. seen hears each item.
template <std::size_t Size>
QByteArray parameterBlock(const TStrings &params, int version, QLatin1String prefix, const ParameterName (&names)[Size],
                          ClientError unknown, bool lengthForFlags,
                          const std::function<void(char code, const QString &value)> &seen = {})
{
    // Layout example for a connection: version byte, then "user_name=SYSDBA" as code, 6, "SYSDBA";
    // "page_size=4096" as code, 4, 00 10 00 00; a flag as code, 0. In a transaction block a flag
    // is the code byte alone.
    QByteArray block(1, char(version));
    for (const QString &line : params.lines()) {
        // Blank lines are skipped; any other line with an unknown name raises with that name.
        if (line.trimmed().isEmpty())
            continue;
        const ParameterLine p = splitLine(line, prefix);
        const ParameterName *known = findName(names, p.name);
        if (!known)
            raiseClientError(unknown, p.name);
        block.append(char(known->code));
        switch (known->kind) {
        case ValueKind::Text: {
            const QByteArray text = blockText(p.value);
            // text.size() is at most 255 after blockText, so the cast keeps the real length.
            block.append(char(text.size()));
            block.append(text);
            break;
        }
        case ValueKind::Number:
            block.append(char(4));
            appendNumber(block, numberValue(p));
            break;
        case ValueKind::None:
            if (lengthForFlags)
                block.append(char(0));
            break;
        }
        // Called after the item has been appended, with the raw value text; buildDpb uses it to
        // pick up the character set.
        if (seen)
            seen(char(known->code), p.value);
    }
    return block;
}

} // namespace

namespace {

// A connection parameter that holds a password, plain or enciphered.
bool isPassword(const ParameterLine &p)
{
    // Compared after prefix removal and lower-casing, so "ISC_DPB_PASSWORD" counts too.
    return p.name == QLatin1String("password") || p.name == QLatin1String("password_enc");
}

// Gathers the untrimmed value of every password line, repeats included; empty values are left out.
QStringList passwordsIn(const TStrings &params)
{
    QStringList result;
    for (const QString &line : params.lines()) {
        const ParameterLine p = splitLine(line, QLatin1String("isc_dpb_"));
        if (isPassword(p) && !p.value.isEmpty())
            result << p.value;
    }
    return result;
}

} // namespace

void TIBDatabase::buildDpb()
{
    // Without an lc_ctype line the character set stays NONE; with several lines, the last one wins
    // because seen overwrites it.
    QString charSet = QStringLiteral("NONE");
    m_dpb = parameterBlock(m_params, isc_dpb_version1, QLatin1String("isc_dpb_"), kDpbNames,
                           ClientError::DPBConstantUnknown, true, [&](char code, const QString &value) {
                               if (code == char(isc_dpb_lc_ctype))
                                   charSet = value.trimmed();
                           });
    m_charSet = charSet;
    m_codePage = codepage::fromCharSetName(charSet);
    // Cleared only after the block was built; if a line raises, the flag stays set and the next
    // Open tries again.
    m_paramsChanged = false;
}

void TIBDatabase::readDatabaseDialect()
{
    // The reply is the item byte, a two-byte little-endian length, then the value. The buffer
    // starts zeroed, so a reply that does not begin with the dialect item leaves dialect 1.
    // Example: item, 01 00, 03 gives dialect 3.
    const char items[] = {isc_info_db_sql_dialect, isc_info_end};
    char buffer[64] = {};
    fb::Status status;
    if (!m_attachment.info(status, QByteArray(items, sizeof items), buffer, sizeof buffer))
        raiseStatus(status);
    // Servers that do not report a dialect only know dialect 1.
    int dialect = 1;
    if (buffer[0] == isc_info_db_sql_dialect) {
        const int length = int(fb::vaxInteger(buffer + 1, 2));
        dialect = int(fb::vaxInteger(buffer + 3, length));
    }
    m_dbSqlDialect = dialect;
    // The requested dialect is lowered to what the database supports: 3 requested on a dialect-1
    // database becomes 1.
    if (m_dbSqlDialect < m_sqlDialect)
        m_sqlDialect = m_dbSqlDialect;
}

void TIBDatabase::Open()
{
    // Opening an open connection does nothing, and the parameter block is not rebuilt.
    if (Connected())
        return;
    if (m_databaseName.isEmpty())
        raiseClientError(ClientError::DatabaseNameMissing);
    // The library is loaded before the block is built and the attach is made; the block is rebuilt
    // only if the lines changed since the last build.
    fb::loadClientLibrary();
    if (m_paramsChanged)
        buildDpb();
    try {
        // The file name is sent in the system code page; an attach failure is traced and rethrown
        // unchanged.
        m_attachment.attach(codepage::encode(m_databaseName, codepage::SystemDefault), m_dpb);
    } catch (const EIBError &e) {
        traceErrorTo(this, e);
        throw;
    }
    try {
        // If the dialect cannot be read, a detach is tried with its errors ignored, then the
        // handle is dropped, and the original error is rethrown.
        readDatabaseDialect();
    } catch (...) {
        // A connect that fails half-way leaves nothing attached.
        try {
            m_attachment.detach();
        } catch (...) {
        }
        m_attachment.drop();
        throw;
    }
    // The connect report lists each parameter line except password lines; trace masks password
    // values in the rest as well.
    if (m_traceFlags.contains(tfConnect)) {
        QString report = QStringLiteral("[Connect] ") + m_databaseName;
        for (const QString &line : m_params.lines()) {
            if (isPassword(splitLine(line, QLatin1String("isc_dpb_"))))
                continue;
            report += QLatin1String("\r\n  ") + line;
        }
        trace(tfConnect, report);
    }
}

void TIBDatabase::Close()
{
    if (!Connected())
        return;
    // The first failure drops the attachment and everything on it, without
    // further calls, and is raised; the connection ends up closed either way.
    try {
        // Order: linked datasets close, then each active transaction ends by its default action,
        // then links hear of the disconnect, then the detach. The transaction list is copied
        // because ending a transaction may change it.
        forEachLink(m_links, [](IBDataSetLink *link) { link->closeByOwner(); });
        const std::vector<TIBTransaction *> transactions = m_transactions;
        for (TIBTransaction *transaction : transactions)
            if (containsValue(m_transactions, transaction) && transaction->Active())
                transaction->endByDefaultAction(); // reports its own errors
        forEachLink(m_links, [this](IBDataSetLink *link) { link->databaseDisconnecting(this, true); });
        try {
            m_attachment.detach();
        } catch (const EIBError &e) {
            traceErrorTo(this, e);
            throw;
        }
    } catch (...) {
        // After any failure the remaining teardown is done by drop, and the error is rethrown; the
        // "[Disconnect]" line is traced only on success.
        if (Connected())
            drop();
        throw;
    }
    trace(tfConnect, QStringLiteral("[Disconnect]"));
}

void TIBDatabase::ForceClose()
{
    // Unlike Close, active transactions are dropped rather than committed or rolled back.
    if (Connected())
        drop();
}

void TIBDatabase::drop()
{
    // Links hear of the disconnect before they are closed, with false marking an abrupt one; each
    // link's exceptions are swallowed so the teardown always reaches the attachment.
    forEachLink(m_links, [this](IBDataSetLink *link) {
        try {
            link->databaseDisconnecting(this, false);
        } catch (...) {
        }
    });
    forEachLink(m_links, [](IBDataSetLink *link) {
        try {
            link->closeByOwner();
        } catch (...) {
        }
    });
    // Copied because dropping a transaction may change m_transactions; only transactions still
    // registered and active are dropped.
    const std::vector<TIBTransaction *> transactions = m_transactions;
    for (TIBTransaction *transaction : transactions)
        if (containsValue(m_transactions, transaction) && transaction->Active())
            transaction->drop();
    m_attachment.drop();
    trace(tfConnect, QStringLiteral("[Disconnect] connection dropped"));
}

void TIBDatabase::trace(TTraceFlag flag, const QString &text) const
{
    // The text is built only when the flag is enabled. Example: application "demo", pid 42,
    // unnamed object gives "demo[42] TIBDatabase: [Disconnect]".
    if (!m_traceFlags.contains(flag))
        return;
    QString report = QStringLiteral("%1[%2] %3: %4")
                         .arg(QCoreApplication::applicationName())
                         .arg(getpid())
                         .arg(objectName().isEmpty() ? QStringLiteral("TIBDatabase") : objectName(), text);
    // Every password line counts, the enciphered form and repeated lines too.
    for (const QString &secret : passwordsIn(m_params))
        report.replace(secret, QStringLiteral("*****"));
    // The password values are re-read from the parameter lines on every call, so edits to the
    // lines are masked at once.
    sqlmonitor::post(report);
}

void TIBDatabase::raiseStatus(const ISC_STATUS *status) const
{
    try {
        // Converts the client status into an EIBError, traces it through this database and
        // rethrows it unchanged.
        fb::raiseStatus(status);
    } catch (const EIBError &e) {
        traceErrorTo(this, e);
        throw;
    }
}

void TIBDatabase::addLink(IBDataSetLink *link)
{
    // Null and duplicate links are ignored, so each link is notified at most once per event.
    if (link && !containsValue(m_links, link))
        m_links.push_back(link);
}

void TIBDatabase::removeLink(IBDataSetLink *link)
{
    eraseValue(m_links, link);
}

TIBTransaction *TIBDatabase::Transactions(int index) const
{
    // An out-of-range index yields null instead of raising.
    if (index < 0 || index >= TransactionCount())
        return nullptr;
    return m_transactions[size_t(index)];
}

void TIBDatabase::attachTransaction(TIBTransaction *transaction)
{
    // Updates only this side; TIBTransaction::AddDatabase calls it after adding the database to
    // its own list.
    if (!containsValue(m_transactions, transaction))
        m_transactions.push_back(transaction);
}

void TIBDatabase::detachTransaction(TIBTransaction *transaction)
{
    eraseValue(m_transactions, transaction);
    // A transaction removed from this connection can no longer be its default.
    if (m_defaultTransaction == transaction)
        m_defaultTransaction = nullptr;
}

// --- TIBTransaction --------------------------------------------------------

TIBTransaction::TIBTransaction(QObject *owner) : QObject(owner)
{
    // Transaction lines may change at any time; the new block takes effect at the next
    // StartTransaction.
    m_params.OnChange = [this](TStrings *) { m_paramsChanged = true; };
}

TIBTransaction::~TIBTransaction()
{
    if (Active()) {
        try {
            // The default action decides between commit and rollback, as in Close.
            endByDefaultAction();
        } catch (...) {
            // A transaction that cannot be committed is rolled back by its
            // handle's owner below; nothing is left behind.
        }
    }
    // Links hear of the destruction first, then each database drops this transaction from its list
    // and clears it as its default.
    const std::vector<IBDataSetLink *> links = std::move(m_links);
    m_links.clear();
    for (IBDataSetLink *link : links)
        link->transactionDestroyed(this);
    const std::vector<TIBDatabase *> databases = std::move(m_databases);
    m_databases.clear();
    for (TIBDatabase *database : databases)
        database->detachTransaction(this);
}

void TIBTransaction::setDefaultDatabase(TIBDatabase *database)
{
    if (database == m_defaultDatabase)
        return;
    // While the transaction is active, the old default stays in the database list, because it
    // takes part in the running transaction; only the default pointer changes.
    if (m_defaultDatabase && !Active())
        RemoveDatabase(m_defaultDatabase);
    m_defaultDatabase = database;
    if (database)
        AddDatabase(database);
}

int TIBTransaction::AddDatabase(TIBDatabase *database)
{
    if (!database)
        return -1;
    // Adding a database twice returns its existing index; otherwise the new index is the last one.
    const int existing = FindDatabase(database);
    if (existing >= 0)
        return existing;
    m_databases.push_back(database);
    database->attachTransaction(this);
    return DatabaseCount() - 1;
}

void TIBTransaction::RemoveDatabase(TIBDatabase *database)
{
    // Nothing happens for a database not in the list; detachTransaction also clears that
    // database's default transaction if it is this one.
    if (FindDatabase(database) < 0)
        return;
    eraseValue(m_databases, database);
    database->detachTransaction(this);
    if (m_defaultDatabase == database)
        m_defaultDatabase = nullptr;
}

void TIBTransaction::forgetDatabase(TIBDatabase *database)
{
    // One-sided removal for a database being destroyed; the database is not called back.
    eraseValue(m_databases, database);
    if (m_defaultDatabase == database)
        m_defaultDatabase = nullptr;
}

int TIBTransaction::FindDatabase(TIBDatabase *database) const
{
    const auto it = std::find(m_databases.begin(), m_databases.end(), database);
    // Returns -1 when absent, which AddDatabase and RemoveDatabase use as the not-present test.
    return it == m_databases.end() ? -1 : int(it - m_databases.begin());
}

TIBDatabase *TIBTransaction::Databases(int index) const
{
    if (index < 0 || index >= DatabaseCount())
        return nullptr;
    return m_databases[size_t(index)];
}

void TIBTransaction::setActive(bool value)
{
    // Deactivating always rolls back, whatever the default action is.
    if (value && !Active())
        StartTransaction();
    else if (!value && Active())
        Rollback();
}

void TIBTransaction::buildTpb()
{
    // false: transaction flags carry no length byte.
    m_tpb = parameterBlock(m_params, isc_tpb_version3, QLatin1String("isc_tpb_"), kTpbNames,
                           ClientError::TPBConstantUnknown, false);
    m_paramsChanged = false;
}

void TIBTransaction::StartTransaction()
{
    // Checked in order: not already active, at least one database, every database connected. The
    // same block is then used for every database, so one start covers all attachments.
    if (Active())
        raiseClientError(ClientError::TransactionActive);
    if (m_databases.empty())
        raiseClientError(ClientError::NoDatabasesInTransaction);
    for (TIBDatabase *database : m_databases)
        if (!database->Connected())
            raiseClientError(ClientError::DatabaseClosed);
    if (m_paramsChanged)
        buildTpb();
    std::vector<fb::Transaction::Part> parts;
    for (TIBDatabase *database : m_databases)
        parts.push_back({&database->attachment(), m_tpb});
    try {
        m_transaction.start(parts);
    } catch (const EIBError &e) {
        // A failed start is traced through every database, each under its own trace flags.
        for (TIBDatabase *database : m_databases)
            traceErrorTo(database, e);
        throw;
    }
    traceAll(tfTransact, QStringLiteral("[Start transaction]"));
}

void TIBTransaction::Commit()
{
    end(End::Commit);
}

void TIBTransaction::Rollback()
{
    end(End::Rollback);
}

void TIBTransaction::CommitRetaining()
{
    end(End::CommitRetaining);
}

void TIBTransaction::RollbackRetaining()
{
    end(End::RollbackRetaining);
}

void TIBTransaction::endByDefaultAction()
{
    // TACommitRetaining as default action becomes a hard commit; every other action rolls back.
    const bool commit = m_defaultAction == TACommit || m_defaultAction == TACommitRetaining;
    end(commit ? End::Commit : End::Rollback);
}

void TIBTransaction::closeLinks()
{
    forEachLink(m_links, [](IBDataSetLink *link) { link->closeByOwner(); });
}

void TIBTransaction::end(End how)
{
    if (!Active())
        raiseClientError(ClientError::TransactionNotActive);
    // Only a hard commit or rollback closes the linked datasets, and it does so before the server
    // call, so they are closed even if that call fails.
    if (how == End::Commit || how == End::Rollback)
        closeLinks();
    QString report;
    try {
        switch (how) {
        case End::Commit:
            m_transaction.commit();
            report = QStringLiteral("[Commit (Hard commit)]");
            break;
        case End::Rollback:
            m_transaction.rollback();
            report = QStringLiteral("[Rollback]");
            break;
        case End::CommitRetaining:
            m_transaction.commitRetaining();
            report = QStringLiteral("[Commit retaining (Soft commit)]");
            break;
        case End::RollbackRetaining:
            m_transaction.rollbackRetaining();
            report = QStringLiteral("[Rollback retaining (Soft rollback)]");
            break;
        }
    } catch (const EIBError &e) {
        for (TIBDatabase *database : m_databases)
            traceErrorTo(database, e);
        // On a network failure, every database that is still connected is dropped along with its
        // transactions, then this transaction's handle is released; any other error leaves the
        // transaction as it was. The error is rethrown in both cases.
        if (isNetworkFailure(e)) {
            // The attachments are gone: forget them without further calls.
            const std::vector<TIBDatabase *> databases = m_databases;
            for (TIBDatabase *database : databases)
                if (containsValue(m_databases, database) && database->Connected())
                    database->drop();
            drop();
        }
        throw;
    }
    // Traced only after the server call succeeded.
    traceAll(tfTransact, report);
}

void TIBTransaction::drop()
{
    // Link errors are swallowed so the handle is always released.
    forEachLink(m_links, [](IBDataSetLink *link) {
        try {
            link->closeByOwner();
        } catch (...) {
        }
    });
    m_transaction.drop();
}

void TIBTransaction::traceAll(TTraceFlag flag, const QString &text) const
{
    // Each database traces the line under its own flags, prefixed with the transaction's name or
    // "TIBTransaction".
    for (TIBDatabase *database : m_databases)
        database->trace(flag, (objectName().isEmpty() ? QStringLiteral("TIBTransaction") : objectName()) +
                                  QLatin1String(": ") + text);
}

void TIBTransaction::addLink(IBDataSetLink *link)
{
    if (link && !containsValue(m_links, link))
        m_links.push_back(link);
}

void TIBTransaction::removeLink(IBDataSetLink *link)
{
    eraseValue(m_links, link);
}
