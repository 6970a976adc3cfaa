// Changing rows through datasets: append, insert, edit, post, cancel and
// delete with their checks and events, required fields, the generator field,
// failed posts, handlers raising inside the operation, the refresh after
// post, cached updates, the browse check and what data sources are told.

#include "test_dataset_fixture.h"

#include "data/IBErrors.h"

#include <QSignalSpy>

using namespace datasettest;

namespace {

// Adds an event log and a NUMERO reader to the shared fixture; tests clear or compare events
// around the operations they check.
class DatasetEdit : public BillingTest {
protected:
    // Events fired, in order, as "<event>:<state>".
    QStringList events;
    // Replaces the three After handlers, logging each with the dataset's state at the moment it
    // runs, so an entry shows whether the state changed before the event fired.
    void watch(TDataSet *ds)
    {
        ds->AfterInsert = [this](TDataSet *d) { events << QStringLiteral("AfterInsert:%1").arg(d->State()); };
        ds->AfterPost = [this](TDataSet *d) { events << QStringLiteral("AfterPost:%1").arg(d->State()); };
        ds->AfterDelete = [this](TDataSet *d) { events << QStringLiteral("AfterDelete:%1").arg(d->State()); };
    }
    // Reads NUMERO per row through the fixture's connection, ordered by INDICE, to show what the
    // dataset's writes left in the table.
    QStringList numbers() { return selectColumn(fatura, QStringLiteral("select NUMERO from GUICHE order by INDICE")); }
};

// Runs the callback and returns the Message of an E it raises, or "<no error>" when it returns
// normally; exceptions of other types pass through.
template <typename E = EDatabaseError>
QString messageOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const E &e) {
        return e.Message;
    }
    return QStringLiteral("<no error>");
}

TEST_F(DatasetEdit, EditPostWritesThroughTheModifyStatementKeyedByTheOldValue)
{
    addCounters(5);
    Guiche g = makeGuiche(module.get(), fatura);
    watch(g.GUICHE);
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
    g.GUICHE->Open();
    // moveTo is zero-based: index 2 is INDICE 3 with NUMERO 3, raised to 4 by the next line.
    g.GUICHE->moveTo(2);
    g.GUICHE->Edit();
    EXPECT_EQ(g.GUICHE->State(), dsEdit);
    g.GUICHENUMERO->setAsInteger(g.GUICHENUMERO->AsInteger() + 1);
    g.GUICHEATIVO->setAsString(QStringLiteral("N"));
    g.GUICHE->Post();
    EXPECT_EQ(g.GUICHE->State(), dsBrowse);
    // Only AfterPost fires, and it sees dsBrowse: the state is back before the event runs.
    EXPECT_EQ(events, QStringList{QStringLiteral("AfterPost:%1").arg(dsBrowse)});
    EXPECT_EQ(g.GUICHE->RecNo(), 3);
    EXPECT_EQ(g.GUICHENUMERO->AsInteger(), 4);
    // The modify statement found the row by its old INDICE and wrote 4 there, giving 1, 2, 4, 4,
    // 5.
    EXPECT_EQ(numbers(), (QStringList{"1", "2", "4", "4", "5"}));
    EXPECT_EQ(selectColumn(fatura, QStringLiteral("select ATIVO from GUICHE where INDICE = 3")), QStringList{"N"});
}

TEST_F(DatasetEdit, ParametersTakeCurrentNewOrOldValuesOfTheSelectColumns)
{
    addCounters(2);
    Guiche g = makeGuiche(module.get(), fatura);
    // APELIDO is not a declared field: its column still fills parameters.
    delete g.GUICHEAPELIDO;
    // Trace for the second row: NEW_NUMERO takes the pending 70, plain INDICE the pending 20,
    // APELIDO G2, OLD_NUMERO the read 2, old_indice the read 2 despite its case, and NADA, with no
    // column, stays null so coalesce gives '-'.
    g.GUICHE->ModifySQL()->assign(
        {QStringLiteral("update GUICHE set NUMERO = :NEW_NUMERO, INDICE = :INDICE,"),
         QStringLiteral("  NOME = :APELIDO || '/' || :OLD_NUMERO || '/' || coalesce(:NADA, '-')"),
         QStringLiteral("where INDICE = :old_indice")});
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
    g.GUICHE->Open();
    g.GUICHE->Next();
    g.GUICHE->Edit();
    g.GUICHENUMERO->setAsInteger(70);
    g.GUICHEINDICE->setAsInteger(20);
    g.GUICHE->Post();
    EXPECT_EQ(selectColumn(fatura, QStringLiteral("select INDICE || ':' || NUMERO || ':' || NOME from GUICHE "
                                                  "order by INDICE")),
              (QStringList{"1:1:Guichê 1", "20:70:G2/2/-"}));
}

