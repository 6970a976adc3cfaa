// Opening and reading datasets and queries: connect and start on demand,
// the open checks, lazy fetching, navigation, RecNo, bookmarks, reads of a
// closed dataset, FieldByName, and what transaction ends do to open datasets.

#include "test_dataset_fixture.h"

#include "data/IBErrors.h"

#include <QSignalSpy>

using namespace datasettest;

namespace {

class DatasetOpen : public BillingTest {};

// Open must start whatever is not running yet, while Close of the dataset leaves the connection
// and its transaction running.
TEST_F(DatasetOpen, ConnectsAndStartsTheTransactionWhichOutlivesTheDataset)
{
    addCounters(2);
    // Committing and closing first gives the state the two ASSERTs require, so only the Open below
    // can connect and start the transaction.
    fatura.tr->Commit();
    fatura.db->Close();
    Guiche g = makeGuiche(module.get(), fatura);
    ASSERT_FALSE(fatura.db->Connected());
    ASSERT_FALSE(fatura.tr->Active());

    // One Open connects, starts the transaction and fetches the first row, leaving dsBrowse with
    // INDICE 1 current.
    g.GUICHE->Open();
    EXPECT_TRUE(fatura.db->Connected());
    EXPECT_TRUE(fatura.tr->Active());
    EXPECT_TRUE(g.GUICHE->Active());
    EXPECT_EQ(g.GUICHE->State(), dsBrowse);
    EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 1);

    g.GUICHE->Close();
    EXPECT_EQ(g.GUICHE->State(), dsInactive);
    EXPECT_TRUE(fatura.tr->Active());
    EXPECT_TRUE(fatura.db->Connected());
}

// One parameter row: setUp breaks the guiche in one way after makeGuiche, and Open must then raise
// exactly message.
struct OpenFailure {
    const char *name;
    std::function<void(Guiche &, const Connection &)> setUp;
    const char *message;
    bool clientError; // EIBClientError rather than a plain EDatabaseError
};

class DatasetOpenFailure : public BillingTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(DatasetOpenFailure, RaisesAndStaysClosed)
{
    Guiche g = makeGuiche(module.get(), fatura);
    GetParam().setUp(g, fatura);
    try {
        g.GUICHE->Open();
        FAIL() << "Open succeeded";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message, QString::fromUtf8(GetParam().message));
        EXPECT_EQ(dynamic_cast<const EIBClientError *>(&e) != nullptr, GetParam().clientError);
    }
    EXPECT_EQ(g.GUICHE->State(), dsInactive);
    // By name: one case replaces the declared field.
    EXPECT_EQ(g.GUICHE->FieldByName(QStringLiteral("NUMERO"))->AsInteger(), 0);
}

const OpenFailure kOpenFailures[] = {
    {"NoDatabase", [](Guiche &g, const Connection &) { g.GUICHE->setDatabase(nullptr); }, "Database not assigned",
     true},
    {"NoTransaction", [](Guiche &g, const Connection &) { g.GUICHE->setTransaction(nullptr); },
     "Transaction not assigned", true},
    {"EmptySelect", [](Guiche &g, const Connection &) { g.GUICHE->SelectSQL()->Clear(); }, "Empty query", true},
    {"BlankSelect",
     [](Guiche &g, const Connection &) {
         // Blank lines are not treated like a cleared list: clearing gives "Empty query", while
         // spaces plus an empty line give "Empty SQL Statement".
         g.GUICHE->SelectSQL()->assign({QStringLiteral("   "), QString()});
     },
     "Empty SQL Statement", true},
    {"DeclaredFieldWithoutColumn",
     [](Guiche &g, const Connection &) {
         // CODIGO matches no select column, and the message names the field by its display label,
         // not by its field name.
         auto *f = new TIntegerField(g.GUICHE->parent());
         f->setFieldName(QStringLiteral("CODIGO"));
         f->setDisplayLabel(QStringLiteral("Código"));
         f->setDataSet(g.GUICHE);
     },
     "GUICHE: Field 'Código' not found", false},
    {"FieldClassCannotHoldTheColumn",
     [](Guiche &g, const Connection &) {
         // Nulling the pointer keeps the guiche from holding the deleted field; the TIntegerField
         // put in its place is refused because the column arrives as SmallInt.
         delete g.GUICHENUMERO;
         g.GUICHENUMERO = nullptr;
         auto *f = new TIntegerField(g.GUICHE->parent());
         f->setFieldName(QStringLiteral("NUMERO"));
         f->setDisplayLabel(QStringLiteral("Senha"));
         f->setDataSet(g.GUICHE);
     },
     "Type mismatch for field 'Senha', expecting: Integer actual: SmallInt", false},
};

