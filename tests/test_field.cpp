// Field values: range and text checks with their exact messages, variant
// conversions, empty text as null, the texts fields show, and every column
// type written and read back through a dataset.

#include "test_dataset_fixture.h"

#include "data/IBErrors.h"

#include <cmath>
#include <limits>

using namespace datasettest;

namespace {

// How a case writes its value.
enum class Write { Value, Text };

// One parameterized case. A null `message` means the write must be accepted and the field must
// then read `stored`. Otherwise the write must throw exactly that message and leave the field as
// it was. `name` becomes the test's suffix through the lambda in INSTANTIATE_TEST_SUITE_P, so each
// name must be a unique identifier.
struct FieldCase {
    const char *name;
    const char *field; // column of GUICHE
    Write how;
    QVariant input;
    const char *message; // nullptr: accepted
    // Left as an empty QVariant for rejected cases. For an accepted case, an empty QVariant means
    // the field must read back as null, as in IntegerTextEmptyIsNull and TextEmptyIsNull.
    QVariant stored;     // value read back when accepted
};

// The cases only edit, never post: they share one database.
class FieldAssign : public ::testing::TestWithParam<FieldCase> {
protected:
    // Runs once for the whole suite. It creates the temporary database and its single GUICHE row
    // (INDICE 1, NUMERO 1). Because no case posts, every case starts from this same row.
    static void SetUpTestSuite()
    {
        shared = new testsupport::TempDatabase;
        shared->exec(QStringLiteral("insert into GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) "
                                    "values (1, 'Guichê 1', 10, 'G1', 1, 'S');"));
    }
    static void TearDownTestSuite()
    {
        // The suite owns the raw pointer. Resetting it to nullptr lets a later run of
        // SetUpTestSuite start from nothing.
        delete shared;
        shared = nullptr;
    }
    // Each case gets a fresh parent object and its own connection to the shared file, so nothing
    // from one case's dataset reaches the next.
    void SetUp() override
    {
        module = std::make_unique<QObject>();
        fatura = makeConnection(module.get(), shared->path(), false);
    }
    // Resetting `module` deletes it, along with any QObject created with it as parent, before the
    // next case builds its own.
    void TearDown() override { module.reset(); }