TEST_F(DatasetEdit, RefreshAfterPostStepReturnsToTheSamePosition)
{
    addCounters(5);
    Guiche g = makeGuiche(module.get(), fatura);
    // Each post then runs the fixture's refreshAfterPost; the checks expect the cursor back on
    // RecNo 3 and the change visible to another connection.
    g.GUICHE->AfterPost = [&](TDataSet *ds) { refreshAfterPost(fatura.tr, ds); };
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
    g.GUICHE->Open();
    g.GUICHE->moveTo(2);
    g.GUICHE->Edit();
    g.GUICHENUMERO->setAsInteger(6);
    g.GUICHE->Post();
    EXPECT_EQ(g.GUICHE->RecNo(), 3);
    EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 3);
    EXPECT_EQ(g.GUICHENUMERO->AsInteger(), 6);
    // Committed: a second connection sees it.
    auto other = std::make_unique<QObject>();
    // The fixture's database is closed before a second connection attaches to the same file.
    fatura.db->Close();
    Connection second = makeConnection(other.get(), file.path(), false, QStringLiteral("Outra"));
    EXPECT_EQ(selectColumn(second, QStringLiteral("select NUMERO from GUICHE where INDICE = 3")), QStringList{"6"});
}

TEST_F(DatasetEdit, AppendPostInsertsWithTheGeneratorFieldExemptAndTheServerAssigningTheKey)
{
    Lista l = makeLista(module.get(), fatura);
    l.ListaINDICE->setRequired(true); // exempted by the generator field at Post
    watch(l.Lista);
    // Captured once, so the AfterInsert write and the later checks compare one value.
    const QDateTime started = QDateTime::currentDateTime();
    // Replaces the AfterInsert from watch, logs the same way and fills DATAUSER1; values set there
    // stay in the inserted row.
    l.Lista->AfterInsert = [&](TDataSet *d) {
        events << QStringLiteral("AfterInsert:%1").arg(d->State());
        l.ListaDATAUSER1->setAsDateTime(started);
    };
    l.Lista->Open();
    EXPECT_TRUE(l.Lista->IsEmpty());
    l.Lista->Append();
    EXPECT_EQ(l.Lista->State(), dsInsert);
    EXPECT_EQ(l.ListaDATAUSER1->AsDateTime(), started);
    l.ListaGUICHE->setAsInteger(20);
    l.ListaDATA->setValue(QDate(2024, 3, 5));
    // CODIGOPAC is given a double here and an integer in the second append; both are accepted.
    l.ListaCODIGOPAC->setValue(0.0);
    l.ListaPRIORIDADE->setAsString(QStringLiteral("S"));
    l.ListaSENHA->setAsInteger(7);
    l.Lista->Post();
    // Required reads false after Post though it was set true, so the generator field's exemption
    // clears the flag itself.
    EXPECT_FALSE(l.ListaINDICE->Required());
    EXPECT_EQ(events, (QStringList{QStringLiteral("AfterInsert:%1").arg(dsInsert),
                                   QStringLiteral("AfterPost:%1").arg(dsBrowse)}));
    EXPECT_EQ(l.Lista->RecNo(), 1);
    EXPECT_EQ(l.ListaSENHA->AsInteger(), 7);
    // INDICE was never set, yet the row has 1: the server assigned the key.
    EXPECT_EQ(selectColumn(fatura, QStringLiteral("select INDICE || ',' || GUICHE || ',' || SENHA || ',' || "
                                                  "PRIORIDADE || ',' || DATA from GUICHELISTA")),
              QStringList{"1,20,7,S,2024-03-05 00:00:00.0000"});
    // Compared to the second: left(19) keeps the "yyyy-MM-dd HH:mm:ss" part of the stored text and
    // drops the fraction.
    EXPECT_EQ(selectColumn(fatura, QStringLiteral("select DATAUSER1 from GUICHELISTA")).value(0).left(19),
              started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));

    // The queue entry's own refresh-after-post: the reopened result is empty.
    l.Lista->AfterPost = [&](TDataSet *ds) { refreshAfterPost(fatura.tr, ds); };
    l.Lista->Append();
    // The set key is replaced on the server: the table afterwards holds keys 1 and 2, not
    // 99999999.
    l.ListaINDICE->setAsInteger(99999999);
    l.ListaGUICHE->setAsInteger(20);
    l.ListaDATA->setValue(QDate(2024, 3, 5));
    l.ListaCODIGOPAC->setAsInteger(0);
    l.ListaSENHA->setAsInteger(8);
    l.Lista->Post();
    // The refresh leaves the dataset open with no current row, RecNo 0.
    EXPECT_TRUE(l.Lista->Active());
    EXPECT_TRUE(l.Lista->IsEmpty());
    EXPECT_EQ(l.Lista->RecNo(), 0);
    EXPECT_EQ(selectColumn(fatura, QStringLiteral("select INDICE from GUICHELISTA order by INDICE")),
              (QStringList{"1", "2"}));
}

TEST_F(DatasetEdit, RequiredFieldsAreCheckedInDeclarationOrder)
{
    Lista l = makeLista(module.get(), fatura);
    l.Lista->Open();
    l.Lista->Append();
    l.ListaSENHA->setAsInteger(1); // last required field set first
    const struct {
        TField *fillNext;
        QVariant value;
        const char *message;
    } steps[] = {
        {l.ListaGUICHE, 1, "Field 'GUICHE' must have a value"},
        {l.ListaDATA, QDateTime::currentDateTime(), "Field 'DATA' must have a value"},
        {l.ListaCODIGOPAC, 0, "Field 'CODIGOPAC' must have a value"},
    };
    // Each Post fails on the first empty required field in declaration order, GUICHE, DATA,
    // CODIGOPAC, regardless of SENHA being set first, and leaves dsInsert; the step then fills
    // that field.
    for (const auto &step : steps) {
        EXPECT_EQ(messageOf([&] { l.Lista->Post(); }), QString::fromLatin1(step.message));
        EXPECT_EQ(l.Lista->State(), dsInsert);
        step.fillNext->setValue(step.value);
    }
    // Once a display label is set, the message names the field by it, 'Data'.
    l.ListaDATA->setDisplayLabel(QStringLiteral("Data"));
    l.ListaDATA->Clear();
    l.ListaDATA->setReadOnly(true); // read-only fields are not checked
    // Read-only fields are skipped, so the null DATA reaches the server, whose error names the
    // column.
    EXPECT_EQ(messageOf<EIBInterBaseError>([&] { l.Lista->Post(); }).contains(QStringLiteral("DATA")), true);
    l.ListaDATA->setReadOnly(false);
    EXPECT_EQ(messageOf([&] { l.Lista->Post(); }), QStringLiteral("Field 'Data' must have a value"));
    l.ListaDATA->setValue(QDate::currentDate());
    l.Lista->Post();
    EXPECT_EQ(l.Lista->State(), dsBrowse);
}