// The generator makes each case's name the test name, so names must stay unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Checks, DatasetOpenFailure, ::testing::ValuesIn(kOpenFailures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DatasetOpen, SyntaxErrorInTheSelectIsTheFirebirdError)
{
    Guiche g = makeGuiche(module.get(), fatura);
    g.GUICHE->SelectSQL()->setStrings(1, QStringLiteral("FROM  NO_SUCH_TABLE"));
    try {
        g.GUICHE->Open();
        FAIL() << "Open succeeded";
    } catch (const EIBInterBaseError &e) {
        EXPECT_EQ(e.IBErrorCode(), 335544569);
        EXPECT_TRUE(e.Message.contains(QStringLiteral("NO_SUCH_TABLE"))) << e.Message.toStdString();
    }
    EXPECT_FALSE(g.GUICHE->Active());
}

TEST_F(DatasetOpen, WriteStatementWithoutPermissionLeavesTheOperationUnavailable)
{
    // The test creates a user and logs in as it through the server name, so it is guarded by the
    // server requirement.
    REQUIRE_FIREBIRD_SERVER();
    addCounters(1);
    // A user that may read GUICHE but not update it.
    execSql(fatura, QStringLiteral("grant select on GUICHE to KIOSQUE"));
    // Closing the fixture's database and replacing module destroys the objects parented to the old
    // module, so only the connections made below take part.
    fatura.tr->Commit();
    fatura.db->Close();
    module.reset();
    module = std::make_unique<QObject>();
    const QString user = QStringLiteral("KIOSQUE");
    Connection admin = makeConnection(module.get(), file.serverName(), true, QStringLiteral("Admin"));
    try {
        execSql(admin, QStringLiteral("create or alter user KIOSQUE password 'k1'"));
    } catch (const EIBError &e) {
        // A refused user creation skips the test rather than failing it.
        GTEST_SKIP() << "cannot create a user: " << e.Message.toStdString();
    }
    admin.tr->Commit();
    Connection kiosk = makeConnection(module.get(), file.serverName(), true, QStringLiteral("Kiosk"));
    // Params are replaced before the guiche opens, so this connection logs in as KIOSQUE and keeps
    // the ISO8859_1 character set.
    kiosk.db->Params().assign(
        {QStringLiteral("user_name=") + user, QStringLiteral("password=k1"), QStringLiteral("lc_ctype=ISO8859_1")});
    Guiche g = makeGuiche(module.get(), kiosk);
    g.GUICHE->Open();
    EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 1);
    try {
        // Edit itself raises the read-only message, before any value is changed or posted.
        g.GUICHE->Edit();
        FAIL() << "Edit succeeded";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message, QStringLiteral("GUICHE: Cannot modify a read-only dataset"));
    }
    g.GUICHE->Close();
    kiosk.db->Close();
    // The kiosk attachment is closed before the user it logged in as is dropped.
    execSql(admin, QStringLiteral("drop user KIOSQUE"));
    admin.tr->Commit();
}

// --- Reading rows -----------------------------------------------------------

class DatasetRead : public BillingTest {};

