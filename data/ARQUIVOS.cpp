/*
 * Builds the shared data module: three datasets on the billing database and transaction, with
 * their statements and persistent fields. GUICHE and Paciente are refreshed after each post by
 * committing retaining and reopening. A process-wide list of held transactions lets TCommitHold
 * suspend that commit, so a caller can post several rows and then commit or roll them back
 * together. Before a counter row is written back, GUICHEBeforePost rereads the stored NUMERO and
 * ATIVO under a lock and fills in whichever the edit left untouched. Faturamento must be filled
 * before InitializeComponents runs, since every dataset takes its connection from it.
 */
#include "data/ARQUIVOS.h"

#include "data/ARQUIVOS_SQL.h"
#include "data/IBErrors.h"

#include <algorithm>
#include <iterator>
#include <vector>

TDados *Dados = nullptr;
TFaturamento Faturamento;

namespace {

// Gives each dataset the same settings, tied to whatever Faturamento holds at that moment, so
// Faturamento must already be filled.
TIBDataSet *declareDataSet(TDados *module, const char *name)
{
    auto *dataSet = new TIBDataSet(module);
    dataSet->setObjectName(QString::fromLatin1(name));
    dataSet->setDatabase(Faturamento.Fatura);
    dataSet->setTransaction(Faturamento.TransFatura);
    dataSet->setBufferChunks(1000);
    dataSet->setParamCheck(true);
    dataSet->setUniDirectional(false);
    return dataSet;
}

} // namespace

namespace {

std::vector<const TIBTransaction *> &heldCommits()
{
    // A function-local static, so the list exists before any hold is made. A transaction appears
    // once per live hold, so nested holds on one transaction each push one entry and each erase
    // one.
    static std::vector<const TIBTransaction *> held;
    return held;
}

} // namespace

TCommitHold::TCommitHold(TIBTransaction *transaction) : m_transaction(transaction)
{
    heldCommits().push_back(transaction);
}

TCommitHold::~TCommitHold()
{
    auto &held = heldCommits();
    // Erases a single matching entry. The constructor always pushed this hold's transaction, so
    // find reaches an element.
    held.erase(std::find(held.begin(), held.end(), m_transaction));
}

bool TCommitHold::Holds(const TIBTransaction *transaction)
{
    const auto &held = heldCommits();
    return std::find(held.begin(), held.end(), transaction) != held.end();
}

void RefreshAfterPost(TIBTransaction *transaction, TDataSet *DataSet)
{
    // A null transaction raises before anything is committed or reopened.
    if (!transaction)
        raiseClientError(ClientError::TransactionNotAssigned);
    if (!TCommitHold::Holds(transaction))
        transaction->CommitRetaining();
    // The bookmark is taken before Close and freed after the jump. Reopening reruns the select, so
    // the same position may hold another row if rows were added or reordered.
    TBookmark bookmark = DataSet->GetBookmark();
    DataSet->Close();
    DataSet->Open();
    DataSet->GotoBookmark(bookmark);
    DataSet->FreeBookmark(bookmark);
}

TDados::TDados(QObject *Owner) : TDataModule(Owner) {}

TDados::~TDados() = default;

void TDados::GUICHEAfterPost(TDataSet *DataSet)
{
    RefreshAfterPost(Faturamento.TransFatura, DataSet);
}

void TDados::GUICHEBeforePost(TDataSet *DataSet)
{
    // Only edits of GUICHE itself are checked; inserts and other datasets post as they are.
    if (DataSet != GUICHE || DataSet->State() != dsEdit)
        return;
    TField *const writable[] = {GUICHENUMERO, GUICHEATIVO};
    if (std::all_of(std::begin(writable), std::end(writable),
                    [DataSet](TField *field) { return DataSet->FieldAssigned(field); }))
        return; // everything written is this kiosk's own
    // The statement is built from the integer INDICE, so it needs no quoting. It runs in the same
    // transaction as the post, so its lock covers the update that follows.
    TIBQuery stored;
    stored.setDatabase(Faturamento.Fatura);
    stored.setTransaction(Faturamento.TransFatura);
    stored.SQL()->Add(
        QStringLiteral("SELECT NUMERO, ATIVO FROM GUICHE WHERE INDICE = %1 WITH LOCK").arg(GUICHEINDICE->AsInteger()));
    stored.Open();
    if (!stored.Eof()) {
        // Columns 0 and 1 of the query are NUMERO and ATIVO, in the same order as writable. If the
        // row is gone, nothing is copied.
        for (int column = 0; column < 2; ++column)
            if (!DataSet->FieldAssigned(writable[column]))
                writable[column]->setValue(stored.Fields().at(column)->Value());
    }
    stored.Close();
}

