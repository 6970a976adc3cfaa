// The Firebird error translation on errors as the dataset layer builds them:
// the text and box of every handled code, the generic text of the others, the
// actions (ending the program, the reconnect), the line picking of the
// missing-object text, and errors that carry odd texts.

#include "test_erro_fixture.h"

#include "errors/Erro.h"
#include "test_dataset_fixture.h"

#include <array>
#include <cctype>
#include <string>

using namespace errotest;

namespace {

const QString CR = QStringLiteral("\r");
const QString CRLF = QStringLiteral("\r\n");

// ---------------------------------------------------------------- buscalinha

struct LineCase {
    // Besides naming the case, this text becomes the test's name: the generator at the end of this
    // suite turns it into an identifier, so no two cases may share a name.
    const char *name;
    QString text;
    int n;
    QString expected;
};

const QString kFiveLines =
    QStringLiteral("Dynamic SQL Error\r\nSQL error code = -204\r\nTable unknown\r\nNAOEXISTE\r\nAt line 1, column 15");

const std::array<LineCase, 13> kLineCases = {{
    {"first of five", kFiveLines, 1, QStringLiteral("Dynamic SQL Error")},
    {"third of five", kFiveLines, 3, QStringLiteral("Table unknown")},
    {"fourth of five", kFiveLines, 4, QStringLiteral("NAOEXISTE")},
    {"fifth of five", kFiveLines, 5, QStringLiteral("At line 1, column 15")},
    {"beyond the last gives the last", kFiveLines, 7, QStringLiteral("At line 1, column 15")},
    {"no CR: the whole text", QStringLiteral("one line only"), 4, QStringLiteral("one line only")},
    {"empty text", QString(), 3, QString()},
    {"a lone CR skips the next character whatever it is", QStringLiteral("a\rXbc\rYde"), 2, QStringLiteral("bc")},
    {"a stray LF stays inside its line", QStringLiteral("a\nb\r\nc\nd\r\ne"), 2, QStringLiteral("c\nd")},
    {"an empty line", QStringLiteral("a\r\n\r\nc"), 2, QString()},
    {"a final CR LF leaves an empty last line", QStringLiteral("a\r\nb\r\n"), 3, QString()},
    {"three lines: the third for N = 4", QStringLiteral("x\r\ny\r\nz"), 4, QStringLiteral("z")},
    {"a CR at the very end", QStringLiteral("a\r"), 2, QString()},
}};

// Needs no database: buscalinha is called on plain strings.
class Buscalinha : public ::testing::TestWithParam<LineCase> {};

TEST_P(Buscalinha, GivesTheLineWithoutItsBreak)
{
    const LineCase &c = GetParam();
    EXPECT_EQ(buscalinha(c.text, c.n), c.expected);
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_':
// "first of five" becomes "first_of_five".
INSTANTIATE_TEST_SUITE_P(Lines, Buscalinha, ::testing::ValuesIn(kLineCases), [](const auto &info) {
    std::string name;
    for (const char *p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// ------------------------------------------------- the number of a lock conflict

struct NumberCase {
    // The full error text handed to numeroBruto.
    QString message;
    // What numeroBruto takes: at most thirty characters after "number is ", matched
    // case-sensitively, so "Number Is 27" gives an empty string.
    QString raw;
    // What numeroTransacao keeps of the raw text: surrounding whitespace trimmed (" 31 \t" gives
    // "31"). Any other character but a digit, as in "-5", "1 OR 1=1" or a following CR LF line,
    // gives empty.
    QString number; // empty: nothing may go into the statement
};

// The last case has forty digits: the raw text is cut to the first thirty, and those thirty digits
// pass unchanged.
const std::array<NumberCase, 9> kNumberCases = {{
    {QStringLiteral("deadlock\r\nupdate conflicts with concurrent update\r\nconcurrent transaction number is 27"),
     QStringLiteral("27"), QStringLiteral("27")},
    {QStringLiteral("concurrent transaction number is  31 \t"), QStringLiteral(" 31 \t"), QStringLiteral("31")},
    {QStringLiteral("concurrent transaction number is 27\r\nAt procedure 'X'"),
     QStringLiteral("27\r\nAt procedure 'X'"), QString()},
    {QStringLiteral("number is 1 OR 1=1"), QStringLiteral("1 OR 1=1"), QString()},
    {QStringLiteral("number is 5; DELETE FROM GUICHE"), QStringLiteral("5; DELETE FROM GUICHE"), QString()},
    {QStringLiteral("number is -5"), QStringLiteral("-5"), QString()},
    {QStringLiteral("lock conflict on no wait transaction"), QString(), QString()},
    {QStringLiteral("Number Is 27"), QString(), QString()},
    {QStringLiteral("number is 1234567890123456789012345678901234567890"),
     QStringLiteral("123456789012345678901234567890"), QStringLiteral("123456789012345678901234567890")},
}};

class LockNumber : public ::testing::TestWithParam<NumberCase> {};

// The second check feeds numeroBruto's own output to numeroTransacao, as the error handling chains
// them.
TEST_P(LockNumber, TakesThirtyCharactersAfterTheWordsAndOnlyDigitsGoOn)
{
    const NumberCase &c = GetParam();
    EXPECT_EQ(erro::numeroBruto(c.message), c.raw);
    EXPECT_EQ(erro::numeroTransacao(erro::numeroBruto(c.message)), c.number);
}

INSTANTIATE_TEST_SUITE_P(Messages, LockNumber, ::testing::ValuesIn(kNumberCases));

// ------------------------------------------- every code, as a constructed error

struct CodeCase {
    // Also the test's name, so it must be unique among the cases.
    const char *name;
    qint32 code;
    QString message;
    // Given to the recorder only when non-zero: io_error_Yes answers mrYes, io_error_No answers
    // mrNo.
    int answer; // for a Yes/No box; 0: the box's default
    // The expected boxes in order; the whole vector is compared, so an extra or missing box fails.
    std::vector<Box> boxes;
    // The expected value of SGBD->ErroFinal after the error is handled.
    bool erroFinal;
    // The expected endsProgram result. It can differ from erroFinal: shutdown and att_shutdown end
    // the program with ErroFinal false.
    bool endsProgram;
};

// The not_valid cases below show the box taking the text after the 28-character "validation error
// for column " prefix, thirty characters of it here. A 29-character message gives "X", and a
// message shorter than the prefix gives an empty part.
const QString kValidationMessage =
    QStringLiteral("validation error for column \"GUICHE\".\"NUMERO\", value \"*** null ***\"");
const QString kDsqlThreeLines = QStringLiteral("Dynamic SQL Error\r\nSQL error code = -104\r\nToken unknown");
// A user exception from a trigger; its box shows the whole message unchanged, all five lines.
const QString kUserException = QStringLiteral(
    "exception 1\r\nE_FECHADO\r\nGuichê fechado\r\npara atendimento\r\nAt trigger 'GUICHE_BU' line: 5, col: 5");
// Code 335544466 has no case of its own in the handling, so this text ends in the generic
// unhandled box with the code and message.
const QString kForeignKey = QStringLiteral("violation of FOREIGN KEY constraint \"FK_LISTA\" on table "
                                           "\"GUICHELISTA\"\r\nForeign key reference target does not "
                                           "exist\r\nProblematic key value is (\"GUICHE\" = 99)");

// The box for lock conflicts and deadlocks whose number cannot go into a statement, and also for
// lock_timeout and code 335544878. Its text breaks with a lone CR.
const Box kHeldByAnother{mtError, mbOK,
                          QStringLiteral("A ação que você está tentando está travado por outro usuário.\r"
                                         "Tente novamente mais tarde. Ou entre em Contato com o a T.I. (CPD)")};

// Built on the first call and then shared by reference. ValuesIn copies each case into the
// generated tests.
const std::vector<CodeCase> &codeCases()
{
    // The io_error and network_error pairs differ only in the answer. Yes sets ErroFinal and ends
    // the program; No does neither. net_read_err_No and net_write_err_No end the program on No,
    // while a Yes answer there reconnects instead (see ReconnectAnswer).
    static const std::vector<CodeCase> cases = {
        {"arith_except",
         335544321,
         QStringLiteral("arithmetic exception, numeric overflow, or string truncation"),
         0,
         {warning(kTextA)},
         false,
         false},
        {"bug_check",
         335544333,
         QStringLiteral("internal Firebird consistency check"),
         0,
         {warning(kTextB)},
         false,
         false},
        {"convert_error",
         335544334,
         QStringLiteral("conversion error from string \"x\""),
         0,
         {warning(kTextC)},
         false,
         false},
        {"io_error_Yes",
         335544344,
         QStringLiteral("I/O error during \"open\" operation for file \"/x.fdb\""),
         mrYes,
         {Box{mtError, mbYesNo, kTextD}},
         true,
         true},
        {"io_error_No",
         335544344,
         QStringLiteral("I/O error during \"open\" operation for file \"/x.fdb\""),
         mrNo,
         {Box{mtError, mbYesNo, kTextD}},
         false,
         false},
        {"not_valid",
         335544347,
         kValidationMessage,
         0,
         {warning(validation(QStringLiteral("\"GUICHE\".\"NUMERO\", value \"*** ")))},
         false,
         false},
        {"not_valid_28_characters",
         335544347,
         QStringLiteral("validation error for column "),
         0,
         {warning(validation(QString()))},
         false,
         false},
        {"not_valid_29_characters",
         335544347,
         QStringLiteral("validation error for column X"),
         0,
         {warning(validation(QStringLiteral("X")))},
         false,
         false},
        {"not_valid_short",
         335544347,
         QStringLiteral("validation error"),
         0,
         {warning(validation(QString()))},
         false,
         false},
        {"no_meta_update",
         335544351,
         QStringLiteral("unsuccessful metadata update"),
         0,
         {warning(kTextE)},
         false,
         false},
        {"unavailable", 335544375, QStringLiteral("unavailable database"), 0, {warning(kTextF)}, false, false},
        {"login",
         335544472,
         QStringLiteral("Your user name and password are not defined"),
         0,
         {warning(kTextG)},
         true,
         true},
        {"except", 335544517, kUserException, 0, {warning(kUserException)}, false, false},
        {"shutdown", 335544528, QStringLiteral("database /x.fdb shutdown"), 0, {warning(kTextH)}, false, true},
        {"dsql_error_five_lines",
         335544569,
         kFiveLines,
         0,
         {warning(missingObject(QStringLiteral("Table unknown"), QStringLiteral("NAOEXISTE")))},
         false,
         false},
        {"dsql_error_three_lines",
         335544569,
         kDsqlThreeLines,
         0,
         {warning(missingObject(QStringLiteral("Token unknown"), QStringLiteral("Token unknown")))},
         false,
         false},
        {"bad_db_read", 335544653, QStringLiteral("database file appears corrupt"), 0, {warning(kTextI)}, false, false},
        {"unique_key_violation",
         335544665,
         QStringLiteral("violation of PRIMARY or UNIQUE KEY constraint"),
         0,
         {warning(kTextJ)},
         false,
         false},
        {"network_error_Yes",
         335544721,
         QStringLiteral("Unable to complete network request to host \"x\""),
         mrYes,
         {Box{mtError, mbYesNo, kTextK}},
         true,
         true},
        {"network_error_No",
         335544721,
         QStringLiteral("Unable to complete network request to host \"x\""),
         mrNo,
         {Box{mtError, mbYesNo, kTextK}},
         false,
         false},
        {"net_read_err_No",
         335544726,
         QStringLiteral("Error reading data from the connection"),
         mrNo,
         {Box{mtWarning, mbYesNo, kTextL}},
         false,
         true},
        {"net_write_err_No",
         335544727,
         QStringLiteral("Error writing data to the connection"),
         mrNo,
         {Box{mtWarning, mbYesNo, kTextM}},
         false,
         true},
        {"max_att_exceeded",
         335544744,
         QStringLiteral("Maximum user count exceeded"),
         0,
         {warning(kTextN)},
         false,
         false},
        {"att_shutdown", 335544856, QStringLiteral("connection shutdown"), 0, {warning(kTextO)}, false, true},
        {"update_not_posted", 335566466, QStringLiteral("anything"), 0, {warning(kTextP)}, false, false},
        {"foreign_key_unhandled",
         335544466,
         kForeignKey,
         0,
         {warning(unhandled(335544466, kForeignKey))},
         false,
         false},
        {"deadlock_without_number_unhandled",
         335544336,
         QStringLiteral("deadlock\r\nupdate conflicts with concurrent update"),
         0,
         {warning(unhandled(335544336, QStringLiteral("deadlock\r\nupdate conflicts with concurrent update")))},
         false,
         false},
        // A conflict whose text names no transaction that can go into the
        // diagnosis still says that another user holds it.
        {"lock_conflict_without_number",
         335544345,
         QStringLiteral("lock conflict on no wait transaction"),
         0,
         {kHeldByAnother},
         false,
         false},
        {"lock_conflict_number_followed_by_lines",
         335544345,
         QStringLiteral("lock conflict on no wait transaction\r\nconcurrent transaction number is 1\r\nAt trigger 'X'"),
         0,
         {kHeldByAnother},
         false,
         false},
        {"lock_conflict_number_with_sql",
         335544345,
         QStringLiteral("concurrent transaction number is 1 OR 1=1"),
         0,
         {kHeldByAnother},
         false,
         false},
        {"deadlock_number_with_sql",
         335544336,
         QStringLiteral("deadlock\r\nconcurrent transaction number is 0) OR (1=1"),
         0,
         {kHeldByAnother},
         false,
         false},
        // A table another program reserved, met by a transaction that waits.
        {"lock_timeout",
         335544510,
         QStringLiteral("lock time-out on wait transaction\r\nAcquire lock for relation (GUICHE) failed"),
         0,
         {kHeldByAnother},
         false,
         false},
        {"concurrent_transaction_first",
         335544878,
         QStringLiteral("concurrent transaction number is 0) OR (1=1"),
         0,
         {kHeldByAnother},
         false,
         false},
        {"code_zero_empty_message", 0, QString(), 0, {warning(unhandled(0, QString()))}, false, false},
        {"negative_code", -1, QStringLiteral("x"), 0, {warning(unhandled(-1, QStringLiteral("x")))}, false, false},
        {"sql_code_is_not_looked_at",
         335544466,
         QStringLiteral("y"),
         0,
         {warning(unhandled(335544466, QStringLiteral("y")))},
         false,
         false},
    };
    return cases;
}

class EveryCode : public ErroSemBanco, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(EveryCode, ShowsItsBoxesAndActs)
{
    const CodeCase &c = GetParam();
    // The modules must exist before the error is thrown, since the handling works on SGBD and its
    // connections.
    createModules();
    // Zero leaves the recorder's default answer in place.
    if (c.answer)
        recorder.answer(c.answer);
    // A unique-key SQL code on an unhandled error: only IBErrorCode decides.
    const qint32 sqlCode = std::string(c.name) == "sql_code_is_not_looked_at" ? -803 : -901;
    // The error is thrown from inside the call, so it reaches the application's exception hook as
    // a real failure would.
    const bool ended = endsProgram([&] { throw firebirdError(c.code, c.message, sqlCode); });
    // The boxes are compared in order, with type, buttons and text.
    EXPECT_EQ(boxesOf(recorder), c.boxes);
    EXPECT_EQ(SGBD->ErroFinal, c.erroFinal);
    EXPECT_EQ(ended, c.endsProgram);
    // The diagnosis leaves no query behind.
    EXPECT_EQ(SGBD->findChildren<TIBQuery *>(), QList<TIBQuery *>{SGBD->Consulta.data()});
}

// Uses the case names as they are; they are already valid identifiers.
INSTANTIATE_TEST_SUITE_P(Codes, EveryCode, ::testing::ValuesIn(codeCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ErroTest, ADiagnosisThatFailsIsShownWithItsOwnTextAndTheProgramGoesOn)
{
    createModules();
    // With the billing connection gone, the query that diagnoses the lock conflict cannot run.
    delete SGBD->Fatura.data();
    // What a query without a connection reports, taken from a query of its own.
    TIBQuery probe;
    probe.SQL()->Add(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
    // failureOf returns the thrown exception as a pointer; it is rethrown below to read its
    // message.
    const auto failure = failureOf([&] { probe.Open(); });
    QString expected;
    try {
        std::rethrow_exception(failure);
    } catch (const Exception &e) {
        expected = e.Message;
    }
    // A non-empty text makes sure the box comparison below cannot pass on two empty strings.
    ASSERT_FALSE(expected.isEmpty());

    // Number 5 is all digits, so the diagnosis query really runs and fails, instead of falling
    // back to kHeldByAnother.
    const bool ended = endsProgram([] {
        throw firebirdError(
            335544345, QStringLiteral("lock conflict on no wait transaction\r\nconcurrent transaction number is 5"));
    });

    EXPECT_FALSE(ended);
    EXPECT_EQ(boxesOf(recorder), std::vector<Box>{warning(expected)});
    // Even on failure, SGBD keeps only its Consulta query.
    EXPECT_EQ(SGBD->findChildren<TIBQuery *>(), QList<TIBQuery *>{SGBD->Consulta.data()});
}

TEST_F(ErroTest, ALockHeldByAnAttachmentWithoutAddressShowsAnEmptyAddress)
{
    // Row 1 must exist so that the second connection has a row to lock.
    addCounter(1, QStringLiteral("G1"), 4, QStringLiteral("S"));
    createModules();
    // A second attachment inside this process: Firebird gives it no remote address.
    QObject holder;
    // A second connection inside this process, with its own transaction on the same test database.
    const datasettest::Connection other =
        datasettest::makeConnection(&holder, db.path(), false, QStringLiteral("Outra"));
    // The update stays uncommitted, so that transaction holds the row lock.
    datasettest::execSql(other, QStringLiteral("update GUICHE set NUMERO = 5 where INDICE = 1"));
    // Read in the same transaction that holds the lock. Its number is then put into the conflict
    // text, so the diagnosis finds a real holder.
    const QString transaction =
        datasettest::selectColumn(other, QStringLiteral("select current_transaction from rdb$database")).value(0);

    // Handed straight to the handling, without going through endsProgram.
    report(firebirdError(335544345,
                         QStringLiteral("lock conflict on no wait transaction\r\nconcurrent transaction number is ") +
                             transaction));

    // The holder's address is an empty string; its transaction number comes from the query above.
    EXPECT_EQ(boxesOf(recorder), (std::vector<Box>{Box{mtError, mbOK, lockHeld(QString(), transaction)}}));
    // Releases the row lock before the database goes away.
    other.tr->Rollback();
}

// ------------------------------------------------------------------ reconnect

// The suite's other connections pointed at databases of their own.
class Reconnect : public ErroTest {
protected:
    // Points the four other connections at spare databases of their own, so the reconnect can open
    // each one.
    void SetUp() override
    {
        createModules();
        int i = 0;
        // i walks spare in step with others(); both hold four entries.
        for (TIBDatabase *other : others())
            other->setDatabaseName(spare[i++].path());
    }

    std::array<TIBDatabase *, 4> others() const
    {
        return {SGBD->Almoxa.data(), SGBD->Financeiro.data(), SGBD->Imagens.data(), SGBD->CEP.data()};
    }

    // Pairs the billing connection with its transaction, for the datasettest helpers.
    datasettest::Connection fatura() const { return {SGBD->Fatura.data(), SGBD->TransFatura.data()}; }

    // The attachment number changes when the connection is reopened, so comparing it before and
    // after proves a real reconnect.
    QString attachmentId() const
    {
        return datasettest::selectColumn(fatura(), QStringLiteral("select current_connection from rdb$database"))
            .value(0);
    }

    // Billing state before the connection is "lost": datasets open, a row
    // written and not committed.
    void workInProgress()
    {
        // Both datasets are open, so the tests can check that the reconnect reopens them.
        Dados->GUICHE->Open();
        Dados->Paciente->Open();
        // Inserted and not committed. Its absence after the reconnect shows that the pending work
        // was rolled back, not kept.
        datasettest::execSql(fatura(),
                             QStringLiteral("insert into GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) "
                                            "values (77, 'Pendente', 77, 'P', 0, 'S')"));
        // The row is visible inside its own transaction before the error.
        ASSERT_EQ(datasettest::selectColumn(fatura(), QStringLiteral("select APELIDO from GUICHE where INDICE = 77")),
                  QStringList{QStringLiteral("P")});
    }

    // Four spare databases, one for each connection in others(), in the same order.
    std::array<testsupport::TempDatabase, 4> spare{testsupport::TempDatabase(false), testsupport::TempDatabase(false),
                                                   testsupport::TempDatabase(false), testsupport::TempDatabase(false)};
};

// The error code, the answer given to the box, and the box text expected for that code.
struct ReconnectCase {
    qint32 code;
    int answer;
    QString text;
};

class ReconnectAnswer : public Reconnect, public ::testing::WithParamInterface<ReconnectCase> {};

// With Yes or Cancel the program goes on. The billing connection gets a new attachment, the other
// four are connected, and patients and counters are open again.
TEST_P(ReconnectAnswer, ReopensTheBillingConnectionTheOthersThePatientsAndTheCountersSilently)
{
    const ReconnectCase &c = GetParam();
    workInProgress();
    const QString before = attachmentId();
    recorder.answer(c.answer);

    const bool ended =
        endsProgram([&] { throw firebirdError(c.code, QStringLiteral("Error reading data from the connection")); });

    EXPECT_FALSE(ended);
    EXPECT_EQ(boxesOf(recorder), (std::vector<Box>{Box{mtWarning, mbYesNo, c.text}}));
    EXPECT_FALSE(SGBD->ErroFinal);
    ASSERT_TRUE(SGBD->Fatura->Connected());
    // A different attachment number proves the connection was reopened, not left as it was.
    EXPECT_NE(attachmentId(), before);
    for (TIBDatabase *other : others())
        EXPECT_TRUE(other->Connected()) << other->objectName().toStdString();
    EXPECT_TRUE(Dados->Paciente->Active());
    // The counter list comes back too (the kiosk issues tickets from it), but
    // the pending row was rolled back.
    EXPECT_TRUE(Dados->GUICHE->Active());
    // An empty result means the uncommitted row 77 did not survive the reconnect.
    EXPECT_EQ(datasettest::selectColumn(fatura(), QStringLiteral("select APELIDO from GUICHE where INDICE = 77")),
              QStringList());
}

// Cancel reconnects like Yes. Only No ends the program, as the net_read_err_No and
// net_write_err_No cases of EveryCode show.
INSTANTIATE_TEST_SUITE_P(Answers, ReconnectAnswer,
                         ::testing::Values(ReconnectCase{335544726, mrYes, kTextL},
                                           ReconnectCase{335544727, mrYes, kTextM},
                                           ReconnectCase{335544726, mrCancel, kTextL}));

// With the four other connections deleted, the reconnect still reopens billing and the patients
// without a further box.
TEST_F(Reconnect, SkipsConnectionsThatNoLongerExist)
{
    workInProgress();
    const QString before = attachmentId();
    for (TIBDatabase *other : others())
        delete other;

    const bool ended =
        endsProgram([&] { throw firebirdError(335544727, QStringLiteral("Error writing data to the connection")); });

    EXPECT_FALSE(ended);
    EXPECT_EQ(boxesOf(recorder), (std::vector<Box>{Box{mtWarning, mbYesNo, kTextM}}));
    EXPECT_NE(attachmentId(), before);
    EXPECT_TRUE(Dados->Paciente->Active());
}

// The first of the other connections fails to open. The boxes show that failure once, and the
// steps after it are not run.
TEST_F(Reconnect, AFailingStepIsShownWithItsOwnTextAndTheRestIsLeft)
{
    workInProgress();
    // A path beside the spare database that no file has.
    const QString missing = spare[0].path() + QStringLiteral(".missing");
    SGBD->Almoxa->setDatabaseName(missing);
    // The text the failing connection reports, taken from a connection of its own.
    TIBDatabase probe;
    probe.setDatabaseName(missing);
    probe.Params().assign({QStringLiteral("user_name=sysdba"), QStringLiteral("password=x")});
    // The error that opening the missing file gives, taken from a connection of its own so its
    // text can be expected exactly.
    const auto failure = firebirdErrorOf(failureOf([&] { probe.Open(); }));
    ASSERT_TRUE(failure);

    const bool ended =
        endsProgram([&] { throw firebirdError(335544726, QStringLiteral("Error reading data from the connection")); });

    EXPECT_FALSE(ended);
    // Two boxes: the reconnect question, then the failure with its own text, shown as a plain
    // warning.
    EXPECT_EQ(boxesOf(recorder), (std::vector<Box>{Box{mtWarning, mbYesNo, kTextL}, warning(failure->Message)}));
    EXPECT_FALSE(SGBD->ErroFinal);
    // Billing was reopened before the failing step. Financeiro and the patients come after it and
    // stay closed.
    EXPECT_TRUE(SGBD->Fatura->Connected());
    EXPECT_FALSE(SGBD->Almoxa->Connected());
    EXPECT_FALSE(SGBD->Financeiro->Connected());
    EXPECT_FALSE(Dados->Paciente->Active());
}

TEST_F(Reconnect, WorksWithoutTheSharedDataModule)
{
    // The pointer is checked right after the delete; it must be null for the reconnect to take the
    // no-module path.
    delete Dados;
    ASSERT_EQ(Dados, nullptr);
    // Opened by hand, as createModules is not called in this test; this gives the reconnect a
    // connection to reopen.
    SGBD->Fatura->Open();

    const bool ended = endsProgram([&] { throw firebirdError(335544726, QStringLiteral("lost")); });

    EXPECT_FALSE(ended);
    EXPECT_EQ(boxesOf(recorder), (std::vector<Box>{Box{mtWarning, mbYesNo, kTextL}}));
    EXPECT_TRUE(SGBD->Fatura->Connected());
}

// ----------------------------------------------------------------- bad input

struct OddText {
    // Named in SCOPED_TRACE so a failure shows which text it came from.
    const char *name;
    QString text;
};

// Texts the parsing must survive. One has 200000 characters before "number is " and forty digits
// after it. One has CR-free or stray-LF layouts. One is only breaks. One holds NUL, control
// characters and U+FFFF.
const std::array<OddText, 6> kOddTexts = {{
    {"empty", QString()},
    {"huge", QString(200000, QLatin1Char('x')) + QStringLiteral("number is ") + QString(40, QLatin1Char('9'))},
    {"without CR", QStringLiteral("one line, number is 12 of nothing")},
    {"stray LF", QStringLiteral("a\nb\nnumber is \n7\n")},
    {"only breaks", QStringLiteral("\r\r\n\n\r")},
    {"not text", QString(QChar(0)) + QStringLiteral("\x01\x02 number is ") + QChar(0xFFFF)},
}};

TEST_F(ErroTest, NoErrorWhateverItsCodeAndTextEscapesOrEndsTheProgram)
{
    createModules();
    // With these gone, the reconnect codes only have the billing connection and the data modules
    // to reopen.
    for (TIBDatabase *other : {SGBD->Almoxa.data(), SGBD->Financeiro.data(), SGBD->Imagens.data(), SGBD->CEP.data()})
        delete other;
    // Unhandled codes (0, -1, 1) mixed with codes whose texts are parsed (lock conflict, deadlock,
    // validation, missing object, user exception, foreign key).
    std::vector<qint32> codes{0, -1, 1, 335544336, 335544345, 335544347, 335544569, 335544517, 335544466};
    // The reconnect answered Yes, on the test database.
    codes.push_back(335544726);
    codes.push_back(335544727);
    for (const OddText &t : kOddTexts) {
        for (qint32 code : codes) {
            SCOPED_TRACE(std::string(t.name) + " / " + std::to_string(code));
            // Cleared on every pass, so back() below can only be this pass's box.
            recorder.clear();
            EIBInterBaseError error = firebirdError(code, t.text);
            // Straight into the filter: nothing may leave it, and none of
            // these codes ends the program.
            ASSERT_NO_THROW(SGBD->ControleDeErroException(nullptr, error));
            // None of these code and text pairs may set the application to terminate.
            ASSERT_FALSE(Application->Terminated());
            // Every handling ends with the program still able to show a box.
            ASSERT_NO_THROW(MessageDlg(QStringLiteral("ainda aqui"), mtWarning, mbOK));
            // The last recorded box is the one just shown, so the handling left the box machinery
            // working.
            EXPECT_EQ(recorder.boxes().back().text, QStringLiteral("ainda aqui"));
        }
    }
    // No combination above sets ErroFinal.
    EXPECT_FALSE(SGBD->ErroFinal);
}

} // namespace
