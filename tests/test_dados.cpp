// The connection module's built-in settings and the shared data module:
// statements, declared fields, the refresh after every post.

#include "modules_fixture.h"

#include "data/IBErrors.h"
#include "test_dataset_fixture.h"

#include <QRegularExpression>

#include <array>

namespace {

// One of the data module's built-in connections. Pointers to members let one loop fetch each
// connection and its transaction from SGBD, with the Tag, SQL dialect, streamed-connect flag and
// character-set parameter the test expects.
struct BuiltIn {
    QPointer<TIBDatabase> TSGBD::*connection;
    QPointer<TIBTransaction> TSGBD::*transaction;
    const char *name;
    int tag;
    int dialect;
    bool streamedConnected;
    bool latin1;
};

// Patrim alone uses dialect 1, Almoxa and Pacsdb alone refuse streamed connecting, only Fatura and
// Almoxa declare ISO8859_1, and Pacsdb and Telefonia keep Tag 0.
const std::array<BuiltIn, 9> kBuiltIns = {{
    {&TSGBD::Fatura, &TSGBD::TransFatura, "Fatura", 1, 3, true, true},
    {&TSGBD::Almoxa, &TSGBD::TransAlmoxa, "Almoxa", 2, 3, false, true},
    {&TSGBD::Patrim, &TSGBD::TransPatrim, "Patrim", 3, 1, true, false},
    {&TSGBD::CEP, &TSGBD::TransCEP, "CEP", 4, 3, true, false},
    {&TSGBD::Imagens, &TSGBD::TransImagens, "Imagens", 5, 3, true, false},
    {&TSGBD::Financeiro, &TSGBD::TransFinanceiro, "Financeiro", 6, 3, true, false},
    {&TSGBD::Contabil, &TSGBD::TransContabil, "Contabil", 7, 3, true, false},
    {&TSGBD::Pacsdb, &TSGBD::TransPacsdb, "Pacsdb", 0, 3, false, false},
    {&TSGBD::Telefonia, &TSGBD::TransTelefonia, "Telefonia", 0, 3, true, false},
}};

class Dados_ : public ModulesTest {};

// With no config.ini, every connection keeps its built-in settings and stays unconnected.
// Connection and transaction point at each other, and the transaction commits retaining by
// default.
TEST_F(Dados_, ConnectionSetKeepsItsBuiltInSettingsWithoutConfigIni)
{
    createModules();
    EXPECT_FALSE(SGBD->ErroFinal);
    EXPECT_EQ(SGBD->EndRodape, TSGBD::EnderecoProduto);
    for (const BuiltIn &b : kBuiltIns) {
        SCOPED_TRACE(b.name);
        TIBDatabase *connection = SGBD->*b.connection;
        TIBTransaction *transaction = SGBD->*b.transaction;
        ASSERT_TRUE(connection);
        ASSERT_TRUE(transaction);
        EXPECT_FALSE(connection->Connected());
        EXPECT_EQ(connection->Tag(), b.tag);
        EXPECT_EQ(connection->SQLDialect(), b.dialect);
        EXPECT_EQ(connection->AllowStreamedConnected(), b.streamedConnected);
        EXPECT_FALSE(connection->LoginPrompt());
        EXPECT_EQ(connection->DefaultTransaction(), transaction);
        EXPECT_EQ(transaction->DefaultDatabase(), connection);
        EXPECT_EQ(transaction->DefaultAction(), TACommitRetaining);
        // The billing transaction, the kiosk's own, waits a few seconds for a
        // counter another kiosk holds; the suite's other ones never wait.
        const QStringList params =
            transaction == SGBD->TransFatura
                ? QStringList{QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("wait"),
                              QStringLiteral("lock_timeout=3")}
                : QStringList{QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")};
        // Split on any run of CR and LF with empty pieces skipped, so the comparison ignores how
        // the lines are separated.
        EXPECT_EQ(
            transaction->Params().Text().split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts),
            params);
        // Credentials always first, the character set after them.
        ASSERT_EQ(connection->Params().Count(), b.latin1 ? 3 : 2);
        EXPECT_EQ(connection->Params()[0], QStringLiteral("user_name=sysdba"));
        // Only the prefix is checked; the password itself is not asserted.
        EXPECT_TRUE(connection->Params()[1].startsWith(QStringLiteral("password=")));
        if (b.latin1) {
            EXPECT_EQ(connection->Params()[2], QStringLiteral("lc_ctype=ISO8859_1"));
        }
        EXPECT_TRUE(connection->TraceFlags().isEmpty());
    }
    // The shared query object runs on the billing connection and its transaction.
    EXPECT_EQ(SGBD->Consulta->Database(), SGBD->Fatura);
    EXPECT_EQ(SGBD->Consulta->Transaction(), SGBD->TransFatura);
}

// Deleting Fatura nulls the QPointer and clears the transaction's and Consulta's links to it. The
// datasets that used it then refuse to open with "Database not assigned" rather than touching a
// destroyed object.
TEST_F(Dados_, DestroyingFaturaLeavesItsDatasetsWithoutConnection)
{
    createModules();
    delete SGBD->Fatura.data();
    EXPECT_TRUE(SGBD->Fatura.isNull());
    EXPECT_EQ(SGBD->TransFatura->DefaultDatabase(), nullptr);
    EXPECT_EQ(SGBD->Consulta->Database(), nullptr);
    for (TIBDataSet *dataSet : {Dados->GUICHE.data(), Dados->Empresas.data(), Dados->Paciente.data()}) {
        SCOPED_TRACE(dataSet->Name().toStdString());
        try {
            dataSet->Open();
            ADD_FAILURE() << "opened without a connection";
        } catch (const EIBClientError &e) {
            EXPECT_EQ(e.Message, QStringLiteral("Database not assigned"));
        }
    }
}

// The third argument of addCounter is NUMERO, read back as 3. Opening GUICHE connects Fatura and
// starts TransFatura on demand. INDICE has no label, so its name is shown.
TEST_F(Dados_, CounterDatasetOpensOnDemandWithItsFieldsAndLabels)
{
    addCounter(1, QStringLiteral("REC"), 3, QStringLiteral("S"));
    createModules();
    Dados->GUICHE->Open();
    EXPECT_TRUE(SGBD->Fatura->Connected());
    EXPECT_TRUE(SGBD->TransFatura->Active());
    QStringList labels;
    for (TField *field : Dados->GUICHE->Fields())
        labels << field->DisplayName();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("INDICE"), QStringLiteral("Guiche"), QStringLiteral("Descrição"),
                                   QStringLiteral("Apelido"), QStringLiteral("Senha"), QStringLiteral("Ativo")}));
    EXPECT_EQ(Dados->GUICHENOME->AsString(), QStringLiteral("Guichê 1"));
    EXPECT_EQ(Dados->GUICHENUMERO->AsInteger(), 3);
}