// Rows are visited with Next until Eof, and both INDICE and RecNo must follow the ORDER BY.
TEST_F(DatasetRead, FirstNextEofAndRecNoFollowFetchOrder)
{
    addCounters(5);
    Guiche g = makeGuiche(module.get(), fatura);
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
    g.GUICHE->Open();
    EXPECT_FALSE(g.GUICHE->Eof());
    QList<int> seen;
    QList<int> recNos;
    while (!g.GUICHE->Eof()) {
        seen << g.GUICHEINDICE->AsInteger();
        recNos << g.GUICHE->RecNo();
        g.GUICHE->Next();
    }
    EXPECT_EQ(seen, (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(recNos, (QList<int>{1, 2, 3, 4, 5}));
    // Past the end the last row stays current.
    EXPECT_EQ(g.GUICHE->RecNo(), 5);
    // First clears Eof and makes the first row current again: RecNo 1, APELIDO G1.
    g.GUICHE->First();
    EXPECT_FALSE(g.GUICHE->Eof());
    EXPECT_EQ(g.GUICHE->RecNo(), 1);
    EXPECT_EQ(g.GUICHEAPELIDO->AsString(), QStringLiteral("G1"));
}

TEST_F(DatasetRead, EmptyResultHasNoCurrentRow)
{
    Guiche g = makeGuiche(module.get(), fatura);
    g.GUICHE->Open();
    EXPECT_TRUE(g.GUICHE->Eof());
    EXPECT_TRUE(g.GUICHE->IsEmpty());
    // RecNo 0 marks no current row; fields read null, GetBookmark returns an empty bookmark rather
    // than raising, and the Next below raises nothing either.
    EXPECT_EQ(g.GUICHE->RecNo(), 0);
    EXPECT_TRUE(g.GUICHENUMERO->IsNull());
    EXPECT_TRUE(g.GUICHE->GetBookmark().isEmpty());
    g.GUICHE->Next();
    EXPECT_TRUE(g.GUICHE->Eof());
}

TEST_F(DatasetRead, RowScopeReadsAnotherRowWithoutMovingTheCursor)
{
    addCounters(5);
    Guiche g = makeGuiche(module.get(), fatura);
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
    g.GUICHE->Open();
    // fetchUpTo(5) fetches the rows the scopes name; moveTo is zero-based, so moveTo(1) makes
    // RecNo 2 current.
    g.GUICHE->fetchUpTo(5);
    g.GUICHE->moveTo(1);
    {
        // Index 2 is the third row: inside the scope RecNo reports 3 and APELIDO reads G3.
        TDataSet::RowScope row(g.GUICHE, 2);
        EXPECT_EQ(g.GUICHE->RecNo(), 3);
        EXPECT_EQ(g.GUICHEAPELIDO->AsString(), QStringLiteral("G3"));
        {
            // Scopes nest: the inner one shows index 4, RecNo 5, and leaving it restores index 2,
            // as the NUMERO 3 check shows.
            TDataSet::RowScope inner(g.GUICHE, 4);
            EXPECT_EQ(g.GUICHE->RecNo(), 5);
            EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 5);
        }
        EXPECT_EQ(g.GUICHENUMERO->AsInteger(), 3);
    }
    EXPECT_EQ(g.GUICHE->RecNo(), 2);
    EXPECT_EQ(g.GUICHE->currentRow(), 1);
    EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 2);

    // The row being edited shows its pending value while drawn.
    g.GUICHE->Edit();
    g.GUICHENUMERO->setAsInteger(77);
    {
        // A scope on the row being edited reads the edit buffer, so the unposted 77 shows.
        TDataSet::RowScope same(g.GUICHE, 1);
        EXPECT_EQ(g.GUICHENUMERO->AsInteger(), 77);
    }
    {
        // Any other row shows its stored value, 1 here.
        TDataSet::RowScope other(g.GUICHE, 0);
        EXPECT_EQ(g.GUICHENUMERO->AsInteger(), 1);
    }
    g.GUICHE->Cancel();
}

