#pragma once
// The Firebird client library, loaded at run time, its entry points, the one
// place where a status vector becomes an exception, and owners for what the
// layer holds of it: attachments, transactions, statements, blobs, and the
// selects and cursors that fetch through the object interface.

#include <ibase.h>

#include <QByteArray>
#include <QString>
#include <vector>

// Every entry point the dataset layer calls. X(name) per function.
#define GUICHE_FB_ENTRY_POINTS(X)                                                                                      \
    X(isc_attach_database)                                                                                             \
    X(isc_detach_database)                                                                                             \
    X(isc_drop_database)                                                                                               \
    X(isc_database_info)                                                                                               \
    X(isc_start_multiple)                                                                                              \
    X(isc_commit_transaction)                                                                                          \
    X(isc_commit_retaining)                                                                                            \
    X(isc_rollback_transaction)                                                                                        \
    X(isc_rollback_retaining)                                                                                          \
    X(isc_transaction_info)                                                                                            \
    X(isc_dsql_allocate_statement)                                                                                     \
    X(isc_dsql_alloc_statement2)                                                                                       \
    X(isc_dsql_prepare)                                                                                                \
    X(isc_dsql_describe)                                                                                               \
    X(isc_dsql_describe_bind)                                                                                          \
    X(isc_dsql_execute)                                                                                                \
    X(isc_dsql_execute2)                                                                                               \
    X(isc_dsql_execute_immediate)                                                                                      \
    X(isc_dsql_fetch)                                                                                                  \
    X(isc_dsql_free_statement)                                                                                         \
    X(isc_dsql_sql_info)                                                                                               \
    X(isc_dsql_set_cursor_name)                                                                                        \
    X(fb_interpret)                                                                                                    \
    X(isc_sqlcode)                                                                                                     \
    X(isc_open_blob2)                                                                                                  \
    X(isc_create_blob2)                                                                                                \
    X(isc_get_segment)                                                                                                 \
    X(isc_put_segment)                                                                                                 \
    X(isc_close_blob)                                                                                                  \
    X(isc_cancel_blob)                                                                                                 \
    X(isc_blob_info)                                                                                                   \
    X(fb_shutdown)                                                                                                     \
    X(fb_get_database_handle)                                                                                          \
    X(fb_get_transaction_handle)                                                                                       \
    X(isc_vax_integer)                                                                                                 \
    X(isc_portable_integer)                                                                                            \
    X(isc_encode_sql_date)                                                                                             \
    X(isc_decode_sql_date)                                                                                             \
    X(isc_encode_sql_time)                                                                                             \
    X(isc_decode_sql_time)                                                                                             \
    X(isc_encode_timestamp)                                                                                            \
    X(isc_decode_timestamp)

namespace Firebird {
class IMaster;
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
class CheckStatusWrapper;
} // namespace Firebird