TEST_F(DatasetEdit, WithoutTheGeneratorFieldTheKeyStaysRequired)
{
    Lista l = makeLista(module.get(), fatura);
    l.ListaINDICE->setRequired(true);
    // Only the third case posts: the key is exempt only with ApplyEvent gamOnServer and a
    // generator name; an empty name or gamOnNewRecord keeps INDICE required.
    const struct {
        TIBGeneratorApplyEvent event;
        const char *generator;
        const char *message;
    } cases[] = {
        {gamOnServer, "", "Field 'INDICE' must have a value"},
        {gamOnNewRecord, "GEN_GUICHELISTA", "Field 'INDICE' must have a value"},
        {gamOnServer, "GEN_GUICHELISTA", "<no error>"},
    };
    l.Lista->Open();
    for (const auto &c : cases) {
        l.Lista->GeneratorField().ApplyEvent = c.event;
        l.Lista->GeneratorField().Generator = QString::fromLatin1(c.generator);
        l.Lista->Append();
        l.ListaGUICHE->setAsInteger(1);
        l.ListaDATA->setValue(QDate::currentDate());
        l.ListaCODIGOPAC->setAsInteger(0);
        l.ListaSENHA->setAsInteger(1);
        EXPECT_EQ(messageOf([&] { l.Lista->Post(); }), QString::fromLatin1(c.message));
        l.Lista->Cancel();
    }
}

