#include "data/FBClient.h"

#include "data/CodePage.h"
#include "data/IBErrors.h"

#include <QFile>
#include <QStringList>

#include <array>
#include <atomic>
#include <dlfcn.h>
#include <mutex>

namespace fb {

namespace {

std::mutex g_loadMutex;
void *g_library = nullptr;
Api g_api;
QString g_fileName;

constexpr int kRoleSqlCode = -551;

constexpr int kHandleKinds = 4;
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
    if (!complete) {
        // Some other library of that name: not usable as the client.
        dlclose(library);
        raiseClientError(ClientError::LibraryNotFound, fileName);
    }
    // Never unloaded: its exit handlers must find their code in place.
    g_api = api;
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

Attachment::~Attachment()
{
    if (!m_handle)
        return;
    ISC_STATUS_ARRAY status{};
    api().isc_detach_database(status, &m_handle);
    m_handle = 0;
    handleReleased(HandleKind::Attachment);
}

void Attachment::drop() noexcept
{
    if (m_handle)
        handleReleased(HandleKind::Attachment);
    m_handle = 0;
}

void Attachment::attach(const QByteArray &databaseName, const QByteArray &dpb)
{
    ISC_STATUS_ARRAY status{};
    isc_db_handle handle = 0;
    api().isc_attach_database(status, static_cast<short>(databaseName.size()), databaseName.constData(), &handle,
                              static_cast<short>(dpb.size()), dpb.constData());
    if (failed(status))
        raiseStatus(status);
    m_handle = handle;
    handleOpened(HandleKind::Attachment);
}

void Attachment::detach()
{
    if (!m_handle)
        return;
    ISC_STATUS_ARRAY status{};
    api().isc_detach_database(status, &m_handle);
    check(status);
    m_handle = 0;
    handleReleased(HandleKind::Attachment);
}

namespace {
// Transaction existence block, as the client library reads it.
struct Teb {
    isc_db_handle *database;
    ISC_LONG tpbLength;
    const char *tpb;
};
} // namespace

Transaction::~Transaction()
{
    if (!m_handle)
        return;
    ISC_STATUS_ARRAY status{};
    api().isc_rollback_transaction(status, &m_handle);
    m_handle = 0;
    handleReleased(HandleKind::Transaction);
}

void Transaction::drop() noexcept
{
    if (m_handle)
        handleReleased(HandleKind::Transaction);
    m_handle = 0;
}

void Transaction::start(const std::vector<Part> &parts)
{
    std::vector<Teb> tebs;
    tebs.reserve(parts.size());
    for (const Part &part : parts)
        tebs.push_back(Teb{part.database, static_cast<ISC_LONG>(part.tpb.size()), part.tpb.constData()});
    ISC_STATUS_ARRAY status{};
    isc_tr_handle handle = 0;
    api().isc_start_multiple(status, &handle, static_cast<short>(tebs.size()), tebs.data());
    check(status);
    m_handle = handle;
    handleOpened(HandleKind::Transaction);
}

void Transaction::commit()
{
    ISC_STATUS_ARRAY status{};
    api().isc_commit_transaction(status, &m_handle);
    check(status);
    m_handle = 0;
    handleReleased(HandleKind::Transaction);
}

void Transaction::rollback()
{
    ISC_STATUS_ARRAY status{};
    api().isc_rollback_transaction(status, &m_handle);
    check(status);
    m_handle = 0;
    handleReleased(HandleKind::Transaction);
}

void Transaction::commitRetaining()
{
    ISC_STATUS_ARRAY status{};
    api().isc_commit_retaining(status, &m_handle);
    check(status);
}

void Transaction::rollbackRetaining()
{
    ISC_STATUS_ARRAY status{};
    api().isc_rollback_retaining(status, &m_handle);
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

} // namespace fb