TEST_F(DatasetRead, RowsArriveOnlyAsFarAsNeededAcrossBufferChunks)
{
    addCounters(10);
    Guiche g = makeGuiche(module.get(), fatura);
    // Rows are still read one at a time as the cursor needs them: Open fetches 1, two Next make 3,
    // and crossing the chunk size adds only one row, 4 rather than 6.
    g.GUICHE->setBufferChunks(3);
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
    g.GUICHE->Open();
    EXPECT_EQ(g.GUICHE->fetchedRowCount(), 1);
    g.GUICHE->Next();
    g.GUICHE->Next();
    EXPECT_EQ(g.GUICHE->fetchedRowCount(), 3);
    g.GUICHE->Next(); // the fourth row starts the second chunk
    EXPECT_EQ(g.GUICHE->fetchedRowCount(), 4);
    EXPECT_EQ(g.GUICHEAPELIDO->AsString(), QStringLiteral("G4"));
    // fetchUpTo reads ahead to 7 rows without moving the cursor, which stays on RecNo 4.
    g.GUICHE->fetchUpTo(7);
    EXPECT_EQ(g.GUICHE->fetchedRowCount(), 7);
    EXPECT_FALSE(g.GUICHE->allRowsFetched());
    EXPECT_EQ(g.GUICHE->RecNo(), 4);
    // Moving past the end fetches all remaining rows and stops on the last: index 20 with 10 rows
    // gives RecNo 10.
    g.GUICHE->moveTo(20);
    EXPECT_TRUE(g.GUICHE->allRowsFetched());
    EXPECT_EQ(g.GUICHE->fetchedRowCount(), 10);
    EXPECT_EQ(g.GUICHE->RecNo(), 10);
    QList<int> all;
    for (int k = 0; k < 10; ++k) {
        TDataSet::RowScope row(g.GUICHE, k);
        all << g.GUICHENUMERO->AsInteger();
    }
    EXPECT_EQ(all, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(DatasetRead, ClosedDatasetReadsAsNullWithoutError)
{
    addCounters(1);
    Guiche g = makeGuiche(module.get(), fatura);
    // Round 0 checks a dataset never opened, round 1 one that was opened and closed; both must
    // read alike.
    for (int round = 0; round < 2; ++round) { // never opened, then opened and closed
        // No read raises here: numbers give 0, text is empty and null, Value and AsDateTime are
        // invalid, and RecNo and the bookmark show no row.
        EXPECT_EQ(g.GUICHENUMERO->AsInteger(), 0);
        EXPECT_EQ(g.GUICHENUMERO->AsFloat(), 0.0);
        EXPECT_EQ(g.GUICHEAPELIDO->AsString(), QString());
        EXPECT_TRUE(g.GUICHEAPELIDO->IsNull());
        EXPECT_FALSE(g.GUICHENUMERO->Value().isValid());
        EXPECT_FALSE(g.GUICHENUMERO->AsDateTime().isValid());
        EXPECT_EQ(g.GUICHE->RecNo(), 0);
        EXPECT_TRUE(g.GUICHE->GetBookmark().isEmpty());
        g.GUICHE->Open();
        EXPECT_EQ(g.GUICHENUMERO->AsInteger(), 1);
        g.GUICHE->Close();
    }
}

TEST_F(DatasetRead, OperationsOnAClosedDatasetAreRefusedWithTheName)
{
    Guiche g = makeGuiche(module.get(), fatura);
    // Each operation runs on a never-opened dataset and must raise the closed-dataset message
    // prefixed with the object name; ADD_FAILURE keeps the loop going.
    const std::pair<const char *, std::function<void()>> operations[] = {
        {"Next", [&] { g.GUICHE->Next(); }},     {"First", [&] { g.GUICHE->First(); }},
        {"Append", [&] { g.GUICHE->Append(); }}, {"Edit", [&] { g.GUICHE->Edit(); }},
        {"Delete", [&] { g.GUICHE->Delete(); }}, {"GotoBookmark", [&] { g.GUICHE->GotoBookmark(QByteArray(4, 0)); }},
    };
    for (const auto &[name, run] : operations) {
        try {
            run();
            ADD_FAILURE() << name << " succeeded";
        } catch (const EDatabaseError &e) {
            EXPECT_EQ(e.Message, QStringLiteral("GUICHE: Cannot perform this operation on a closed dataset")) << name;
        }
    }
}

TEST_F(DatasetRead, FieldByNameIgnoresCaseAndNamesTheDatasetWhenUnknown)
{
    addCounters(1);
    Guiche g = makeGuiche(module.get(), fatura);
    // FieldByName works before Open and ignores case, as FieldValues does after it with "Apelido".
    EXPECT_EQ(g.GUICHE->FieldByName(QStringLiteral("numero")), g.GUICHENUMERO);
    g.GUICHE->Open();
    EXPECT_EQ(g.GUICHE->FieldValues(QStringLiteral("Apelido")).toString(), QStringLiteral("G1"));
    const struct {
        QString datasetName;
        QString expected;
    } cases[] = {{QStringLiteral("GUICHE"), QStringLiteral("GUICHE: Field 'X' not found")},
                 {QString(), QStringLiteral("Field 'X' not found")}};
    for (const auto &c : cases) {
        // The object name is the message prefix: "GUICHE" gives "GUICHE: ", an empty name gives no
        // prefix or colon.
        g.GUICHE->setObjectName(c.datasetName);
        try {
            g.GUICHE->FieldByName(QStringLiteral("X"));
            ADD_FAILURE() << "found";
        } catch (const EDatabaseError &e) {
            EXPECT_EQ(e.Message, c.expected);
        }
    }
}

TEST_F(DatasetRead, ColumnsWithoutDeclaredFieldAreFetchedButNotReachable)
{
    addCounters(1);
    Guiche g = makeGuiche(module.get(), fatura);
    // The NOME column is still selected and fetched, but without a declared field FindField
    // returns null and FieldCount counts the five declared fields, in declaration order.
    delete g.GUICHENOME;
    g.GUICHE->Open();
    EXPECT_EQ(g.GUICHE->FindField(QStringLiteral("NOME")), nullptr);
    EXPECT_EQ(g.GUICHE->FieldCount(), 5);
    EXPECT_EQ(g.GUICHE->Fields().first(), g.GUICHEINDICE);
    EXPECT_EQ(g.GUICHE->Fields().last(), g.GUICHEATIVO);
}

TEST_F(DatasetRead, TextKeepsItsAccentsBothWaysInIso8859_1)
{
    addCounters(1);
    Guiche g = makeGuiche(module.get(), fatura);
    g.GUICHE->ModifySQL()->assign({QStringLiteral("update GUICHE set NOME = :NOME, ATIVO = :ATIVO"),
                                   QStringLiteral("where INDICE = :OLD_INDICE")});
    const QString name = QStringLiteral("Recepção Ávila nº 2 — Ç");
    const QString expected = QStringLiteral("Recepção Ávila nº 2 ? Ç"); // the dash is not in Latin-1
    g.GUICHE->Open();
    // The stored name comes back with its accent, so reads decode ISO8859_1 text.
    EXPECT_EQ(g.GUICHENOME->AsString(), QStringLiteral("Guichê 1"));
    g.GUICHE->Edit();
    g.GUICHENOME->setAsString(name);
    g.GUICHEATIVO->setAsString(QStringLiteral("N"));
    g.GUICHE->Post();
    // The field keeps the typed string, dash included, until the row is read back from the
    // database after the reopen.
    EXPECT_EQ(g.GUICHENOME->AsString(), name); // the posted value, as typed
    fatura.tr->CommitRetaining();
    g.GUICHE->Close();
    g.GUICHE->Open();
    EXPECT_EQ(g.GUICHENOME->AsString(), expected);
    // octet_length equals the character count of expected, so each character, accented or not,
    // took one byte.
    EXPECT_EQ(selectColumn(fatura, QStringLiteral("select octet_length(NOME) from GUICHE")),
              QStringList{QString::number(expected.size())}); // one byte per character
    // CHAR values come back without their padding.
    EXPECT_EQ(g.GUICHEATIVO->AsString(), QStringLiteral("N"));
}

// --- Bookmarks ----------------------------------------------------------------

struct BookmarkCase {
    const char *name;
    int rowsAfterReopen;
    int expectedRecNo;
};

class DatasetBookmark : public BillingTest, public ::testing::WithParamInterface<BookmarkCase> {};

TEST_P(DatasetBookmark, MeansThePositionInTheReopenedResult)
{
    addCounters(5);
    Guiche g = makeGuiche(module.get(), fatura);
    // Descending order puts INDICE 3 at RecNo 3 (5, 4, 3), where the bookmark is taken.
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE DESC"));
    g.GUICHE->Open();
    g.GUICHE->Next();
    g.GUICHE->Next();
    ASSERT_EQ(g.GUICHE->RecNo(), 3);
    TBookmark bookmark = g.GUICHE->GetBookmark();
    g.GUICHE->Close();

    // Replace the rows: new keys, so only the position can match.
    execSql(fatura, QStringLiteral("delete from GUICHE"));
    // New keys run from 100 up, so no old key is present.
    for (int i = 0; i < GetParam().rowsAfterReopen; ++i)
        execSql(fatura, QStringLiteral("insert into GUICHE (INDICE, NUMERO) values (%1, %2)").arg(100 + i).arg(i));
    fatura.tr->CommitRetaining();

    g.GUICHE->Open();
    // The bookmark keeps a position: 5 new rows put INDICE 102 (100 + 5 - 3) at RecNo 3; with 2
    // rows the position lies past the end and the last row, RecNo 2 with INDICE 100, is taken;
    // with none RecNo is 0.
    g.GUICHE->GotoBookmark(bookmark);
    g.GUICHE->FreeBookmark(bookmark);
    EXPECT_TRUE(bookmark.isEmpty());
    EXPECT_EQ(g.GUICHE->RecNo(), GetParam().expectedRecNo);
    const int rows = GetParam().rowsAfterReopen;
    if (GetParam().expectedRecNo > 0)
        EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 100 + rows - GetParam().expectedRecNo);
    else
        EXPECT_TRUE(g.GUICHEINDICE->IsNull());
}

const BookmarkCase kBookmarkCases[] = {
    {"FiveRows", 5, 3},
    {"TwoRowsGoesToTheLast", 2, 2},
    {"EmptyResult", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Reopened, DatasetBookmark, ::testing::ValuesIn(kBookmarkCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DatasetRead, GotoBookmarkFetchesRowsNotReadYet)
{
    addCounters(8);
    Guiche g = makeGuiche(module.get(), fatura);
    // With chunks of two, reaching the seventh row after the reopen crosses several chunk
    // boundaries.
    g.GUICHE->setBufferChunks(2);
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
    g.GUICHE->Open();
    g.GUICHE->Last();
    const TBookmark seventh = [&] {
        g.GUICHE->moveTo(6);
        return g.GUICHE->GetBookmark();
    }();
    g.GUICHE->Close();
    g.GUICHE->Open();
    // After the reopen only one row is fetched, so the bookmark points at a row not read yet, and
    // GotoBookmark must fetch up to it.
    ASSERT_EQ(g.GUICHE->fetchedRowCount(), 1);
    g.GUICHE->GotoBookmark(seventh);
    EXPECT_EQ(g.GUICHE->RecNo(), 7);
    EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 7);
    g.GUICHE->GotoBookmark(TBookmark()); // empty: nothing happens
    EXPECT_EQ(g.GUICHE->RecNo(), 7);
}

// --- Queries ------------------------------------------------------------------

TEST_F(DatasetRead, QueryCreatesOneFieldPerColumnAndDropsThemOnClose)
{
    addCounters(2);
    // A TIBQuery has no declared fields; Open creates one per select column and Close deletes
    // them.
    auto *query = new TIBQuery(module.get());
    query->setObjectName(QStringLiteral("Diagnostico"));
    query->setDatabase(fatura.db);
    EXPECT_EQ(query->Transaction(), fatura.tr); // the connection's default
    query->SQL()->assign({QStringLiteral("select a.MON$REMOTE_ADDRESS, g.INDICE, g.NOME, g.NOME,"),
                          QStringLiteral("  cast(1.25 as double precision) as VALOR, current_timestamp as AGORA"),
                          QStringLiteral("from MON$ATTACHMENTS a cross join GUICHE g"),
                          QStringLiteral("where a.MON$ATTACHMENT_ID = current_connection order by g.INDICE")});
    query->Open();
    QStringList names;
    for (TField *f : query->Fields())
        names << f->FieldName();
    // The duplicate column NOME becomes NOME_1; the others keep their column names or aliases.
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("MON$REMOTE_ADDRESS"), QStringLiteral("INDICE"), QStringLiteral("NOME"),
                           QStringLiteral("NOME_1"), QStringLiteral("VALOR"), QStringLiteral("AGORA")}));
    // Types follow the columns: the double precision cast is ftFloat and current_timestamp
    // ftDateTime.
    const TFieldType types[] = {ftString, ftInteger, ftString, ftString, ftFloat, ftDateTime};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(query->Fields().at(k)->DataType(), types[k]) << k;
    EXPECT_EQ(query->FieldByName(QStringLiteral("NOME"))->Size(), 40);
    // Embedded attachments have no remote address.
    EXPECT_TRUE(query->FieldByName(QStringLiteral("MON$REMOTE_ADDRESS"))->IsNull());
    EXPECT_EQ(query->FieldByName(QStringLiteral("VALOR"))->AsFloat(), 1.25);
    EXPECT_TRUE(query->FieldByName(QStringLiteral("AGORA"))->AsDateTime().isValid());
    query->Next();
    EXPECT_EQ(query->FieldByName(QStringLiteral("INDICE"))->AsInteger(), 2);
    // A query cannot be written to: Append raises the read-only message with its object name.
    try {
        query->Append();
        ADD_FAILURE() << "Append succeeded";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message, QStringLiteral("Diagnostico: Cannot modify a read-only dataset"));
    }
    // The QPointer turns null once the field is deleted, which shows Close deleting the fields
    // Open created.
    QPointer<TField> created = query->Fields().first();
    query->Close();
    EXPECT_TRUE(created.isNull());
    EXPECT_EQ(query->FieldCount(), 0);
    delete query;
}