// Five counters, all NUMERO 5. After two Next calls the third row gets 6, and Post leaves browse
// state at position 3 with the change stored.
TEST_F(Dados_, PostCommitsAndReturnsToTheSamePosition)
{
    for (int i = 1; i <= 5; ++i)
        addCounter(i, QStringLiteral("G%1").arg(i), 5, QStringLiteral("S"));
    createModules();
    TIBDataSet *g = Dados->GUICHE;
    g->Open();
    g->Next();
    g->Next();
    const int indice = Dados->GUICHEINDICE->AsInteger();
    g->Edit();
    Dados->GUICHENUMERO->setValue(6);
    g->Post();
    EXPECT_EQ(g->State(), dsBrowse);
    // The same position; with equal ATIVO the server may return another
    // counter there, so only the position is certain.
    EXPECT_EQ(g->RecNo(), 3);
    // Committed: another attachment sees it.
    SGBD->Fatura->Close();
    // Read through stored(), outside this attachment, so a match shows the post was committed.
    EXPECT_EQ(stored(indice, QStringLiteral("NUMERO")), QStringLiteral("6"));
}

// A, B and C are active and D is not. Setting the first row's ATIVO to N moves that counter after
// the active ones, while the position stays 1, now holding B or C. Three Next calls reach row 4,
// which is inactive.
TEST_F(Dados_, ChangingAtivoMovesTheCounterAndKeepsThePosition)
{
    addCounter(1, QStringLiteral("A"), 0, QStringLiteral("S"));
    addCounter(2, QStringLiteral("B"), 0, QStringLiteral("S"));
    addCounter(3, QStringLiteral("C"), 0, QStringLiteral("S"));
    addCounter(4, QStringLiteral("D"), 0, QStringLiteral("N"));
    createModules();
    TIBDataSet *g = Dados->GUICHE;
    g->Open();
    const int changed = Dados->GUICHEINDICE->AsInteger();
    g->Edit();
    Dados->GUICHEATIVO->setAsString(QStringLiteral("N"));
    g->Post();
    EXPECT_EQ(g->RecNo(), 1);
    EXPECT_NE(Dados->GUICHEINDICE->AsInteger(), changed);
    EXPECT_EQ(Dados->GUICHEATIVO->AsString(), QStringLiteral("S"));
    // The changed counter is now among the inactive ones, after the active ones.
    g->Next();
    g->Next();
    g->Next();
    ASSERT_FALSE(g->Eof());
    EXPECT_EQ(Dados->GUICHEATIVO->AsString(), QStringLiteral("N"));
}