    // Shared by every case of the suite; created in SetUpTestSuite and deleted in
    // TearDownTestSuite.
    static testsupport::TempDatabase *shared;
    std::unique_ptr<QObject> module;
    Connection fatura;
};

testsupport::TempDatabase *FieldAssign::shared = nullptr;

// Each case opens the row, enters edit state and writes one value, either as a variant or as text.
// It then checks the accepted value or the exact rejection message.
TEST_P(FieldAssign, ChecksAndConvertsBeforeStoring)
{
    Guiche g = makeGuiche(module.get(), fatura);
    g.GUICHE->Open();
    g.GUICHE->Edit();
    TField *field = g.GUICHE->FieldByName(QString::fromLatin1(GetParam().field));
    // Kept so that a rejected write can be shown to leave the field's value untouched.
    const QVariant before = field->Value();
    try {
        if (GetParam().how == Write::Value)
            field->setValue(GetParam().input);
        else
            field->setAsString(GetParam().input.toString());
        // A case that expects a message but reaches here was accepted. The failure is recorded,
        // and the stored value is still compared.
        if (GetParam().message)
            ADD_FAILURE() << "accepted";
        EXPECT_EQ(field->Value(), GetParam().stored);
    } catch (const EDatabaseError &e) {
        // A throw in a case that expects acceptance ends the test here, with the thrown message
        // shown.
        ASSERT_NE(GetParam().message, nullptr) << e.Message.toStdString();
        EXPECT_EQ(e.Message, QString::fromUtf8(GetParam().message));
        // Range and text checks must raise a plain EDatabaseError, not the EIBError kind used for
        // client and server errors.
        EXPECT_EQ(dynamic_cast<const EIBError *>(&e), nullptr); // a field check, not a client error
        EXPECT_EQ(field->Value(), before);
    }
    // Neither an accepted nor a rejected write may take the dataset out of edit state.
    EXPECT_EQ(g.GUICHE->State(), dsEdit);
}

// Rounding comes before the range check. 998.6 becomes 999 and passes; 999.5 becomes 1000 and is
// rejected with 1000 in the message. Text that parses as an integer but is out of range, such as
// -32769, gets the range message. Text that does not parse at all gets the integer message. So
// does 99999999999, which is too long for the field. Values beyond 32 bits (3000000000, 1e10) get
// only "Invalid value". Empty text and an empty string variant both become null, and surrounding
// blanks are trimmed.
const FieldCase kFieldCases[] = {
    // Range of the counter's number: MaxValue 999, no MinValue.
    {"NumeroAtTheTop", "NUMERO", Write::Value, 999, nullptr, 999},
    {"NumeroZero", "NUMERO", Write::Value, 0, nullptr, 0},
    {"NumeroAboveTheTop",
     "NUMERO",
     Write::Value,
     1000,
     "1000 is not a valid value for field 'Senha'. The allowed range is 0 to 999",
     {}},
    {"NumeroNegative",
     "NUMERO",
     Write::Value,
     -1,
     "-1 is not a valid value for field 'Senha'. The allowed range is 0 to 999",
     {}},
    {"NumeroTextAboveTheTop",
     "NUMERO",
     Write::Text,
     QStringLiteral("1000"),
     "1000 is not a valid value for field 'Senha'. The allowed range is 0 to 999",
     {}},
    {"NumeroRoundedIntoRange", "NUMERO", Write::Value, 998.6, nullptr, 999},
    {"NumeroRoundedOutOfRange",
     "NUMERO",
     Write::Value,
     999.5,
     "1000 is not a valid value for field 'Senha'. The allowed range is 0 to 999",
     {}},
    // Without MinValue and MaxValue the type's own range.
    {"SmallintTop", "GUICHE", Write::Value, 32767, nullptr, 32767},
    {"SmallintAboveItsType",
     "GUICHE",
     Write::Value,
     40000,
     "40000 is not a valid value for field 'Guiche'. The allowed range is -32768 to 32767",
     {}},
    {"SmallintBelowItsType",
     "GUICHE",
     Write::Text,
     QStringLiteral("-32769"),
     "-32769 is not a valid value for field 'Guiche'. The allowed range is -32768 to 32767",
     {}},
    {"IntegerTop", "INDICE", Write::Value, 2147483647, nullptr, 2147483647},
    {"IntegerBeyond32Bits",
     "INDICE",
     Write::Value,
     QVariant(qint64(3000000000LL)),
     "Invalid value for field 'INDICE'",
     {}},
    {"IntegerFromHugeFloat", "INDICE", Write::Value, 1e10, "Invalid value for field 'INDICE'", {}},
    // Text given to integer fields.
    {"IntegerTextNotANumber",
     "NUMERO",
     Write::Text,
     QStringLiteral("abc"),
     "'abc' is not a valid integer value for field 'Senha'",
     {}},
    {"IntegerTextWithDecimals",
     "NUMERO",
     Write::Text,
     QStringLiteral("12.5"),
     "'12.5' is not a valid integer value for field 'Senha'",
     {}},
    {"IntegerTextTooLong",
     "GUICHE",
     Write::Text,
     QStringLiteral("99999999999"),
     "'99999999999' is not a valid integer value for field 'Guiche'",
     {}},
    {"IntegerTextEmptyIsNull", "NUMERO", Write::Text, QString(), nullptr, {}},
    {"IntegerTextWithBlanks", "NUMERO", Write::Text, QStringLiteral(" 12 "), nullptr, 12},
    {"IntegerTextSigned", "GUICHE", Write::Text, QStringLiteral("-7"), nullptr, -7},
    // Variants of other types.
    {"IntegerFromNumericText", "NUMERO", Write::Value, QStringLiteral("15"), nullptr, 15},
    {"IntegerFromText", "NUMERO", Write::Value, QStringLiteral("quinze"), "Invalid value for field 'Senha'", {}},
    {"IntegerFromDate", "NUMERO", Write::Value, QDate(2024, 1, 1), "Invalid value for field 'Senha'", {}},
    {"IntegerFromNull", "NUMERO", Write::Value, QVariant(), nullptr, {}},
    {"TextFromNumber", "APELIDO", Write::Value, 12, nullptr, QStringLiteral("12")},
    {"TextEmptyIsNull", "APELIDO", Write::Text, QString(), nullptr, {}},
    {"TextEmptyVariantIsNull", "NOME", Write::Value, QStringLiteral(""), nullptr, {}},
    {"TextKeepsAccents", "NOME", Write::Text, QStringLiteral("Guichê Três"), nullptr, QStringLiteral("Guichê Três")},
};

// The name lambda gives each instance its case's name, for example
// Cases/ChecksAndConvertsBeforeStoring/NumeroZero.
INSTANTIATE_TEST_SUITE_P(Cases, FieldAssign, ::testing::ValuesIn(kFieldCases),
                         [](const auto &info) { return std::string(info.param.name); });

// These tests use the module and fatura connection that BillingTest provides.
class FieldText : public BillingTest {};

TEST_F(FieldText, EmptyAsNullDecidesWhetherEmptyTextIsStored)
{
    addCounters(1);
    Guiche g = makeGuiche(module.get(), fatura);
    // The update statement writes only APELIDO, keyed on the old INDICE, so Post below can store
    // the empty text.
    g.GUICHE->ModifySQL()->assign({QStringLiteral("update GUICHE set APELIDO = :APELIDO where INDICE = :OLD_INDICE")});
    g.GUICHE->Open();
    g.GUICHE->Edit();
    EXPECT_TRUE(g.GUICHEAPELIDO->EmptyAsNull());
    // With EmptyAsNull on, which the check above shows is the state here, empty text turns the
    // field null.
    g.GUICHEAPELIDO->setAsString(QString());
    EXPECT_TRUE(g.GUICHEAPELIDO->IsNull());
    // With EmptyAsNull off, the same empty text is kept as a value and not as null.
    g.GUICHEAPELIDO->setEmptyAsNull(false);
    g.GUICHEAPELIDO->setAsString(QString());
    EXPECT_FALSE(g.GUICHEAPELIDO->IsNull());
    EXPECT_EQ(g.GUICHEAPELIDO->AsString(), QString());
    g.GUICHE->Post();
    // coalesce turns a stored null into '<nulo>', so a single empty string proves that the empty
    // text itself reached the row.
    EXPECT_EQ(selectColumn(fatura, QStringLiteral("select coalesce(APELIDO, '<nulo>') from GUICHE")),
              QStringList{QString()});
}

TEST_F(FieldText, WritingOutsideEditIsAClientErrorWithoutPrefix)
{
    addCounters(1);
    Guiche g = makeGuiche(module.get(), fatura);
    g.GUICHE->Open();
    // Each lambda is a different way to write: typed setter, text setter, Clear and the dataset's
    // SetFieldValue. All of them must fail the same way outside edit state.
    for (auto write : std::initializer_list<std::function<void()>>{
             [&] { g.GUICHENUMERO->setAsInteger(5); }, [&] { g.GUICHEAPELIDO->setAsString(QStringLiteral("A")); },
             [&] { g.GUICHENUMERO->Clear(); }, [&] { g.GUICHE->SetFieldValue(QStringLiteral("NUMERO"), 2); }}) {
        try {
            write();
            ADD_FAILURE() << "written in browse state";
        } catch (const EIBClientError &e) {
            EXPECT_EQ(e.Message, QStringLiteral("Not in edit mode"));
            // This is a client-side error, so there is no server error code: IBErrorCode is 0.
            EXPECT_EQ(e.IBErrorCode(), 0);
        }
    }
    // NUMERO still reads 1 after all four attempts, so none of the writes reached the row.
    EXPECT_EQ(g.GUICHENUMERO->AsInteger(), 1);
}

// Texts shown for stored values; the tests run with the pt_BR locale.
TEST_F(FieldText, DisplayTextFollowsFormatsAndMasks)
{
    execSql(fatura, QStringLiteral("create table MOSTRA (ID integer, V double precision, TS timestamp, D date, "
                                   "B boolean, C char(3), BL blob sub_type text)"));
    // The new table is committed before the inserts that use it. The commit keeps the transaction
    // open for the queries that follow.
    fatura.tr->CommitRetaining();
    execSql(fatura, QStringLiteral("insert into MOSTRA values (7, 1234.5, '2024-03-05 10:20:30', '2024-03-05', "
                                   "true, 's', 'texto')"));
    execSql(fatura, QStringLiteral("insert into MOSTRA values (null, -0.26, '2024-03-05 00:00:00', null, false, "
                                   "null, null)"));
    fatura.tr->CommitRetaining();
    auto *q = new TIBQuery(module.get());
    q->setDatabase(fatura.db);
    // With `nulls last`, the row with ID 7 comes first and the row with a null ID second, which is
    // the order the checks below follow.
    q->SQL()->Add(QStringLiteral("select * from MOSTRA order by ID nulls last"));
    q->Open();
    auto f = [&](const char *name) { return q->FieldByName(QString::fromLatin1(name)); };
    // The decimal separator is taken from the locale for the negative-section check further down.
    const QString decimal = QLocale::system().decimalPoint();
    // The expected texts use pt_BR conventions, a comma for decimals and day-first dates, so the
    // test stops under any other locale.
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("pt_BR")) << "run under LANG=pt_BR.UTF-8";