TEST_F(DatasetEdit, InsertStatementOfOneEmptyLineMakesInsertingUnavailable)
{
    addCounters(1);
    Guiche g = makeGuiche(module.get(), fatura);
    watch(g.GUICHE);
    g.GUICHE->Open();
    // Member function pointers let one loop try Append and Insert the same way.
    for (auto op : {&TDataSet::Append, &TDataSet::Insert}) {
        // Both refusals are client errors that leave the dataset in dsBrowse with no row added.
        const QString message = messageOf<EIBClientError>([&] { (g.GUICHE->*op)(); });
        EXPECT_EQ(message, QStringLiteral("Cannot insert into dataset. (No insert query)"));
        EXPECT_EQ(g.GUICHE->State(), dsBrowse);
    }
    // Edit on an empty result becomes an insert, with the same refusal.
    g.GUICHE->Close();
    // The new WHERE selects ATIVO 'N'; the ASSERT checks that no counter matches.
    g.GUICHE->SelectSQL()->setStrings(2, QStringLiteral("WHERE (ATIVO='N') "));
    g.GUICHE->Open();
    ASSERT_TRUE(g.GUICHE->IsEmpty());
    EXPECT_EQ(messageOf<EIBClientError>([&] { g.GUICHE->Edit(); }),
              QStringLiteral("Cannot insert into dataset. (No insert query)"));
    EXPECT_EQ(g.GUICHE->State(), dsBrowse);
    // No AfterInsert fired in any of the three refusals.
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(DatasetEdit, RefusalsOfTheStateMachine)
{
    addCounters(2);
    Guiche g = makeGuiche(module.get(), fatura);
    watch(g.GUICHE);
    // The cases run in order on one dataset and build on each other: PostBrowse leaves it open for
    // the next two, and later cases change statements, which closes it, before opening it again.
    const struct {
        const char *name;
        std::function<void()> run;
        const char *message;
    } cases[] = {
        {"PostClosed", [&] { g.GUICHE->Post(); }, "GUICHE: Dataset not in edit or insert mode"},
        {"PostBrowse",
         [&] {
             g.GUICHE->Open();
             g.GUICHE->Post();
         },
         "GUICHE: Dataset not in edit or insert mode"},
        {"DeleteWithoutStatement", [&] { g.GUICHE->Delete(); }, "Cannot delete from dataset. (No delete query)"},
        {"WriteInBrowse", [&] { g.GUICHENUMERO->setAsInteger(3); }, "Not in edit mode"},
        {"UpdateWithoutStatement",
         [&] {
             // A modify statement of one space counts as none, so Edit raises; the delete
             // statement keeps the dataset from being read-only.
             g.GUICHE->ModifySQL()->assign({QStringLiteral(" ")});
             g.GUICHE->DeleteSQL()->assign({QStringLiteral("delete from GUICHE where 1=0")});
             g.GUICHE->Open();
             g.GUICHE->Edit();
         },
         "Cannot update. (No update query)"},
        {"ReadOnlyDataset",
         [&] {
             // With the delete statement cleared no usable write statement is left, so Append
             // meets the read-only refusal.
             g.GUICHE->DeleteSQL()->Clear();
             g.GUICHE->Open();
             g.GUICHE->Append();
         },
         "GUICHE: Cannot modify a read-only dataset"},
        {"DeleteEmpty",
         [&] {
             // The delete statement matches nothing, and WHERE 1=0 empties the result, so Delete
             // is refused for the empty dataset.
             g.GUICHE->DeleteSQL()->assign({QStringLiteral("delete from GUICHE where 1=0")});
             g.GUICHE->SelectSQL()->setStrings(2, QStringLiteral("WHERE 1=0"));
             g.GUICHE->Open();
             g.GUICHE->Delete();
         },
         "GUICHE: Cannot perform this operation on an empty dataset"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(messageOf(c.run), QString::fromLatin1(c.message)) << c.name;
        // After every refusal the dataset is in neither dsEdit nor dsInsert.
        EXPECT_NE(g.GUICHE->State(), dsEdit) << c.name;
        EXPECT_NE(g.GUICHE->State(), dsInsert) << c.name;
    }
    EXPECT_TRUE(events.isEmpty()) << events.join(QLatin1Char(' ')).toStdString();
    // No case wrote anything: both rows keep their NUMERO.
    EXPECT_EQ(numbers(), (QStringList{"1", "2"}));
}

TEST_F(DatasetEdit, CalculatedFieldsAreWritableInAnyStateAndForgottenOnMove)
{
    addCounters(2);
    Guiche g = makeGuiche(module.get(), fatura);
    // A calculated field has no select column; its value lives only while its row stays current.
    auto *calc = new TStringField(module.get());
    calc->setFieldName(QStringLiteral("ESTCIVIL"));
    calc->setFieldKind(fkCalculated);
    calc->setSize(25);
    calc->setDataSet(g.GUICHE);
    g.GUICHE->Open();
    EXPECT_TRUE(calc->IsNull());
    // Unlike the data field in WriteInBrowse, it takes a value in dsBrowse.
    calc->setAsString(QStringLiteral("Casado"));
    EXPECT_EQ(calc->AsString(), QStringLiteral("Casado"));
    // Moving to another row drops the value.
    g.GUICHE->Next();
    EXPECT_TRUE(calc->IsNull());
}

TEST_F(DatasetEdit, DeleteRunsTheDeleteStatementAndFiresAfterDelete)
{
    addCounters(3);
    Guiche g = makeGuiche(module.get(), fatura);
    watch(g.GUICHE);
    g.GUICHE->DeleteSQL()->assign(
        {QStringLiteral("delete from GUICHE"), QStringLiteral("where"), QStringLiteral("  INDICE = :OLD_INDICE")});
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
    g.GUICHE->Open();
    // Delete on RecNo 2 removes INDICE 2 and makes the following row current at the same RecNo:
    // INDICE 3.
    g.GUICHE->Next();
    g.GUICHE->Delete();
    EXPECT_EQ(events, QStringList{QStringLiteral("AfterDelete:%1").arg(dsBrowse)});
    EXPECT_EQ(g.GUICHE->RecNo(), 2);
    EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 3);
    // Deleting the last row moves back to the one before, RecNo 1 with INDICE 1.
    g.GUICHE->Delete();
    EXPECT_EQ(g.GUICHE->RecNo(), 1);
    EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 1);
    EXPECT_EQ(numbers(), QStringList{"1"});
}

TEST_F(DatasetEdit, FailedPostKeepsStateAndValuesAndCanBeRetried)
{
    addCounters(2);
    Guiche g = makeGuiche(module.get(), fatura);
    watch(g.GUICHE);
    g.GUICHE->InsertSQL()->assign({QStringLiteral("insert into GUICHE (INDICE, NUMERO, ATIVO)"),
                                   QStringLiteral("values (:INDICE, :NUMERO, :ATIVO)")});
    g.GUICHE->Open();
    g.GUICHE->Append();
    // Clears the AfterInsert logged by Append, so only events from the Posts are checked.
    events.clear();
    g.GUICHEINDICE->setAsInteger(1); // the key of an existing row
    g.GUICHENUMERO->setAsInteger(9);
    try {
        g.GUICHE->Post();
        FAIL() << "Post succeeded";
    } catch (const EIBInterBaseError &e) {
        EXPECT_EQ(e.IBErrorCode(), 335544665); // unique key violation
    }
    // The failed Post keeps dsInsert and the typed values and fires no AfterPost, so a new key can
    // be tried.
    EXPECT_EQ(g.GUICHE->State(), dsInsert);
    EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 1);
    EXPECT_EQ(g.GUICHENUMERO->AsInteger(), 9);
    EXPECT_TRUE(events.isEmpty());
    g.GUICHEINDICE->setAsInteger(3);
    g.GUICHE->Post();
    EXPECT_EQ(events, QStringList{QStringLiteral("AfterPost:%1").arg(dsBrowse)});
    // The posted row follows both fetched rows, at RecNo 3.
    EXPECT_EQ(g.GUICHE->RecNo(), 3);
    EXPECT_EQ(numbers(), (QStringList{"1", "2", "9"}));
}

