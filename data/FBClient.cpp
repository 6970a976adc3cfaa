#include "data/FBClient.h"

#include "data/CodePage.h"
#include "data/IBErrors.h"

#include <QFile>
#include <QStringList>

#include <firebird/Interface.h>

#include <array>
#include <atomic>
#include <dlfcn.h>
#include <mutex>

namespace fb {

namespace {

std::mutex g_loadMutex;
void *g_library = nullptr;
Api g_api;
Firebird::IMaster *g_master = nullptr;
// The provider that picks the engine or the remote server by the database
// name, as the ISC calls do; kept for the process's life.
Firebird::IProvider *g_dispatcher = nullptr;
QString g_fileName;

constexpr int kRoleSqlCode = -551;

constexpr int kHandleKinds = 5;
std::array<std::atomic<int>, kHandleKinds> g_openHandles{};

} // namespace

int openHandles(HandleKind kind)
{
    return g_openHandles[size_t(kind)].load();
}

QString openHandlesReport()
{
    static const char *const names[kHandleKinds][2] = {
        {"attachment", "attachments"},
        {"transaction", "transactions"},
        {"statement", "statements"},
        {"blob", "blobs"},
        {"cursor", "cursors"},
    };
    QStringList parts;
    for (int i = 0; i < kHandleKinds; ++i) {
        const int n = g_openHandles[size_t(i)].load();
        if (n != 0)
            parts << QStringLiteral("%1 %2").arg(n).arg(QLatin1String(names[i][n == 1 ? 0 : 1]));
    }
    return parts.join(QLatin1String(", "));
}

void handleOpened(HandleKind kind)
{
    ++g_openHandles[size_t(kind)];
}

void handleReleased(HandleKind kind)
{
    --g_openHandles[size_t(kind)];
}

QString clientLibraryFileName()
{
    const QString fromEnvironment = qEnvironmentVariable("GUICHE_FBCLIENT_LIBRARY");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    std::lock_guard lock(g_loadMutex);
    return g_fileName.isEmpty() ? QStringLiteral("libfbclient.so.2") : g_fileName;
}

void setClientLibraryFileName(const QString &fileName)
{
    std::lock_guard lock(g_loadMutex);
    if (!g_library)
        g_fileName = fileName;
}

void loadClientLibrary()
{
    const QString fileName = clientLibraryFileName();
    std::lock_guard lock(g_loadMutex);
    if (g_library)
        return;
    void *library = dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        raiseClientError(ClientError::LibraryNotFound, fileName);
    Api api;
    bool complete = true;
#define GUICHE_FB_RESOLVE(name)                                                                                        \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, #name));                                            \
    complete = complete && api.name != nullptr;
    GUICHE_FB_ENTRY_POINTS(GUICHE_FB_RESOLVE)
#undef GUICHE_FB_RESOLVE
    api.fb_get_master_interface =
        reinterpret_cast<decltype(api.fb_get_master_interface)>(dlsym(library, "fb_get_master_interface"));
    complete = complete && api.fb_get_master_interface != nullptr;
    if (!complete) {
        // Some other library of that name: not usable as the client.
        dlclose(library);
        raiseClientError(ClientError::LibraryNotFound, fileName);
    }
    // Never unloaded: its exit handlers must find their code in place.
    g_api = api;
    g_master = api.fb_get_master_interface();
    g_dispatcher = g_master->getDispatcher();
    g_library = library;
}

bool clientLibraryLoaded()
{
    std::lock_guard lock(g_loadMutex);
    return g_library != nullptr;
}

const Api &api()
{
    if (!clientLibraryLoaded())
        loadClientLibrary();
    return g_api;
}

void shutdownClientLibrary()
{
    if (clientLibraryLoaded())
        g_api.fb_shutdown(0, 0);
}

void raiseStatus(const ISC_STATUS *status)
{
    const Api &a = api();
    const auto sqlCode = static_cast<qint32>(a.isc_sqlcode(status));
    const auto ibErrorCode = static_cast<qint32>(status[1]);

    QString text;
    const ISC_STATUS *cursor = status;
    char buffer[1024];
    while (a.fb_interpret(buffer, sizeof buffer, &cursor) > 0) {
        const QByteArrayView line(buffer, qstrnlen(buffer, sizeof buffer));
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1String("\r\n");
        text += codepage::decode(line, codepage::SystemDefault);
    }
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);