TEST_F(Dados_, PostUnderTheFilterDropsTheCounterAndLandsOnTheNewLastRow)
{
    addCounter(1, QStringLiteral("A"), 0, QStringLiteral("S"));
    addCounter(2, QStringLiteral("B"), 0, QStringLiteral("S"));
    addCounter(3, QStringLiteral("C"), 0, QStringLiteral("N"));
    createModules();
    TIBDataSet *g = Dados->GUICHE;
    g->SelectSQL()->setStrings(2, QStringLiteral("WHERE (ATIVO='S') "));
    g->Open();
    g->Next();
    ASSERT_EQ(g->RecNo(), 2);
    const int changed = Dados->GUICHEINDICE->AsInteger();
    g->Edit();
    Dados->GUICHEATIVO->setAsString(QStringLiteral("N"));
    g->Post();
    EXPECT_EQ(g->RecNo(), 1);
    EXPECT_NE(Dados->GUICHEINDICE->AsInteger(), changed);
    g->Next();
    EXPECT_TRUE(g->Eof());
}

// NOME and APELIDO accept edits and Post raises nothing, but after the post's refresh they show
// the stored values again.
TEST_F(Dados_, OnlyNumeroAndAtivoAreWrittenBack)
{
    addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("S"));
    createModules();
    TIBDataSet *g = Dados->GUICHE;
    g->Open();
    g->Edit();
    Dados->GUICHENOME->setAsString(QStringLiteral("Outro nome"));
    Dados->GUICHEAPELIDO->setAsString(QStringLiteral("XX"));
    g->Post();
    EXPECT_EQ(Dados->GUICHENOME->AsString(), QStringLiteral("Guichê 1"));
    EXPECT_EQ(Dados->GUICHEAPELIDO->AsString(), QStringLiteral("REC"));
}

// 999 is the top of the range, and 1000 and -1 lie just outside it on each side. Each refused
// value leaves the field at 999 and the dataset in edit, so the edit can go on.
TEST_F(Dados_, CounterNumberOutsideZeroTo999IsRefusedAndKept)
{
    addCounter(1, QStringLiteral("REC"), 999, QStringLiteral("S"));
    createModules();
    TIBDataSet *g = Dados->GUICHE;
    g->Open();
    g->Edit();
    for (int value : {1000, -1}) {
        try {
            Dados->GUICHENUMERO->setValue(value);
            ADD_FAILURE() << value << " accepted";
        } catch (const EDatabaseError &e) {
            EXPECT_EQ(
                e.Message,
                QStringLiteral("%1 is not a valid value for field 'Senha'. The allowed range is 0 to 999").arg(value));
        }
        EXPECT_EQ(Dados->GUICHENUMERO->AsInteger(), 999);
        EXPECT_EQ(g->State(), dsEdit);
    }
}

TEST_F(Dados_, CountersCannotBeAddedOrRemoved)
{
    addCounter(1, QStringLiteral("REC"), 0, QStringLiteral("S"));
    createModules();
    TIBDataSet *g = Dados->GUICHE;
    g->Open();
    // Returns the message of the Exception the action throws, or an empty string if it throws
    // nothing.
    const auto message = [](const std::function<void()> &action) {
        try {
            action();
        } catch (const Exception &e) {
            return e.Message;
        }
        return QString();
    };
    EXPECT_EQ(message([&] { g->Append(); }), QStringLiteral("Cannot insert into dataset. (No insert query)"));
    EXPECT_EQ(message([&] { g->Delete(); }), QStringLiteral("Cannot delete from dataset. (No delete query)"));
    // The filter matches no counter. Edit on the empty result is refused with the same message as
    // Append.
    g->SelectSQL()->setStrings(2, QStringLiteral("WHERE (ATIVO='X') "));
    g->Open();
    EXPECT_EQ(message([&] { g->Edit(); }), QStringLiteral("Cannot insert into dataset. (No insert query)"));
}

