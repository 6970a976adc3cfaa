// Passwords and keys never leave in what the program shows or reports: the
// Firebird error of a refused login, the boxes of the exception filter and of
// configuration loading, the exception hook's default box, the text a crash
// would print (what()), and the trace reports the SQL monitor receives. Each
// test drives the real path with distinctive secrets and checks that every
// captured text still says what happened.

#include "test_config_loading_fixture.h"

#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"
#include "data/SQLMonitor.h"
#include "support/TempDatabase.h"
#include "toolkit/Buttons.h"

#include <QProcess>
#include <QTemporaryDir>

namespace {

const QString kSenha = QStringLiteral("S3nh@-Secreta-42");
// A key whose enciphered password and user name fit on a config.ini line.
const QString kChave = QStringLiteral("Mestra-Chave-77");

// The trace flags of the configuration's trace switch: everything but row
// fetches and service calls.
const TTraceFlags kTraced = TTraceFlags::fromMask(763);

constexpr qint32 kLoginRecusado = 335544472;

// Fails the test when any of the secrets appears in text.
void semSegredos(const QString &text, const QStringList &secrets, const char *where)
{
    for (const QString &secret : secrets)
        EXPECT_FALSE(text.contains(secret)) << where << " shows the secret " << secret.toStdString() << ":\n"
                                            << text.toStdString();
}

// tools/sqlmonitor on a socket of its own; what it printed is read back.
class Monitor {
public:
    Monitor()
    {
        m_socket = m_dir.path() + QStringLiteral("/monitor.sock");
        sqlmonitor::setSocketPath(m_socket);
        m_tool.setProcessChannelMode(QProcess::MergedChannels);
        m_tool.start(QStringLiteral(GUICHE_BINARY_DIR "/sqlmonitor"), {m_socket});
        EXPECT_TRUE(m_tool.waitForStarted()) << "sqlmonitor not built";
        while (!m_out.contains("escutando em") && m_tool.waitForReadyRead(5000))
            m_out += m_tool.readAll();
        EXPECT_TRUE(m_out.contains("escutando em")) << m_out.constData();
    }
    ~Monitor()
    {
        m_tool.terminate();
        m_tool.waitForFinished(5000);
        sqlmonitor::setSocketPath(QString());
    }

