/*
 * Puts the Firebird client library, loaded at run time with dlopen, behind owner objects for
 * attachments, transactions, prepared statements, parameter messages, cursors and blobs. The first
 * call that needs the library loads it through api(), which sets the shared entry points, master
 * interface and dispatcher once for the process. Calls on attachments, transactions, statements,
 * cursors and blobs run inside a CallBound over the connection watches of the attachments
 * involved. Failures either return false with the errors left in the caller's Status or are raised
 * as exceptions, some through raiseStatus. Attachments, transactions, statements, cursors and
 * blobs adjust a per-kind counter as they take or give up a handle, and openHandles and
 * openHandlesReport read those counters.
 */
#include "data/FBClient.h"

#include "data/CodePage.h"
#include "data/FBWatch.h"
#include "data/IBErrors.h"
#include "data/IBValues.h"

#include <QFile>
#include <QStringList>

#include <firebird/Interface.h>

#include <array>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <optional>
#include <utility>

namespace fb {

namespace {

// The library's plain entry points the layer needs: the object interface's
// root, and the status-vector and shutdown functions it has no method for.
struct Api {
    Firebird::IMaster *(*fb_get_master_interface)() = nullptr;
    // Each pointer takes the exact type of the header's declaration, so calls through it are
    // checked against that declaration.
    decltype(&::fb_interpret) fb_interpret = nullptr;
    decltype(&::isc_sqlcode) isc_sqlcode = nullptr;
    decltype(&::fb_shutdown) fb_shutdown = nullptr;
};

// Guards g_library and g_fileName. The other globals are written under it once, before g_library
// is set, and are read afterwards without it.
std::mutex g_loadMutex;
void *g_library = nullptr;
Api g_api;
Firebird::IMaster *g_master = nullptr;
// The provider that picks the engine or the remote server by the database
// name, as the ISC calls do; kept for the process's life.
Firebird::IProvider *g_dispatcher = nullptr;
QString g_fileName;

// The SQL code that raiseStatus reports as EIBInterBaseRoleError rather than the general
// EIBInterBaseError.
constexpr int kRoleSqlCode = -551;

constexpr int kHandleKinds = 5;
// One counter per HandleKind, indexed by the enum's value, so kHandleKinds and the name table
// below must follow that enum's order. The counters are atomic and updated without any lock.
std::array<std::atomic<int>, kHandleKinds> g_openHandles{};

void handleOpened(HandleKind kind)
{
    ++g_openHandles[size_t(kind)];
}

void handleReleased(HandleKind kind)
{
    --g_openHandles[size_t(kind)];
}

// Loads the library on first use, so the reads of g_master and g_dispatcher that follow a call to
// api() find them set; a failed load goes through raiseClientError.
const Api &api()
{
    if (!clientLibraryLoaded())
        loadClientLibrary();
    return g_api;
}

const unsigned char *bytes(const QByteArray &block)
{
    return reinterpret_cast<const unsigned char *>(block.constData());
}

// Only the error bit counts; a status holding only warnings is not a failure.
bool failed(Firebird::CheckStatusWrapper *status)
{
    return status->getState() & Firebird::IStatus::STATE_ERRORS;
}

} // namespace

int openHandles(HandleKind kind)
{
    return g_openHandles[size_t(kind)].load();
}

QString openHandlesReport()
{
    // Rows follow HandleKind's order, singular form first and plural second.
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
        // Kinds with no open handle are left out, so the report is empty when nothing is open and
        // otherwise reads like "1 attachment, 3 statements".
        if (n != 0)
            parts << QStringLiteral("%1 %2").arg(n).arg(QLatin1String(names[i][n == 1 ? 0 : 1]));
    }
    return parts.join(QLatin1String(", "));
}

QString clientLibraryFileName()
{
    // The environment variable overrides both a name set by setClientLibraryFileName and the
    // default.
    const QString fromEnvironment = qEnvironmentVariable("GUICHE_FBCLIENT_LIBRARY");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    std::lock_guard lock(g_loadMutex);
    return g_fileName.isEmpty() ? QStringLiteral("libfbclient.so.2") : g_fileName;
}

