#pragma once
// The Firebird client library, loaded at run time, the one place where a
// status vector becomes an exception, and owners for everything the layer
// holds of it: attachments, transactions, prepared selects and commands,
// cursors, parameter messages and blobs. Every call goes through Firebird 3's
// object interface, and only from here.

#include <ibase.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
class IBlob;
class CheckStatusWrapper;
} // namespace Firebird

namespace ibvalue {
struct Sent;
}

namespace fb {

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

// Detaches nothing by itself: call after every attachment is released and
// before the process ends, or the client library's exit handlers may crash.
// Does nothing when the library was never loaded.
void shutdownClientLibrary();

// How long a call into the client library may wait for a remote server,
// for the whole process. Past its limit the layer shuts down that
// attachment's connection: the call returns with the library's network error
// (335544726 reading, 335544727 writing, 335544721 connecting), which the
// programs already take for a lost connection, and the attachment is of no
// further use. Without it a server that goes silent holds a call for about
// 15 minutes (packets dropped) or for ever (a host that still acknowledges
// while its server process hangs), and a TCP connect for about 2 minutes,
// which isc_dpb_connect_timeout does not bound.
//   attach: an attach, the connect and the server's answer.
//   call:   every other call that can reach the server (start, prepare,
//           execute, fetch, commit, rollback, blobs, info, detach).
// Zero or less: no bound. Embedded attachments are never bounded.
//
// The call limit must stay above the longest wait a call may make inside a
// working server: a transaction's lock_timeout (the billing transaction's,
// 3 s by default) plus the statement's own time. A transaction that waits for
// locks with no lock_timeout can wait longer than any limit, and is cut as a
// silent server's would be. The attach limit stays above the server's own
// delay of a refused login: after a few failures from one address the server
// holds each refusal for several seconds (measured: about 7 s), and a wrong
// password cut short would be reported as a lost connection.
struct CallLimits {
    std::chrono::milliseconds attach{10000};
    std::chrono::milliseconds call{9000};
};
void setCallLimits(const CallLimits &limits);
CallLimits callLimits();

// Other limits for as long as it lives; the earlier ones back after.
class ScopedCallLimits {
public:
    explicit ScopedCallLimits(const CallLimits &limits) : m_saved(callLimits()) { setCallLimits(limits); }
    ~ScopedCallLimits() { setCallLimits(m_saved); }
    ScopedCallLimits(const ScopedCallLimits &) = delete;
    ScopedCallLimits &operator=(const ScopedCallLimits &) = delete;

private:
    CallLimits m_saved;
};

// Handles of the client library held by this process, counted where the
// owners below take and release them. A handle forgotten without a call (a
// lost attachment) counts as released. Programs check the counts before they
// end: whatever is still open there was never closed.
enum class HandleKind { Attachment, Transaction, Statement, Blob, Cursor };
int openHandles(HandleKind kind);
// "1 attachment, 2 statements" for what is open; empty when nothing is.
QString openHandlesReport();

// A failed call's status vector as EIBInterBaseError, or EIBInterBaseRoleError
// for SQL code -551. Text: the interpreted lines joined by CR LF, each cut at
// its first NUL, the final full stop removed.
[[noreturn]] void raiseStatus(const ISC_STATUS *status);

// The status of the library's calls. Its errors read as a status vector, so
// raiseStatus(errors()) gives the exception. Made on first use; one per
// owner or call site, reused.
class Status {
public:
    Status() = default;
    ~Status() noexcept;
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;

    bool failed() const;
    const ISC_STATUS *errors() const;

private:
    friend class Attachment;
    friend class Transaction;
    friend class Statement;
    friend class Command;
    friend class Cursor;
    friend class Message;
    friend class Blob;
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

class Transaction;
class ConnectionWatch;

// An attachment. The destructor detaches and ignores errors. Not movable:
// the statements, cursors and blobs made on it keep its address to know
// whether it is still attached.
class Attachment {
public:
    Attachment() = default;
    ~Attachment() noexcept;
    Attachment(const Attachment &) = delete;
    Attachment &operator=(const Attachment &) = delete;

    // Raise on failure and leave the object unattached (attach) or still
    // attached (detach).
    void attach(const QByteArray &databaseName, const QByteArray &dpb);
    void detach();
    // Forgets the attachment without calling the library: it is gone
    // (network failure) or beyond saving. A remote one's connection is shut
    // down, so that the server ends it now and the library's own detach at
    // shutdown finds nothing to wait for.
    void drop() noexcept;
    bool attached() const { return m_object != nullptr; }

    // The answer to the info items, as isc_database_info gives it. False,
    // with status filled in, when the library refuses.
    bool info(Status &status, const QByteArray &items, char *buffer, unsigned size);
    // Runs one statement without keeping it prepared (DDL, the tests' own
    // set-up). False, with status filled in, when the library refuses.
    bool execute(Status &status, Transaction &transaction, const QByteArray &sql, unsigned dialect);

private:
    friend class Transaction;
    friend class Statement;
    friend class Command;
    friend class Cursor;
    friend class Blob;
    void released() noexcept;

    Firebird::IAttachment *m_object = nullptr;
    // Remote only: the connection whose calls are bounded.
    std::shared_ptr<ConnectionWatch> m_watch;
};

// A transaction over one or more attachments. The destructor rolls back and
// ignores errors: nothing is ever committed by surprise.
class Transaction {
public:
    struct Part {
        Attachment *attachment;
        QByteArray tpb;
    };

