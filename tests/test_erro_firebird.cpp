// The error translation on real Firebird failures: lock conflicts between two
// attachments through the server, connections that cannot be made, and
// statements the database refuses.

#include "test_erro_fixture.h"

#include "test_dataset_fixture.h"

#include "errors/Erro.h"

#include <QCoreApplication>
#include <QDir>

#include <string>

using namespace errotest;

namespace {

// ------------------------------------------------------------- lock conflicts

// The kiosk's billing connection and a second attachment, both through the
// server; the other one holds counter 1 with an update it has not committed.
class LockConflict : public ErroTest {
protected:
    // Each lock-conflict test starts from one counter, index 1, which is the row that both the
    // kiosk and the second attachment later update.
    void SetUp() override { addCounter(1, QStringLiteral("G1"), 4, QStringLiteral("S")); }

    // Returns false only when no server is reachable. Otherwise it leaves `other` holding an
    // uncommitted update of counter 1, and records that attachment's transaction number and remote
    // address, the two values the expected box is built from.
    bool start()
    {
        if (!testsupport::serverAvailable())
            return false;
        // The kiosk's modules are created with the same true argument the other server-only cases
        // use, so its attachment and the holder's meet at the same server database.
        createModules(true);
        other = datasettest::makeConnection(&holder, db.serverName(), true, QStringLiteral("Outra"));
        // The update is never committed, so its row lock lasts until TearDown or a test rolls the
        // holder back.
        datasettest::execSql(other, QStringLiteral("update GUICHE set NUMERO = 5 where INDICE = 1"));
        // Read inside the transaction that holds the lock, so this is the number Firebird puts
        // after "concurrent transaction number is" in the conflict message.
        otherTransaction =
            datasettest::selectColumn(other, QStringLiteral("select current_transaction from rdb$database")).value(0);
        // The monitoring row is selected for this very attachment; a test checks that it starts
        // with the loopback address and a slash, the form the box shows.
        otherAddress = datasettest::selectColumn(other, QStringLiteral("select mon$remote_address from mon$attachments "
                                                                       "where mon$attachment_id = current_connection"))
                           .value(0);
        return true;
    }

    // The kiosk's own update of the same counter.
    static void postNumber()
    {
        // The Post is where the server meets the held row and raises; Open and Edit succeed, so
        // the dataset is left in edit state.
        Dados->GUICHE->Open();
        Dados->GUICHE->Edit();
        Dados->GUICHENUMERO->setAsInteger(9);
        Dados->GUICHE->Post();
    }

    // Nothing of the diagnostic query is left in the module.
    static void expectDiagnosisReleased()
    {
        // After the diagnostic lookup, the module's own Consulta may be its only query child, and
        // every transaction must still be parented to SGBD.
        EXPECT_EQ(SGBD->findChildren<TIBQuery *>(), QList<TIBQuery *>{SGBD->Consulta.data()});
        for (TIBTransaction *t : SGBD->findChildren<TIBTransaction *>())
            EXPECT_EQ(t->parent(), SGBD) << t->objectName().toStdString();
    }

    void TearDown() override
    {
        // The holder is rolled back before the base TearDown so no uncommitted row lock remains
        // while the modules and database go away. The check covers tests that skipped before
        // start() or already rolled back.
        if (other.tr && other.tr->Active())
            other.tr->Rollback();
        ErroTest::TearDown();
    }