    if (sqlCode == kRoleSqlCode)
        throw EIBInterBaseRoleError(sqlCode, ibErrorCode, text);
    throw EIBInterBaseError(sqlCode, ibErrorCode, text);
}

qint64 vaxInteger(const char *bytes, int length)
{
    qint64 value = 0;
    int shift = 0;
    for (int i = 0; i < length; ++i, shift += 8)
        value += qint64(static_cast<unsigned char>(bytes[i])) << shift;
    // Sign-extend from the item's own width.
    if (length > 0 && length < 8 && (static_cast<unsigned char>(bytes[length - 1]) & 0x80))
        value -= qint64(1) << (8 * length);
    return value;
}

Status::~Status()
{
    if (m_wrapper) {
        m_wrapper->dispose();
        delete m_wrapper;
    }
}

Firebird::CheckStatusWrapper *Status::forCall()
{
    if (!m_wrapper) {
        api();
        m_wrapper = new Firebird::CheckStatusWrapper(g_master->getStatus());
    }
    m_wrapper->init();
    return m_wrapper;
}

bool Status::failed() const
{
    return m_wrapper && (m_wrapper->getState() & Firebird::IStatus::STATE_ERRORS);
}

const ISC_STATUS *Status::errors() const
{
    static const ISC_STATUS clean[3] = {isc_arg_gds, 0, isc_arg_end};
    return m_wrapper ? m_wrapper->getErrors() : clean;
}

namespace {

const unsigned char *bytes(const QByteArray &block)
{
    return reinterpret_cast<const unsigned char *>(block.constData());
}

} // namespace

Attachment::~Attachment()
{
    if (!m_object)
        return;
    Status status;
    m_object->detach(status.forCall());
    // A refused detach leaves the object to the library's shutdown.
    m_object = nullptr;
    m_handle = 0;
    handleReleased(HandleKind::Attachment);
}

void Attachment::drop() noexcept
{
    if (m_object)
        handleReleased(HandleKind::Attachment);
    m_object = nullptr;
    m_handle = 0;
}

void Attachment::attach(const QByteArray &databaseName, const QByteArray &dpb)
{
    api();
    Status status;
    Firebird::IAttachment *object =
        g_dispatcher->attachDatabase(status.forCall(), databaseName.constData(), unsigned(dpb.size()), bytes(dpb));
    check(status);
    ISC_STATUS_ARRAY vector{};
    isc_db_handle handle = 0;
    api().fb_get_database_handle(vector, &handle, object);
    if (failed(vector)) {
        object->detach(status.forCall());
        raiseStatus(vector);
    }
    m_object = object;
    m_handle = handle;
    handleOpened(HandleKind::Attachment);
}

void Attachment::detach()
{
    if (!m_object)
        return;
    Status status;
    m_object->detach(status.forCall());
    check(status);
    m_object = nullptr;
    m_handle = 0;
    handleReleased(HandleKind::Attachment);
}

Transaction::~Transaction()
{
    if (!m_object)
        return;
    Status status;
    m_object->rollback(status.forCall());
    ended();
}

void Transaction::ended()
{
    m_object = nullptr;
    m_handle = 0;
    handleReleased(HandleKind::Transaction);
}

void Transaction::drop() noexcept
{
    if (m_object)
        handleReleased(HandleKind::Transaction);
    m_object = nullptr;
    m_handle = 0;
}