void setClientLibraryFileName(const QString &fileName)
{
    std::lock_guard lock(g_loadMutex);
    // Once the library is loaded, a new name is ignored.
    if (!g_library)
        g_fileName = fileName;
}

void loadClientLibrary()
{
    // The name is read before the lock is taken: clientLibraryFileName locks the same
    // non-recursive mutex, so calling it under the lock would deadlock.
    const QString fileName = clientLibraryFileName();
    std::lock_guard lock(g_loadMutex);
    // A second caller that waited on the lock finds the library already loaded and returns.
    if (g_library)
        return;
    // RTLD_NOW resolves the library's own symbols at once, so a broken library fails here;
    // RTLD_LOCAL keeps its symbols from serving libraries loaded later.
    void *library = dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        raiseClientError(ClientError::LibraryNotFound, fileName);
    Api api;
    bool complete = true;
    // Casts each dlsym result to the field's own pointer type and records whether every entry
    // point was found; all four are tried before the check.
    const auto resolve = [&](auto &entry, const char *name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
        complete = complete && entry != nullptr;
    };
    resolve(api.fb_get_master_interface, "fb_get_master_interface");
    resolve(api.fb_interpret, "fb_interpret");
    resolve(api.isc_sqlcode, "isc_sqlcode");
    resolve(api.fb_shutdown, "fb_shutdown");
    if (!complete) {
        // Some other library of that name: not usable as the client.
        dlclose(library);
        raiseClientError(ClientError::LibraryNotFound, fileName);
    }
    // Never unloaded: its exit handlers must find their code in place.
    g_api = api;
    // g_library is set last, so clientLibraryLoaded reports true only after the entry points,
    // master and dispatcher are in place.
    g_master = api.fb_get_master_interface();
    g_dispatcher = g_master->getDispatcher();
    g_library = library;
}

bool clientLibraryLoaded()
{
    std::lock_guard lock(g_loadMutex);
    return g_library != nullptr;
}

void shutdownClientLibrary()
{
    // Attachments still open are closed without waiting for their servers'
    // answers (a silent server's included): nothing to bound here.
    if (clientLibraryLoaded())
        g_api.fb_shutdown(0, 0);
}