    EXPECT_EQ(f("ID")->DisplayText(), QStringLiteral("7"));
    // The format "000" pads 7 to three digits: 007.
    f("ID")->setDisplayFormat(QStringLiteral("000"));
    EXPECT_EQ(f("ID")->DisplayText(), QStringLiteral("007"));
    EXPECT_EQ(f("V")->AsString(), QStringLiteral("1234,5"));
    // Grouped thousands with two fixed decimals: 1234.5 becomes 1.234,50 under pt_BR.
    f("V")->setDisplayFormat(QStringLiteral("#,##0.00"));
    EXPECT_EQ(f("V")->DisplayText(), QStringLiteral("1.234,50"));
    EXPECT_EQ(f("TS")->AsString(), QStringLiteral("05/03/2024 10:20:30"));
    // In this format `nn` stands for minutes, so 10:20:30 shows as 10:20.
    f("TS")->setDisplayFormat(QStringLiteral("dd/mm/yyyy hh:nn"));
    EXPECT_EQ(f("TS")->DisplayText(), QStringLiteral("05/03/2024 10:20"));
    EXPECT_EQ(f("D")->AsString(), QStringLiteral("05/03/2024"));
    EXPECT_EQ(f("B")->AsString(), QStringLiteral("True"));
    EXPECT_TRUE(f("B")->AsBoolean());
    EXPECT_EQ(f("B")->DataType(), ftBoolean);
    EXPECT_EQ(f("C")->AsString(), QStringLiteral("s"));
    // The edit mask changes DisplayText only: the stored 's' shows as 'S', while AsString above
    // still gave 's'.
    f("C")->setEditMask(QStringLiteral("!>A;0;_"));
    EXPECT_EQ(f("C")->DisplayText(), QStringLiteral("S"));
    EXPECT_EQ(f("BL")->AsString(), QStringLiteral("texto"));
    // A text blob with content displays "(BLOB)", while a null blob displays "(blob)", as checked
    // on the second row.
    EXPECT_EQ(f("BL")->DisplayText(), QStringLiteral("(BLOB)"));