// A statement with more placeholders than named parameters ("?" written in
// the text, or ParamCheck off) is refused before it runs, not sent with NULLs.
struct UnnamedParameter {
    // The case name, used in test names and failure output.
    const char *name;
    bool paramCheck;
    std::function<void(Guiche &)> write; // the statement with the extra placeholder
    std::function<void(Guiche &)> run;   // what the kiosk does that sends it
    // The state after the refusal: dsEdit where Post is refused, dsInactive where Open is.
    TDataSetState stateAfter;
};

// gtest prints parameters through PrintTo, so failure output shows the case name instead of the
// struct's bytes.
void PrintTo(const UnnamedParameter &c, std::ostream *os)
{
    *os << c.name;
}

// Derives from DatasetEdit to use numbers().
class DatasetUnnamedParameter : public DatasetEdit, public ::testing::WithParamInterface<UnnamedParameter> {};

// Opens, edits the first row and posts 50 to NUMERO, which sends the modify statement.
void postNumber(Guiche &g)
{
    g.GUICHE->Open();
    g.GUICHE->Edit();
    g.GUICHENUMERO->setAsInteger(50);
    g.GUICHE->Post();
}

TEST_P(DatasetUnnamedParameter, RaisesTheIndexErrorAndWritesNothing)
{
    const UnnamedParameter &c = GetParam();
    addCounters(2);
    Guiche g = makeGuiche(module.get(), fatura);
    g.GUICHE->setParamCheck(c.paramCheck);
    c.write(g);
    try {
        c.run(g);
        FAIL() << "the statement ran";
    } catch (const EIBClientError &e) {
        // The refusal is the client error whose SQLCode is the XSQLDAIndexOutOfRange value, and
        // the numbers check shows nothing was written.
        EXPECT_EQ(e.Message, QStringLiteral("XSQLDA index out of range"));
        EXPECT_EQ(e.SQLCode(), qint32(ClientError::XSQLDAIndexOutOfRange));
    }
    EXPECT_EQ(g.GUICHE->State(), c.stateAfter);
    EXPECT_EQ(numbers(), (QStringList{"1", "2"}));
}

const UnnamedParameter kUnnamedParameters[] = {
    {"ModifyWithAQuestionMark", true,
     [](Guiche &g) {
         // One "?" stands beside named parameters, so the statement has a placeholder no name
         // fills.
         g.GUICHE->ModifySQL()->assign(
             {QStringLiteral("update GUICHE set NUMERO = ?, ATIVO = :ATIVO where INDICE = :OLD_INDICE")});
     },
     postNumber, dsEdit},
    {"ModifyWithoutParamCheck", false,
     [](Guiche &g) {
         // Without ParamCheck the refresh statement's ":INDICE" would not prepare.
         g.GUICHE->RefreshSQL()->assign({QString()});
         // Two "?" and no names: with ParamCheck off the statement still has placeholders no
         // parameter fills.
         g.GUICHE->ModifySQL()->assign({QStringLiteral("update GUICHE set NUMERO = ? where INDICE = ?")});
     },
     postNumber, dsEdit},
    {"SelectWithAQuestionMark", true,
     [](Guiche &g) { g.GUICHE->SelectSQL()->setStrings(2, QStringLiteral("WHERE INDICE = ?")); },
     [](Guiche &g) { g.GUICHE->Open(); }, dsInactive},
};

INSTANTIATE_TEST_SUITE_P(Statements, DatasetUnnamedParameter, ::testing::ValuesIn(kUnnamedParameters),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DatasetEdit, ExceptionInAfterPostLeavesThroughPostWithTheRowWritten)
{
    addCounters(1);
    Guiche g = makeGuiche(module.get(), fatura);
    // The handler throws after the row was written.
    g.GUICHE->AfterPost = [](TDataSet *) { throw EDatabaseError(QStringLiteral("do handler")); };
    g.GUICHE->Open();
    g.GUICHE->Edit();
    g.GUICHENUMERO->setAsInteger(42);
    EXPECT_EQ(messageOf([&] { g.GUICHE->Post(); }), QStringLiteral("do handler"));
    // Post passes the handler's exception on, but the state is already dsBrowse and the 42 stays
    // written in the table.
    EXPECT_EQ(g.GUICHE->State(), dsBrowse);
    EXPECT_EQ(g.GUICHENUMERO->AsInteger(), 42);
    EXPECT_EQ(numbers(), QStringList{"42"});
}

TEST_F(DatasetEdit, CancelDropsPendingValuesAndCloseCancelsToo)
{
    addCounters(3);
    Guiche g = makeGuiche(module.get(), fatura);
    g.GUICHE->InsertSQL()->assign({QStringLiteral("insert into GUICHE (INDICE) values (:INDICE)")});
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
    g.GUICHE->Open();
    g.GUICHE->Next();
    // Cancel drops the pending 50; the field reads the stored 2 again.
    g.GUICHE->Edit();
    g.GUICHENUMERO->setAsInteger(50);
    g.GUICHE->Cancel();
    EXPECT_EQ(g.GUICHENUMERO->AsInteger(), 2);
    g.GUICHE->Insert(); // before the current row
    // Insert on RecNo 2 puts the blank row there and counts it among the fetched rows: two read
    // rows plus the new one make 3.
    EXPECT_EQ(g.GUICHE->RecNo(), 2);
    EXPECT_EQ(g.GUICHE->fetchedRowCount(), 3);
    EXPECT_TRUE(g.GUICHEINDICE->IsNull());
    // Cancel removes the blank row and returns to the row Insert was called on, INDICE 2 at RecNo
    // 2.
    g.GUICHE->Cancel();
    EXPECT_EQ(g.GUICHE->RecNo(), 2);
    EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 2);
    g.GUICHE->Edit();
    g.GUICHENUMERO->setAsInteger(60);
    // Close during an edit cancels it: the 60 is never written.
    g.GUICHE->Close();
    EXPECT_EQ(numbers(), (QStringList{"1", "2", "3"}));
}

