#pragma once
// The Firebird client library, loaded at run time, its entry points, the one
// place where a status vector becomes an exception, and owners for the
// attachment and transaction handles.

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
    X(isc_vax_integer)                                                                                                 \
    X(isc_portable_integer)                                                                                            \
    X(isc_encode_sql_date)                                                                                             \
    X(isc_decode_sql_date)                                                                                             \
    X(isc_encode_sql_time)                                                                                             \
    X(isc_decode_sql_time)                                                                                             \
    X(isc_encode_timestamp)                                                                                            \
    X(isc_decode_timestamp)

namespace fb {

struct Api {
#define GUICHE_FB_MEMBER(name) decltype(&::name) name = nullptr;
    GUICHE_FB_ENTRY_POINTS(GUICHE_FB_MEMBER)
#undef GUICHE_FB_MEMBER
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
enum class HandleKind { Attachment, Transaction, Statement, Blob };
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

// Firebird's integers in parameter and info buffers are little-endian.
qint64 vaxInteger(const char *bytes, int length);

// An attachment. The destructor detaches and ignores errors.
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

private:
    isc_db_handle m_handle = 0;
};

// A transaction over one or more attachments. The destructor rolls back and
// ignores errors: nothing is ever committed by surprise.
class Transaction {
public:
    struct Part {
        isc_db_handle *database;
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

private:
    isc_tr_handle m_handle = 0;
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

} // namespace fb