void Transaction::start(const std::vector<Part> &parts)
{
    api();
    Status status;
    Firebird::ITransaction *object = nullptr;
    if (parts.size() == 1) {
        object = parts.front().attachment->object()->startTransaction(
            status.forCall(), unsigned(parts.front().tpb.size()), bytes(parts.front().tpb));
    } else {
        // Several attachments: one transaction with a two-phase commit, as
        // the ISC call starts it.
        Firebird::IDtcStart *builder = g_master->getDtc()->startBuilder(status.forCall());
        for (size_t i = 0; builder && !status.failed() && i < parts.size(); ++i)
            builder->addWithTpb(status.forCall(), parts[i].attachment->object(), unsigned(parts[i].tpb.size()),
                                bytes(parts[i].tpb));
        if (builder && !status.failed())
            object = builder->start(status.forCall()); // disposes the builder when it starts
        if (builder && status.failed())
            builder->dispose();
    }
    check(status);
    ISC_STATUS_ARRAY vector{};
    isc_tr_handle handle = 0;
    api().fb_get_transaction_handle(vector, &handle, object);
    if (failed(vector)) {
        object->rollback(status.forCall());
        raiseStatus(vector);
    }
    m_object = object;
    m_handle = handle;
    handleOpened(HandleKind::Transaction);
}

void Transaction::commit()
{
    Status status;
    m_object->commit(status.forCall());
    check(status);
    ended();
}

void Transaction::rollback()
{
    Status status;
    m_object->rollback(status.forCall());
    check(status);
    ended();
}

void Transaction::commitRetaining()
{
    Status status;
    m_object->commitRetaining(status.forCall());
    check(status);
}

void Transaction::rollbackRetaining()
{
    Status status;
    m_object->rollbackRetaining(status.forCall());
    check(status);
}

bool Statement::allocate(ISC_STATUS *status, isc_db_handle *attachment)
{
    free();
    isc_stmt_handle handle = 0;
    if (api().isc_dsql_allocate_statement(status, attachment, &handle))
        return false;
    m_handle = handle;
    m_attachment = attachment;
    handleOpened(HandleKind::Statement);
    return true;
}

bool Statement::free() noexcept
{
    if (!m_handle)
        return false;
    const bool call = m_attachment && *m_attachment;
    if (call) {
        // The library clears the handle it drops: this one's count goes too.
        isc_stmt_handle handle = m_handle;
        ISC_STATUS_ARRAY status{};
        api().isc_dsql_free_statement(status, &handle, DSQL_drop);
    }
    forget();
    return call;
}

void Statement::forget() noexcept
{
    if (m_handle)
        handleReleased(HandleKind::Statement);
    m_handle = 0;
    m_attachment = nullptr;
}

bool Blob::open(ISC_STATUS *status, isc_db_handle *attachment, isc_tr_handle *transaction, ISC_QUAD *id)
{
    cancel();
    if (api().isc_open_blob2(status, attachment, transaction, &m_handle, id, 0, nullptr))
        return false;
    handleOpened(HandleKind::Blob);
    return true;
}

bool Blob::create(ISC_STATUS *status, isc_db_handle *attachment, isc_tr_handle *transaction, ISC_QUAD *id)
{
    cancel();
    if (api().isc_create_blob2(status, attachment, transaction, &m_handle, id, 0, nullptr))
        return false;
    handleOpened(HandleKind::Blob);
    return true;
}

bool Blob::close(ISC_STATUS *status)
{
    if (!m_handle)
        return true;
    const bool closed = api().isc_close_blob(status, &m_handle) == 0;
    m_handle = 0;
    handleReleased(HandleKind::Blob);
    return closed;
}

void Blob::cancel() noexcept
{
    if (!m_handle)
        return;
    ISC_STATUS_ARRAY ignored{};
    api().isc_cancel_blob(ignored, &m_handle);
    m_handle = 0;
    handleReleased(HandleKind::Blob);
}

namespace {

// Every column of a message: types as the XSQLDA gives them, places in the
// message buffer.
std::vector<MessageField> describe(Firebird::CheckStatusWrapper *st, Firebird::IMessageMetadata *metadata)
{
    std::vector<MessageField> fields;
    const unsigned n = metadata->getCount(st);
    fields.reserve(n);
    for (unsigned i = 0; i < n && !(st->getState() & Firebird::IStatus::STATE_ERRORS); ++i) {
        MessageField f;
        f.alias = metadata->getAlias(st, i);
        f.relation = metadata->getRelation(st, i);
        f.field = metadata->getField(st, i);
        f.type = short(metadata->getType(st, i) & ~1u);
        f.subType = short(metadata->getSubType(st, i));
        f.scale = short(metadata->getScale(st, i));
        f.length = short(metadata->getLength(st, i));
        f.charSet = int(metadata->getCharSet(st, i));
        f.offset = metadata->getOffset(st, i);
        f.nullOffset = metadata->getNullOffset(st, i);
        fields.push_back(std::move(f));
    }
    return fields;
}

} // namespace