TEST_F(DatasetEdit, InsertedRowGoesAfterTheRowsFetchedSoFar)
{
    addCounters(3);
    Guiche g = makeGuiche(module.get(), fatura);
    g.GUICHE->InsertSQL()->assign({QStringLiteral("insert into GUICHE (INDICE) values (:INDICE)")});
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
    g.GUICHE->Open();
    g.GUICHE->Next();
    g.GUICHE->Insert();
    g.GUICHEINDICE->setAsInteger(10);
    // The posted row is placed after the rows fetched so far, not where Insert opened it.
    g.GUICHE->Post();
    EXPECT_EQ(g.GUICHE->fetchedRowCount(), 3); // rows 1 and 2 fetched, then the new one
    EXPECT_EQ(g.GUICHE->RecNo(), 3);
    EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 10);
    g.GUICHE->Next(); // row 3 arrives from the server after it
    EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 3);
    EXPECT_EQ(g.GUICHE->RecNo(), 4);
    // Append goes after the last row of the whole result.
    g.GUICHE->Close();
    g.GUICHE->Open();
    ASSERT_EQ(g.GUICHE->fetchedRowCount(), 1);
    // Append first fetches the whole result, four rows now, and adds the new row as the fifth,
    // where Eof is true.
    g.GUICHE->Append();
    EXPECT_EQ(g.GUICHE->fetchedRowCount(), 5);
    EXPECT_EQ(g.GUICHE->RecNo(), 5);
    EXPECT_TRUE(g.GUICHE->Eof());
    // Cancel of the append lands on the last real row, RecNo 4 with INDICE 10.
    g.GUICHE->Cancel();
    EXPECT_EQ(g.GUICHE->RecNo(), 4);
    EXPECT_EQ(g.GUICHEINDICE->AsInteger(), 10);
}

TEST_F(DatasetEdit, BrowseCheckPostsModifiedRowsAndCancelsUntouchedOnes)
{
    addCounters(3);
    Guiche g = makeGuiche(module.get(), fatura);
    watch(g.GUICHE);
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
    g.GUICHE->Open();
    // Each move is tried twice, once after an untouched Edit and once after a change.
    const struct {
        const char *name;
        std::function<void()> move;
    } moves[] = {
        {"Next", [&] { g.GUICHE->Next(); }},
        {"First", [&] { g.GUICHE->First(); }},
        {"GotoBookmark", [&] { g.GUICHE->GotoBookmark(g.GUICHE->GetBookmark()); }},
        {"moveTo", [&] { g.GUICHE->moveTo(1); }},
    };
    // Counts up per move so each round writes a new NUMERO, 101 to 104, and the check can tell
    // rounds apart.
    int value = 100;
    for (const auto &m : moves) {
        events.clear();
        const int key = g.GUICHEINDICE->AsInteger();
        g.GUICHE->Edit();
        m.move(); // untouched: cancelled, nothing written
        EXPECT_EQ(g.GUICHE->State(), dsBrowse) << m.name;
        EXPECT_TRUE(events.isEmpty()) << m.name;
        g.GUICHE->GotoBookmark(QByteArray::fromHex("00000000"));
        g.GUICHE->Edit();
        g.GUICHENUMERO->setAsInteger(++value);
        // Moving off a changed row posts it first: AfterPost fires in dsBrowse and INDICE 1 then
        // holds the round's value.
        m.move();
        EXPECT_EQ(g.GUICHE->State(), dsBrowse) << m.name;
        EXPECT_EQ(events, QStringList{QStringLiteral("AfterPost:%1").arg(dsBrowse)}) << m.name;
        EXPECT_EQ(selectColumn(fatura, QStringLiteral("select NUMERO from GUICHE where INDICE = 1")),
                  QStringList{QString::number(value)})
            << m.name << " from row " << key;
    }
}

TEST_F(DatasetEdit, CachedUpdatesKeepPostedRowsInMemoryOnly)
{
    addCounters(2);
    Guiche g = makeGuiche(module.get(), fatura);
    // With cached updates, Post keeps 500 in memory: it survives moving away and back, but the
    // table still holds 1 and 2.
    g.GUICHE->setCachedUpdates(true);
    g.GUICHE->Open();
    g.GUICHE->Edit();
    g.GUICHENUMERO->setAsInteger(500);
    g.GUICHE->Post();
    EXPECT_EQ(g.GUICHENUMERO->AsInteger(), 500);
    g.GUICHE->Next();
    g.GUICHE->First();
    EXPECT_EQ(g.GUICHENUMERO->AsInteger(), 500);
    EXPECT_EQ(numbers(), (QStringList{"1", "2"}));
}

// A table with a defaulted and a computed column, written by a dataset with
// and without a refresh statement.
struct RefreshCase {
    const char *name;
    // Whether a RefreshSQL is given.
    bool withRefreshStatement;
    const char *stateAfterPost; // CRIADO, DOBRO as read after the post
};