    // Parent handed to makeConnection for the second attachment's objects.
    QObject holder;
    datasettest::Connection other;
    QString otherTransaction;
    QString otherAddress;
};

TEST_F(LockConflict, NamesTheOtherMachineAndItsTransaction)
{
    REQUIRE_FIREBIRD_SERVER();
    ASSERT_TRUE(start());
    ASSERT_TRUE(otherAddress.startsWith(QStringLiteral("127.0.0.1/"))) << otherAddress.toStdString();
    ASSERT_FALSE(otherTransaction.isEmpty());

    // The lock box has only OK, so no terminate request comes and the watchdog ends the loop,
    // making endsProgram return false.
    const bool ended = endsProgram(postNumber);

    EXPECT_FALSE(ended);
    EXPECT_EQ(boxesOf(recorder), (std::vector<Box>{Box{mtError, mbOK, lockHeld(otherAddress, otherTransaction)}}));
    expectDiagnosisReleased();
    // The failed post stays where it stopped, its transaction untouched.
    EXPECT_EQ(Dados->GUICHE->State(), dsEdit);
    // The translation neither commits nor rolls back the kiosk's billing transaction.
    EXPECT_TRUE(SGBD->TransFatura->Active());
}

TEST_F(LockConflict, TheConflictIsTheDeadlockCodeWithTheTransactionNumber)
{
    REQUIRE_FIREBIRD_SERVER();
    ASSERT_TRUE(start());
    // postNumber is called directly rather than through the event loop, so nothing is reported and
    // the raw error can be inspected.
    const auto error = firebirdErrorOf(failureOf(postNumber));
    ASSERT_TRUE(error);
    // The code the test name calls the deadlock code; the message must end with the holder's
    // transaction number exactly.
    EXPECT_EQ(error->IBErrorCode(), 335544336);
    EXPECT_TRUE(error->Message.endsWith(QStringLiteral("number is ") + otherTransaction))
        << error->Message.toStdString();
}

TEST_F(LockConflict, AConflictWhoseTransactionHasEndedShowsNothing)
{
    REQUIRE_FIREBIRD_SERVER();
    ASSERT_TRUE(start());
    // The failure is captured while the lock is held; only afterwards does the holder roll back,
    // before anything is reported.
    const std::exception_ptr failure = failureOf(postNumber);
    ASSERT_TRUE(firebirdErrorOf(failure));
    other.tr->Rollback();

    report(failure);

    // With the holding transaction gone, the diagnosis finds no holder and no box at all is shown,
    // not even the generic lock text.
    EXPECT_EQ(boxesOf(recorder), std::vector<Box>{});
    expectDiagnosisReleased();
}

TEST_F(LockConflict, ALaterConflictNamesTheTransactionThatHoldsTheLockThen)
{
    REQUIRE_FIREBIRD_SERVER();
    ASSERT_TRUE(start());
    report(failureOf(postNumber));
    const QString first = otherTransaction;
    ASSERT_EQ(boxesOf(recorder), (std::vector<Box>{Box{mtError, mbOK, lockHeld(otherAddress, first)}}));
    // The other machine lets go, then takes the row again in a new transaction.
    other.tr->Rollback();
    datasettest::execSql(other, QStringLiteral("update GUICHE set NUMERO = 6 where INDICE = 1"));
    const QString second =
        datasettest::selectColumn(other, QStringLiteral("select current_transaction from rdb$database")).value(0);
    ASSERT_NE(second, first);
    recorder.clear();
    // A write of the kiosk in between commits its transaction with retaining.
    SGBD->TransFatura->CommitRetaining();

    // GUICHE is still in edit state from the first failed post, so Post alone retries. The box
    // must name the second number, so the holder comes from the new message and not from the first
    // report.
    report(failureOf([] { Dados->GUICHE->Post(); }));

    EXPECT_EQ(boxesOf(recorder), (std::vector<Box>{Box{mtError, mbOK, lockHeld(otherAddress, second)}}));
}

TEST_F(LockConflict, TheLockConflictCodeIsDiagnosedTheSameWay)
{
    REQUIRE_FIREBIRD_SERVER();
    ASSERT_TRUE(start());
    // A built error with the other lock code and Firebird's message form. The box still names the
    // live holder, so the number is read from the text after "number is" whatever the code.
    report(firebirdError(335544345,
                         QStringLiteral("lock conflict on no wait transaction\r\nconcurrent transaction number is ") +
                             otherTransaction));
    EXPECT_EQ(boxesOf(recorder), (std::vector<Box>{Box{mtError, mbOK, lockHeld(otherAddress, otherTransaction)}}));
}

TEST_F(LockConflict, TheRawNumberIsShownAsItStands)
{
    REQUIRE_FIREBIRD_SERVER();
    ASSERT_TRUE(start());
    // The number is padded with a space before it and a space and a tab after. The holder is still
    // found, yet the box shows the padded string unchanged.
    const QString raw = QStringLiteral(" ") + otherTransaction + QStringLiteral(" \t");
    report(firebirdError(335544336, QStringLiteral("deadlock\r\nconcurrent transaction number is ") + raw));
    EXPECT_EQ(boxesOf(recorder), (std::vector<Box>{Box{mtError, mbOK, lockHeld(otherAddress, raw)}}));
}

// Every way another attachment can hold a counter, met by the kiosk waiting
// (its lock time-out) or not (espera_trava=0): the code Firebird gives first,
// taken as a lock conflict, and the box the translation shows for it (naming
// the holder where the text names its transaction, else saying only that
// another user holds it).
struct HeldWay {
    // Also used as the generated test name's suffix.
    const char *name;
    // Assigned to the holder's transaction before its statement runs; kReserving adds a write
    // reservation on GUICHE.
    QStringList holderParams; // the holder's transaction
    const char *holderSql;
    // Above zero, the kiosk's TransFatura waits with lock_timeout set to this many seconds; zero
    // gives nowait.
    int wait; // seconds; 0: nowait
    // The IBErrorCode expected on the exception from the kiosk's post.
    qint32 firstCode;
    // True when the box names the holder's address and transaction; false expects the generic lock
    // text without them.
    bool named;
};

// Reuses LockConflict's fields and its TearDown rollback, but does its own setup instead of
// start() because both sides' transaction params vary per case.
class HeldWays : public LockConflict, public ::testing::WithParamInterface<HeldWay> {};

TEST_P(HeldWays, EndInALockConflictThatTheTranslationShows)
{
    REQUIRE_FIREBIRD_SERVER();
    const HeldWay &c = GetParam();
    createModules(true);
    // The kiosk's params are replaced before any statement runs, so the post uses this wait mode.
    SGBD->TransFatura->Params().assign(
        c.wait > 0 ? QStringList{QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                 QStringLiteral("wait"), QStringLiteral("lock_timeout=%1").arg(c.wait)}
                   : QStringList{QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                 QStringLiteral("nowait")});
    other = datasettest::makeConnection(&holder, db.serverName(), true, QStringLiteral("Outra"));
    other.tr->Params().assign(c.holderParams);
    datasettest::execSql(other, QString::fromLatin1(c.holderSql));
    otherTransaction =
        datasettest::selectColumn(other, QStringLiteral("select current_transaction from rdb$database")).value(0);
    otherAddress = datasettest::selectColumn(other, QStringLiteral("select mon$remote_address from mon$attachments "
                                                                   "where mon$attachment_id = current_connection"))
                       .value(0);

    const std::exception_ptr failure = failureOf(postNumber);
    const auto error = firebirdErrorOf(failure);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->IBErrorCode(), c.firstCode) << error->Message.toStdString();
    // Besides matching the exact code, each first code must be one erro::travadoPorOutro
    // classifies as held by another user.
    EXPECT_TRUE(erro::travadoPorOutro(error->IBErrorCode()));