bool Select::prepare(Status &status, Attachment &attachment, Transaction &transaction, const QByteArray &sql,
                     unsigned dialect)
{
    free();
    Firebird::CheckStatusWrapper *st = status.forCall();
    Firebird::IStatement *statement =
        attachment.object()->prepare(st, transaction.object(), unsigned(sql.size()), sql.constData(), dialect,
                                     Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    if (status.failed())
        return false;
    m_statement = statement;
    m_attachment = &attachment;
    handleOpened(HandleKind::Statement);
    m_rowMetadata = statement->getOutputMetadata(st);
    if (!status.failed())
        m_paramMetadata = statement->getInputMetadata(st);
    if (!status.failed())
        m_columns = describe(st, m_rowMetadata);
    if (!status.failed())
        m_params = describe(st, m_paramMetadata);
    if (!status.failed())
        m_rowLength = m_rowMetadata->getMessageLength(st);
    if (!status.failed())
        m_paramLength = m_paramMetadata->getMessageLength(st);
    if (status.failed()) {
        free();
        return false;
    }
    return true;
}

bool Select::free() noexcept
{
    if (!m_statement)
        return false;
    const bool call = m_attachment && m_attachment->attached();
    if (call) {
        Status status;
        m_statement->free(status.forCall());
        // Refused (the attachment's end got there first): only ours to let go.
        if (status.failed())
            m_statement->release();
        if (m_rowMetadata)
            m_rowMetadata->release();
        if (m_paramMetadata)
            m_paramMetadata->release();
    }
    forget();
    return call;
}

void Select::forget() noexcept
{
    if (m_statement)
        handleReleased(HandleKind::Statement);
    m_statement = nullptr;
    m_rowMetadata = nullptr;
    m_paramMetadata = nullptr;
    m_attachment = nullptr;
    m_columns.clear();
    m_params.clear();
    m_rowLength = 0;
    m_paramLength = 0;
}

Cursor::~Cursor()
{
    if (m_attachment && m_attachment->attached()) {
        Status ignored;
        close(ignored);
    }
    forget();
}

bool Cursor::open(Status &status, Select &select, Transaction &transaction, const char *params)
{
    if (m_resultSet) {
        Status ignored;
        close(ignored);
    }
    Firebird::IResultSet *resultSet =
        select.m_statement->openCursor(status.forCall(), transaction.object(), select.m_paramMetadata,
                                       const_cast<char *>(params), select.m_rowMetadata, 0);
    if (status.failed())
        return false;
    m_resultSet = resultSet;
    m_attachment = select.m_attachment;
    handleOpened(HandleKind::Cursor);
    return true;
}

Cursor::Fetched Cursor::fetch(Status &status, char *row)
{
    switch (m_resultSet->fetchNext(status.forCall(), row)) {
    case Firebird::IStatus::RESULT_OK: return Fetched::Row;
    case Firebird::IStatus::RESULT_NO_DATA: return Fetched::End;
    default: return status.failed() ? Fetched::Failed : Fetched::End;
    }
}

bool Cursor::close(Status &status)
{
    if (!m_resultSet)
        return true;
    m_resultSet->close(status.forCall());
    const bool closed = !status.failed();
    // Closed, the library has let go of it; refused, it is still ours.
    if (!closed)
        m_resultSet->release();
    forget();
    return closed;
}

void Cursor::forget() noexcept
{
    if (m_resultSet)
        handleReleased(HandleKind::Cursor);
    m_resultSet = nullptr;
    m_attachment = nullptr;
}

} // namespace fb