    // Everything printed until a report holding needle has arrived.
    QString until(const QString &needle)
    {
        while (!QString::fromUtf8(m_out).contains(needle) && m_tool.waitForReadyRead(10000))
            m_out += m_tool.readAll();
        m_out += m_tool.readAll();
        const QString out = QString::fromUtf8(m_out);
        EXPECT_TRUE(out.contains(needle)) << "no report with " << needle.toStdString() << ":\n" << out.toStdString();
        return out;
    }

private:
    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_tool;
    QByteArray m_out;
};

std::unique_ptr<TIBDatabase> conexao(const QString &name, const QString &databaseName, const QStringList &params)
{
    auto db = std::make_unique<TIBDatabase>();
    db->setObjectName(name);
    db->setLoginPrompt(false);
    db->setDatabaseName(databaseName);
    db->Params().assign(params);
    db->setTraceFlags(kTraced);
    return db;
}

// --- a refused login ---------------------------------------------------------

// Who receives the exception of the failed click.
enum class Filtro { Padrao, ControleDeErro };

struct CasoLogin {
    const char *nome;
    Filtro filtro;
    QString caixa; // the box's text, or empty: the Firebird text itself
};

class LoginRecusado : public ::testing::TestWithParam<CasoLogin> {};

// A click whose handler connects with a wrong password through the server: the
// refusal is traced, reaches the exception hook, and is shown; the password is
// in none of it, nor in the text a crash would print.
TEST_P(LoginRecusado, NemOErroNemACaixaNemOTraceMostramASenha)
{
    REQUIRE_FIREBIRD_SERVER();
    const CasoLogin &caso = GetParam();
    testsupport::TempDatabase file;
    Monitor monitor;
    toolkit::MessageBoxRecorder caixas;
    TApplication app;
    if (caso.filtro == Filtro::ControleDeErro)
        app.CreateForm(SGBD);

    auto db = conexao(QStringLiteral("Fatura"), file.serverName(),
                      {QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=") + kSenha,
                       QStringLiteral("lc_ctype=ISO8859_1")});

    // A button's click handler connects, as the operator runs it; the error
    // is looked at on its way to the hook (what() is what a crash would print).
    QString mensagem;
    QString oQue;
    qint32 codigo = 0;
    TBitBtn botao(nullptr);
    botao.OnClick = [&](QObject *) {
        try {
            db->Open();
        } catch (const EIBInterBaseError &e) {
            codigo = e.IBErrorCode();
            mensagem = e.Message;
            oQue = QString::fromUtf8(e.what());
            throw;
        }
    };
    botao.show();
    QTest::mouseClick(&botao, Qt::LeftButton);

    EXPECT_EQ(codigo, kLoginRecusado) << mensagem.toStdString();
    EXPECT_TRUE(mensagem.contains(QLatin1String("password"))) << mensagem.toStdString();
    semSegredos(mensagem, {kSenha}, "the error text");
    semSegredos(oQue, {kSenha}, "what()");

    const QStringList textos = caixas.texts();
    ASSERT_EQ(textos.size(), 1) << textos.join(QLatin1String("\n---\n")).toStdString();
    EXPECT_EQ(textos.first(), caso.caixa.isEmpty() ? mensagem : caso.caixa);
    semSegredos(textos.first(), {kSenha}, "the message box");

    const QString trace = monitor.until(QStringLiteral("IBErrorCode: %1").arg(kLoginRecusado));
    EXPECT_TRUE(trace.contains(QLatin1String("Fatura: [Error]"))) << trace.toStdString();
    semSegredos(trace, {kSenha}, "the trace");
}

const CasoLogin kCasosLogin[] = {
    {"hook_default_box", Filtro::Padrao, QString()},
    {"exception_filter", Filtro::ControleDeErro,
     QStringLiteral("O usuário de acesso ao banco de dados não está configurado\r"
                    "O sistema não pode ser iniciado\rEntre em contato com o T.I.")},
};

INSTANTIATE_TEST_SUITE_P(Secrets, LoginRecusado, ::testing::ValuesIn(kCasosLogin),
                         [](const auto &info) { return std::string(info.param.nome); });

// --- the trace of a working connection ---------------------------------------

struct CasoParams {
    const char *nome;
    QString linhaSenha; // how Params holds the password
};

class TraceDaConexao : public ::testing::TestWithParam<CasoParams> {};

// Connect, a statement, a failing statement, commit and disconnect, all
// traced: the monitor prints every step and never the password, however
// Params spells its line. Each step waits for its report: the monitor's socket
// drops what arrives while its queue is full.
TEST_P(TraceDaConexao, OMonitorNuncaRecebeASenha)
{
    testsupport::TempDatabase file;
    Monitor monitor;
    auto db =
        conexao(QStringLiteral("Fatura"), file.path(),
                {QStringLiteral("user_name=SYSDBA"), GetParam().linhaSenha, QStringLiteral("lc_ctype=ISO8859_1")});
    TIBTransaction tr;
    tr.setObjectName(QStringLiteral("TransFatura"));
    tr.setDefaultDatabase(db.get());
    db->setDefaultTransaction(&tr);

    db->Open();
    EXPECT_TRUE(monitor.until(QStringLiteral("lc_ctype=ISO8859_1")).contains(QLatin1String("user_name=SYSDBA")));
    {
        TIBQuery query;
        query.setDatabase(db.get());
        query.SQL()->Add(QStringLiteral("SELECT INDICE FROM GUICHE WHERE APELIDO = 'REC'"));
        query.Open();
        monitor.until(QStringLiteral("[Execute] SELECT INDICE FROM GUICHE"));
        query.Close();
        TIBQuery errada;
        errada.setDatabase(db.get());
        errada.SQL()->Add(QStringLiteral("SELECT NADA FROM TABELA_QUE_NAO_EXISTE"));
        EXPECT_THROW(errada.Open(), EIBInterBaseError);
        monitor.until(QStringLiteral("TABELA_QUE_NAO_EXISTE"));
    }
    tr.Commit();
    monitor.until(QStringLiteral("TransFatura: [Commit (Hard commit)]"));
    db->trace(tfMisc, QStringLiteral("a senha é ") + kSenha);
    monitor.until(QStringLiteral("a senha é *****"));
    db->Close();

    const QString trace = monitor.until(QStringLiteral("[Disconnect]"));
    EXPECT_TRUE(trace.contains(QLatin1String("Fatura: [Connect]"))) << trace.toStdString();
    semSegredos(trace, {kSenha}, "the trace");
}

const CasoParams kCasosParams[] = {
    {"password", QStringLiteral("password=") + kSenha},
    {"upper_case_name", QStringLiteral("PASSWORD=") + kSenha},
    {"dpb_prefix", QStringLiteral("isc_dpb_password=") + kSenha},
    {"blanks_around_name", QStringLiteral(" password =") + kSenha},
};

INSTANTIATE_TEST_SUITE_P(Secrets, TraceDaConexao, ::testing::ValuesIn(kCasosParams),
                         [](const auto &info) { return std::string(info.param.nome); });

} // namespace