// On empty tables the fields read as an empty string, 0 and null without errors. After the
// inserts, each dataset's current row is the one asserted: the company inserted second, with
// CODIGO 1, and the patient with code 2.
TEST_F(Dados_, CompanyAndPatientRead)
{
    createModules();
    Dados->Empresas->Open();
    Dados->Paciente->Open();
    EXPECT_EQ(Dados->EmpresasRAZAOSOCIAL->AsString(), QString());
    EXPECT_EQ(Dados->PacienteCODIGOPAC->AsFloat(), 0.0);
    EXPECT_TRUE(Dados->PacienteESTCIVIL->IsNull());
    // The file is opened by one process at a time.
    SGBD->Fatura->Close();
    db.exec(QStringLiteral("INSERT INTO EMPRESAS (RAZAOSOCIAL, CODIGO) VALUES ('Outra empresa', 2);\n"
                           "INSERT INTO EMPRESAS (RAZAOSOCIAL, CODIGO) VALUES ('Hospital Santa Luzia', 1);\n"
                           "INSERT INTO PACIENTE (CODIGOPAC, A_NOME) VALUES (GEN_ID(GEN_CODIGOPAC, 1), 'Primeiro');\n"
                           "INSERT INTO PACIENTE (CODIGOPAC, A_NOME) VALUES (GEN_ID(GEN_CODIGOPAC, 1), 'Segundo');"));
    Dados->Empresas->Open();
    Dados->Paciente->Open();
    EXPECT_EQ(Dados->EmpresasRAZAOSOCIAL->AsString(), QStringLiteral("Hospital Santa Luzia"));
    EXPECT_EQ(Dados->PacienteCODIGOPAC->AsFloat(), 2.0);
    // A closed dataset reads 0 without an error.
    Dados->Paciente->Close();
    EXPECT_EQ(Dados->PacienteCODIGOPAC->AsInteger(), 0);
}

// A second attachment with a nowait transaction changes counter 1 and holds the change
// uncommitted. The kiosk's Post then fails, the dataset stays in edit with the typed 5 kept, and
// the other transaction is rolled back and closed to free the counter.
TEST_F(Dados_, LockConflictOnTheModifyStatementLeavesTheEdit)
{
    REQUIRE_FIREBIRD_SERVER();
    addCounter(1, QStringLiteral("REC"), 4, QStringLiteral("S"));
    createModules(true);
    // Another program holds an uncommitted change of the same counter.
    TIBDatabase other;
    other.setServerType(QStringLiteral("IBServer"));
    other.setDatabaseName(db.serverName());
    other.Params().assign(
        {QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=") + testsupport::serverPassword()});
    TIBTransaction otherTr;
    otherTr.setDefaultDatabase(&other);
    otherTr.Params().assign(
        {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")});
    datasettest::execSql({&other, &otherTr}, QStringLiteral("UPDATE GUICHE SET NUMERO = 7 WHERE INDICE = 1"));

    TIBDataSet *g = Dados->GUICHE;
    g->Open();
    g->Edit();
    Dados->GUICHENUMERO->setValue(5);
    try {
        g->Post();
        ADD_FAILURE() << "posted over an uncommitted change";
    } catch (const EIBInterBaseError &e) {
        // Either server error code is accepted here, and its message must contain "number is ".
        EXPECT_TRUE(e.IBErrorCode() == 335544336 || e.IBErrorCode() == 335544345) << e.IBErrorCode();
        EXPECT_TRUE(e.Message.contains(QStringLiteral("number is "))) << e.Message.toStdString();
    }
    EXPECT_EQ(g->State(), dsEdit);
    EXPECT_EQ(Dados->GUICHENUMERO->AsInteger(), 5);
    otherTr.Rollback();
    other.Close();
}

} // namespace