namespace fb {

struct Api {
#define GUICHE_FB_MEMBER(name) decltype(&::name) name = nullptr;
    GUICHE_FB_ENTRY_POINTS(GUICHE_FB_MEMBER)
#undef GUICHE_FB_MEMBER
    // The object interface's root, declared apart from ibase.h.
    Firebird::IMaster *(*fb_get_master_interface)() = nullptr;
};

// The file that is loaded: $GUICHE_FBCLIENT_LIBRARY if set, else the name
// given to setClientLibraryFileName, else "libfbclient.so.2".
QString clientLibraryFileName();
// Takes effect only while the library is not loaded yet (tests).
void setClientLibraryFileName(const QString &fileName);

// Loads the library once per process; a failed load is retried on the next
// call. Raises EIBClientError "InterBase library %s not found ..." naming
// the file.
void loadClientLibrary();
bool clientLibraryLoaded();
// The entry points, loading the library first if needed.
const Api &api();

// Detaches nothing by itself: call after every attachment is released and
// before the process ends, or the client library's exit handlers may crash.
// Does nothing when the library was never loaded.
void shutdownClientLibrary();

// Handles of the client library held by this process, counted where the
// dataset layer allocates and releases them. A handle forgotten without a
// call (a lost attachment) counts as released. Programs check the counts
// before they end: whatever is still open there was never closed.
enum class HandleKind { Attachment, Transaction, Statement, Blob, Cursor };
int openHandles(HandleKind kind);
// "1 attachment, 2 statements" for what is open; empty when nothing is.
QString openHandlesReport();
void handleOpened(HandleKind kind);
void handleReleased(HandleKind kind);

// A failed call's status vector as EIBInterBaseError, or EIBInterBaseRoleError
// for SQL code -551. Text: the interpreted lines joined by CR LF, each cut at
// its first NUL, the final full stop removed.
[[noreturn]] void raiseStatus(const ISC_STATUS *status);
// Raises when the status vector holds an error.
inline bool failed(const ISC_STATUS *status)
{
    return status[0] == 1 && status[1] != 0;
}
inline void check(const ISC_STATUS *status)
{
    if (failed(status))
        raiseStatus(status);
}

// The status of calls through the object interface. Its errors read as the
// same status vector the ISC calls fill in, so raiseStatus(errors()) gives
// the same exception. Made on first use; one per owner, reused.
class Status {
public:
    Status() = default;
    ~Status();
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;

    bool failed() const;
    const ISC_STATUS *errors() const;

private:
    friend class Attachment;
    friend class Transaction;
    friend class Select;
    friend class Cursor;
    // Cleared, ready for the next call.
    Firebird::CheckStatusWrapper *forCall();

    Firebird::CheckStatusWrapper *m_wrapper = nullptr;
};

// Raises the status's error when the call failed.
inline void check(const Status &status)
{
    if (status.failed())
        raiseStatus(status.errors());
}

// Firebird's integers in parameter and info buffers are little-endian.
qint64 vaxInteger(const char *bytes, int length);

// An attachment, made through the object interface; its ISC handle serves
// the calls that stay on the ISC API. The destructor detaches and ignores
// errors.
class Attachment {
public:
    Attachment() = default;
    ~Attachment();
    Attachment(const Attachment &) = delete;
    Attachment &operator=(const Attachment &) = delete;

    // Raise on failure and leave the object unattached (attach) or still
    // attached (detach).
    void attach(const QByteArray &databaseName, const QByteArray &dpb);
    void detach();
    // Forgets the handle without calling the library: the attachment is gone
    // (network failure) or beyond saving.
    void drop() noexcept;

    bool attached() const { return m_handle != 0; }
    isc_db_handle handle() const { return m_handle; }
    isc_db_handle *handlePtr() { return &m_handle; }
    Firebird::IAttachment *object() const { return m_object; }

private:
    isc_db_handle m_handle = 0;
    Firebird::IAttachment *m_object = nullptr;
};

// A transaction over one or more attachments, started through the object
// interface, with its ISC handle for the ISC calls. The destructor rolls
// back and ignores errors: nothing is ever committed by surprise.
class Transaction {
public:
    struct Part {
        Attachment *attachment;
        QByteArray tpb;
    };

    Transaction() = default;
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // Each raises on failure. A failed commit or rollback leaves the handle
    // as it was, so the transaction is still active.
    void start(const std::vector<Part> &parts);
    void commit();
    void rollback();
    void commitRetaining();
    void rollbackRetaining();
    void drop() noexcept;

    bool active() const { return m_handle != 0; }
    isc_tr_handle handle() const { return m_handle; }
    isc_tr_handle *handlePtr() { return &m_handle; }
    Firebird::ITransaction *object() const { return m_object; }

private:
    // Lets go of both after the library has ended the transaction.
    void ended();

