/*
 * Builds the connection module's components: InitializeComponents creates every database,
 * transaction and helper object with the module as owner, then fills the nine database and
 * transaction pairs from one table of settings. Each pair is wired both ways, as the database's
 * default transaction and the transaction's default database, and given the same read-committed,
 * record-version, no-wait parameters. aplicarEsperaPorTrava then replaces TransFatura's parameters
 * with the wait that EsperaPorTrava asks and widens the client call limit to match; the creation
 * handler calls it again when config.ini changes EsperaPorTrava. SGBD starts null and nothing here
 * sets it.
 */
#include "config/U_SGBD.h"

#include "config/IniFiles.h"
#include "data/ARQUIVOS.h"
#include "data/FBClient.h"

TSGBD *SGBD = nullptr;

const QString TSGBD::EnderecoProduto = QStringLiteral("http://www.vortana.com.br");

namespace {

// Built-in passwords of the suite's installations; config.ini replaces them.
const QString SenhaGeral = QStringLiteral("masterkey");
const QString SenhaImagens = QStringLiteral("vortana");
const QString SenhaPacs = QStringLiteral("pacsdb");
const QString SenhaTelefonia = QStringLiteral("telefonia");

// One row per connection. The member pointers pick which QPointer fields of the module a row
// fills, so a single loop serves every row; nome becomes the database's object name and, prefixed
// with Trans, the transaction's.
struct Conexao {
    QPointer<TIBDatabase> TSGBD::*banco;
    QPointer<TIBTransaction> TSGBD::*transacao;
    const char *nome;
    int tag;
    const char *databaseName;
    const QString *senha;
    bool latin1;
    int dialeto;
    bool allowStreamedConnected;
};

} // namespace

TSGBD::TSGBD(QObject *Owner) : TDataModule(Owner)
{
    // Only stored here; this constructor never calls the creation handler itself.
    OnCreate = [this](QObject *sender) { DataModuleCreate(sender); };
}

TSGBD::~TSGBD() = default;