    q->Next();
    // A null integer has empty display text.
    EXPECT_EQ(f("ID")->DisplayText(), QString());
    EXPECT_EQ(f("V")->DisplayText(), QStringLiteral("-0,26"));
    // There are three sections: positive, negative and zero. -0.26 uses the negative one: it is
    // rounded to one decimal, 0.3, and shown in parentheses instead of with a minus sign.
    f("V")->setDisplayFormat(QStringLiteral("0.0;(0.0);zero"));
    EXPECT_EQ(f("V")->DisplayText(), QStringLiteral("(0") + decimal + QStringLiteral("3)"));
    EXPECT_EQ(f("TS")->AsString(), QStringLiteral("05/03/2024")); // midnight: date only
    EXPECT_EQ(f("B")->AsString(), QStringLiteral("False"));
    EXPECT_EQ(f("BL")->DisplayText(), QStringLiteral("(blob)"));
    // A null char column also displays as empty text.
    EXPECT_EQ(f("C")->DisplayText(), QString());
}

TEST_F(FieldText, DefaultsOfTheFieldClasses)
{
    // Each row pairs a new field of one class, parented to `module`, with the defaults it must
    // report before any dataset is attached.
    const struct {
        TField *field;
        TFieldType type;
        TAlignment alignment;
        int size;
        int displayWidth;
    } cases[] = {
        {new TIntegerField(module.get()), ftInteger, taRightJustify, 0, 11},
        {new TSmallintField(module.get()), ftSmallint, taRightJustify, 0, 6},
        {new TFloatField(module.get()), ftFloat, taRightJustify, 0, 10},
        {new TDateTimeField(module.get()), ftDateTime, taLeftJustify, 0, 18},
        {new TDateField(module.get()), ftDate, taLeftJustify, 0, 10},
        {new TIBStringField(module.get()), ftString, taLeftJustify, 20, 20},
        {new TStringField(module.get()), ftString, taLeftJustify, 20, 20},
        {new TBlobField(module.get()), ftBlob, taLeftJustify, 0, 10},
    };
    for (const auto &c : cases) {
        const QString cls = QString::fromLatin1(c.field->metaObject()->className());
        EXPECT_EQ(c.field->DataType(), c.type) << cls.toStdString();
        EXPECT_EQ(c.field->Alignment(), c.alignment) << cls.toStdString();
        EXPECT_EQ(c.field->Size(), c.size) << cls.toStdString();
        EXPECT_EQ(c.field->DisplayWidth(), c.displayWidth) << cls.toStdString();
        EXPECT_EQ(c.field->FieldKind(), fkData);
        EXPECT_FALSE(c.field->Required());
        // Without a display label, DisplayName falls back to the field name. Once a label is set,
        // the label wins.
        c.field->setFieldName(QStringLiteral("CAMPO"));
        EXPECT_EQ(c.field->DisplayName(), QStringLiteral("CAMPO"));
        c.field->setDisplayLabel(QStringLiteral("Rótulo"));
        EXPECT_EQ(c.field->DisplayName(), QStringLiteral("Rótulo"));
    }
    // cases[5] is the TIBStringField. By default it treats empty text as null and is not
    // fixed-width.
    EXPECT_TRUE(qobject_cast<TIBStringField *>(cases[5].field)->EmptyAsNull());
    EXPECT_FALSE(qobject_cast<TIBStringField *>(cases[5].field)->FixedChar());
}