class DatasetRefresh : public BillingTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(DatasetRefresh, PostReReadsTheRowWhenTheDatabaseFillsColumns)
{
    // CRIADO and DOBRO are filled by the database, not by the insert statement.
    execSql(fatura, QStringLiteral("create table FICHA (ID integer not null primary key, NOME varchar(20), "
                                   "CRIADO varchar(10) default 'novo', DOBRO computed by (ID * 2))"));
    // The table is committed before the dataset prepares statements on it.
    fatura.tr->Commit();
    auto *ds = new TIBDataSet(module.get());
    ds->setObjectName(QStringLiteral("Ficha"));
    ds->setDatabase(fatura.db);
    ds->SelectSQL()->Add(QStringLiteral("select ID, NOME, CRIADO, DOBRO from FICHA"));
    ds->InsertSQL()->Add(QStringLiteral("insert into FICHA (ID, NOME) values (:ID, :NOME)"));
    ds->ModifySQL()->Add(QStringLiteral("update FICHA set ID = :ID, NOME = :NOME where ID = :OLD_ID"));
    if (GetParam().withRefreshStatement)
        ds->RefreshSQL()->Add(QStringLiteral("select ID, NOME, CRIADO, DOBRO from FICHA where ID = :ID"));
    ds->Open();
    // Both cases report a refresh need, since the table has columns the database fills.
    EXPECT_TRUE(ds->needsRefreshAfterPost());
    ds->Append();
    ds->FieldByName(QStringLiteral("ID"))->setAsInteger(21);
    ds->FieldByName(QStringLiteral("NOME"))->setAsString(QStringLiteral("Ana"));
    ds->Post();
    auto state = [&] {
        return ds->FieldByName(QStringLiteral("CRIADO"))->AsString() + QLatin1Char(',') +
               ds->FieldByName(QStringLiteral("DOBRO"))->AsString();
    };
    // With a refresh statement the row is re-read: CRIADO the default, DOBRO 21 * 2 = 42; without
    // one both stay empty.
    EXPECT_EQ(state(), QString::fromLatin1(GetParam().stateAfterPost));
    // After an edit the re-read follows the changed key.
    ds->Edit();
    ds->FieldByName(QStringLiteral("ID"))->setAsInteger(5);
    ds->Post();
    // The re-read uses the new key: ID 5 gives 10; without a refresh statement DOBRO stays empty.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("DOBRO"))->AsString(),
              QString::fromLatin1(GetParam().withRefreshStatement ? "10" : ""));
    // A hard commit drops the prepared statements; the next open prepares
    // them again and the re-read still lands in the row.
    fatura.tr->Commit();
    // The Commit closed the dataset; reopening reads ID 5 with DOBRO 10 from the select, and Edit
    // works on it.
    ds->Open();
    ds->Edit();
    ds->FieldByName(QStringLiteral("ID"))->setAsInteger(6);
    ds->Post();
    // With refresh the new ID 6 gives 12; without, the field keeps the 10 read at the reopen.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("DOBRO"))->AsString(),
              QString::fromLatin1(GetParam().withRefreshStatement ? "12" : "10"));
}

const RefreshCase kRefreshCases[] = {
    {"WithRefreshStatement", true, "novo,42"},
    {"WithoutRefreshStatement", false, ","},
};

