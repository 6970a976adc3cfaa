// Connections and transactions against real Firebird databases: connect
// checks, parameter blocks, transaction ends, Firebird error texts and codes,
// dialects, character sets, and what bound datasets are told.

#include "data/IBDatabase.h"
#include "data/IBInternal.h"
#include "support/Sql.h"
#include "support/TempDatabase.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVariant>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using testsupport::execSql;
using testsupport::TempDatabase;

namespace {

// A connection owned by the test, set up like the system's own.
std::unique_ptr<TIBDatabase> makeDatabase(const QString &name, const QStringList &params = {})
{
    // The object name, server type and disabled login prompt are fixed here. The whole Params list
    // is replaced by `params`, so callers list every DPB line they need.
    auto db = std::make_unique<TIBDatabase>();
    db->setObjectName(QStringLiteral("Fatura"));
    db->setLoginPrompt(false);
    db->setServerType(QStringLiteral("IBServer"));
    db->setDatabaseName(name);
    db->Params().assign(params);
    return db;
}

// The password comes from testsupport. The charset defaults to ISO8859_1, which matches the test
// tables' columns.
QStringList serverParams(const QString &charSet = QStringLiteral("ISO8859_1"))
{
    return {QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=") + testsupport::serverPassword(),
            QStringLiteral("lc_ctype=") + charSet};
}

// The default action is TACommitRetaining unless the caller passes another one.
std::unique_ptr<TIBTransaction> makeTransaction(TIBDatabase *db, TTransactionAction action = TACommitRetaining)
{
    auto tr = std::make_unique<TIBTransaction>();
    tr->setObjectName(QStringLiteral("TransFatura"));
    tr->setDefaultDatabase(db);
    tr->setDefaultAction(action);
    // read_committed with rec_version lets a reader see other attachments' committed rows, and
    // nowait makes a lock conflict fail at once instead of waiting.
    tr->Params().assign({QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")});
    return tr;
}

// The first value of the first row, as text (empty without a row).
QString selectValue(TIBDatabase &db, TIBTransaction &tr, const QString &sql)
{
    // value(0) on an empty list gives an empty QString, so with no row countRows' toInt() gives 0.
    return testsupport::selectColumn(db, tr, sql).value(0);
}

int countRows(TIBDatabase &db, TIBTransaction &tr, const QString &table)
{
    return selectValue(db, tr, QStringLiteral("select count(*) from ") + table).toInt();
}

// Expects body to raise exactly ErrorClass with this message.
template <typename ErrorClass, typename Body>
ErrorClass expectRaise(Body body, const QString &message)
{
    // The exception is returned by value so callers can inspect SQLCode and IBErrorCode. The first
    // handler also takes any class derived from ErrorClass.
    try {
        body();
    } catch (const ErrorClass &e) {
        EXPECT_EQ(e.Message.toStdString(), message.toStdString());
        return e;
    } catch (const Exception &e) {
        ADD_FAILURE() << "other exception class: " << e.Message.toStdString();
        throw;
    }
    ADD_FAILURE() << "nothing raised; expected " << message.toStdString();
    // Throwing here means a caller never goes on to use a returned value when nothing was raised.
    throw std::logic_error("nothing raised");
}

// What a dataset would see through its link.
struct RecordingLink : IBDataSetLink {
    struct Event {
        QString what;
        bool transactionActive;
        bool connected;
    };
    TIBDatabase *db = nullptr;
    TIBTransaction *tr = nullptr;
    std::vector<Event> events;

    // Each event snapshots whether the transaction is active and the connection is connected at
    // the moment of the callback. The null checks matter because the destroyed callbacks clear
    // these pointers.
    void record(const QString &what) { events.push_back({what, tr && tr->Active(), db && db->Connected()}); }
    void closeByOwner() override { record(QStringLiteral("close")); }
    // mayCallLibrary true is recorded as "disconnecting" and false as "dropping", so tests can
    // tell which kind of teardown happened.
    void databaseDisconnecting(TIBDatabase *, bool mayCallLibrary) override
    {
        record(mayCallLibrary ? QStringLiteral("disconnecting") : QStringLiteral("dropping"));
    }
    // The pointer is cleared so that later record() calls never query the destroyed object.
    void databaseDestroyed(TIBDatabase *) override
    {
        record(QStringLiteral("database destroyed"));
        db = nullptr;
    }
    void transactionDestroyed(TIBTransaction *) override
    {
        record(QStringLiteral("transaction destroyed"));
        tr = nullptr;
    }
    QStringList names() const
    {
        QStringList list;
        for (const Event &e : events)
            list << e.what;
        return list;
    }
};

} // namespace

// --- the layer's own checks -------------------------------------------------

TEST(Connection, EmptyDatabaseNameIsRefusedWithTheLayersErrorNumber)
{
    // This fails before any Firebird call is made, which is why IBErrorCode is 0 and only the
    // layer's own number appears as SQLCode.
    auto db = makeDatabase(QString());
    const auto e = expectRaise<EIBClientError>([&] { db->Open(); }, QStringLiteral("Database name is missing"));
    EXPECT_EQ(e.SQLCode(), static_cast<qint32>(ClientError::DatabaseNameMissing));
    EXPECT_EQ(e.IBErrorCode(), 0);
    EXPECT_FALSE(db->Connected());
}

TEST(Connection, ParamsAndNameCannotChangeWhileConnected)
{
    TempDatabase file;
    auto db = makeDatabase(file.path(), {QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=x"),
                                         QStringLiteral("lc_ctype=ISO8859_1")});
    db->Open();
    ASSERT_TRUE(db->Connected());

    struct Case {
        const char *what;
        std::function<void(TIBDatabase &)> change;
    };
    // Replacing a line, appending one, and renaming the database must all be refused while
    // connected.
    const Case cases[] = {
        {"replace a line", [](TIBDatabase &d) { d.Params().setStrings(0, QStringLiteral("user_name=OTHER")); }},
        {"append a line", [](TIBDatabase &d) { d.Params().Add(QStringLiteral("sql_role_name=R")); }},
        {"rename", [](TIBDatabase &d) { d.setDatabaseName(QStringLiteral("/elsewhere.fdb")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectRaise<EIBClientError>([&] { c.change(*db); },
                                    QStringLiteral("Cannot perform operation -- DB is currently open"));
    }
    // Nothing changed, and the current name may be assigned again.
    EXPECT_EQ(db->Params().Count(), 3);
    // A refused change leaves the list as it was: three lines, the first unchanged. Assigning the
    // name the connection already uses is accepted while open.
    EXPECT_EQ(db->Params()[0], QStringLiteral("user_name=SYSDBA"));
    db->setDatabaseName(file.path());
    EXPECT_TRUE(db->Connected());

    // Closed, the same changes are accepted and used at the next connect.
    db->Close();
    // Changing lc_ctype (index 2) after Close takes effect at the next Open, as CharSet and
    // CodePage show.
    db->Params().setStrings(2, QStringLiteral("lc_ctype=UTF8"));
    db->Open();
    EXPECT_EQ(db->CharSet(), QStringLiteral("UTF8"));
    EXPECT_EQ(db->CodePage(), codepage::Utf8);
}

TEST(Connection, UnknownParameterNamesAreRefused)
{
    TempDatabase file;
    struct Case {
        const char *line;
        const char *message;
    };
    // The messages show how a name is compared: an isc_dpb_ prefix is dropped, case is folded to
    // lower, and spaces around the name are trimmed, so "ISC_DPB_Bogus" is reported as "bogus" and
    // " Lc_Type = ..." as "lc_type".
    const Case dpbCases[] = {
        {"usr_name=SYSDBA", "DPB Constant (usr_name) is unknown"},
        {"ISC_DPB_Bogus", "DPB Constant (bogus) is unknown"},
        {" Lc_Type = WIN1252", "DPB Constant (lc_type) is unknown"},
    };
    for (const Case &c : dpbCases) {
        SCOPED_TRACE(c.line);
        auto db = makeDatabase(file.path(), {QStringLiteral("user_name=SYSDBA"), QString::fromLatin1(c.line)});
        expectRaise<EIBClientError>([&] { db->Open(); }, QString::fromLatin1(c.message));
        EXPECT_FALSE(db->Connected());
    }

    // Prefixed, upper-case and blank lines are all accepted.
    auto db = makeDatabase(file.path(), {QStringLiteral("ISC_DPB_USER_NAME=SYSDBA"), QString(),
                                         QStringLiteral("isc_dpb_lc_ctype=WIN1252"), QStringLiteral("   ")});
    // The prefixed, upper-case, empty and blank-only lines opened without error, and the lc_ctype
    // given with the isc_dpb_ prefix was applied.
    db->Open();
    EXPECT_EQ(db->CharSet(), QStringLiteral("WIN1252"));

    // TPB names follow the same rule with the isc_tpb_ prefix, e.g. "isc_tpb_NoWaiting" is
    // reported as "nowaiting".
    const Case tpbCases[] = {
        {"read_comitted", "TPB Constant (read_comitted) is unknown"},
        {"isc_tpb_NoWaiting", "TPB Constant (nowaiting) is unknown"},
    };
    for (const Case &c : tpbCases) {
        SCOPED_TRACE(c.line);
        auto tr = makeTransaction(db.get());
        tr->Params().Add(QString::fromLatin1(c.line));
        expectRaise<EIBClientError>([&] { tr->StartTransaction(); }, QString::fromLatin1(c.message));
        EXPECT_FALSE(tr->Active());
    }
    auto tr = makeTransaction(db.get());
    // Mixed forms work for TPB lines too: upper case with prefix, lower case with prefix, an empty
    // line, and "NoWait" without prefix.
    tr->Params().assign({QStringLiteral("ISC_TPB_READ_COMMITTED"), QStringLiteral("isc_tpb_rec_version"), QString(),
                         QStringLiteral("NoWait")});
    tr->StartTransaction();
    EXPECT_TRUE(tr->Active());
}

TEST(Transaction, StateChecksComeBeforeAnyCall)
{
    TempDatabase file;
    auto db = makeDatabase(file.path(), {QStringLiteral("user_name=SYSDBA")});

    // A transaction with no database is refused before anything else is checked.
    TIBTransaction lonely;
    expectRaise<EIBClientError>([&] { lonely.StartTransaction(); },
                                QStringLiteral("No databases are listed in transaction component"));

    // With a database listed but not open, StartTransaction is refused rather than connecting it.
    auto tr = makeTransaction(db.get());
    expectRaise<EIBClientError>([&] { tr->StartTransaction(); },
                                QStringLiteral("Cannot perform operation -- DB is not open"));
    EXPECT_FALSE(db->Connected()) << "a transaction never connects by itself";

    struct Case {
        const char *what;
        // This is a pointer to member, so each way of ending is called on the same inactive
        // transaction and must raise.
        void (TIBTransaction::*end)();
    };
    const Case ends[] = {
        {"Commit", &TIBTransaction::Commit},
        {"Rollback", &TIBTransaction::Rollback},
        {"CommitRetaining", &TIBTransaction::CommitRetaining},
    };
    for (const Case &c : ends) {
        SCOPED_TRACE(c.what);
        expectRaise<EIBClientError>([&] { (tr.get()->*c.end)(); }, QStringLiteral("Transaction is not active"));
    }
    tr->setActive(false); // nothing to roll back: no error

    db->Open();
    tr->StartTransaction();
    // A second start is refused with the layer's TransactionActive number, while setActive(true)
    // just below is a no-op.
    const auto e =
        expectRaise<EIBClientError>([&] { tr->StartTransaction(); }, QStringLiteral("Transaction is active"));
    EXPECT_EQ(e.SQLCode(), static_cast<qint32>(ClientError::TransactionActive));
    tr->setActive(true); // already active: nothing happens
    EXPECT_TRUE(tr->Active());
    EXPECT_TRUE(tr->InTransaction());
}

// --- ending transactions ----------------------------------------------------

TEST(Transaction, CommitRetainingKeepsTheTransactionAndCommitsTheWork)
{
    TempDatabase file;
    auto db = makeDatabase(file.path(), {QStringLiteral("user_name=SYSDBA")});
    auto tr = makeTransaction(db.get());
    db->Open();
    tr->StartTransaction();
    execSql(*db, *tr, QStringLiteral("insert into GUICHE (INDICE, NOME) values (1, 'Um')"));
    // CommitRetaining commits the first insert but keeps the same transaction active, so the
    // second insert runs without a restart.
    tr->CommitRetaining();
    EXPECT_TRUE(tr->Active());
    execSql(*db, *tr, QStringLiteral("insert into GUICHE (INDICE, NOME) values (2, 'Dois')"));
    tr->Rollback(); // only the second insert is undone
    EXPECT_FALSE(tr->Active());
    tr->StartTransaction();
    // One row remains after the restart, showing that the retained commit was durable and only the
    // later work was rolled back.
    EXPECT_EQ(countRows(*db, *tr, QStringLiteral("GUICHE")), 1);
}

// How each way of ending leaves the work, with DefaultAction TACommitRetaining.
TEST(Transaction, EachEndingKeepsOrUndoesTheWork)
{
    struct Case {
        const char *what;
        TTransactionAction action;
        std::function<void(TIBDatabase &, std::unique_ptr<TIBTransaction> &)> end;
        bool kept;
    };
    // setActive(false) rolls back whatever the default action is. Database Close and destroying
    // the transaction both end it by its DefaultAction, so commit-style actions keep the row and
    // rollback-style actions drop it.
    const Case cases[] = {
        {"Active=false despite TACommitRetaining", TACommitRetaining,
         [](TIBDatabase &, std::unique_ptr<TIBTransaction> &t) { t->setActive(false); }, false},
        {"Commit", TACommitRetaining, [](TIBDatabase &, std::unique_ptr<TIBTransaction> &t) { t->Commit(); }, true},
        {"Rollback", TACommitRetaining, [](TIBDatabase &, std::unique_ptr<TIBTransaction> &t) { t->Rollback(); },
         false},
        {"Close with TACommitRetaining", TACommitRetaining,
         [](TIBDatabase &d, std::unique_ptr<TIBTransaction> &) { d.Close(); }, true},
        {"Close with TARollbackRetaining", TARollbackRetaining,
         [](TIBDatabase &d, std::unique_ptr<TIBTransaction> &) { d.Close(); }, false},
        {"destroyed with TACommitRetaining", TACommitRetaining,
         [](TIBDatabase &, std::unique_ptr<TIBTransaction> &t) { t.reset(); }, true},
        {"destroyed with TARollback", TARollback, [](TIBDatabase &, std::unique_ptr<TIBTransaction> &t) { t.reset(); },
         false},
        {"destroyed with TACommit", TACommit, [](TIBDatabase &, std::unique_ptr<TIBTransaction> &t) { t.reset(); },
         true},
    };
    TempDatabase file;
    // Each case inserts its own INDICE into the shared file, so each count sees only its own row;
    // e.g. the third case inserts and counts INDICE 3.
    int key = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++key;
        auto db = makeDatabase(file.path(), {QStringLiteral("user_name=SYSDBA")});
        auto tr = makeTransaction(db.get(), c.action);
        db->Open();
        tr->StartTransaction();
        execSql(*db, *tr, QStringLiteral("insert into GUICHE (INDICE, NOME) values (%1, 'Sete')").arg(key));
        c.end(*db, tr);
        // tr is null after the "destroyed" cases, so Active is checked only when the transaction
        // still exists.
        if (tr) {
            EXPECT_FALSE(tr->Active());
        }

        // Re-read through a fresh connection and transaction.
        db.reset();
        // The writing connection was destroyed just above, so this fresh attachment sees only what
        // was committed to the file.
        auto reader = makeDatabase(file.path(), {QStringLiteral("user_name=SYSDBA")});
        auto readTr = makeTransaction(reader.get());
        reader->Open();
        readTr->StartTransaction();
        EXPECT_EQ(
            selectValue(*reader, *readTr, QStringLiteral("select count(*) from GUICHE where INDICE = %1").arg(key))
                .toInt(),
            c.kept ? 1 : 0);
    }
}

TEST(Transaction, ActiveFalseRollsBackAsSeenByASecondAttachmentThroughTheServer)
{
    REQUIRE_FIREBIRD_SERVER();
    TempDatabase file;
    auto writer = makeDatabase(file.serverName(), serverParams());
    auto writerTr = makeTransaction(writer.get(), TACommitRetaining);
    auto reader = makeDatabase(file.serverName(), serverParams());
    auto readerTr = makeTransaction(reader.get());
    writer->Open();
    reader->Open();
    // setActive(true) starts each transaction, just as StartTransaction would.
    writerTr->setActive(true);
    readerTr->setActive(true);

    execSql(*writer, *writerTr, QStringLiteral("insert into GUICHE (INDICE, NOME) values (1, 'Um')"));
    writerTr->CommitRetaining();
    execSql(*writer, *writerTr, QStringLiteral("insert into GUICHE (INDICE, NOME) values (2, 'Dois')"));
    // Read committed: the reader sees the retained commit only.
    EXPECT_EQ(countRows(*reader, *readerTr, QStringLiteral("GUICHE")), 1);
    // Ending the writer with setActive(false) rolls back only the uncommitted second insert. The
    // reader's count stays 1 and the writer's connection stays open.
    writerTr->setActive(false);
    EXPECT_FALSE(writerTr->Active());
    EXPECT_EQ(countRows(*reader, *readerTr, QStringLiteral("GUICHE")), 1);
    EXPECT_TRUE(writer->Connected());
}

TEST(Transaction, NoWaitConflictFailsAtOnceAndSucceedsAfterTheOtherCommits)
{
    REQUIRE_FIREBIRD_SERVER();
    TempDatabase file;
    // The seeded row gives both attachments a record to fight over.
    file.exec(QStringLiteral("insert into GUICHE (INDICE, NUMERO) values (1, 0);"));
    auto a = makeDatabase(file.serverName(), serverParams());
    auto aTr = makeTransaction(a.get());
    auto b = makeDatabase(file.serverName(), serverParams());
    auto bTr = makeTransaction(b.get());
    a->Open();
    b->Open();
    aTr->StartTransaction();
    bTr->StartTransaction();
    execSql(*a, *aTr, QStringLiteral("update GUICHE set NUMERO = 1 where INDICE = 1"));
    // A already updated this row, so b's nowait update must fail at once with a deadlock or
    // lock-conflict code. The message keeps Firebird's text, minus its final full stop.
    try {
        execSql(*b, *bTr, QStringLiteral("update GUICHE set NUMERO = 2 where INDICE = 1"));
        ADD_FAILURE() << "the conflicting update went through";
    } catch (const EIBInterBaseError &e) {
        EXPECT_TRUE(e.IBErrorCode() == isc_deadlock || e.IBErrorCode() == isc_lock_conflict) << e.IBErrorCode();
        EXPECT_TRUE(e.Message.contains(QStringLiteral("number is "))) << e.Message.toStdString();
        EXPECT_FALSE(e.Message.endsWith(QLatin1Char('.')));
    }
    // The failed statement does not end b's transaction, so the same update can be retried.
    EXPECT_TRUE(bTr->Active());
    aTr->CommitRetaining();
    execSql(*b, *bTr, QStringLiteral("update GUICHE set NUMERO = 2 where INDICE = 1"));
    bTr->CommitRetaining();
    // A's read-committed transaction now sees b's committed value 2.
    EXPECT_EQ(selectValue(*a, *aTr, QStringLiteral("select NUMERO from GUICHE where INDICE = 1")).toInt(), 2);
}

// --- Firebird errors --------------------------------------------------------

// Status vectors built by hand go through the one place that turns them
// into exceptions.
TEST(FirebirdError, TextAndClassFollowTheStatusVector)
{
    // String arguments are passed as pointers cast into ISC_STATUS entries. `cut` has an embedded
    // NUL, so only "cut" is read.
    const char first[] = "First line ends here.";
    const char second[] = "Second line too.";
    const char noPriv[] = "no permission for read/select access to TABLE GUICHE.";
    const char cut[] = "cut\0after the NUL";

    struct Case {
        const char *what;
        std::vector<ISC_STATUS> status;
        qint32 ibErrorCode;
        bool roleError;
        QString message;
    };
    // Lines are joined by CR LF, and only the last line's trailing full stop is removed: "First
    // line ends here." keeps its stop, "Second line too." loses it.
    const std::vector<Case> cases = {
        {"two lines, each with a full stop",
         {isc_arg_gds, isc_random, isc_arg_string, ISC_STATUS(first), isc_arg_gds, isc_random, isc_arg_string,
          ISC_STATUS(second), isc_arg_end},
         isc_random,
         false,
         QStringLiteral("First line ends here.\r\nSecond line too")},
        {"one line, no full stop",
         {isc_arg_gds, isc_random, isc_arg_string, ISC_STATUS("Recepção"), isc_arg_end},
         isc_random,
         false,
         // The line is read in the 8-bit code page, byte for byte.
         QStringLiteral("RecepÃ§Ã£o")},
        {"a line cut at its first NUL",
         {isc_arg_gds, isc_random, isc_arg_string, ISC_STATUS(cut), isc_arg_end},
         isc_random,
         false,
         QStringLiteral("cut")},
        {"permission error",
         {isc_arg_gds, isc_no_priv, isc_arg_string, ISC_STATUS("read/select"), isc_arg_string, ISC_STATUS("TABLE"),
          isc_arg_string, ISC_STATUS("GUICHE"), isc_arg_end},
         isc_no_priv,
         true,
         QString::fromLatin1(noPriv).chopped(1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case here raises. The role-error handler is listed first so it is tried before the
        // general one, and c.roleError says which of the two is expected.
        try {
            fb::raiseStatus(c.status.data());
        } catch (const EIBInterBaseRoleError &e) {
            EXPECT_TRUE(c.roleError);
            EXPECT_EQ(e.SQLCode(), -551);
            EXPECT_EQ(e.IBErrorCode(), c.ibErrorCode);
            EXPECT_EQ(e.Message.toStdString(), c.message.toStdString());
        } catch (const EIBInterBaseError &e) {
            EXPECT_FALSE(c.roleError);
            EXPECT_EQ(e.IBErrorCode(), c.ibErrorCode);
            EXPECT_EQ(e.Message.toStdString(), c.message.toStdString());
            // No SQLCODE text is appended to Firebird's message.
            EXPECT_FALSE(e.Message.contains(QStringLiteral("SQLCODE")));
        }
    }
}

// The CR LF rule comes from the line itself: a line that already ends with
// a line feed gets no second break.
TEST(FirebirdError, NoBreakIsAddedAfterALineFeed)
{
    const char first[] = "ends with a break\n";
    const std::vector<ISC_STATUS> status = {isc_arg_gds,       isc_random,          isc_arg_string,
                                            ISC_STATUS(first), isc_arg_gds,         isc_random,
                                            isc_arg_string,    ISC_STATUS("next."), isc_arg_end};
    try {
        fb::raiseStatus(status.data());
        FAIL();
    } catch (const EIBInterBaseError &e) {
        // The first line keeps its own line feed with no CR LF added, and the final "next." still
        // loses its full stop.
        EXPECT_EQ(e.Message.toStdString(), "ends with a break\nnext");
    }
}

TEST(FirebirdError, ConnectFailuresCarryFirebirdsCodes)
{
    struct Case {
        const char *what;
        bool needsServer;
        QString databaseName;
        QStringList params;
        qint32 ibErrorCode;
    };
    TempDatabase file;
    const std::vector<Case> cases = {
        {"missing database file",
         false,
         file.path() + QStringLiteral(".missing"),
         {QStringLiteral("user_name=SYSDBA")},
         335544344},
        {"wrong password over TCP",
         true,
         file.serverName(),
         {QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=wrong-one")},
         335544472},
        {"no server listening",
         false,
         QStringLiteral("127.0.0.1/3999:/x.fdb"),
         {QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=x")},
         335544721},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the case that needs a server is skipped without one. The local-file and
        // unreachable-address cases always run.
        if (c.needsServer && !testsupport::serverAvailable())
            continue;
        auto db = makeDatabase(c.databaseName, c.params);
        try {
            db->Open();
            ADD_FAILURE() << "connected";
        } catch (const EIBInterBaseError &e) {
            EXPECT_EQ(e.IBErrorCode(), c.ibErrorCode) << e.Message.toStdString();
            EXPECT_LT(e.SQLCode(), 0);
            EXPECT_FALSE(e.Message.isEmpty());
            EXPECT_FALSE(e.Message.endsWith(QLatin1Char('.')));
        }
        // Every failed Open leaves the object disconnected.
        EXPECT_FALSE(db->Connected());
    }
}

TEST(FirebirdError, MissingPermissionRaisesTheRoleError)
{
    REQUIRE_FIREBIRD_SERVER();
    TempDatabase file;
    // The process id keeps the user name distinct between concurrent test runs.
    const QString user = QStringLiteral("CONN_TEST_%1").arg(QCoreApplication::applicationPid());
    file.exec(QStringLiteral("create or alter user %1 password 'Pw4conn';").arg(user), true);
    // The destructor drops the user on every exit from the test, including a failed assertion or
    // an exception.
    struct DropUser {
        const TempDatabase &file;
        QString user;
        ~DropUser() { file.exec(QStringLiteral("drop user %1;").arg(user), true); }
    } dropUser{file, user};

    auto db = makeDatabase(file.serverName(), {QStringLiteral("user_name=") + user, QStringLiteral("password=Pw4conn"),
                                               QStringLiteral("lc_ctype=ISO8859_1")});
    auto tr = makeTransaction(db.get());
    db->Open();
    tr->StartTransaction();
    try {
        // The new user has no grant on GUICHE, so the read must raise the role error with SQLCode
        // -551.
        selectValue(*db, *tr, QStringLiteral("select count(*) from GUICHE"));
        ADD_FAILURE() << "read without permission";
    } catch (const EIBInterBaseRoleError &e) {
        EXPECT_EQ(e.SQLCode(), -551);
        EXPECT_EQ(e.IBErrorCode(), isc_no_priv);
        EXPECT_TRUE(e.Message.contains(QStringLiteral("GUICHE"))) << e.Message.toStdString();
    }
    tr->Rollback();
    db->Close();
}

// --- dialect and character set ---------------------------------------------

TEST(Connection, DialectIsLoweredToTheDatabasesAndCheckedWhileOpen)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/dialect1.fdb");
    // isql builds a dialect-1 database, since TempDatabase gives a dialect-3 one.
    testsupport::runIsql(QStringLiteral("SET SQL DIALECT 1;\nCREATE DATABASE '%1' USER 'SYSDBA';\n").arg(path));

    auto db = makeDatabase(path, {QStringLiteral("user_name=SYSDBA")});
    // Before connecting, the requested dialect is 3. Open lowers it to the database's dialect, 1.
    EXPECT_EQ(db->SQLDialect(), 3);
    db->Open();
    EXPECT_EQ(db->DBSQLDialect(), 1);
    EXPECT_EQ(db->SQLDialect(), 1);

    struct Case {
        int dialect;
        bool accepted;
    };
    // While open, only values from 1 up to the database's dialect are taken: 0, -3, 2 and 3 are
    // refused, and the dialect stays 1.
    for (const Case c : {Case{0, false}, Case{-3, false}, Case{2, false}, Case{3, false}, Case{1, true}}) {
        SCOPED_TRACE(c.dialect);
        if (c.accepted) {
            db->setSQLDialect(c.dialect);
            EXPECT_EQ(db->SQLDialect(), c.dialect);
        } else {
            expectRaise<EIBClientError>([&] { db->setSQLDialect(c.dialect); }, QStringLiteral("SQL Dialect Invalid"));
            EXPECT_EQ(db->SQLDialect(), 1);
        }
    }
    // Closed, any dialect from 1 up is taken and lowered again at connect.
    db->Close();
    // While closed, 3 is accepted above the file's dialect (it is lowered again at the next Open),
    // but 0 is still refused.
    db->setSQLDialect(3);
    EXPECT_EQ(db->SQLDialect(), 3);
    expectRaise<EIBClientError>([&] { db->setSQLDialect(0); }, QStringLiteral("SQL Dialect Invalid"));

    // A dialect-3 database keeps a lower requested dialect.
    TempDatabase file;
    auto db3 = makeDatabase(file.path(), {QStringLiteral("user_name=SYSDBA")});
    // A requested dialect is only ever lowered: asking for 1 on a dialect-3 database keeps 1.
    db3->setSQLDialect(1);
    db3->Open();
    EXPECT_EQ(db3->DBSQLDialect(), 3);
    EXPECT_EQ(db3->SQLDialect(), 1);
}

// Text goes in and out in the connection's character set; the database
// (ISO8859_1 columns) must hold the real characters, as isql reads them.
TEST(Connection, CharacterSetRoundTripsAccentedText)
{
    struct Case {
        const char *lcCtype;
        QString charSet;
        int codePage;
    };
    // Without lc_ctype the connection reports NONE and the system default code page.
    const Case cases[] = {
        {"lc_ctype=ISO8859_1", QStringLiteral("ISO8859_1"), codepage::Latin1},
        {"lc_ctype=WIN1252", QStringLiteral("WIN1252"), codepage::Windows1252},
        {"lc_ctype=UTF8", QStringLiteral("UTF8"), codepage::Utf8},
        {nullptr, QStringLiteral("NONE"), codepage::SystemDefault},
    };
    const QString text = QStringLiteral("Recepção");
    TempDatabase file;
    int key = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.charSet.toStdString());
        ++key;
        // The lc_ctype line is added only when the case gives one.
        QStringList params{QStringLiteral("user_name=SYSDBA")};
        if (c.lcCtype)
            params << QString::fromLatin1(c.lcCtype);
        auto db = makeDatabase(file.path(), params);
        auto tr = makeTransaction(db.get());
        db->Open();
        EXPECT_EQ(db->CharSet(), c.charSet);
        EXPECT_EQ(db->CodePage(), c.codePage);
        tr->StartTransaction();
        execSql(*db, *tr, QStringLiteral("insert into GUICHE (INDICE, NOME) values (%1, '%2')").arg(key).arg(text));
        tr->Commit();
        tr->StartTransaction();
        EXPECT_EQ(selectValue(*db, *tr, QStringLiteral("select NOME from GUICHE where INDICE = %1").arg(key)), text);
        // The connection is destroyed before isql opens the same file. isql prints UTF8, so
        // finding the text proves the columns hold the real accented characters, not mis-encoded
        // bytes.
        db.reset();
        const QString out =
            testsupport::runIsql(QStringLiteral("SELECT NOME FROM GUICHE WHERE INDICE = %1;\n").arg(key),
                                 {QStringLiteral("-ch"), QStringLiteral("UTF8"), file.path()});
        EXPECT_TRUE(out.contains(text)) << out.toStdString();
    }
}

// --- what bound datasets are told -------------------------------------------

TEST(Links, DatasetsAreClosedBeforeTheTransactionEnds)
{
    TempDatabase file;
    auto db = makeDatabase(file.path(), {QStringLiteral("user_name=SYSDBA")});
    auto tr = makeTransaction(db.get());
    RecordingLink link;
    link.db = db.get();
    link.tr = tr.get();
    // Here the link is attached to the transaction only, so it hears only about transaction ends.
    IBLayerAccess::addLink(*tr, &link);
    db->Open();

    struct Case {
        const char *what;
        void (*end)(TIBTransaction &);
        bool closes;
    };
    const Case cases[] = {
        {"Commit", [](TIBTransaction &t) { t.Commit(); }, true},
        {"Rollback", [](TIBTransaction &t) { t.Rollback(); }, true},
        {"Active=false", [](TIBTransaction &t) { t.setActive(false); }, true},
        {"CommitRetaining", [](TIBTransaction &t) { t.CommitRetaining(); }, false},
        {"RollbackRetaining", [](TIBTransaction &t) { t.RollbackRetaining(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The transaction is restarted only after a case that ended it; the retaining cases leave
        // it running.
        if (!tr->Active())
            tr->StartTransaction();
        link.events.clear();
        c.end(*tr);
        // Full ends close bound datasets exactly once, and the snapshot shows the transaction
        // still active at that moment. Retaining ends send nothing and keep the transaction
        // active.
        if (c.closes) {
            ASSERT_EQ(link.names(), QStringList{QStringLiteral("close")});
            EXPECT_TRUE(link.events[0].transactionActive) << "closed only after the transaction ended";
        } else {
            EXPECT_TRUE(link.events.empty());
            EXPECT_TRUE(tr->Active());
        }
    }
    IBLayerAccess::removeLink(*tr, &link);
}

TEST(Links, DisconnectClosesDatasetsThenEndsTransactionsThenDetaches)
{
    TempDatabase file;
    auto db = makeDatabase(file.path(), {QStringLiteral("user_name=SYSDBA")});
    auto tr = makeTransaction(db.get());
    RecordingLink link;
    link.db = db.get();
    link.tr = tr.get();
    // The link is registered with both objects, so Close reaches it through the connection and
    // through the ending transaction.
    IBLayerAccess::addLink(*db, &link);
    IBLayerAccess::addLink(*tr, &link);
    db->Open();
    tr->StartTransaction();

    db->Close();
    EXPECT_FALSE(db->Connected());
    EXPECT_FALSE(tr->Active());
    // Closed by the connection, again by the ending transaction (harmless on
    // a closed dataset), statements freed while still attached.
    ASSERT_EQ(link.names(),
              (QStringList{QStringLiteral("close"), QStringLiteral("close"), QStringLiteral("disconnecting")}));
    // The first close happens while connected and inside the transaction. The final
    // "disconnecting" comes after the transaction ended but before the detach, with mayCallLibrary
    // true.
    EXPECT_TRUE(link.events[0].transactionActive);
    EXPECT_TRUE(link.events[0].connected);
    EXPECT_FALSE(link.events[2].transactionActive);
    EXPECT_TRUE(link.events[2].connected);

    IBLayerAccess::removeLink(*db, &link);
    IBLayerAccess::removeLink(*tr, &link);
}

TEST(Links, DestroyingEitherObjectDetachesEverythingBoundToIt)
{
    TempDatabase file;
    // `owner` deletes whatever is still alive at the end; db and tr are deleted by hand earlier.
    QObject owner;
    auto *db = new TIBDatabase(&owner);
    db->setDatabaseName(file.path());
    db->Params().Add(QStringLiteral("user_name=SYSDBA"));
    auto *tr = new TIBTransaction(&owner);
    // Setting the default transaction also lists the database in the transaction, so the link goes
    // both ways.
    db->setDefaultTransaction(tr);
    EXPECT_EQ(tr->DefaultDatabase(), db);
    EXPECT_EQ(tr->DatabaseCount(), 1);

    RecordingLink link;
    link.db = db;
    link.tr = tr;
    IBLayerAccess::addLink(*db, &link);
    IBLayerAccess::addLink(*tr, &link);
    QPointer<TIBDatabase> field = db;

    db->Open();
    tr->StartTransaction();
    // Deleting an open database disconnects it, which ends tr. It then clears the QPointer,
    // removes itself from tr's list, and tells the link, which drops its db pointer.
    delete db;
    EXPECT_TRUE(field.isNull());
    EXPECT_EQ(tr->DefaultDatabase(), nullptr);
    EXPECT_EQ(tr->DatabaseCount(), 0);
    EXPECT_FALSE(tr->Active()) << "ended by the disconnect";
    EXPECT_TRUE(link.names().contains(QStringLiteral("database destroyed")));
    // With its only database gone, tr is back to the "no databases" refusal.
    expectRaise<EIBClientError>([&] { tr->StartTransaction(); },
                                QStringLiteral("No databases are listed in transaction component"));

    auto *db2 = new TIBDatabase(&owner);
    // The transaction is reused with a second, unconnected database.
    db2->setDefaultTransaction(tr);
    EXPECT_EQ(db2->DefaultTransaction(), tr);
    link.events.clear();
    // Deleting tr clears db2's default and its list. Only "transaction destroyed" is recorded,
    // because link.db was cleared when the first database died.
    delete tr;
    EXPECT_EQ(db2->DefaultTransaction(), nullptr);
    EXPECT_EQ(db2->TransactionCount(), 0);
    EXPECT_EQ(link.names(), QStringList{QStringLiteral("transaction destroyed")});
}

TEST(Connection, ServerTypeCannotChangeWhileConnected)
{
    TempDatabase file;
    auto db = makeDatabase(file.path(), {QStringLiteral("user_name=SYSDBA")});
    db->Open();
    // Assigning the current value is a no-op while connected. A different value raises
    // EDatabaseError rather than the layer's EIBClientError, and the value stays unchanged.
    db->setServerType(QStringLiteral("IBServer")); // the same value: nothing happens
    expectRaise<EDatabaseError>([&] { db->setServerType(QStringLiteral("Other")); },
                                QStringLiteral("ServerType can not be changed on an active connection"));
    EXPECT_EQ(db->ServerType(), QStringLiteral("IBServer"));
}