    report(failure);
    // When named is false, the expected text is the lock text without the address and transaction
    // lines, its two sentences joined by a single CR as lines() would join them.
    const Box shown = c.named ? Box{mtError, mbOK, lockHeld(otherAddress, otherTransaction)}
                              : Box{mtError, mbOK,
                                    QStringLiteral("A ação que você está tentando está travado por outro usuário.\r"
                                                   "Tente novamente mais tarde. Ou entre em Contato com o a T.I. "
                                                   "(CPD)")};
    EXPECT_EQ(boxesOf(recorder), std::vector<Box>{shown});
}

// The holder's plain params: read committed, record versions, no waiting.
const QStringList kPlain{QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")};
// lock_write=GUICHE with protected reserves the table for the holder's writes. These are the cases
// whose expected box names nobody.
const QStringList kReserving{QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                             QStringLiteral("nowait"), QStringLiteral("lock_write=GUICHE"),
                             QStringLiteral("protected")};

// For example, TableReservedNoWait has the holder reserve GUICHE and update counter 1 while the
// kiosk runs nowait. The expected first code is 335544345 and the box is the generic one.
INSTANTIATE_TEST_SUITE_P(
    Holders, HeldWays,
    ::testing::Values(
        HeldWay{"RowUpdatedWaited", kPlain, "update GUICHE set NUMERO = 5 where INDICE = 1", 1, 335544336, true},
        HeldWay{"RowUpdatedNoWait", kPlain, "update GUICHE set NUMERO = 5 where INDICE = 1", 0, 335544336, true},
        HeldWay{"RowDeletedWaited", kPlain, "delete from GUICHE where INDICE = 1", 1, 335544336, true},
        HeldWay{"TableReservedWaited", kReserving, "update GUICHE set NUMERO = 5 where INDICE = 1", 1, 335544510,
                false},
        HeldWay{"TableReservedNoWait", kReserving, "update GUICHE set NUMERO = 5 where INDICE = 1", 0, 335544345,
                false}),
    [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------- failed connections

enum class Target { MissingFile, WrongPassword, NobodyListening };

struct ConnectCase {
    const char *name;
    Target target;
    // mrYes or mrNo is queued in the recorder as the reply to the box; zero queues nothing.
    int answer; // 0: the box's default
    Box box;
    // Expected SGBD->ErroFinal after the failure has been handled.
    bool erroFinal;
    // Expected endsProgram result: true when a terminate request came while the handler ran.
    bool endsProgram;
};

// A function-local static, so the vector is built once and outlives the ValuesIn call that copies
// from it.
const std::vector<ConnectCase> &connectCases()
{
    // Answering Yes to kTextD or kTextK ends the program and sets ErroFinal, while No leaves both
    // false. The wrong-password warning offers only OK and still ends the program.
    static const std::vector<ConnectCase> cases = {
        {"missing_file_Yes", Target::MissingFile, mrYes, Box{mtError, mbYesNo, kTextD}, true, true},
        {"missing_file_No", Target::MissingFile, mrNo, Box{mtError, mbYesNo, kTextD}, false, false},
        {"wrong_password", Target::WrongPassword, 0, Box{mtWarning, mbOK, kTextG}, true, true},
        {"nobody_listening_Yes", Target::NobodyListening, mrYes, Box{mtError, mbYesNo, kTextK}, true, true},
        {"nobody_listening_No", Target::NobodyListening, mrNo, Box{mtError, mbYesNo, kTextK}, false, false},
    };
    return cases;
}

class ConnectFailure : public ErroTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectFailure, ShowsItsBoxAndEndsTheProgramOrGoesOn)
{
    const ConnectCase &c = GetParam();
    switch (c.target) {
    case Target::MissingFile:
        createModules();
        // Points the connection at a file name beside the test database where no file exists.
        SGBD->Fatura->setDatabaseName(QFileInfo(db.path()).dir().filePath(QStringLiteral("removido.fdb")));
        break;
    case Target::WrongPassword:
        REQUIRE_FIREBIRD_SERVER();
        createModules(true);
        // The second connection param is replaced with a wrong password.
        SGBD->Fatura->Params().setStrings(1, QStringLiteral("password=errada"));
        break;
    case Target::NobodyListening:
        createModules();
        // Connects through port 3999 of the loopback address, where the case expects nobody
        // listening.
        SGBD->Fatura->setDatabaseName(QStringLiteral("127.0.0.1/3999:") + db.path());
        break;
    }
    if (c.answer)
        recorder.answer(c.answer);

    // The counter window's activation opens the counters.
    const bool ended = endsProgram([] { Dados->GUICHE->Open(); });

    EXPECT_EQ(boxesOf(recorder), std::vector<Box>{c.box});
    EXPECT_EQ(SGBD->ErroFinal, c.erroFinal);
    EXPECT_EQ(ended, c.endsProgram);
    // In every case the connection is left closed.
    EXPECT_FALSE(SGBD->Fatura->Connected());
}

INSTANTIATE_TEST_SUITE_P(Connections, ConnectFailure, ::testing::ValuesIn(connectCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------- refused statements

class RefusedStatement : public ErroTest {
protected:
    // Borrows the module's connection and billing transaction as a datasettest::Connection for
    // makeLista.
    datasettest::Connection fatura() const { return {SGBD->Fatura.data(), SGBD->TransFatura.data()}; }

    // A queue entry for counter `guiche`, posted through the window's dataset.
    void postQueueEntry(int guiche)
    {
        // The queue dataset runs in the kiosk's own transaction. Every column gets a fixed value,
        // so only the key or the counter reference can be refused.
        datasettest::Lista l = datasettest::makeLista(SGBD, fatura());
        l.Lista->Open();
        l.Lista->Append();
        l.ListaINDICE->setAsInteger(0);
        l.ListaGUICHE->setAsInteger(guiche);
        l.ListaDATA->setAsDateTime(QDateTime::currentDateTime());
        l.ListaCODIGOPAC->setAsInteger(0);
        l.ListaSENHA->setAsInteger(1);
        l.Lista->Post();
    }

    // The refusal comes at Post, leaving the row in edit state, which the validation test checks.
    void setCounterField(const char *column, const QVariant &value)
    {
        Dados->GUICHE->Open();
        Dados->GUICHE->Edit();
        Dados->GUICHE->FieldByName(QString::fromLatin1(column))->setValue(value);
        Dados->GUICHE->Post();
    }
};

TEST_F(RefusedStatement, ADuplicateKeyShowsTheUniqueKeyText)
{
    addCounter(1, QStringLiteral("G1"), 0, QStringLiteral("S"));
    // The generator is set back, so the next queue entry gets a key already used.
    db.exec(QStringLiteral("insert into GUICHELISTA (INDICE, GUICHE, DATA, CODIGOPAC, SENHA) "
                           "values (0, 1, current_timestamp, 0, 1);\nset generator GEN_GUICHELISTA to 0;\n"));
    createModules();

    const bool ended = endsProgram([&] { postQueueEntry(1); });

    EXPECT_FALSE(ended);
    // The duplicate becomes kTextJ in a warning box and the program goes on.
    EXPECT_EQ(boxesOf(recorder), std::vector<Box>{warning(kTextJ)});
}

struct ValidationCase {
    const char *name;
    const char *column;
    QVariant value;
    // The part of Firebird's message the box quotes between validation()'s fixed sentences.
    QString cut;
};

const std::vector<ValidationCase> &validationCases()
{
    static const std::vector<ValidationCase> cases = {
        {"not_null", "NUMERO", QVariant(), QStringLiteral("\"GUICHE\".\"NUMERO\", value \"*** ")},
        {"domain_check", "ATIVO", QStringLiteral("X"), QStringLiteral("\"GUICHE\".\"ATIVO\", value \"X\"")},
    };
    return cases;
}

class Validation : public RefusedStatement, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(Validation, ShowsTheColumnCutFromFirebirdsText)
{
    const ValidationCase &c = GetParam();
    // Both rules are added before the counter row and the modules exist, so the counter's 'S'
    // passes the new domain and each case breaks one rule.
    db.exec(QStringLiteral("create domain D_SIM_NAO as char(1) check (value in ('S', 'N'));\n"
                           "alter table GUICHE alter ATIVO type D_SIM_NAO;\n"
                           "alter table GUICHE alter NUMERO set not null;\n"));
    addCounter(1, QStringLiteral("G1"), 0, QStringLiteral("S"));
    createModules();

    const bool ended = endsProgram([&] { setCounterField(c.column, c.value); });

    EXPECT_FALSE(ended);
    EXPECT_EQ(boxesOf(recorder), std::vector<Box>{warning(validation(c.cut))});
    // The refused post leaves the row being edited.
    EXPECT_EQ(Dados->GUICHE->State(), dsEdit);
}

INSTANTIATE_TEST_SUITE_P(Columns, Validation, ::testing::ValuesIn(validationCases()),
                         [](const auto &info) { return std::string(info.param.name); });

struct MissingObjectCase {
    const char *name;
    QString sql;
    QString objeto;
    QString nome;
};

const std::vector<MissingObjectCase> &missingObjectCases()
{
    static const std::vector<MissingObjectCase> cases = {
        {"table", QStringLiteral("SELECT * FROM NAOEXISTE"), QStringLiteral("Table unknown"),
         QStringLiteral("NAOEXISTE")},
        {"column", QStringLiteral("SELECT NAOEXISTE FROM GUICHE"), QStringLiteral("Column unknown"),
         QStringLiteral("NAOEXISTE")},
    };
    return cases;
}

class MissingObject : public RefusedStatement, public ::testing::WithParamInterface<MissingObjectCase> {};

TEST_P(MissingObject, NamesTheKindAndTheNameOfTheObject)
{
    const MissingObjectCase &c = GetParam();
    createModules();

    const bool ended = endsProgram([&] {
        // The statement in Consulta is replaced; Open is where the server refuses the unknown
        // table or column.
        SGBD->Consulta->SQL()->assign({c.sql});
        SGBD->Consulta->Open();
    });

    EXPECT_FALSE(ended);
    // The kind and name come from Firebird's text, for example "Table unknown" with NAOEXISTE.
    EXPECT_EQ(boxesOf(recorder), std::vector<Box>{warning(missingObject(c.objeto, c.nome))});
}

INSTANTIATE_TEST_SUITE_P(Objects, MissingObject, ::testing::ValuesIn(missingObjectCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RefusedStatement, AUserDefinedExceptionShowsItsWholeText)
{
    // set term lets the trigger body contain semicolons. The exception text is built at run time
    // from the APELIDO column and includes CR LF.
    db.exec(QStringLiteral("create exception E_FECHADO 'Guichê fechado';\n"
                           "set term ^ ;\n"
                           "create trigger GUICHE_BU for GUICHE before update as\n"
                           "begin\n"
                           "  if (new.ATIVO = 'F') then\n"
                           "    exception E_FECHADO 'Guichê ' || new.APELIDO || ' fechado' || ascii_char(13) || "
                           "ascii_char(10) || 'Procure outro guichê';\n"
                           "end^\n"
                           "set term ; ^\n"));
    addCounter(1, QStringLiteral("G1"), 0, QStringLiteral("S"));
    createModules();
    // Setting ATIVO to F on counter G1 fires the trigger, giving "Guichê G1 fechado", CR LF, then
    // "Procure outro guichê".
    const std::exception_ptr failure = failureOf([&] { setCounterField("ATIVO", QStringLiteral("F")); });
    const auto error = firebirdErrorOf(failure);
    ASSERT_TRUE(error);
    ASSERT_EQ(error->IBErrorCode(), 335544517);
    ASSERT_TRUE(error->Message.contains(QStringLiteral("Guichê G1 fechado\r\nProcure outro guichê")))
        << error->Message.toStdString();

    report(failure);

    // The whole message, CR LF included, becomes the warning text unchanged.
    EXPECT_EQ(boxesOf(recorder), std::vector<Box>{warning(error->Message)});
}

TEST_F(RefusedStatement, AForeignKeyViolationIsUnhandledAndShowsItsCode)
{
    // Added so that a queue entry for counter 99, which no GUICHE row has, is refused.
    db.exec(QStringLiteral("alter table GUICHELISTA add constraint FK_LISTA_GUICHE "
                           "foreign key (GUICHE) references GUICHE (INDICE);\n"));
    createModules();
    const std::exception_ptr failure = failureOf([&] { postQueueEntry(99); });
    const auto error = firebirdErrorOf(failure);
    ASSERT_TRUE(error);
    ASSERT_EQ(error->IBErrorCode(), 335544466);
    ASSERT_TRUE(error->Message.startsWith(
        QStringLiteral("violation of FOREIGN KEY constraint \"FK_LISTA_GUICHE\" on table \"GUICHELISTA\"\r\n")))
        << error->Message.toStdString();

    report(failure);

    // This code has no handling of its own, so the generic text with the code and message is
    // shown.
    EXPECT_EQ(boxesOf(recorder), std::vector<Box>{warning(unhandled(335544466, error->Message))});
}

// A user without grants: the permission error is not translated.
class NoPermission : public RefusedStatement {
protected:
    void TearDown() override
    {
        // The base TearDown runs first, so the kiosk's attachment under the test user is closed
        // before the user is dropped.
        RefusedStatement::TearDown();
        if (created)
            db.exec(QStringLiteral("drop user %1;\n").arg(user), true);
    }

    // The process id in the name keeps test processes running at the same time from sharing a
    // user.
    QString user = QStringLiteral("GUICHE_SEM_DIREITO_%1").arg(QCoreApplication::applicationPid());
    bool created = false;
};

TEST_F(NoPermission, ShowsFirebirdsOwnTextInTheWarningBox)
{
    REQUIRE_FIREBIRD_SERVER();
    db.exec(QStringLiteral("create user %1 password 'semdireito';\n").arg(user), true);
    // Set only once the create statement has returned, so TearDown drops only a user this test
    // made.
    created = true;
    createModules(true);
    // Params 0 and 1 become the new user's name and password, so the modules connect as a user
    // without grants.
    SGBD->Fatura->Params().setStrings(0, QStringLiteral("user_name=") + user);
    SGBD->Fatura->Params().setStrings(1, QStringLiteral("password=semdireito"));
    const std::exception_ptr failure = failureOf([] { Dados->GUICHE->Open(); });
    const auto error = firebirdErrorOf(failure);
    ASSERT_TRUE(error);
    ASSERT_EQ(error->SQLCode(), -551);
    ASSERT_TRUE(error->Message.startsWith(QStringLiteral("no permission for SELECT access to TABLE GUICHE")))
        << error->Message.toStdString();

    report(failure);

    EXPECT_EQ(boxesOf(recorder), std::vector<Box>{warning(error->Message)});
    // The permission warning does not set ErroFinal.
    EXPECT_FALSE(SGBD->ErroFinal);
}

} // namespace