// --- Statements, transactions and connections -----------------------------------------

TEST_F(DatasetRead, ChangingAStatementClosesTheDataset)
{
    addCounters(3);
    Guiche g = makeGuiche(module.get(), fatura);
    g.GUICHE->Open();
    // Changing a SelectSQL line closes an open dataset; the new WHERE keeps rows with ATIVO 'S'
    // and INDICE above 1.
    g.GUICHE->SelectSQL()->setStrings(2, QStringLiteral("WHERE (ATIVO='S') AND INDICE > 1 "));
    EXPECT_FALSE(g.GUICHE->Active());
    g.GUICHE->Open();
    g.GUICHE->Last();
    // Two of the three counters pass that filter, so Last gives RecNo 2.
    EXPECT_EQ(g.GUICHE->RecNo(), 2);
    // Even an empty line added to RefreshSQL closes it, so any change to its statements does.
    g.GUICHE->RefreshSQL()->Add(QString());
    EXPECT_FALSE(g.GUICHE->Active());
}

struct TransactionEnd {
    const char *name;
    void (*end)(TIBTransaction *);
    bool datasetStaysOpen;
};

class DatasetTransactionEnd : public BillingTest, public ::testing::WithParamInterface<TransactionEnd> {};

TEST_P(DatasetTransactionEnd, RetainingKeepsOpenDatasetsOthersCloseThem)
{
    addCounters(4);
    Guiche g = makeGuiche(module.get(), fatura);
    // With only a database set, the query runs in fatura.tr, the guiche's transaction.
    auto *query = new TIBQuery(module.get());
    query->setDatabase(fatura.db);
    query->SQL()->Add(QStringLiteral("select INDICE from GUICHE order by INDICE"));
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
    g.GUICHE->Open();
    query->Open();
    g.GUICHE->Next();
    g.GUICHE->Next();
    GetParam().end(fatura.tr);
    // Guiche and query share the transaction, so one end must leave both open or both closed.
    EXPECT_EQ(g.GUICHE->Active(), GetParam().datasetStaysOpen);
    EXPECT_EQ(query->Active(), GetParam().datasetStaysOpen);
    if (GetParam().datasetStaysOpen) {
        EXPECT_EQ(g.GUICHE->RecNo(), 3);
        EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 3);
        g.GUICHE->Next(); // the cursor goes on after the commit
        EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 4);
    } else {
        EXPECT_FALSE(fatura.tr->Active());
        g.GUICHE->Open(); // starts a new transaction
        EXPECT_TRUE(fatura.tr->Active());
        EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 1);
    }
}