INSTANTIATE_TEST_SUITE_P(Statements, DatasetRefresh, ::testing::ValuesIn(kRefreshCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DatasetEdit, RefreshFindingNoRowKeepsThePostedValues)
{
    Lista l = makeLista(module.get(), fatura);
    // The added defaulted column gives the table a value the database fills, so a refresh is
    // needed.
    execSql(fatura, QStringLiteral("alter table GUICHELISTA add ORIGEM varchar(10) default 'quiosque'"));
    fatura.tr->Commit();
    l.Lista->Open();
    ASSERT_TRUE(l.Lista->needsRefreshAfterPost());
    l.Lista->Append();
    l.ListaINDICE->setAsInteger(99999999); // the trigger replaces it: the re-read finds nothing
    l.ListaGUICHE->setAsInteger(3);
    l.ListaDATA->setValue(QDate::currentDate());
    l.ListaCODIGOPAC->setAsInteger(0);
    l.ListaSENHA->setAsInteger(4);
    l.Lista->Post();
    // The re-read found no row, so INDICE and SENHA keep what was posted.
    EXPECT_EQ(l.ListaINDICE->AsInteger(), 99999999);
    EXPECT_EQ(l.ListaSENHA->AsInteger(), 4);
}

TEST_F(DatasetEdit, PreparedStatementsAreReusedAcrossReopens)
{
    addCounters(2);
    Guiche g = makeGuiche(module.get(), fatura);
    g.GUICHE->AfterPost = [&](TDataSet *ds) { refreshAfterPost(fatura.tr, ds); };
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
    g.GUICHE->Open();
    // Each of the twenty posts runs refreshAfterPost; the last one leaves 19 on the first row.
    for (int i = 0; i < 20; ++i) {
        g.GUICHE->Edit();
        g.GUICHENUMERO->setAsInteger(i);
        g.GUICHE->Post();
    }
    // Twenty posts and reopens later one prepared statement per kind is in use.
    const QStringList statements = selectColumn(
        fatura, QStringLiteral("select count(*) from MON$STATEMENTS where MON$ATTACHMENT_ID = current_connection"));
    // count(*) returns one row, and the bound must hold however many reopens ran.
    ASSERT_EQ(statements.size(), 1);
    EXPECT_LE(statements.first().toInt(), 4) << "select, modify, refresh and the count itself";
    EXPECT_EQ(numbers(), (QStringList{"19", "2"}));
}

// --- Data sources ---------------------------------------------------------------

TEST_F(DatasetEdit, DataSourceHearsChangesAndHandsBackPendingInput)
{
    addCounters(3);
    Guiche g = makeGuiche(module.get(), fatura);
    auto *source = new TDataSource(module.get());
    source->setDataSet(g.GUICHE);
    // The spies count the source's four signals from Open on.
    QSignalSpy state(source, &TDataSource::stateChanged);
    QSignalSpy contents(source, &TDataSource::dataSetChanged);
    QSignalSpy current(source, &TDataSource::currentChanged);
    QSignalSpy field(source, &TDataSource::fieldChanged);
    g.GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
    QString typed; // what an in-place editor holds
    // Post calls OnUpdateData before writing, so non-empty typed text reaches NUMERO through
    // setAsString.
    source->OnUpdateData = [&](TDataSource *) {
        if (!typed.isEmpty())
            g.GUICHENUMERO->setAsString(typed);
    };

    g.GUICHE->Open();
    // Open emits one stateChanged and one dataSetChanged; Next then one currentChanged; Edit a
    // second stateChanged.
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(contents.count(), 1);
    g.GUICHE->Next();
    EXPECT_EQ(current.count(), 1);
    g.GUICHE->Edit();
    EXPECT_EQ(state.count(), 2);
    EXPECT_EQ(source->State(), dsEdit);
    g.GUICHEAPELIDO->setAsString(QStringLiteral("X"));
    // A field write emits fieldChanged carrying that field.
    ASSERT_EQ(field.count(), 1);
    EXPECT_EQ(field.at(0).at(0).value<TField *>(), g.GUICHEAPELIDO);

    typed = QStringLiteral("abc");
    // "abc" fails conversion inside Post; the error names the field by its label and the edit
    // stays open.
    EXPECT_EQ(messageOf([&] { g.GUICHE->Post(); }),
              QStringLiteral("'abc' is not a valid integer value for field 'Senha'"));
    EXPECT_EQ(g.GUICHE->State(), dsEdit);
    typed = QStringLiteral("33");
    // "33" converts, so Post writes 33 and returns to dsBrowse.
    g.GUICHE->Post();
    EXPECT_EQ(g.GUICHENUMERO->AsInteger(), 33);
    EXPECT_EQ(source->State(), dsBrowse);
    g.GUICHE->Close();
    EXPECT_EQ(source->State(), dsInactive);
    // Only a lower bound is checked for dataSetChanged.
    EXPECT_GE(contents.count(), 3);
    EXPECT_EQ(selectColumn(fatura, QStringLiteral("select NUMERO from GUICHE where INDICE = 2")), QStringList{"33"});
}

// --- Two attachments through the server --------------------------------------------

TEST_F(DatasetEdit, LockConflictFailsAtOnceAndLeavesTheEdit)
{
    REQUIRE_FIREBIRD_SERVER();
    addCounters(2);
    fatura.db->Close();
    // Replacing module destroys the fixture's objects parented to it; both kiosks attach through
    // the server name.
    module = std::make_unique<QObject>();
    Connection kioskA = makeConnection(module.get(), file.serverName(), true, QStringLiteral("A"));
    Connection kioskB = makeConnection(module.get(), file.serverName(), true, QStringLiteral("B"));
    Guiche a = makeGuiche(module.get(), kioskA);
    Guiche b = makeGuiche(module.get(), kioskB);
    // Both kiosks open and edit the same first row.
    for (Guiche *g : {&a, &b}) {
        g->GUICHE->SelectSQL()->setStrings(3, QStringLiteral("ORDER BY INDICE"));
        g->GUICHE->Open();
        g->GUICHE->Edit();
    }
    a.GUICHENUMERO->setAsInteger(11);
    a.GUICHE->Post(); // not committed yet
    b.GUICHENUMERO->setAsInteger(12);
    try {
        // B's post on the row A wrote but did not commit fails at once with a lock conflict;
        // either of the two codes is accepted.
        b.GUICHE->Post();
        FAIL() << "Post succeeded";
    } catch (const EIBInterBaseError &e) {
        EXPECT_TRUE(e.IBErrorCode() == 335544336 || e.IBErrorCode() == 335544345) << e.IBErrorCode();
        EXPECT_EQ(e.SQLCode(), -913);
        EXPECT_TRUE(e.Message.contains(QStringLiteral("concurrent transaction number is "))) << e.Message.toStdString();
    }
    // B stays in dsEdit with its 12, so the same Post can be retried.
    EXPECT_EQ(b.GUICHE->State(), dsEdit);
    EXPECT_EQ(b.GUICHENUMERO->AsInteger(), 12);
    kioskA.tr->CommitRetaining();
    b.GUICHE->Post(); // once the other commits, the write goes through
    kioskB.tr->CommitRetaining();
    // A's connection reads 12 after B's retaining commit.
    EXPECT_EQ(selectColumn(kioskA, QStringLiteral("select NUMERO from GUICHE where INDICE = 1")), QStringList{"12"});
}

} // namespace