// Every column type written through parameters and read back.
TEST_F(FieldText, EveryColumnTypeRoundTrips)
{
    execSql(fatura, QStringLiteral("create table TIPOS (ID integer not null primary key, S smallint, BI bigint, "
                                   "F float, DP double precision, N numeric(9,2), D date, T time, TS timestamp, "
                                   "B boolean, C char(4), VC varchar(30), BT blob sub_type text, BB blob sub_type 0)"));
    fatura.tr->CommitRetaining();
    // There is no ModifySQL: the dataset is only appended to, then reopened and read.
    auto *ds = new TIBDataSet(module.get());
    ds->setObjectName(QStringLiteral("Tipos"));
    ds->setDatabase(fatura.db);
    ds->SelectSQL()->Add(QStringLiteral("select * from TIPOS"));
    // The parameters follow the table's column order, so Post writes every column of the appended
    // row.
    ds->InsertSQL()->Add(QStringLiteral("insert into TIPOS values (:ID, :S, :BI, :F, :DP, :N, :D, :T, :TS, :B, :C, "
                                        ":VC, :BT, :BB)"));
    // The timestamp carries milliseconds, so the round trip also checks sub-second precision.
    const QDateTime moment(QDate(1999, 12, 31), QTime(23, 59, 58, 123));
    const QByteArray bytes = QByteArray::fromHex("00ff10e9");
    const struct {
        const char *column;
        TFieldType type;
        // Each row gives the field type the dataset must report for the column and the value
        // written into it.
        QVariant value;
    } columns[] = {
        {"ID", ftInteger, 1},
        {"S", ftSmallint, -12},
        {"BI", ftLargeint, QVariant(qint64(9000000000LL))},
        {"F", ftFloat, 0.5},
        {"DP", ftFloat, 3.141592653589793},
        {"N", ftFloat, 1234567.89},
        {"D", ftDate, QDate(1858, 11, 17)},
        {"T", ftTime, QTime(13, 14, 15, 160)},
        {"TS", ftDateTime, moment},
        {"B", ftBoolean, true},
        {"C", ftString, QStringLiteral("ção")},
        {"VC", ftString, QStringLiteral("  espaços  ")},
        {"BT", ftBlob, QStringLiteral("Texto longo é ") + QString(40000, QLatin1Char('x'))},
        {"BB", ftBlob, bytes},
    };
    ds->Open();
    ds->Append();
    for (const auto &c : columns) {
        TField *f = ds->FieldByName(QString::fromLatin1(c.column));
        EXPECT_EQ(f->DataType(), c.type) << c.column;
        f->setValue(c.value);
    }
    // The row is posted, closed and reopened, so the values read below come from the database, not
    // from the insert buffer.
    ds->Post();
    ds->Close();
    ds->Open();
    for (const auto &c : columns) {
        const QVariant v = ds->FieldByName(QString::fromLatin1(c.column))->Value();
        // Double values, including the numeric(9,2) column that reports ftFloat, are compared
        // within 1e-9. Every other type must match exactly.
        if (c.value.typeId() == QMetaType::Double)
            EXPECT_NEAR(v.toDouble(), c.value.toDouble(), 1e-9) << c.column;
        else
            EXPECT_EQ(v, c.value) << c.column << ": " << v.toString().left(40).toStdString();
    }
    EXPECT_EQ(ds->FieldByName(QStringLiteral("C"))->Size(), 4);
    // A char(4) column gets a field of size 4 marked as fixed-width.
    EXPECT_TRUE(qobject_cast<TStringField *>(ds->FieldByName(QStringLiteral("C")))->FixedChar());
    EXPECT_EQ(ds->FieldByName(QStringLiteral("N"))->AsString(), QStringLiteral("1234567,89"));
    // The field formats 1234567.89 with the locale's comma, while the server's own text conversion
    // keeps the point.
    EXPECT_EQ(selectColumn(fatura, QStringLiteral("select N from TIPOS")), QStringList{"1234567.89"});
}