void TDados::InitializeComponents()
{
    const auto afterPost = [this](TDataSet *dataSet) { GUICHEAfterPost(dataSet); };

    GUICHE = declareDataSet(this, "GUICHE");
    GUICHE->BeforePost = [this](TDataSet *dataSet) { GUICHEBeforePost(dataSet); };
    GUICHE->AfterPost = afterPost;
    GUICHE->AfterDelete = afterPost;
    GUICHE->setCachedUpdates(false);
    setLines(GUICHE->SelectSQL(), {"SELECT INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO", "FROM  GUICHE", "WHERE (1=1)",
                                   "ORDER BY ATIVO DESC"});
    setLines(GUICHE->ModifySQL(),
             {"update GUICHE", "set", "NUMERO  = :NUMERO,", "ATIVO = :ATIVO ", "where", "  INDICE = :OLD_INDICE"});
    setLines(GUICHE->RefreshSQL(), {"Select ", "  INDICE,", "  NOME,", "  GUICHE,", "  APELIDO,", "  NUMERO",
                                    "from GUICHE ", "where", "  INDICE = :INDICE"});
    // GUICHE rows are only modified here; the insert and delete statements are left empty.
    setLines(GUICHE->InsertSQL(), {""});
    setLines(GUICHE->DeleteSQL(), {""});

    GUICHEINDICE = declareField<TIntegerField>(this, GUICHE, "GUICHEINDICE", "INDICE");
    GUICHEINDICE->setOrigin(QStringLiteral("GUICHE.INDICE"));
    GUICHEINDICE->setRequired(true);
    GUICHEINDICE->setProviderFlags(pfInUpdate | pfInWhere | pfInKey);
    GUICHEGUICHE = declareField<TSmallintField>(this, GUICHE, "GUICHEGUICHE", "GUICHE");
    GUICHEGUICHE->setOrigin(QStringLiteral("GUICHE.GUICHE"));
    GUICHEGUICHE->setDisplayLabel(QStringLiteral("Guiche"));
    GUICHENOME = declareField<TIBStringField>(this, GUICHE, "GUICHENOME", "NOME");
    GUICHENOME->setOrigin(QStringLiteral("GUICHE.NOME"));
    GUICHENOME->setDisplayLabel(QStringLiteral("Descrição"));
    GUICHENOME->setSize(40);
    GUICHEAPELIDO = declareField<TIBStringField>(this, GUICHE, "GUICHEAPELIDO", "APELIDO");
    GUICHEAPELIDO->setOrigin(QStringLiteral("GUICHE.APELIDO"));
    GUICHEAPELIDO->setDisplayLabel(QStringLiteral("Apelido"));
    GUICHENUMERO = declareField<TSmallintField>(this, GUICHE, "GUICHENUMERO", "NUMERO");
    GUICHENUMERO->setOrigin(QStringLiteral("GUICHE.NUMERO"));
    GUICHENUMERO->setDisplayLabel(QStringLiteral("Senha"));
    GUICHENUMERO->setMaxValue(999);

    Empresas = declareDataSet(this, "Empresas");
    Empresas->setCachedUpdates(true);
    setLines(Empresas->SelectSQL(), {"select * from EMPRESAS", "where (codigo = 1) or (codigo is null)"});
    setLines(Empresas->RefreshSQL(), arquivos::EmpresasRefreshSQL);
    setLines(Empresas->ModifySQL(), arquivos::EmpresasModifySQL);
    setLines(Empresas->InsertSQL(), arquivos::EmpresasInsertSQL);
    // Only the company name is read; the other columns' types are the hospital's own.
    EmpresasRAZAOSOCIAL = declareField<TIBStringField>(this, Empresas, "EmpresasRAZAOSOCIAL", "RAZAOSOCIAL");
    EmpresasRAZAOSOCIAL->setOrigin(QStringLiteral("EMPRESAS.RAZAOSOCIAL"));
    EmpresasRAZAOSOCIAL->setSize(50);
    EmpresasRAZAOSOCIAL->setRequired(true);

    Paciente = declareDataSet(this, "Paciente");
    Paciente->AfterPost = afterPost;
    Paciente->setAutoCalcFields(false);
    Paciente->setCachedUpdates(false);
    // CODIGOPAC takes its value from GEN_CODIGOPAC, applied on the server side.
    Paciente->GeneratorField().Field = QStringLiteral("CODIGOPAC");
    Paciente->GeneratorField().Generator = QStringLiteral("GEN_CODIGOPAC");
    Paciente->GeneratorField().ApplyEvent = gamOnServer;
    setLines(Paciente->SelectSQL(), arquivos::PacienteSelectSQL);
    setLines(Paciente->RefreshSQL(), arquivos::PacienteRefreshSQL);
    setLines(Paciente->InsertSQL(), arquivos::PacienteInsertSQL);
    setLines(Paciente->ModifySQL(), arquivos::PacienteModifySQL);
    setLines(Paciente->DeleteSQL(), arquivos::PacienteDeleteSQL);
    PacienteCODIGOPAC = declareField<TFloatField>(this, Paciente, "PacienteCODIGOPAC", "CODIGOPAC");
    PacienteCODIGOPAC->setOrigin(QStringLiteral("PACIENTE.CODIGOPAC"));
    PacienteCODIGOPAC->setRequired(true);
    PacienteCODIGOPAC->setProviderFlags(pfInUpdate | pfInWhere | pfInKey);
    // Builds Paciente's calculated string fields, which take no column from the table; only the
    // name, field name and size differ between them.
    const auto calculated = [this](const char *name, const char *fieldName, int size) {
        auto *field = declareField<TStringField>(this, Paciente, name, fieldName);
        field->setFieldKind(fkCalculated);
        field->setSize(size);
        return field;
    };
    PacienteESTCIVIL = calculated("PacienteESTCIVIL", "ESTCIVIL", 25);
    PacienteNomeTitularMilitar = calculated("PacienteNomeTitularMilitar", "NomeTitularMilitar", 70);
    PacienteSexoDescric = calculated("PacienteSexoDescric", "SexoDescric", 20);
    PacienteRacaCorDescric = calculated("PacienteRacaCorDescric", "RacaCorDescric", 20);

    // Declared last, but the sixth field of GUICHE.
    GUICHEATIVO = declareField<TIBStringField>(this, GUICHE, "GUICHEATIVO", "ATIVO");
    GUICHEATIVO->setOrigin(QStringLiteral("GUICHE.ATIVO"));
    GUICHEATIVO->setDisplayLabel(QStringLiteral("Ativo"));
    // ATIVO is a single fixed-length character; the edit mask takes one character and turns it to
    // upper case.
    GUICHEATIVO->setFixedChar(true);
    GUICHEATIVO->setSize(1);
    GUICHEATIVO->setEditMask(QStringLiteral("!>A;0;_"));
}