void TSGBD::InitializeComponents()
{
    // Components in their declaration order, each owned by the module.
    ExecSQL = new TIBSQL(this);
    ExecSQL->setObjectName(QStringLiteral("ExecSQL"));
    Almoxa = new TIBDatabase(this);
    TransAlmoxa = new TIBTransaction(this);
    Imagens = new TIBDatabase(this);
    TransImagens = new TIBTransaction(this);
    TransPatrim = new TIBTransaction(this);
    Patrim = new TIBDatabase(this);
    CEP = new TIBDatabase(this);
    TransCEP = new TIBTransaction(this);
    Fatura = new TIBDatabase(this);
    TransFatura = new TIBTransaction(this);
    Faturamento = TFaturamento{Fatura, TransFatura};
    ControleDeErro = new TApplicationEvents(this);
    ControleDeErro->setObjectName(QStringLiteral("ControleDeErro"));
    // The hook is in force from here on, before the creation handler runs.
    ControleDeErro->OnException = [this](QObject *sender, Exception &e) { ControleDeErroException(sender, e); };
    Consulta = new TIBQuery(this);
    DConsulta = new TDataSource(this);
    DConsulta->setObjectName(QStringLiteral("DConsulta"));
    Financeiro = new TIBDatabase(this);
    TransFinanceiro = new TIBTransaction(this);
    Contabil = new TIBDatabase(this);
    TransContabil = new TIBTransaction(this);
    Pacsdb = new TIBDatabase(this);
    TransPacsdb = new TIBTransaction(this);
    Telefonia = new TIBDatabase(this);
    TransTelefonia = new TIBTransaction(this);

    static const Conexao conexoes[] = {
        {&TSGBD::Fatura, &TSGBD::TransFatura, "Fatura", 1, "localhost:c:\\SGBD\\fatura.fdb", &SenhaGeral, true, 3,
         true},
        {&TSGBD::Almoxa, &TSGBD::TransAlmoxa, "Almoxa", 2, "localhost:C:\\SGBD\\ALMOXA.FDB", &SenhaGeral, true, 3,
         false},
        {&TSGBD::Patrim, &TSGBD::TransPatrim, "Patrim", 3, "localhost:c:\\SGBD\\patrim.fdb", &SenhaImagens, false, 1,
         true},
        {&TSGBD::CEP, &TSGBD::TransCEP, "CEP", 4, "localhost/3050:C:\\SGBD\\CEP.FDB", &SenhaGeral, false, 3, true},
        {&TSGBD::Imagens, &TSGBD::TransImagens, "Imagens", 5, "servidor-imagens:f:\\sgbd\\cliente\\imagens.fdb",
         &SenhaImagens, false, 3, true},
        {&TSGBD::Financeiro, &TSGBD::TransFinanceiro, "Financeiro", 6, "localhost/3050:c:/sgbd/financeiro.fdb",
         &SenhaGeral, false, 3, true},
        {&TSGBD::Contabil, &TSGBD::TransContabil, "Contabil", 7, "localhost/3050:c:\\sgbd\\contabil.fdb", &SenhaGeral,
         false, 3, true},
        {&TSGBD::Pacsdb, &TSGBD::TransPacsdb, "Pacsdb", 0, "localhost:e:\\sgbd\\pacsdb.gdb", &SenhaPacs, false, 3,
         false},
        {&TSGBD::Telefonia, &TSGBD::TransTelefonia, "Telefonia", 0, "servidor-rh:folha", &SenhaTelefonia, false, 3,
         true},
    };
    for (const Conexao &c : conexoes) {
        // Every component was created above, so these pointers are not null at this point.
        TIBDatabase *banco = this->*c.banco;
        TIBTransaction *transacao = this->*c.transacao;
        const QString nome = QString::fromLatin1(c.nome);
        banco->setObjectName(nome);
        transacao->setObjectName(QStringLiteral("Trans") + nome);
        banco->setTag(c.tag);
        banco->setDatabaseName(QString::fromUtf8(c.databaseName));
        // user_name is added first and password second: DataModuleCreate overwrites entries 0 and
        // 1 by position, so this order must stay.
        banco->Params().Add(QStringLiteral("user_name=sysdba"));
        banco->Params().Add(QStringLiteral("password=") + *c.senha);
        // Only the rows marked latin1, Fatura and Almoxa, get a character set parameter.
        if (c.latin1)
            banco->Params().Add(QStringLiteral("lc_ctype=ISO8859_1"));
        banco->setLoginPrompt(false);
        banco->setDefaultTransaction(transacao);
        banco->setServerType(QStringLiteral("IBServer"));
        banco->setSQLDialect(c.dialeto);
        banco->setAllowStreamedConnected(c.allowStreamedConnected);

        transacao->setDefaultDatabase(banco);
        transacao->setDefaultAction(TACommitRetaining);
        // The same three parameters that aplicarEsperaPorTrava rebuilds for TransFatura.
        transacao->Params().Add(QStringLiteral("read_committed"));
        transacao->Params().Add(QStringLiteral("rec_version"));
        transacao->Params().Add(QStringLiteral("nowait"));
    }
    // Runs with the default EsperaPorTrava of 3 seconds, so TransFatura starts with wait and
    // lock_timeout=3, replacing the nowait list the loop just gave it.
    aplicarEsperaPorTrava();

    Consulta->setObjectName(QStringLiteral("Consulta"));
    Consulta->setDatabase(Fatura);
    Consulta->setTransaction(TransFatura);
    Consulta->setBufferChunks(1000);
    Consulta->setCachedUpdates(false);
    Consulta->setParamCheck(true);
}

void TSGBD::aplicarEsperaPorTrava()
{
    // The QPointer empties if the transaction was destroyed, and then there is nothing to set.
    if (!TransFatura)
        return;
    // The kiosk's own work: a counter that another kiosk holds is waited for
    // by the server, which queues the waiters in order, for a few seconds,
    // instead of failing at once and trying again at random.
    QStringList params{QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")};
    // A wait of 0 keeps nowait. A wait of 5 gives read_committed, rec_version, wait,
    // lock_timeout=5.
    if (EsperaPorTrava.count() > 0) {
        params[2] = QStringLiteral("wait");
        params << QStringLiteral("lock_timeout=%1").arg(EsperaPorTrava.count());
    }
    // assign replaces the whole list, so calling this again never stacks a second lock_timeout.
    TransFatura->Params().assign(params);
    // A call that waits for a counter is not a silent server: the bound on
    // every call stays above the wait, with room for the statement itself.
    fb::CallLimits limits = fb::callLimits();
    const std::chrono::milliseconds needed = EsperaPorTrava + std::chrono::seconds(6);
    // Example: a 3-second wait needs 9 seconds, so a 5-second call limit rises to 9 while a
    // 20-second one is kept. A limit of 0 is left alone. The limit only grows here, so lowering
    // the wait later never shrinks it.
    if (limits.call.count() > 0 && limits.call < needed) {
        limits.call = needed;
        fb::setCallLimits(limits);
    }
}