// Text and integer reads of rows as fetched take a shorter way than reads of
// a row being edited; both must give the same answers.
TEST_F(FieldText, FetchedRowsReadLikeTheRowBeingEdited)
{
    execSql(fatura, QStringLiteral("create table LEITURA (ID integer, S smallint, BI bigint, N numeric(9,2), "
                                   "C char(6), VC varchar(20), O varchar(4) character set octets, B boolean, "
                                   "TS timestamp)"));
    fatura.tr->CommitRetaining();
    execSql(fatura, QStringLiteral("insert into LEITURA values (1, -12, 9000000000, 12.5, 'ção', '  a b  ', "
                                   "x'41e9', true, '2026-12-13 10:11:12')"));
    execSql(fatura, QStringLiteral("insert into LEITURA values (2, 32767, -2147483648, -0.01, '', '', null, "
                                   "false, null)"));
    execSql(fatura, QStringLiteral("insert into LEITURA (ID) values (3)"));
    fatura.tr->CommitRetaining();
    auto *ds = new TIBDataSet(module.get());
    ds->setDatabase(fatura.db);
    // The cast adds TXT as the last field, after the nine table columns, so it reads "1", "" and
    // "3" down the rows.
    ds->SelectSQL()->Add(QStringLiteral("select L.*, cast(ID as varchar(3)) as TXT from LEITURA L order by ID"));
    ds->ModifySQL()->Add(QStringLiteral("update LEITURA set ID = :ID where ID = :OLD_ID"));
    ds->Open();

    struct Reads {
        QStringList text;
        QList<qint32> integer;
        QList<bool> null;
        bool operator==(const Reads &) const = default;
    };
    // Reads every field as text, as an integer and as a null flag, in field order: ID, S, BI, N,
    // C, VC, O, B, TS, TXT.
    auto readAll = [&] {
        Reads r;
        for (TField *f : ds->Fields()) {
            r.text << f->AsString();
            r.integer << f->AsInteger();
            r.null << f->IsNull();
        }
        return r;
    };
    QList<Reads> fetched;
    // Each row is read as fetched, then read again in edit state, then the edit is cancelled. The
    // two reads must agree field by field.
    for (; !ds->Eof(); ds->Next()) {
        fetched << readAll();
        ds->Edit();
        EXPECT_TRUE(readAll() == fetched.last()) << "row " << fetched.size();
        ds->Cancel();
    }
    ASSERT_EQ(fetched.size(), 3);
    EXPECT_EQ(fetched[0].text.mid(0, 6),
              (QStringList{"1", "-12", "9000000000", "12,5", QStringLiteral("ção"), "  a b  "}));
    EXPECT_EQ(fetched[0].text[6], QStringLiteral("Aé"));
    EXPECT_EQ(fetched[0].text.last(), QStringLiteral("1"));
    EXPECT_EQ(fetched[0].integer.mid(0, 2), (QList<qint32>{1, -12}));
    EXPECT_EQ(fetched[1].text.mid(1, 2), (QStringList{"32767", "-2147483648"}));
    // -2147483648 from the bigint column is exactly qint32's minimum, so AsInteger returns it
    // unchanged.
    EXPECT_EQ(fetched[1].integer[2], std::numeric_limits<qint32>::min());
    // Empty text is not null; a null reads as empty text and 0.
    EXPECT_EQ(fetched[1].null.mid(4, 2), (QList<bool>{false, false}));
    // The third row sets only ID, so fields 1 to 8 read as empty text and TXT reads "3".
    EXPECT_EQ(fetched[2].text.mid(1), QStringList(8, QString()) << QStringLiteral("3"));
    // Null numbers read as 0 through AsInteger.
    EXPECT_EQ(fetched[2].integer.mid(1, 2), (QList<qint32>{0, 0}));
    EXPECT_EQ(fetched[2].null.mid(1, 8), QList<bool>(8, true));
}