// Only CommitRetaining keeps open datasets; the other four ends close them and leave the
// transaction inactive.
const TransactionEnd kTransactionEnds[] = {
    {"CommitRetaining", [](TIBTransaction *t) { t->CommitRetaining(); }, true},
    {"Commit", [](TIBTransaction *t) { t->Commit(); }, false},
    {"Rollback", [](TIBTransaction *t) { t->Rollback(); }, false},
    {"ActiveFalse", [](TIBTransaction *t) { t->setActive(false); }, false},
    {"Disconnect", [](TIBTransaction *t) { t->DefaultDatabase()->Close(); }, false},
};

INSTANTIATE_TEST_SUITE_P(Ends, DatasetTransactionEnd, ::testing::ValuesIn(kTransactionEnds),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DatasetRead, DestroyedConnectionLeavesTheDatasetWithoutOne)
{
    addCounters(1);
    Guiche g = makeGuiche(module.get(), fatura);
    g.GUICHE->Open();
    // Deleting the database object closes the dataset and clears its Database pointer; Open then
    // raises the client error of a dataset with no database.
    delete fatura.db;
    EXPECT_FALSE(g.GUICHE->Active());
    EXPECT_EQ(g.GUICHE->Database(), nullptr);
    try {
        g.GUICHE->Open();
        FAIL() << "Open succeeded";
    } catch (const EIBClientError &e) {
        EXPECT_EQ(e.Message, QStringLiteral("Database not assigned"));
    }
}

} // namespace