// --- configuration loading with an enciphered password -----------------------

namespace configload {
namespace {

struct CasoChave {
    const char *nome;
    bool guardada; // the key stored in config.ini, else typed in the key dialog
};

class ConfiguracaoCifrada : public ConfigLoadingTest, public ::testing::WithParamInterface<CasoChave> {};

// Mode S with the password enciphered: one block of loading fails (a bad
// dialect), and the deciphered password is then refused by the server when
// the billing database connects. Neither the key, nor the password, nor their
// enciphered forms appear in a box or a trace report.
TEST_P(ConfiguracaoCifrada, NenhumaCaixaNemTraceMostramSenhaOuChave)
{
    REQUIRE_FIREBIRD_SERVER();
    testsupport::TempDatabase file;
    Monitor monitor;
    const QString senhaCifrada = cifrado(kSenha, kChave);
    const QString chaveGuardada = cifrado(kChave, QString::fromUtf16(ChaveInterna));
    const QStringList segredos = {kSenha, kChave, senhaCifrada, chaveGuardada};

    std::vector<std::pair<QString, std::optional<QString>>> linhas = {
        {QStringLiteral("[sgbd]"), std::nullopt},
        {QStringLiteral("cripto"), QStringLiteral("S")},
        {QStringLiteral("usuario"), cifrado(QStringLiteral("SYSDBA"), kChave)},
        {QStringLiteral("senha"), senhaCifrada},
        {QStringLiteral("chave"), GetParam().guardada ? chaveGuardada : QString()},
        {QStringLiteral("fatura"), file.serverName()},
        {QStringLiteral("almoxa"), QStringLiteral("srv:/dados/almoxa.fdb")},
        {QStringLiteral("[SQLDialect]"), std::nullopt},
        {QStringLiteral("almoxa"), QStringLiteral("tres")},
    };
    gravarConfig(ini(linhas));
    gravarUser(ini({{QStringLiteral("[sgbd]"), std::nullopt}, {QStringLiteral("traceflag"), QStringLiteral("1")}}));
    resposta.digitado = kChave;

    carregar();
    ASSERT_TRUE(modulo->Fatura);
    EXPECT_EQ(dialogos.size(), GetParam().guardada ? 0u : 1u);
    // The secret really travelled: deciphered into the billing connection.
    ASSERT_GE(modulo->Fatura->Params().Count(), 2);
    EXPECT_EQ(modulo->Fatura->Params().lines().at(1), QStringLiteral("password=") + kSenha);
    EXPECT_EQ(
        caixasVistas(),
        (std::vector<Caixa>{caixaDeFalha(QStringLiteral("Não foi possivel a abertura do banco de dados: almoxa"))}));

    // The first dataset to connect fails from its handler; the filter translates it.
    TBitBtn botao(nullptr);
    botao.OnClick = [this](QObject *) { modulo->Fatura->Open(); };
    botao.show();
    QTest::mouseClick(&botao, Qt::LeftButton);
    const QStringList textos = caixas.texts();
    ASSERT_EQ(textos.size(), 2) << textos.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(textos.last().startsWith(QStringLiteral("O usuário de acesso ao banco de dados não está configurado")))
        << textos.last().toStdString();
    for (const QString &texto : textos)
        semSegredos(texto, segredos, "a message box");

    const QString trace = monitor.until(QStringLiteral("IBErrorCode: %1").arg(kLoginRecusado));
    semSegredos(trace, segredos, "the trace");
}

const CasoChave kCasosChave[] = {{"stored_key", true}, {"typed_key", false}};

INSTANTIATE_TEST_SUITE_P(Secrets, ConfiguracaoCifrada, ::testing::ValuesIn(kCasosChave),
                         [](const auto &info) { return std::string(info.param.nome); });

} // namespace
} // namespace configload