TEST_F(FieldText, FloatKeysReadAsNumbersAndCopyIntoIntegerFields)
{
    execSql(fatura, QStringLiteral("insert into PACIENTE (CODIGOPAC, A_NOME) values (4711, 'Maria')"));
    fatura.tr->CommitRetaining();
    auto *paciente = new TIBDataSet(module.get());
    paciente->setDatabase(fatura.db);
    paciente->SelectSQL()->Add(QStringLiteral("SELECT FIRST 1 CODIGOPAC FROM PACIENTE"));
    // A float field bound by name to the integer key column CODIGOPAC. It reads the key as a
    // number.
    auto *codigo = new TFloatField(module.get());
    codigo->setFieldName(QStringLiteral("CODIGOPAC"));
    codigo->setRequired(true);
    codigo->setDataSet(paciente);
    Lista l = makeLista(module.get(), fatura);
    // Before its dataset is open, the field reads 0.0 and does not throw.
    EXPECT_EQ(codigo->AsFloat(), 0.0); // closed
    paciente->Open();
    l.Lista->Open();
    l.Lista->Append();
    // The float value 4711.0 is copied into Lista's integer field and reads back as 4711.
    l.ListaCODIGOPAC->setValue(codigo->AsFloat());
    EXPECT_EQ(l.ListaCODIGOPAC->AsInteger(), 4711);
    // 2.5 lies exactly between 2 and 3; the field stores 3.
    l.ListaCODIGOPAC->setAsFloat(2.5);
    EXPECT_EQ(l.ListaCODIGOPAC->AsInteger(), 3); // rounded to the nearest integer
    // Cancel discards the appended row, so nothing is written to the database.
    l.Lista->Cancel();
}

} // namespace