    isc_tr_handle m_handle = 0;
    Firebird::ITransaction *m_object = nullptr;
};

// A statement handle of one attachment. allocate, free and forget keep the
// handle count; the destructor frees it. Freeing calls the library only
// while the attachment is still attached (a detach frees its statements on
// the server); forget lets go without any call, for an attachment that is
// gone or about to be destroyed.
class Statement {
public:
    Statement() = default;
    ~Statement() { free(); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // False, with the status filled in, when the library refuses.
    bool allocate(ISC_STATUS *status, isc_db_handle *attachment);
    // True when the library was called to free it.
    bool free() noexcept;
    void forget() noexcept;

    bool allocated() const { return m_handle != 0; }
    isc_stmt_handle *handlePtr() { return &m_handle; }

private:
    isc_stmt_handle m_handle = 0;
    isc_db_handle *m_attachment = nullptr;
};

// A blob handle, opened for reading or created for writing. close ends it
// even when the library reports a failure (the transaction's end releases it
// then); the destructor cancels a blob still open, errors ignored.
class Blob {
public:
    Blob() = default;
    ~Blob() { cancel(); }
    Blob(const Blob &) = delete;
    Blob &operator=(const Blob &) = delete;

    // Each false, with the status filled in, when the library refuses.
    bool open(ISC_STATUS *status, isc_db_handle *attachment, isc_tr_handle *transaction, ISC_QUAD *id);
    bool create(ISC_STATUS *status, isc_db_handle *attachment, isc_tr_handle *transaction, ISC_QUAD *id);
    bool close(ISC_STATUS *status);
    void cancel() noexcept;

    isc_blob_handle *handlePtr() { return &m_handle; }

private:
    isc_blob_handle m_handle = 0;
};

// A column of a message of the object interface (a select's row or its
// parameters): its type as the XSQLDA would give it, and where it lies.
struct MessageField {
    QByteArray alias;
    QByteArray relation;
    QByteArray field;
    short type = 0; // without the null flag
    short subType = 0;
    short scale = 0;
    short length = 0;
    int charSet = 0;
    unsigned offset = 0;     // of the value
    unsigned nullOffset = 0; // of its 16-bit null indicator
};

// A select prepared through the object interface, with the layout of its
// row and parameter messages; counted as a statement. Freed as Statement
// is: through the library only while its attachment is attached.
class Select {
public:
    Select() = default;
    ~Select() { free(); }
    Select(const Select &) = delete;
    Select &operator=(const Select &) = delete;

    // False, with status filled in, when the library refuses.
    bool prepare(Status &status, Attachment &attachment, Transaction &transaction, const QByteArray &sql,
                 unsigned dialect);
    bool free() noexcept;
    void forget() noexcept;

    bool prepared() const { return m_statement != nullptr; }
    const std::vector<MessageField> &columns() const { return m_columns; }
    const std::vector<MessageField> &params() const { return m_params; }
    unsigned rowLength() const { return m_rowLength; }
    unsigned paramLength() const { return m_paramLength; }

private:
    friend class Cursor;
    Firebird::IStatement *m_statement = nullptr;
    Firebird::IMessageMetadata *m_rowMetadata = nullptr;
    Firebird::IMessageMetadata *m_paramMetadata = nullptr;
    Attachment *m_attachment = nullptr;
    std::vector<MessageField> m_columns;
    std::vector<MessageField> m_params;
    unsigned m_rowLength = 0;
    unsigned m_paramLength = 0;
};

// An open cursor of a Select, fetching each row into one message buffer
// laid out as Select::columns() says; counted as a cursor. close goes
// through the library; forget lets go without a call (a lost attachment).
// The destructor closes it while its attachment is attached.
class Cursor {
public:
    Cursor() = default;
    ~Cursor();
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;

    bool open(Status &status, Select &select, Transaction &transaction, const char *params);
    enum class Fetched { Row, End, Failed };
    Fetched fetch(Status &status, char *row);
    // Ends the cursor even when the library reports a failure.
    bool close(Status &status);
    void forget() noexcept;

    bool isOpen() const { return m_resultSet != nullptr; }

private:
    Firebird::IResultSet *m_resultSet = nullptr;
    Attachment *m_attachment = nullptr;
};

} // namespace fb