    Transaction() = default;
    ~Transaction() noexcept;
    Transaction(Transaction &&other) noexcept;
    Transaction &operator=(Transaction &&other) noexcept;

    // Each raises on failure. A failed commit or rollback leaves the
    // transaction as it was, still active.
    void start(const std::vector<Part> &parts);
    void commit();
    void rollback();
    void commitRetaining();
    void rollbackRetaining();
    void drop() noexcept;

    bool active() const { return m_object != nullptr; }

private:
    friend class Attachment;
    friend class Statement;
    friend class Command;
    friend class Cursor;
    friend class Blob;
    // Lets go after the library has ended the transaction.
    void ended() noexcept;
    void rollbackQuietly() noexcept;

    Firebird::ITransaction *m_object = nullptr;
    // The remote connections of its attachments.
    std::vector<std::shared_ptr<ConnectionWatch>> m_watches;
};

// A column of a message (a statement's row or its parameters): its type as
// described, and where it lies in the message buffer.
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

// A prepared statement with the layout of its row and parameter messages;
// counted as a statement. Freeing calls the library only while its
// attachment is attached (a detach frees its statements on the server);
// forget lets go without any call, for an attachment that is gone or about to
// be destroyed. The destructor frees. Used as a Select or a Command.
class Statement {
public:
    ~Statement() noexcept { free(); }

    // False, with status filled in, when the library refuses.
    bool prepare(Status &status, Attachment &attachment, Transaction &transaction, const QByteArray &sql,
                 unsigned dialect);
    // True when the library was called to free it.
    bool free() noexcept;
    void forget() noexcept;

    bool prepared() const { return m_statement != nullptr; }
    const std::vector<MessageField> &columns() const { return m_columns; }
    const std::vector<MessageField> &params() const { return m_params; }
    unsigned rowLength() const { return m_rowLength; }

protected:
    Statement() = default;
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;

private:
    friend class Command;
    friend class Cursor;
    friend class Message;
    Firebird::IStatement *m_statement = nullptr;
    Firebird::IMessageMetadata *m_rowMetadata = nullptr;
    Firebird::IMessageMetadata *m_paramMetadata = nullptr;
    Attachment *m_attachment = nullptr;
    std::vector<MessageField> m_columns;
    std::vector<MessageField> m_params;
    unsigned m_rowLength = 0;
};

// Parameter values laid out as one message, each in the type it is sent as
// (the server converts it to the parameter's own). The layout is made again
// only when a type or a text's length changes.
class Message {
public:
    Message() = default;
    ~Message() noexcept;
    Message(Message &&other) noexcept;
    Message &operator=(Message &&other) noexcept;

    // False, with status filled in, when the library refuses the types.
    bool assign(Status &status, const std::vector<ibvalue::Sent> &values);
    // Every parameter of statement NULL, in the types it described.
    void nulls(const Statement &statement);

private:
    friend class Command;
    friend class Cursor;
    struct Slot {
        short type, subType, scale;
        unsigned length;
        int charSet;
        bool operator==(const Slot &) const = default;
    };
    void release() noexcept;

    Firebird::IMessageMetadata *m_metadata = nullptr;
    std::vector<Slot> m_layout;
    std::vector<double> m_buffer; // double: aligned for any value
};

// A select: its rows are read through a Cursor.
class Select : public Statement {
public:
    Select() = default;
};

// A statement run to its end by each execute (insert, update, delete).
class Command : public Statement {
public:
    Command() = default;

    // False, with status filled in, when the library refuses.
    bool execute(Status &status, Transaction &transaction, const Message &params);
};

// An open cursor of a Select, fetching each row into one message buffer laid
// out as Select::columns() says; counted as a cursor. close goes through the
// library; forget lets go without a call (a lost attachment). The destructor
// closes it while its attachment is attached.
class Cursor {
public:
    Cursor() = default;
    ~Cursor() noexcept;
    Cursor(Cursor &&other) noexcept;
    Cursor &operator=(Cursor &&other) noexcept;

    // params: the values of the select's parameters; without it every
    // parameter is NULL.
    bool open(Status &status, Select &select, Transaction &transaction, const Message *params = nullptr);
    enum class Fetched { Row, End, Failed };
    Fetched fetch(Status &status, char *row);
    // Ends the cursor even when the library reports a failure.
    bool close(Status &status);
    void forget() noexcept;

    bool isOpen() const { return m_resultSet != nullptr; }

private:
    void closeQuietly() noexcept;

    Firebird::IResultSet *m_resultSet = nullptr;
    Attachment *m_attachment = nullptr;
};

// A blob, opened for reading or created for writing; counted as a blob.
// close ends it even when the library reports a failure (the transaction's
// end releases it then); the destructor cancels a blob still open, errors
// ignored.
class Blob {
public:
    Blob() = default;
    ~Blob() noexcept { cancel(); }
    Blob(Blob &&other) noexcept;
    Blob &operator=(Blob &&other) noexcept;

    // Each false, with status filled in, when the library refuses.
    bool open(Status &status, Attachment &attachment, Transaction &transaction, const ISC_QUAD &id);
    bool create(Status &status, Attachment &attachment, Transaction &transaction, ISC_QUAD &id);
    enum class Read { Data, End, Failed };
    // The next piece of the blob, at most size bytes, into buffer.
    Read read(Status &status, char *buffer, unsigned size, unsigned &got);
    bool write(Status &status, const char *data, unsigned size);
    bool close(Status &status);
    void cancel() noexcept;

private:
    Firebird::IBlob *m_blob = nullptr;
    std::shared_ptr<ConnectionWatch> m_watch;
};

} // namespace fb