// Always throws. The SQL code is computed from the whole vector, and ibErrorCode is its first
// error code, right after the leading argument tag. fb_interpret advances cursor by one message
// per call and returns 0 at the end; messages are joined with CRLF, decoded in the system's
// default code page, and a final period is dropped.
void raiseStatus(const ISC_STATUS *status)
{
    const Api &a = api();
    const auto sqlCode = static_cast<qint32>(a.isc_sqlcode(status));
    const auto ibErrorCode = static_cast<qint32>(status[1]);

    QString text;
    const ISC_STATUS *cursor = status;
    char buffer[1024];
    while (a.fb_interpret(buffer, sizeof buffer, &cursor) > 0) {
        // qstrnlen bounds the line by the buffer in case the text fills it without a terminator.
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

// Reads length bytes as a little-endian integer: bytes 0x10 0x27 give 10000, and 0xFF 0xFF give
// 65535 - 65536 = -1 after sign extension. A length of 0 gives 0.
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

// ---------------------------------------------------------------------------
// Status

Status::~Status() noexcept
{
    if (m_wrapper) {
        m_wrapper->dispose();
        delete m_wrapper;
    }
}

// The wrapper is made on first use, after api() has set g_master. init() clears the previous
// call's state, so one Status serves successive calls and reports only the latest one.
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
    // A Status never passed to a call has no wrapper and counts as success.
    return m_wrapper && fb::failed(m_wrapper);
}

const ISC_STATUS *Status::errors() const
{
    // A Status never used reports this vector: error code 0 and then the end marker.
    static const ISC_STATUS clean[3] = {isc_arg_gds, 0, isc_arg_end};
    return m_wrapper ? m_wrapper->getErrors() : clean;
}

// ---------------------------------------------------------------------------
// Attachment

Attachment::~Attachment() noexcept
{
    if (!m_object)
        return;
    Status status;
    {
        // Failures are not raised here, because the destructor is noexcept; they are only acted on
        // below.
        CallBound bound(m_watch.get());
        m_object->detach(status.forCall());
    }
    // A refused detach leaves the object to the library's shutdown; its
    // connection goes now, so that the server ends it and the shutdown has
    // nothing to wait for.
    if (status.failed() && m_watch)
        m_watch->cut();
    // Counted as released even when the detach was refused.
    released();
}

// Every path that gives up the attachment ends here, dropping the watch reference and one from the
// handle count.
void Attachment::released() noexcept
{
    m_object = nullptr;
    m_watch.reset();
    handleReleased(HandleKind::Attachment);
}

// Gives up the attachment without calling the library, cutting the watched connection so the
// server ends it; the IAttachment object is not released here.
void Attachment::drop() noexcept
{
    if (!m_object)
        return;
    if (m_watch)
        m_watch->cut();
    released();
}

namespace {

// The error codes that already mark a lost connection.
bool networkLoss(ISC_STATUS code)
{
    return code == isc_network_error || code == isc_net_read_err || code == isc_net_write_err;
}

// An attach cut for overrunning its limit fails as the library saw it: when
// the server had accepted the connection and never answered, "connection
// rejected by remote interface", which reads as a refusal. It is a lost
// connection, and is raised as one, the library's lines kept after it.
[[noreturn]] void raiseCutAttach(const Status &status)
{
    // When the first error is already a network loss, the library's report is raised unchanged.
    // Otherwise isc_net_read_err is put in front, so it becomes the code raiseStatus reports and
    // its message comes first, with the library's own entries following up to their end marker.
    const ISC_STATUS *errors = status.errors();
    if (networkLoss(errors[1]))
        raiseStatus(errors);
    std::vector<ISC_STATUS> vector{isc_arg_gds, isc_net_read_err};
    for (const ISC_STATUS *p = errors; *p != isc_arg_end;)
        vector.push_back(*p++);
    vector.push_back(isc_arg_end);
    raiseStatus(vector.data());
}

} // namespace

void Attachment::attach(const QByteArray &databaseName, const QByteArray &dpb)
{
    api();
    Status status;
    // The watch spans only the attachDatabase call. The sockets it reports, and whether the call
    // overran, go into the ConnectionWatch that bounds later calls on this attachment.
    AttachWatch watch;
    Firebird::IAttachment *object =
        g_dispatcher->attachDatabase(status.forCall(), databaseName.constData(), unsigned(dpb.size()), bytes(dpb));
    std::vector<SocketId> sockets = watch.finish();
    // On failure nothing is kept: m_object stays unset and no handle is counted.
    if (status.failed()) {
        if (watch.overran())
            raiseCutAttach(status);
        raiseStatus(status.errors());
    }
    m_object = object;
    // Without recorded sockets m_watch stays null, and later calls run under a bound with no
    // watch.
    if (!sockets.empty())
        m_watch = std::make_shared<ConnectionWatch>(std::move(sockets), watch.overran());
    handleOpened(HandleKind::Attachment);
}

// Unlike the destructor, this path checks the detach; when check raises, released() does not run
// and the attachment stays held.
void Attachment::detach()
{
    if (!m_object)
        return;
    Status status;
    {
        CallBound bound(m_watch.get());
        m_object->detach(status.forCall());
    }
    check(status);
    released();
}

// Reports failure as false and leaves the errors in the caller's status; buffer must hold size
// bytes for the reply items.
bool Attachment::info(Status &status, const QByteArray &items, char *buffer, unsigned size)
{
    CallBound bound(m_watch.get());
    m_object->getInfo(status.forCall(), unsigned(items.size()), bytes(items), size,
                      reinterpret_cast<unsigned char *>(buffer));
    return !status.failed();
}

bool Attachment::execute(Status &status, Transaction &transaction, const QByteArray &sql, unsigned dialect)
{
    CallBound bound(m_watch.get());
    // No parameter or output messages are passed, so only statements that need neither can run
    // this way.
    m_object->execute(status.forCall(), transaction.m_object, unsigned(sql.size()), sql.constData(), dialect, nullptr,
                      nullptr, nullptr, nullptr);
    return !status.failed();
}

// ---------------------------------------------------------------------------
// Transaction

Transaction::~Transaction() noexcept
{
    // A transaction still open when destroyed is rolled back.
    rollbackQuietly();
}

Transaction::Transaction(Transaction &&other) noexcept
    : m_object(std::exchange(other.m_object, nullptr)), m_watches(std::move(other.m_watches))
{}

// The transaction being replaced is rolled back before this one takes over the other's handle and
// watches; the source is left empty.
Transaction &Transaction::operator=(Transaction &&other) noexcept
{
    if (this != &other) {
        rollbackQuietly();
        m_object = std::exchange(other.m_object, nullptr);
        m_watches = std::move(other.m_watches);
    }
    return *this;
}

void Transaction::rollbackQuietly() noexcept
{
    if (!m_object)
        return;
    Status status;
    {
        CallBound bound(m_watches);
        m_object->rollback(status.forCall());
    }
    // A failed rollback is ignored, and the handle is counted as released all the same.
    ended();
}

void Transaction::ended() noexcept
{
    m_object = nullptr;
    m_watches.clear();
    handleReleased(HandleKind::Transaction);
}

// Forgets the transaction without a library call, giving back its count only if a handle was held.
void Transaction::drop() noexcept
{
    if (m_object)
        handleReleased(HandleKind::Transaction);
    m_object = nullptr;
    m_watches.clear();
}

void Transaction::start(const std::vector<Part> &parts)
{
    api();
    Status status;
    // Collects the watch of each attachment taking part, so the start and every later commit or
    // rollback are bounded by all of their connections.
    std::vector<std::shared_ptr<ConnectionWatch>> watches;
    for (const Part &part : parts)
        if (part.attachment->m_watch)
            watches.push_back(part.attachment->m_watch);
    std::optional<CallBound> bound(std::in_place, watches);
    Firebird::ITransaction *object = nullptr;
    if (parts.size() == 1) {
        // A single attachment starts its transaction directly with its own parameter block.
        object = parts.front().attachment->m_object->startTransaction(
            status.forCall(), unsigned(parts.front().tpb.size()), bytes(parts.front().tpb));
    } else {
        // Several attachments: one transaction with a two-phase commit, as
        // the ISC call starts it.
        Firebird::IDtcStart *builder = g_master->getDtc()->startBuilder(status.forCall());
        // Each forCall() clears the status, so the loop and the checks after it stop at the first
        // failure before a later call could erase it.
        for (size_t i = 0; builder && !status.failed() && i < parts.size(); ++i)
            builder->addWithTpb(status.forCall(), parts[i].attachment->m_object, unsigned(parts[i].tpb.size()),
                                bytes(parts[i].tpb));
        if (builder && !status.failed())
            object = builder->start(status.forCall()); // disposes the builder when it starts
        // A builder that failed while parts were added, or while starting, is disposed here; a
        // successful start has already disposed of it.
        if (builder && status.failed())
            builder->dispose();
    }
    bound.reset();
    check(status);
    // The handle and watches are stored only after a successful start.
    m_object = object;
    m_watches = std::move(watches);
    handleOpened(HandleKind::Transaction);
}

// When check raises, ended() is skipped and the transaction stays held, so the destructor still
// rolls it back.
void Transaction::commit()
{
    Status status;
    {
        CallBound bound(m_watches);
        m_object->commit(status.forCall());
    }
    check(status);
    ended();
}

void Transaction::rollback()
{
    Status status;
    {
        CallBound bound(m_watches);
        m_object->rollback(status.forCall());
    }
    check(status);
    ended();
}

// The retaining forms keep the same handle and watches, so ended() is not called.
void Transaction::commitRetaining()
{
    Status status;
    {
        CallBound bound(m_watches);
        m_object->commitRetaining(status.forCall());
    }
    check(status);
}

void Transaction::rollbackRetaining()
{
    Status status;
    {
        CallBound bound(m_watches);
        m_object->rollbackRetaining(status.forCall());
    }
    check(status);
}

// ---------------------------------------------------------------------------
// Statements

namespace {

// Every column of a message: types as described, places in the message
// buffer.
std::vector<MessageField> describe(Firebird::CheckStatusWrapper *st, Firebird::IMessageMetadata *metadata)
{
    // Reads each column in order and stops at the first failure, so on error the list may be short
    // and the caller must check the status. Masking the low bit removes the nullable flag from the
    // type. offset and nullOffset place the value and its short null indicator in the message
    // buffer.
    std::vector<MessageField> fields;
    const unsigned n = metadata->getCount(st);
    fields.reserve(n);
    for (unsigned i = 0; i < n && !failed(st); ++i) {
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

// Every handle and description moves, leaving the source empty so its free() does nothing.
Statement::Statement(Statement &&other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr)),
      m_rowMetadata(std::exchange(other.m_rowMetadata, nullptr)),
      m_paramMetadata(std::exchange(other.m_paramMetadata, nullptr)),
      m_attachment(std::exchange(other.m_attachment, nullptr)), m_columns(std::move(other.m_columns)),
      m_params(std::move(other.m_params)), m_rowLength(std::exchange(other.m_rowLength, 0))
{}

Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        // The statement being replaced is freed first.
        free();
        m_statement = std::exchange(other.m_statement, nullptr);
        m_rowMetadata = std::exchange(other.m_rowMetadata, nullptr);
        m_paramMetadata = std::exchange(other.m_paramMetadata, nullptr);
        m_attachment = std::exchange(other.m_attachment, nullptr);
        m_columns = std::move(other.m_columns);
        m_params = std::move(other.m_params);
        m_rowLength = std::exchange(other.m_rowLength, 0);
    }
    return *this;
}

bool Statement::prepare(Status &status, Attachment &attachment, Transaction &transaction, const QByteArray &sql,
                        unsigned dialect)
{
    // Any statement already held is freed before the new one is prepared.
    free();
    CallBound bound(attachment.m_watch.get());
    Firebird::CheckStatusWrapper *st = status.forCall();
    Firebird::IStatement *statement =
        attachment.m_object->prepare(st, transaction.m_object, unsigned(sql.size()), sql.constData(), dialect,
                                     Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    // A failed prepare leaves the object empty.
    if (status.failed())
        return false;
    m_statement = statement;
    m_attachment = &attachment;
    // Counted as soon as the handle is held, so the free() after a later failure gives the count
    // back.
    handleOpened(HandleKind::Statement);
    // The same status wrapper serves the calls that follow without a reset; each runs only while
    // no earlier one has failed.
    m_rowMetadata = statement->getOutputMetadata(st);
    if (!status.failed())
        m_paramMetadata = statement->getInputMetadata(st);
    if (!status.failed())
        m_columns = describe(st, m_rowMetadata);
    if (!status.failed())
        m_params = describe(st, m_paramMetadata);
    if (!status.failed())
        m_rowLength = m_rowMetadata->getMessageLength(st);
    if (status.failed()) {
        free();
        return false;
    }
    return true;
}

// Returns whether the library was called; when the attachment is no longer attached, only the
// local state is cleared. m_attachment is a raw pointer dereferenced here, so the Attachment
// object must outlive the statement.
bool Statement::free() noexcept
{
    if (!m_statement)
        return false;
    const bool call = m_attachment && m_attachment->attached();
    if (call) {
        Status status;
        CallBound bound(m_attachment->m_watch.get());
        m_statement->free(status.forCall());
        // Refused (the attachment's end got there first): only ours to let go.
        if (status.failed())
            m_statement->release();
        // Both metadata objects are released whether or not the free succeeded.
        if (m_rowMetadata)
            m_rowMetadata->release();
        if (m_paramMetadata)
            m_paramMetadata->release();
    }
    forget();
    return call;
}

// Clears everything without any library call; the count drops only if a handle was held.
void Statement::forget() noexcept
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
}

bool Command::execute(Status &status, Transaction &transaction, const Message &params)
{
    // Sent as the message lays them out; the message is not written.
    void *buffer = params.m_metadata ? const_cast<double *>(params.m_buffer.data()) : nullptr;
    // Without a parameter message, both the metadata and the buffer passed are null, and no output
    // message is taken.
    CallBound bound(m_attachment->m_watch.get());
    m_statement->execute(status.forCall(), transaction.m_object, params.m_metadata, buffer, nullptr, nullptr);
    return !status.failed();
}

// ---------------------------------------------------------------------------
// Message

Message::~Message() noexcept
{
    release();
}

Message::Message(Message &&other) noexcept
    : m_metadata(std::exchange(other.m_metadata, nullptr)), m_layout(std::move(other.m_layout)),
      m_buffer(std::move(other.m_buffer))
{}

Message &Message::operator=(Message &&other) noexcept
{
    if (this != &other) {
        release();
        m_metadata = std::exchange(other.m_metadata, nullptr);
        m_layout = std::move(other.m_layout);
        m_buffer = std::move(other.m_buffer);
    }
    return *this;
}

void Message::release() noexcept
{
    // Metadata made by the client itself, tied to no attachment.
    if (m_metadata)
        m_metadata->release();
    // The buffer is kept for reuse; only the metadata and layout are cleared.
    m_metadata = nullptr;
    m_layout.clear();
}

bool Message::assign(Status &status, const std::vector<ibvalue::Sent> &values)
{
    // A slot's length is the value's byte size, or the declared length for a NULL. An empty list
    // releases the metadata, so the next execute sends no message.
    std::vector<Slot> layout;
    layout.reserve(values.size());
    for (const ibvalue::Sent &v : values)
        layout.push_back({v.type, v.subType, v.scale, v.null ? unsigned(v.length) : unsigned(v.bytes.size()),
                          v.charSet});
    if (values.empty()) {
        release();
        return true;
    }
    Firebird::CheckStatusWrapper *st = status.forCall();
    // Metadata and buffer are rebuilt only when the layout differs from the previous call's;
    // otherwise the existing buffer is overwritten in place.
    if (layout != m_layout || !m_metadata) {
        release();
        Firebird::IMetadataBuilder *builder = g_master->getMetadataBuilder(st, unsigned(layout.size()));
        for (unsigned i = 0; i < layout.size() && !status.failed(); ++i) {
            const Slot &s = layout[i];
            builder->setType(st, i, unsigned(s.type) | 1); // nullable
            builder->setLength(st, i, s.length);
            builder->setSubType(st, i, s.subType);
            builder->setScale(st, i, s.scale);
            builder->setCharSet(st, i, unsigned(s.charSet));
        }
        Firebird::IMessageMetadata *metadata = status.failed() ? nullptr : builder->getMetadata(st);
        // The builder is released whether or not metadata came from it; a null builder means its
        // creation failed and the loop never ran.
        if (builder)
            builder->release();
        if (status.failed()) {
            if (metadata)
                metadata->release();
            return false;
        }
        const unsigned length = metadata->getMessageLength(st);
        // A vector of doubles keeps the buffer 8-byte aligned for the message's fields. Dividing
        // and adding one rounds up, so a 20-byte message gets 3 doubles, 24 zeroed bytes.
        m_buffer.assign(length / sizeof(double) + 1, 0.0);
        m_metadata = metadata;
        m_layout = std::move(layout);
    }
    char *buffer = reinterpret_cast<char *>(m_buffer.data());
    for (unsigned i = 0; i < values.size() && !status.failed(); ++i) {
        const ibvalue::Sent &v = values[i];
        // The indicator is a short, -1 for NULL and 0 otherwise; a NULL's value bytes are left as
        // they were.
        const short null = v.null ? -1 : 0;
        std::memcpy(buffer + m_metadata->getNullOffset(st, i), &null, sizeof null);
        if (!v.null)
            std::memcpy(buffer + m_metadata->getOffset(st, i), v.bytes.constData(), size_t(v.bytes.size()));
    }
    return !status.failed();
}

// ---------------------------------------------------------------------------
// Cursor

Cursor::~Cursor() noexcept
{
    closeQuietly();
}

Cursor::Cursor(Cursor &&other) noexcept
    : m_resultSet(std::exchange(other.m_resultSet, nullptr)), m_attachment(std::exchange(other.m_attachment, nullptr))
{}

Cursor &Cursor::operator=(Cursor &&other) noexcept
{
    if (this != &other) {
        closeQuietly();
        m_resultSet = std::exchange(other.m_resultSet, nullptr);
        m_attachment = std::exchange(other.m_attachment, nullptr);
    }
    return *this;
}

void Cursor::closeQuietly() noexcept
{
    // The library is called only while the attachment is still attached; otherwise the result set
    // is just forgotten.
    if (m_attachment && m_attachment->attached()) {
        Status ignored;
        close(ignored);
    }
    forget();
}

bool Cursor::open(Status &status, Select &select, Transaction &transaction, const Message *params)
{
    // A cursor already open is closed first, and any failure of that close is ignored.
    if (m_resultSet) {
        Status ignored;
        close(ignored);
    }
    Firebird::CheckStatusWrapper *st = status.forCall();
    Firebird::IMessageMetadata *inMetadata = nullptr;
    const char *inBuffer = nullptr;
    std::vector<double> nulls;
    // The caller's message is used when it has metadata; otherwise a select with parameters gets a
    // message built from its own described parameter metadata.
    if (params && params->m_metadata) {
        inMetadata = params->m_metadata;
        inBuffer = reinterpret_cast<const char *>(params->m_buffer.data());
    } else if (!select.m_params.empty()) {
        // Every parameter NULL, in the types the select described.
        inMetadata = select.m_paramMetadata;
        const unsigned length = inMetadata->getMessageLength(st);
        if (status.failed())
            return false;
        // Same rounding as in Message::assign; the zeroed buffer needs only its null indicators
        // set, and nulls lives until the function returns, past openCursor.
        nulls.assign(length / sizeof(double) + 1, 0.0);
        char *buffer = reinterpret_cast<char *>(nulls.data());
        for (const MessageField &p : select.m_params) {
            const short null = -1;
            std::memcpy(buffer + p.nullOffset, &null, sizeof null);
        }
        inBuffer = buffer;
    }
    CallBound bound(select.m_attachment->m_watch.get());
    Firebird::IResultSet *resultSet = select.m_statement->openCursor(
        st, transaction.m_object, inMetadata, const_cast<char *>(inBuffer), select.m_rowMetadata, 0);
    if (status.failed())
        return false;
    m_resultSet = resultSet;
    // The cursor keeps the select's attachment pointer for its later calls and for the attached()
    // check in closeQuietly.
    m_attachment = select.m_attachment;
    handleOpened(HandleKind::Cursor);
    return true;
}

// row must hold a message in the select's row layout. Any result other than a row or no-data
// counts as the end unless the status shows an error.
Cursor::Fetched Cursor::fetch(Status &status, char *row)
{
    CallBound bound(m_attachment->m_watch.get());
    switch (m_resultSet->fetchNext(status.forCall(), row)) {
    case Firebird::IStatus::RESULT_OK: return Fetched::Row;
    case Firebird::IStatus::RESULT_NO_DATA: return Fetched::End;
    default: return status.failed() ? Fetched::Failed : Fetched::End;
    }
}

bool Cursor::close(Status &status)
{
    // Closing a cursor that is not open succeeds.
    if (!m_resultSet)
        return true;
    {
        // A cursor with no attachment closes without a bound.
        CallBound bound(m_attachment ? m_attachment->m_watch.get() : nullptr);
        m_resultSet->close(status.forCall());
    }
    const bool closed = !status.failed();
    // Closed, the library has let go of it; refused, it is still ours.
    if (!closed)
        m_resultSet->release();
    // The cursor is forgotten and counted as released either way; only the return value reports a
    // failure.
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

// ---------------------------------------------------------------------------
// Blob

Blob::Blob(Blob &&other) noexcept : m_blob(std::exchange(other.m_blob, nullptr)), m_watch(std::move(other.m_watch)) {}

Blob &Blob::operator=(Blob &&other) noexcept
{
    if (this != &other) {
        cancel();
        m_blob = std::exchange(other.m_blob, nullptr);
        m_watch = std::move(other.m_watch);
    }
    return *this;
}

bool Blob::open(Status &status, Attachment &attachment, Transaction &transaction, const ISC_QUAD &id)
{
    // Any blob already held is cancelled first.
    cancel();
    // The id is copied because the library call takes a non-const pointer.
    ISC_QUAD blobId = id;
    CallBound bound(attachment.m_watch.get());
    Firebird::IBlob *blob = attachment.m_object->openBlob(status.forCall(), transaction.m_object, &blobId, 0, nullptr);
    if (status.failed())
        return false;
    m_blob = blob;
    // The blob holds its own reference to the attachment's watch, so its bound stays valid even if
    // the attachment drops the watch.
    m_watch = attachment.m_watch;
    handleOpened(HandleKind::Blob);
    return true;
}

bool Blob::create(Status &status, Attachment &attachment, Transaction &transaction, ISC_QUAD &id)
{
    cancel();
    CallBound bound(attachment.m_watch.get());
    // On success the library writes the new blob's id into id.
    Firebird::IBlob *blob = attachment.m_object->createBlob(status.forCall(), transaction.m_object, &id, 0, nullptr);
    if (status.failed())
        return false;
    m_blob = blob;
    m_watch = attachment.m_watch;
    handleOpened(HandleKind::Blob);
    return true;
}

Blob::Read Blob::read(Status &status, char *buffer, unsigned size, unsigned &got)
{
    got = 0;
    CallBound bound(m_watch.get());
    switch (m_blob->getSegment(status.forCall(), size, buffer, &got)) {
    case Firebird::IStatus::RESULT_OK:
    // RESULT_SEGMENT means the buffer was too small for the whole segment; the part read still
    // counts as data, and got holds its size.
    case Firebird::IStatus::RESULT_SEGMENT: return Read::Data;
    case Firebird::IStatus::RESULT_NO_DATA: return Read::End;
    // Any other result, an error included, gives Failed, with the errors left in status.
    default: return Read::Failed;
    }
}

bool Blob::write(Status &status, const char *data, unsigned size)
{
    CallBound bound(m_watch.get());
    m_blob->putSegment(status.forCall(), size, data);
    return !status.failed();
}

bool Blob::close(Status &status)
{
    if (!m_blob)
        return true;
    {
        CallBound bound(m_watch.get());
        m_blob->close(status.forCall());
    }
    const bool closed = !status.failed();
    // Closed, the library has let go of it; refused, it is still ours.
    if (!closed)
        m_blob->release();
    // The handle is given up and counted as released whether or not the close succeeded.
    m_blob = nullptr;
    m_watch.reset();
    handleReleased(HandleKind::Blob);
    return closed;
}

// Cancels any blob held, ignoring failure but releasing the object when the library refused, and
// always gives up the handle and watch.
void Blob::cancel() noexcept
{
    if (!m_blob)
        return;
    Status ignored;
    {
        CallBound bound(m_watch.get());
        m_blob->cancel(ignored.forCall());
    }
    if (ignored.failed())
        m_blob->release();
    m_blob = nullptr;
    m_watch.reset();
    handleReleased(HandleKind::Blob);
}

} // namespace fb
