// Configuration loading: which connections config.ini keeps, renames or
// destroys, the plain credentials, the trace switch, the SQL dialects, the
// failures of each guarded block and the files that Windows editors write.

#include "test_config_loading_fixture.h"

#include "app/AuditTrail.h"
#include "app/Modules.h"

#include "support/TempDatabase.h"

#include <QRandomGenerator>

#include <syslog.h>
#include <QTemporaryDir>

namespace configload {
namespace {

// User.ini text that switches tracing on; other tests write it to show that it only counts once
// config.ini exists, or that a failed block stops it being applied.
const QByteArray kTraceLigado = "[sgbd]\ntraceflag=1\n";

// ------------------------------------------------------------ which file

enum class Forma { Ausente, Pasta, LigacaoPartida, Vazio, LigacaoParaVazio, LigacaoParaArquivo };
// The three outcomes a file's shape can lead to: every connection keeps its built-in settings,
// every connection is destroyed (an empty Conexao), or only the first entry of kBancos survives,
// renamed to the path the file gives.
enum class Resultado { Embutidas, TodasDestruidas, SoFatura };

// One way config.ini can exist on disk, paired with what loading must leave in the connections.
struct CasoArquivo {
    const char *nome;
    Forma forma;
    Resultado resultado;
};

// Googletest calls this to print a parameter, so a failing case is reported by its name instead of
// its raw bytes.
void PrintTo(const CasoArquivo &c, std::ostream *os)
{
    *os << c.nome;
}

// A missing file, a folder or a dangling link all count as no file, so the built-in settings stay.
// An empty file, or a link to one, destroys every connection. A link to a real file is followed
// and read.
const CasoArquivo kArquivos[] = {
    {"no config.ini", Forma::Ausente, Resultado::Embutidas},
    {"a folder named config.ini", Forma::Pasta, Resultado::Embutidas},
    {"a link to nothing", Forma::LigacaoPartida, Resultado::Embutidas},
    {"an empty config.ini", Forma::Vazio, Resultado::TodasDestruidas},
    {"a link to an empty file", Forma::LigacaoParaVazio, Resultado::TodasDestruidas},
    {"a link to a file naming fatura", Forma::LigacaoParaArquivo, Resultado::SoFatura},
};

class ArquivoDeConfiguracao : public ConfigLoadingTest, public ::testing::WithParamInterface<CasoArquivo> {};

// Each case builds its own config.ini shape, loads with ErroFinal preset to true, then compares
// every connection with the expected outcome and checks that nothing else was written, shown or
// left set.
TEST_P(ArquivoDeConfiguracao, DecidesWhatTheConnectionsKeep)
{
    const CasoArquivo &c = GetParam();
    // The link target lives in a separate temporary folder, so config.ini can be a link that
    // points outside its own folder; in the dangling case real.ini is never written.
    QTemporaryDir outra;
    ASSERT_TRUE(outra.isValid());
    const QString alvo = outra.filePath(QStringLiteral("real.ini"));
    const QString config = arquivo("config.ini");
    switch (c.forma) {
    case Forma::Ausente: break;
    case Forma::Pasta:
        // The folder holds a user.ini naming fatura; since the expected result is the built-in
        // settings, nothing inside a folder called config.ini is read.
        ASSERT_TRUE(QDir().mkdir(config));
        gravar(config + QStringLiteral("/user.ini"), "[sgbd]\nfatura=x\n");
        break;
    case Forma::LigacaoPartida: ASSERT_TRUE(QFile::link(alvo, config)); break;
    case Forma::Vazio: gravarConfig(QByteArray()); break;
    case Forma::LigacaoParaVazio:
        gravar(alvo, QByteArray());
        ASSERT_TRUE(QFile::link(alvo, config));
        break;
    case Forma::LigacaoParaArquivo:
        gravar(alvo, "[sgbd]\nfatura=srv:/dados/ligado.fdb\n");
        ASSERT_TRUE(QFile::link(alvo, config));
        break;
    }
    // Read only when config.ini exists; it would switch tracing on.
    gravarUser(kTraceLigado);

    // The hook sets ErroFinal on the module before loading; the later check that it is false shows
    // that loading clears it.
    carregarEnsaio([](TSGBD &m) { m.ErroFinal = true; });

    for (const Banco &b : kBancos) {
        // A default Conexao is the value a destroyed connection compares equal to.
        Conexao esperada; // destroyed
        if (c.resultado == Resultado::Embutidas)
            esperada = embutida(b);
        else if (c.resultado == Resultado::SoFatura && &b == &kBancos[0]) {
            esperada = configurada(b, QStringLiteral("srv:/dados/ligado.fdb"));
            // Only this case gets the trace value, because here a config.ini exists and user.ini,
            // written above with tracing on, is then read.
            esperada.trace = 763; // user.ini is read once config.ini exists
        }
        EXPECT_EQ(depois(b), esperada) << b.nome;
    }
    // No usuario line is present in any case, so no credential may be written into any Params.
    EXPECT_TRUE(TSGBDEnsaio::escritas.isEmpty()) << TSGBDEnsaio::escritas.join(u'\n').toStdString();
    EXPECT_TRUE(caixasVistas().empty());
    EXPECT_TRUE(dialogos.empty());
    EXPECT_FALSE(modulo->ErroFinal);
    EXPECT_EQ(modulo->EndRodape, TSGBD::EnderecoProduto);
    // A destroyed connection leaves its transaction behind, unbound.
    ASSERT_TRUE(modulo->TransFatura);
    // Comparing with Fatura.data() covers both outcomes: bound to the kept connection, or null
    // when Fatura was destroyed.
    EXPECT_EQ(modulo->TransFatura->DefaultDatabase(), modulo->Fatura.data());
}

INSTANTIATE_TEST_SUITE_P(Cases, ArquivoDeConfiguracao, ::testing::ValuesIn(kArquivos));

// What the demo script writes: plain mode, no user, only the billing database.
TEST_F(ConfigLoadingTest, DemoFileKeepsOnlyFatura)
{
    // Both usuario and cripto are empty, which selects plain mode without credentials; only fatura
    // is named.
    gravarConfig("[sgbd]\nusuario=\ncripto=\nfatura=/tmp/demo/build/demo.fdb\n");
    carregar();

    for (const Banco &b : kBancos) {
        // Every database the file does not name ends destroyed once a config.ini exists, so all
        // entries after the first compare equal to an empty Conexao.
        const Conexao esperada =
            &b == &kBancos[0] ? configurada(b, QStringLiteral("/tmp/demo/build/demo.fdb")) : Conexao{};
        EXPECT_EQ(depois(b), esperada) << b.nome;
    }
    EXPECT_TRUE(caixasVistas().empty());
    EXPECT_FALSE(SGBD->ErroFinal);
}

// ------------------------------------------------------------ plain mode

struct CasoSimples {
    const char *nome;
    // Absent writes no cripto line at all; an empty QString writes the line with no value.
    std::optional<QString> cripto; // absent: no cripto line
};

void PrintTo(const CasoSimples &c, std::ostream *os)
{
    *os << c.nome;
}

// None of these values switches to enciphered mode: lower-case s and t, the longer words ST and
// Sim, and 1 are all read as plain.
const CasoSimples kSimples[] = {
    {"no cripto key", std::nullopt},
    {"empty", QString()},
    {"N", QStringLiteral("N")},
    {"lower-case s", QStringLiteral("s")},
    {"lower-case t", QStringLiteral("t")},
    {"ST", QStringLiteral("ST")},
    {"1", QStringLiteral("1")},
    {"Sim", QStringLiteral("Sim")},
};

class ModoSimples : public ConfigLoadingTest, public ::testing::WithParamInterface<CasoSimples> {};

TEST_P(ModoSimples, CredentialsAndNamesAsWritten)
{
    const CasoSimples &c = GetParam();
    // The password contains a blank and an @, so any trimming or splitting of the value would show
    // up in the expected writes.
    const QString usuario = QStringLiteral("operador");
    const QString senha = QStringLiteral("s3nh@ Forte");
    // The section header and credential lines go in front of the nine name lines, so they sit in
    // the [sgbd] section.
    auto linhas = nomesDosNove();
    // The key is stored enciphered with ChaveInterna; in plain mode it must be ignored, so every
    // value is expected exactly as written.
    linhas.insert(linhas.begin(),
                  {{QStringLiteral("[sgbd]"), std::nullopt},
                   {QStringLiteral("usuario"), usuario},
                   {QStringLiteral("senha"), senha},
                   // A stored key that would change every value if this were mode S or T.
                   {QStringLiteral("chave"), Criptografar(QStringLiteral("k3y!"), QString::fromUtf16(ChaveInterna))}});
    // Inserted at index 1, right after the [sgbd] header line.
    if (c.cripto)
        linhas.insert(linhas.begin() + 1, {QStringLiteral("cripto"), *c.cripto});
    gravarConfig(ini(linhas));

    carregarEnsaio();

    // Each connection must carry its configured name plus the plain user and password.
    for (const Banco &b : kBancos)
        EXPECT_EQ(depois(b), configurada(b, nomeDe(b), usuario, senha)) << b.nome;
    // lc_ctype stays third where it was.
    for (const char *nome : {"Fatura", "Almoxa"})
        EXPECT_EQ(depois(nome).params.value(2), QStringLiteral("lc_ctype=ISO8859_1")) << nome;
    // Line 0 of the seven first, then line 1 of the seven.
    QStringList ordem;
    for (const char *nome : kCredenciadas)
        ordem << QStringLiteral("%1[0]=user_name=%2").arg(QLatin1String(nome), usuario);
    for (const char *nome : kCredenciadas)
        ordem << QStringLiteral("%1[1]=password=%2").arg(QLatin1String(nome), senha);
    // Exact list equality, so both the order and the count of the writes matter.
    EXPECT_EQ(TSGBDEnsaio::escritas, ordem);
    EXPECT_TRUE(dialogos.empty());
    EXPECT_TRUE(caixasVistas().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ModoSimples, ::testing::ValuesIn(kSimples));

// Without a user, no credential is touched but the names still apply.
TEST_F(ConfigLoadingTest, EmptyUserLeavesBuiltInCredentials)
{
    auto linhas = nomesDosNove();
    // The password is given but must be ignored, because the user is empty.
    linhas.insert(linhas.begin(), {{QStringLiteral("[sgbd]"), std::nullopt},
                                   {QStringLiteral("usuario"), QString()},
                                   {QStringLiteral("senha"), QStringLiteral("ignorada")}});
    gravarConfig(ini(linhas));
    carregarEnsaio();

    // Passing only the name to configurada keeps the built-in credentials, while the name from the
    // file still applies.
    for (const Banco &b : kBancos)
        EXPECT_EQ(depois(b), configurada(b, nomeDe(b))) << b.nome;
    // Not a single Params line may be written when the user is empty.
    EXPECT_TRUE(TSGBDEnsaio::escritas.isEmpty());
}

// ------------------------------------------------------------ trace switch

struct CasoRastreio {
    const char *nome;
    // Absent means no user.ini is written at all.
    std::optional<QByteArray> userIni; // absent: no user.ini
    bool comUsuario;
    bool liga;
};

void PrintTo(const CasoRastreio &c, std::ostream *os)
{
    *os << c.nome;
}

// Only the exact value 1 under [sgbd] turns tracing on. Section and key names are matched in any
// case and blanks around them are ignored, but 0, 01, 11, true, an empty value, another section or
// a missing file all leave it off, so the value is not read as a number.
const CasoRastreio kRastreios[] = {
    {"1", kTraceLigado, true, true},
    {"1 without a database user", kTraceLigado, false, true},
    {"names in other case, blanks around", QByteArray("[SGBD]\r\n  TraceFlag = 1\r\n"), true, true},
    {"no user.ini", std::nullopt, true, false},
    {"0", QByteArray("[sgbd]\ntraceflag=0\n"), true, false},
    {"01", QByteArray("[sgbd]\ntraceflag=01\n"), true, false},
    {"11", QByteArray("[sgbd]\ntraceflag=11\n"), true, false},
    {"true", QByteArray("[sgbd]\ntraceflag=true\n"), true, false},
    {"empty", QByteArray("[sgbd]\ntraceflag=\n"), true, false},
    {"1 in another section", QByteArray("[trace]\ntraceflag=1\n"), true, false},
};

class Rastreio : public ConfigLoadingTest, public ::testing::WithParamInterface<CasoRastreio> {};

TEST_P(Rastreio, OnlyOneSwitchesTheSixOn)
{
    const CasoRastreio &c = GetParam();
    auto linhas = nomesDosNove();
    // Config.ini also sets traceflag=1; the case with no user.ini still expects tracing off, so
    // only user.ini's key is read.
    linhas.insert(linhas.begin(), {{QStringLiteral("[sgbd]"), std::nullopt},
                                   {QStringLiteral("usuario"), c.comUsuario ? QStringLiteral("u") : QString()},
                                   {QStringLiteral("senha"), QStringLiteral("p")},
                                   // user.ini's key, not config.ini's, decides.
                                   {QStringLiteral("traceflag"), QStringLiteral("1")}});
    gravarConfig(ini(linhas));
    if (c.userIni)
        gravarUser(*c.userIni);

    carregar();

    // The six connections that tracing reaches; the other connections of kBancos keep trace at 0
    // even when it is on.
    const QSet<QString> rastreadas = {QStringLiteral("Fatura"),     QStringLiteral("Almoxa"),  QStringLiteral("Patrim"),
                                      QStringLiteral("Financeiro"), QStringLiteral("Imagens"), QStringLiteral("CEP")};
    for (const Banco &b : kBancos) {
        // Whether or not a user is given, tracing follows only user.ini.
        Conexao esperada = c.comUsuario ? configurada(b, nomeDe(b), QStringLiteral("u"), QStringLiteral("p"))
                                        : configurada(b, nomeDe(b));
        if (c.liga && rastreadas.contains(QString::fromLatin1(b.nome)))
            esperada.trace = 763;
        EXPECT_EQ(depois(b), esperada) << b.nome;
    }
    if (c.liga) {
        // Fatura's flags stand for all six: eight kinds must be set, while the fetch and service
        // kinds stay off.
        const TTraceFlags todas = SGBD->Fatura->TraceFlags();
        for (TTraceFlag f : {tfQPrepare, tfQExecute, tfError, tfStmt, tfConnect, tfTransact, tfBlob, tfMisc})
            EXPECT_TRUE(todas.contains(f)) << int(f);
        EXPECT_FALSE(todas.contains(tfQFetch));
        EXPECT_FALSE(todas.contains(tfService));
    }
    EXPECT_TRUE(caixasVistas().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Rastreio, ::testing::ValuesIn(kRastreios));

// ----------------------------------------------------- the kiosk lock at start

struct CasoTravado {
    const char *nome;
    QByteArray config;
    bool travado;
};

void PrintTo(const CasoTravado &c, std::ostream *os)
{
    *os << c.nome;
}

// Only an upper-case S under [quiosque] locks the kiosk. Section and key match in any case and
// blanks are trimmed, but s, SIM, 1, N, an empty value or another section all leave it unlocked.
const CasoTravado kTravados[] = {
    {"S", QByteArray("[sgbd]\nfatura=f.fdb\n[quiosque]\ntravado=S\n"), true},
    {"names in other case, blanks around", QByteArray("[QUIOSQUE]\r\n  Travado = S\r\n"), true},
    {"no section", QByteArray("[sgbd]\nfatura=f.fdb\n"), false},
    {"lower-case s", QByteArray("[quiosque]\ntravado=s\n"), false},
    {"SIM", QByteArray("[quiosque]\ntravado=SIM\n"), false},
    {"1", QByteArray("[quiosque]\ntravado=1\n"), false},
    {"N", QByteArray("[quiosque]\ntravado=N\n"), false},
    {"empty", QByteArray("[quiosque]\ntravado=\n"), false},
    {"S in another section", QByteArray("[sgbd]\ntravado=S\n"), false},
};

class Travado : public ConfigLoadingTest, public ::testing::WithParamInterface<CasoTravado> {};

TEST_P(Travado, OnlyAnUpperCaseSLocksTheKioskAtStart)
{
    gravarConfig(GetParam().config);
    carregar();
    EXPECT_EQ(SGBD->QuiosqueTravado, GetParam().travado);
    EXPECT_TRUE(caixasVistas().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Travado, ::testing::ValuesIn(kTravados));

// ------------------------------------------- how long a busy counter is waited for

struct CasoEspera {
    const char *nome;
    QByteArray config;
    // The expected wait in seconds, read back both from EsperaPorTrava and from the billing
    // transaction's parameters.
    int segundos;
    // Defaults to false, so only the three unusable values need to set it.
    bool avisado = false; // a value that could not be used is said in the journal
};

void PrintTo(const CasoEspera &c, std::ostream *os)
{
    *os << c.nome;
}

// Values from 0 to 60 inclusive are taken, and blanks around key and value are trimmed. A missing
// or empty value gives 3 without a warning. The values 61, -1 and 3s also give 3, but each adds a
// warning.
const CasoEspera kEsperas[] = {
    {"none", QByteArray("[sgbd]\nfatura=f.fdb\n"), 3},
    {"five", QByteArray("[quiosque]\nespera_trava=5\n"), 5},
    {"zero: fails at once", QByteArray("[quiosque]\nespera_trava=0\n"), 0},
    {"blanks", QByteArray("[QUIOSQUE]\r\nEspera_Trava =  10 \r\n"), 10},
    {"sixty", QByteArray("[quiosque]\nespera_trava=60\n"), 60},
    {"too long", QByteArray("[quiosque]\nespera_trava=61\n"), 3, true},
    {"negative", QByteArray("[quiosque]\nespera_trava=-1\n"), 3, true},
    {"not a number", QByteArray("[quiosque]\nespera_trava=3s\n"), 3, true},
    {"empty", QByteArray("[quiosque]\nespera_trava=\n"), 3},
};

class Espera : public ConfigLoadingTest, public ::testing::WithParamInterface<CasoEspera> {};

TEST_P(Espera, SetsTheBillingTransactionsLockTimeOut)
{
    gravarConfig(GetParam().config);
    carregar();
    const int segundos = GetParam().segundos;
    EXPECT_EQ(SGBD->EsperaPorTrava, std::chrono::seconds(segundos));
    // A positive wait gives four lines ending in lock_timeout, for example wait and lock_timeout=5
    // for five. Zero gives the three-line nowait form, so a busy counter fails at once.
    const QStringList esperado =
        segundos > 0 ? QStringList{QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                   QStringLiteral("wait"), QStringLiteral("lock_timeout=%1").arg(segundos)}
                     : QStringList{QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                   QStringLiteral("nowait")};
    EXPECT_EQ(SGBD->TransFatura->Params().lines(), esperado);
    // A call that waits for the counter is never cut as a silent server's.
    EXPECT_GE(fb::callLimits().call, std::chrono::milliseconds(std::chrono::seconds(segundos) + std::chrono::seconds(6)));
    EXPECT_TRUE(caixasVistas().empty());
    // The expected warning quotes the value as written. section('=', 1) takes the text after the
    // single '=' and trims it, so "espera_trava=3s\n" becomes 3s.
    if (GetParam().avisado)
        EXPECT_EQ(SGBD->AvisosDeConfiguracao,
                  QStringList{QStringLiteral("config.ini, [quiosque] espera_trava=%1: não é um número inteiro de 0 a "
                                             "60; vale 3")
                                  .arg(QString::fromLatin1(GetParam().config).section(QLatin1Char('='), 1).trimmed())});
    else
        EXPECT_TRUE(SGBD->AvisosDeConfiguracao.isEmpty()) << SGBD->AvisosDeConfiguracao.join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, Espera, ::testing::ValuesIn(kEsperas));

// ------------------------------------------------------ how the ticket prints

struct CasoImpressao {
    const char *nome;
    QByteArray config;
    TSGBD::TImpressao::Caminho caminho;
    int dpi;
    // 0 stands for the usual width of the chosen resolution, as the first case's name says.
    int pontos;
    // False means the GS v 0 image command, true means ESC *.
    bool escAsterisco;
    TSGBD::TImpressao::Corte corte;
    // The exact warnings expected, in order; empty when every value is usable.
    QStringList avisos;
};

void PrintTo(const CasoImpressao &c, std::ostream *os)
{
    *os << c.nome;
}

using TI = TSGBD::TImpressao;
// With nothing set the values are automatic, 203 dpi, width 0, GS v 0 and a partial cut. Words
// match in any case and blanks inside them are ignored (gs v 0, ESC *), and the accented
// Automático is accepted. Each unusable value keeps its own default and adds one warning, while
// the usable values beside it still apply, as escpos_dpi=180 does in the seventh case.
const CasoImpressao kImpressoes[] = {
    {"absent: automatic, 203 dpi, the usual width, GS v 0, partial cut", QByteArray("[quiosque]\ntravado=S\n"),
     TI::Automatico, 203, 0, false, TI::Parcial, {}},
    {"ESC/POS at 180 dpi, 512 dots, ESC *, full cut",
     QByteArray("[quiosque]\nimpressao=escpos\nescpos_dpi=180\nescpos_pontos=512\nescpos_imagem=ESC*\n"
                "escpos_corte=total\n"),
     TI::EscPos, 180, 512, true, TI::Total, {}},
    {"words in other case, blanks around and inside",
     QByteArray("[QUIOSQUE]\r\n IMPRESSAO = Driver \r\nescpos_imagem = gs v 0\r\nEscPos_Corte=NENHUM\r\n"),
     TI::Driver, 203, 0, false, TI::Nenhum, {}},
    {"automático, with its accent", QByteArray("[quiosque]\nimpressao=Automático\nescpos_imagem=ESC *\n"),
     TI::Automatico, 203, 0, true, TI::Parcial, {}},
    {"an unknown path", QByteArray("[quiosque]\nimpressao=pdf\n"), TI::Automatico, 203, 0, false, TI::Parcial,
     {QStringLiteral("config.ini, [quiosque] impressao=pdf: não é automatico, escpos nem driver; vale automatico")}},
    {"a resolution with its unit, a width of none",
     QByteArray("[quiosque]\nimpressao=escpos\nescpos_dpi=203dpi\nescpos_pontos=0\n"), TI::EscPos, 203, 0, false,
     TI::Parcial,
     {QStringLiteral("config.ini, [quiosque] escpos_dpi=203dpi: não é um número inteiro de 72 a 600; vale 203"),
      QStringLiteral("config.ini, [quiosque] escpos_pontos=0: não é um número inteiro de 8 a 2040; vale a largura "
                     "comum a essa resolução")}},
    {"an image command no setting names, a cut neither",
     QByteArray("[quiosque]\nescpos_dpi=180\nescpos_imagem=GS ( L\nescpos_corte=sim\n"), TI::Automatico, 180, 0,
     false, TI::Parcial,
     {QStringLiteral("config.ini, [quiosque] escpos_imagem=GS ( L: não é GSv0 nem ESC*; vale GSv0"),
      QStringLiteral("config.ini, [quiosque] escpos_corte=sim: não é parcial, total nem nenhum; vale parcial")}},
    {"in another section", QByteArray("[sgbd]\nimpressao=escpos\nescpos_dpi=180\n"), TI::Automatico, 203, 0, false,
     TI::Parcial, {}},
};

class Impressao : public ConfigLoadingTest, public ::testing::WithParamInterface<CasoImpressao> {};

// A value that cannot be used keeps its default and says so; no box.
TEST_P(Impressao, ReadFromTheKioskSectionAnUnusableValueNamedAndItsDefaultKept)
{
    const CasoImpressao &c = GetParam();
    gravarConfig(c.config);
    carregar();
    EXPECT_EQ(SGBD->Impressao.caminho, c.caminho);
    EXPECT_EQ(SGBD->Impressao.dpi, c.dpi);
    EXPECT_EQ(SGBD->Impressao.pontos, c.pontos);
    EXPECT_EQ(SGBD->Impressao.escAsterisco, c.escAsterisco);
    EXPECT_EQ(SGBD->Impressao.corte, c.corte);
    // The whole list is compared, so both the number of warnings and their order (dpi before
    // width, image before cut) are fixed.
    EXPECT_EQ(SGBD->AvisosDeConfiguracao, c.avisos);
    EXPECT_TRUE(caixasVistas().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Impressao, ::testing::ValuesIn(kImpressoes));

// Nobody reads a box at a kiosk's start: the journal says it.
TEST_F(ConfigLoadingTest, TheKiosksStartWritesAnUnusableValueToTheAuditTrail)
{
    // Only the cut is set, to a word that is not accepted, so exactly one warning is expected.
    gravarConfig(QByteArray("[quiosque]\nescpos_corte=meio\n"));
    QList<std::pair<int, QString>> lines;
    // The sink captures each journal line with its priority; it is reset right after, because the
    // lambda holds a reference to a local list.
    audit::setSink([&lines](int priority, const QString &line) { lines.append({priority, line}); });
    // Runs the whole module start-up, not just the configuration loader.
    CreateModules();
    audit::setSink({});
    ASSERT_EQ(lines.size(), 1);
    // A warning priority, not an error, and the text is the same one the configuration warnings
    // list uses.
    EXPECT_EQ(lines.front().first, LOG_WARNING);
    EXPECT_EQ(lines.front().second,
              QStringLiteral("config.ini, [quiosque] escpos_corte=meio: não é parcial, total nem nenhum; vale parcial"));
    EXPECT_TRUE(caixasVistas().empty());
}

// Nor a box before the window shows: the kiosk's start-up journal writes
// each one at error priority as it is shown, the window's own boxes not.
TEST_F(ConfigLoadingTest, TheKiosksStartJournalsEveryBoxShownBeforeTheWindow)
{
    // Each case gives the configuration, the action to run, and a function that builds the
    // expected error lines. That function is only called after the action, so Application->Title()
    // is read from the application that case created.
    struct Case {
        const char *name;
        QByteArray config;
        std::function<void()> run;
        std::function<QStringList()> lines;
    };
    // Every journaled box line starts with this prefix, then the box's caption and its text.
    const QString start = QStringLiteral("abertura do guichê, antes da janela: ");
    // Three start-up paths: a failing configuration block, an exception while creating a module,
    // and a box shown once the window is running, which is the only one that must not be
    // journaled.
    const Case cases[] = {
        {"a block of the configuration that fails", "[sgbd]\nalmoxa=srv:/dados/almoxa.fdb\n[SQLDialect]\nalmoxa=abc\n",
         [] { CreateModules(); },
         [&] {
             // The failure box's caption is the application title.
             return QStringList{start +
                                QStringLiteral("caixa \"%1\": Não foi possivel a abertura do banco de dados: almoxa")
                                    .arg(Application->Title())};
         }},
        {"a module that cannot be created", "",
         [] { Application->Execute([] { throw Exception(QStringLiteral("Falha ao criar\rsegunda linha")); }); },
         [&] { return QStringList{start + QStringLiteral("caixa \"Erro\": Falha ao criar / segunda linha")}; }},
        {"a box of the running window", "",
         [] {
             // The zero-delay timer only fires inside Execute's event loop, so the box is shown by
             // the running window; Terminate then ends the loop.
             Application->Execute([] {
                 QTimer::singleShot(0, [] {
                     ShowMessage(QStringLiteral("Na janela"));
                     Application->Terminate();
                 });
             });
         },
         [] { return QStringList{}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gravarConfig(c.config);
        // Boxes are cleared for each case, so the last check counts only this case's boxes.
        caixas.clear();
        // A fresh TApplication for every case, so the title and the running state do not carry
        // over between cases.
        TApplication own;
        QList<std::pair<int, QString>> lines;
        audit::setSink([&lines](int priority, const QString &line) { lines.append({priority, line}); });
        {
            // The journal exists only while the action runs; the inner braces end it before the
            // sink is reset.
            const StartupJournal journal;
            c.run();
        }
        audit::setSink({});
        QStringList errors;
        // Only error-priority lines are compared; lines at any other priority are ignored.
        for (const auto &[priority, line] : lines)
            if (priority == LOG_ERR)
                errors << line;
        EXPECT_EQ(errors, c.lines());
        // Each case still showed a box, so journaling is done as well as showing the box, not
        // instead of it.
        EXPECT_FALSE(caixas.boxes().empty()) << "no box was shown";
    }
}

// ------------------------------------------------------------ SQL dialects

struct CasoDialeto {
    const char *nome;
    // The key name written under [SQLDialect], in the lower case the file uses.
    const char *chave; // key in [SQLDialect]
    QString valor;
    // The kBancos name of the connection whose result is checked.
    const char *conexao;        // the connection to look at
    std::optional<int> dialeto; // absent: its block fails
};

void PrintTo(const CasoDialeto &c, std::ostream *os)
{
    *os << c.nome;
}

// Only almoxa and pacsdb are read, so the patrim and fatura keys change nothing and those
// connections keep their built-in dialects of 1 and 3. An empty almoxa keeps 3. Text, a decimal
// point, trailing letters, a value too large for an int, zero or a negative number each make that
// connection's block fail.
const CasoDialeto kDialetos[] = {
    {"almoxa 1", "almoxa", QStringLiteral("1"), "Almoxa", 1},
    {"almoxa 2", "almoxa", QStringLiteral("2"), "Almoxa", 2},
    {"almoxa 3", "almoxa", QStringLiteral("3"), "Almoxa", 3},
    {"almoxa empty keeps 3", "almoxa", QString(), "Almoxa", 3},
    {"pacsdb 1", "pacsdb", QStringLiteral("1"), "Pacsdb", 1},
    {"patrim is not read", "patrim", QStringLiteral("3"), "Patrim", 1},
    {"fatura is not read", "fatura", QStringLiteral("0"), "Fatura", 3},
    {"almoxa not an integer", "almoxa", QStringLiteral("abc"), "Almoxa", std::nullopt},
    {"almoxa with a decimal point", "almoxa", QStringLiteral("3.0"), "Almoxa", std::nullopt},
    {"almoxa digits then letters", "almoxa", QStringLiteral("1a"), "Almoxa", std::nullopt},
    {"almoxa too large for an integer", "almoxa", QStringLiteral("99999999999"), "Almoxa", std::nullopt},
    {"almoxa zero", "almoxa", QStringLiteral("0"), "Almoxa", std::nullopt},
    {"almoxa negative", "almoxa", QStringLiteral("-1"), "Almoxa", std::nullopt},
    {"pacsdb not an integer", "pacsdb", QStringLiteral("três"), "Pacsdb", std::nullopt},
    {"pacsdb zero", "pacsdb", QStringLiteral("0"), "Pacsdb", std::nullopt},
    {"pacsdb negative", "pacsdb", QStringLiteral("-3"), "Pacsdb", std::nullopt},
};

class Dialeto : public ConfigLoadingTest, public ::testing::WithParamInterface<CasoDialeto> {};

TEST_P(Dialeto, ValidValueSetOtherwiseTheBlockFails)
{
    const CasoDialeto &c = GetParam();
    auto linhas = nomesDosNove();
    // A single pair is inserted here, unlike the braced lists elsewhere that insert several lines.
    linhas.insert(linhas.begin(), {QStringLiteral("[sgbd]"), std::nullopt});
    // The dialect section goes after the name lines, so those names stay under [sgbd].
    linhas.emplace_back(QStringLiteral("[SQLDialect]"), std::nullopt);
    linhas.emplace_back(QString::fromLatin1(c.chave), c.valor);
    gravarConfig(ini(linhas));

    carregar();

    const Banco &alvo = banco(c.conexao);
    for (const Banco &b : kBancos) {
        Conexao esperada = configurada(b, nomeDe(b));
        // Only the target connection differs from a plain configured one: its dialect is
        // overridden, or it ends destroyed when its block fails.
        if (&b == &alvo) {
            if (c.dialeto)
                esperada.dialeto = *c.dialeto;
            else
                esperada = Conexao{};
        }
        EXPECT_EQ(depois(b), esperada) << b.nome;
    }
    // The plain box's caption: the executable's name, cut at its first full stop.
    EXPECT_EQ(Application->Title(), QStringLiteral("test_config_loading"));
    // A failed block shows exactly one box, whose text is that connection's own failure message.
    const std::vector<Caixa> esperadas =
        c.dialeto ? std::vector<Caixa>{} : std::vector<Caixa>{caixaDeFalha(QString::fromUtf8(alvo.falha))};
    EXPECT_EQ(caixasVistas(), esperadas);
    // ErroFinal stays false even though a block failed.
    EXPECT_FALSE(SGBD->ErroFinal);
    // Only the first block ends the program.
    EXPECT_FALSE(terminoPedido());
}

INSTANTIATE_TEST_SUITE_P(Cases, Dialeto, ::testing::ValuesIn(kDialetos));

// A dialect is read only for a database that is named.
TEST_F(ConfigLoadingTest, DialectOfAnUnnamedDatabaseIsNotRead)
{
    // Almoxa and pacsdb carry dialect values that would fail their blocks, but neither database is
    // named, so no box may appear.
    gravarConfig("[sgbd]\nfatura=f\npatrim=p\n[SQLDialect]\nalmoxa=abc\npacsdb=0\n");
    carregar();

    EXPECT_EQ(depois("Fatura"), configurada(banco("Fatura"), QStringLiteral("f")));
    EXPECT_EQ(depois("Patrim"), configurada(banco("Patrim"), QStringLiteral("p")));
    // Unnamed databases end destroyed, just as they do when there is no dialect section.
    EXPECT_EQ(depois("Almoxa"), Conexao{});
    EXPECT_EQ(depois("Pacsdb"), Conexao{});
    EXPECT_TRUE(caixasVistas().empty());
}

// ------------------------------------------------------------ credentials fail

struct CasoCredencial {
    const char *nome;
    // The connection whose Params loses its trailing lines in the hook, before the handler runs.
    const char *curta; // connection whose Params is cut short before loading
    int linhas;        // lines left
    int gravadas0;     // how many of the seven get line 0 written
    int gravadas1;     // how many get line 1 written
};

void PrintTo(const CasoCredencial &c, std::ostream *os)
{
    *os << c.nome;
}

// Writing stops at the first connection that lacks the line. Traced for Almoxa cut to one line:
// the first pass writes user_name into all seven, then the second pass writes only the first
// entry's password and stops at Almoxa, giving 7 and 1. Cutting Contabil to no lines stops the
// first pass after six writes, so no password is written.
const CasoCredencial kCredenciais[] = {
    {"Fatura without lines", "Fatura", 0, 0, 0},
    {"Almoxa with one line", "Almoxa", 1, 7, 1},
    {"Contabil with one line", "Contabil", 1, 7, 6},
    {"Contabil without lines", "Contabil", 0, 6, 0},
};

class FalhaNasCredenciais : public ConfigLoadingTest, public ::testing::WithParamInterface<CasoCredencial> {};

TEST_P(FalhaNasCredenciais, DestroysFaturaEndsTheProgramAndGoesOn)
{
    const CasoCredencial &c = GetParam();
    const QString usuario = QStringLiteral("operador");
    const QString senha = QStringLiteral("segredo");
    auto linhas = nomesDosNove();
    linhas.insert(linhas.begin(), {{QStringLiteral("[sgbd]"), std::nullopt},
                                   {QStringLiteral("usuario"), usuario},
                                   {QStringLiteral("senha"), senha}});
    gravarConfig(ini(linhas));
    // Tracing is switched on in user.ini, yet every trace is expected at 0, because that step
    // comes after the failing block.
    gravarUser(kTraceLigado);

    // The hook presets ErroFinal and removes the last Params line until only c.linhas are left,
    // through the member pointer banco(c.curta).campo.
    carregarEnsaio([&c](TSGBD &m) {
        m.ErroFinal = true;
        TStrings &params = (m.*banco(c.curta).campo)->Params();
        while (params.Count() > c.linhas)
            params.Delete(params.Count() - 1);
    });

    QStringList esperadas;
    for (int i = 0; i < c.gravadas0; ++i)
        esperadas << QStringLiteral("%1[0]=user_name=%2").arg(QLatin1String(kCredenciadas[i]), usuario);
    for (int i = 0; i < c.gravadas1; ++i)
        esperadas << QStringLiteral("%1[1]=password=%2").arg(QLatin1String(kCredenciadas[i]), senha);
    EXPECT_EQ(TSGBDEnsaio::escritas, esperadas);

    // Whichever connection was cut short, the single failure box names fatura.
    EXPECT_EQ(caixasVistas(), std::vector<Caixa>{caixaDeFalha(
                                  QStringLiteral("Não foi possivel a abertura do banco de dados: fatura"))});
    // Fatura is destroyed, but its transaction still exists with no default database.
    EXPECT_EQ(depois("Fatura"), Conexao{});
    ASSERT_TRUE(modulo->TransFatura);
    EXPECT_EQ(modulo->TransFatura->DefaultDatabase(), nullptr);
    // The other eight blocks still ran; the trace switch came after the failure.
    for (const Banco &b : kBancos) {
        if (&b == &kBancos[0])
            continue;
        const Conexao agora = depois(b);
        EXPECT_TRUE(agora.presente) << b.nome;
        EXPECT_EQ(agora.databaseName, nomeDe(b)) << b.nome;
        // The trace stays 0 on every surviving connection, because the trace step comes after the
        // failure.
        EXPECT_EQ(agora.trace, 0) << b.nome;
    }
    EXPECT_FALSE(modulo->ErroFinal);
    // This failure asks the program to end, unlike a failing dialect block.
    EXPECT_TRUE(terminoPedido());
}

INSTANTIATE_TEST_SUITE_P(Cases, FalhaNasCredenciais, ::testing::ValuesIn(kCredenciais));

// The password of the package's samples is public: forgotten in config.ini
// (plain or enciphered), the kiosk does not connect with it and says why.
class SenhaDoExemplo : public ConfigLoadingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SenhaDoExemplo, RefusesToConnectAndSaysWhy)
{
    const bool cifrada = GetParam();
    const QString chave = QStringLiteral("CHAVE123");
    const QString senha = QStringLiteral("troque-esta-senha");
    // In enciphered mode the user and the password are both enciphered with chave, and chave
    // itself is stored enciphered with ChaveInterna. Either way the password read back is the
    // sample one.
    QString texto = QStringLiteral("[sgbd]\nusuario=%1\nsenha=%2\nfatura=srv:/f.fdb\n")
                        .arg(cifrada ? cifrado(QStringLiteral("GUICHE_QUIOSQUE"), chave) : QStringLiteral("GUICHE_QUIOSQUE"),
                             cifrada ? cifrado(senha, chave) : senha);
    if (cifrada)
        texto += QStringLiteral("cripto=S\nchave=%1\n").arg(cifrado(chave, QString::fromUtf16(ChaveInterna)));
    gravarConfig(texto.toUtf8());
    carregar();
    // The refusal is one failure box that says which setting is at fault and why it is refused.
    EXPECT_EQ(caixasVistas(),
              std::vector<Caixa>{caixaDeFalha(QStringLiteral(
                  "A senha do banco de dados no config.ini ([sgbd] senha) é a do exemplo do pacote, que é pública: "
                  "troque-a pela senha do usuário dos quiosques (guia do administrador, seção 2.2). O guichê não "
                  "se conecta com ela."))});
    // No Fatura connection is left, and the program is asked to end.
    EXPECT_FALSE(modulo->Fatura);
    EXPECT_TRUE(terminoPedido());
}

// The name generator turns the bool into a readable suffix for the case name.
INSTANTIATE_TEST_SUITE_P(Cases, SenhaDoExemplo, ::testing::Bool(),
                         [](const auto &info) { return info.param ? std::string("Enciphered") : std::string("Plain"); });

// ------------------------------------------------------------ connected at creation

struct CasoAberta {
    const char *nome;
    // The kBancos name of the connection the hook opens on the temporary database.
    const char *aberta;                // connected before the handler runs
    bool renomeada;                    // config.ini names another database for it
    bool comUsuario;                   // config.ini gives credentials
    std::optional<const char *> falha; // the block that fails, if any
    bool fechada;                      // ends closed and renamed (Financeiro, Contabil)
};

void PrintTo(const CasoAberta &c, std::ostream *os)
{
    *os << c.nome;
}

// Renaming an open connection fails its block, except for Financeiro and Contabil, which are
// closed first and end renamed. Keeping the same name fails nothing. In the last case Almoxa stays
// open under its own name, but because credentials are given the failure lands on Fatura's block.
const CasoAberta kAbertas[] = {
    {"Fatura, same name", "Fatura", false, false, std::nullopt, false},
    {"Fatura renamed", "Fatura", true, false, "Fatura", false},
    {"Almoxa renamed", "Almoxa", true, false, "Almoxa", false},
    {"Patrim renamed", "Patrim", true, false, "Patrim", false},
    {"Imagens renamed", "Imagens", true, false, "Imagens", false},
    {"Financeiro renamed", "Financeiro", true, false, std::nullopt, true},
    {"Contabil renamed", "Contabil", true, false, std::nullopt, true},
    {"Telefonia renamed", "Telefonia", true, false, "Telefonia", false},
    {"CEP renamed", "CEP", true, false, "CEP", false},
    {"Pacsdb renamed", "Pacsdb", true, false, "Pacsdb", false},
    {"Almoxa, same name, credentials refused", "Almoxa", false, true, "Fatura", false},
};

class AbertaNaCriacao : public ConfigLoadingTest, public ::testing::WithParamInterface<CasoAberta> {
protected:
    // A real database file, so the hook's Open can connect.
    testsupport::TempDatabase db;
};

TEST_P(AbertaNaCriacao, WarnedAndRenamingFailsUnlessClosedFirst)
{
    const CasoAberta &c = GetParam();
    const Banco &aberta = banco(c.aberta);
    // A second path that differs from the open one, used as the name config.ini gives when the
    // case renames.
    const QString outro = db.path() + QStringLiteral(".outro");
    // Every other connection gets its usual name; the open one gets either the other path or the
    // path it is already open on.
    auto linhas = nomesDosNove([&](const Banco &b) {
        if (&b != &aberta)
            return nomeDe(b);
        return c.renomeada ? outro : db.path();
    });
    linhas.insert(linhas.begin(), {QStringLiteral("[sgbd]"), std::nullopt});
    // Placed right after the [sgbd] header, so the credentials are read from that section.
    if (c.comUsuario) {
        linhas.insert(linhas.begin() + 1, {{QStringLiteral("usuario"), QStringLiteral("SYSDBA")},
                                           {QStringLiteral("senha"), QStringLiteral("x")}});
    }
    gravarConfig(ini(linhas));

    const QString caminho = db.path();
    // Opens the chosen connection on the temporary database before the handler runs, as if it had
    // been left connected when the module was created.
    carregarEnsaio([&](TSGBD &m) {
        TIBDatabase *banco = m.*aberta.campo;
        banco->setDatabaseName(caminho);
        banco->Open();
    });

    std::vector<Caixa> esperadas;
    // Only connections marked avisaAberta warn; Patrim's warning uses the label Patrimonio.
    if (aberta.avisaAberta) {
        const QString rotulo =
            qstrcmp(aberta.nome, "Patrim") == 0 ? QStringLiteral("Patrimonio") : QString::fromLatin1(aberta.nome);
        esperadas.push_back(caixaDeAviso(QStringLiteral("Atenção! Banco %1 esta aberto tempo de projeto").arg(rotulo)));
    }
    // The failure box comes after the warning, so the order of the two boxes is also checked.
    if (c.falha)
        esperadas.push_back(caixaDeFalha(QString::fromUtf8(banco(*c.falha).falha)));
    EXPECT_EQ(caixasVistas(), esperadas);

    for (const Banco &b : kBancos) {
        const Conexao agora = depois(b);
        if (c.falha && &b == &banco(*c.falha)) {
            EXPECT_EQ(agora, Conexao{}) << b.nome;
        } else if (&b == &aberta) {
            ASSERT_TRUE(agora.presente) << b.nome;
            EXPECT_EQ(agora.databaseName, c.renomeada ? outro : caminho) << b.nome;
            EXPECT_EQ(agora.conectada, !c.fechada) << b.nome;
            // The open connection's Params stay exactly built-in, even in the case that gives
            // credentials.
            EXPECT_EQ(agora.params, embutida(b).params) << b.nome;
        } else {
            EXPECT_EQ(agora, configurada(b, nomeDe(b))) << b.nome;
        }
    }
    // The program is asked to end only when the failing block is Fatura's.
    EXPECT_EQ(terminoPedido(), c.falha && qstrcmp(*c.falha, "Fatura") == 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AbertaNaCriacao, ::testing::ValuesIn(kAbertas));

// The warnings come in their fixed order, whatever order the connections opened in.
TEST_F(ConfigLoadingTest, WarningsForOpenConnectionsInOrder)
{
    testsupport::TempDatabase db;
    const QString caminho = db.path();
    gravarConfig(ini({{QStringLiteral("[sgbd]"), std::nullopt},
                      {QStringLiteral("fatura"), caminho},
                      {QStringLiteral("almoxa"), caminho},
                      {QStringLiteral("cep"), caminho},
                      {QStringLiteral("contabil"), caminho}}));
    carregarEnsaio([&](TSGBD &m) {
        // The connections are opened in reverse order, so the order of the warnings cannot simply
        // follow the order in which they were opened.
        for (TIBDatabase *banco : {m.Contabil.data(), m.CEP.data(), m.Almoxa.data(), m.Fatura.data()}) {
            banco->setDatabaseName(caminho);
            banco->Open();
        }
    });

    // The warnings follow the fixed order Fatura, Almoxa, CEP, Contabil.
    EXPECT_EQ(caixasVistas(), (std::vector<Caixa>{
                                  caixaDeAviso(QStringLiteral("Atenção! Banco Fatura esta aberto tempo de projeto")),
                                  caixaDeAviso(QStringLiteral("Atenção! Banco Almoxa esta aberto tempo de projeto")),
                                  caixaDeAviso(QStringLiteral("Atenção! Banco CEP esta aberto tempo de projeto")),
                                  caixaDeAviso(QStringLiteral("Atenção! Banco Contabil esta aberto tempo de projeto")),
                              }));
    EXPECT_TRUE(depois("Fatura").conectada);
    EXPECT_TRUE(depois("Almoxa").conectada);
    EXPECT_TRUE(depois("CEP").conectada);
    // Contabil is the one of these four that is closed, matching the Financeiro and Contabil rule
    // in kAbertas.
    EXPECT_FALSE(depois("Contabil").conectada); // closed before its name is set
    // The five databases left unnamed end destroyed.
    for (const char *nome : {"Patrim", "Imagens", "Financeiro", "Telefonia", "Pacsdb"})
        EXPECT_EQ(depois(nome), Conexao{}) << nome;
}

// ------------------------------------------------------------ files from Windows

QByteArray crlf(QByteArray texto)
{
    // Works on the by-value copy, turning every LF into CR LF; the input holds only bare LFs, so
    // no CR is doubled.
    return texto.replace("\n", "\r\n");
}

// Writes the FF FE mark, then each UTF-16 code unit low byte first. For example ç, U+00E7, becomes
// E7 00.
QByteArray utf16le(const QString &texto)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar ch : texto) {
        bytes.append(char(ch.unicode() & 0xFF));
        bytes.append(char(ch.unicode() >> 8));
    }
    return bytes;
}

// The expected Fatura path; its accents check that every encoding below is decoded correctly.
const QString kCaminhoAcentuado = QStringLiteral("C:\\SGBD\\Conceição\\fatura.fdb");

struct CasoWindows {
    const char *nome;
    QByteArray bytes;
};

void PrintTo(const CasoWindows &c, std::ostream *os)
{
    *os << c.nome;
}

const QString kTextoWindows = QStringLiteral("[sgbd]\n"
                                             "usuario=SYSDBA\n"
                                             "senha=masterkey\n"
                                             "cripto=N\n"
                                             "fatura=C:\\SGBD\\Conceição\\fatura.fdb\n"
                                             "cep=127.0.0.1/3050:C:\\SGBD\\CEP.FDB\n");

// The same settings in five byte forms. The second puts Latin-1 accent bytes after a UTF-8 mark,
// so the accents are invalid UTF-8. The last adds a comment line, a spaced section name,
// upper-case keys, quoted values, trailing blanks and no final line break.
const CasoWindows kWindows[] = {
    {"CR LF, UTF-8 with BOM", "\xEF\xBB\xBF" + crlf(kTextoWindows.toUtf8())},
    {"CR LF, UTF-8 BOM, Windows-1252 accents", "\xEF\xBB\xBF" + crlf(kTextoWindows.toLatin1())},
    {"CR LF, Windows-1252, no BOM", crlf(kTextoWindows.toLatin1())},
    {"CR LF, UTF-16 with BOM", utf16le(QString::fromUtf8(crlf(kTextoWindows.toUtf8())))},
    {"upper-case names, blanks, quotes, no final line break",
     crlf(QStringLiteral("; configuração do guichê\n"
                         "[ SGBD ]\n"
                         "USUARIO = SYSDBA\n"
                         "Senha=\"masterkey\"\n"
                         "CRIPTO=N\n"
                         "Fatura = C:\\SGBD\\Conceição\\fatura.fdb   \n"
                         "CEP='127.0.0.1/3050:C:\\SGBD\\CEP.FDB'")
              .toLatin1())},
};

class ArquivoDoWindows : public ConfigLoadingTest, public ::testing::WithParamInterface<CasoWindows> {};

TEST_P(ArquivoDoWindows, ReadAsWritten)
{
    gravarConfig(GetParam().bytes);
    carregar();

    // Only Fatura and CEP are named, so every other connection must end destroyed, and both named
    // ones carry SYSDBA and masterkey.
    for (const Banco &b : kBancos) {
        Conexao esperada;
        if (qstrcmp(b.nome, "Fatura") == 0)
            esperada = configurada(b, kCaminhoAcentuado, QStringLiteral("SYSDBA"), QStringLiteral("masterkey"));
        else if (qstrcmp(b.nome, "CEP") == 0)
            esperada = configurada(b, QStringLiteral("127.0.0.1/3050:C:\\SGBD\\CEP.FDB"), QStringLiteral("SYSDBA"),
                                   QStringLiteral("masterkey"));
        EXPECT_EQ(depois(b), esperada) << b.nome;
    }
    EXPECT_TRUE(caixasVistas().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ArquivoDoWindows, ::testing::ValuesIn(kWindows));

// ------------------------------------------------------------ garbled files

QByteArray aleatorio(quint32 semente, int tamanho, const QByteArray &prefixo = {})
{
    // A fixed seed makes the bytes the same on every run; the prefix is kept and random bytes are
    // added until the size is reached.
    QRandomGenerator gerador(semente);
    QByteArray bytes = prefixo;
    while (bytes.size() < tamanho)
        bytes.append(char(gerador.bounded(256)));
    return bytes;
}

// Random bytes with INI lines spread through them.
QByteArray salpicado(quint32 semente)
{
    // About one step in three appends an INI fragment, marks or a NUL byte included, and the rest
    // append single random bytes. The loop stops at 8192 bytes or a little more, since the last
    // fragment can overshoot.
    QRandomGenerator gerador(semente);
    const QByteArray pedacos[] = {"[sgbd]\n",          "fatura=",  "usuario=",    "cripto=S\n", "chave=", "\n",
                                  "[SQLDialect]\n",    "almoxa=",  "=",           "[",          "]",      "\r",
                                  QByteArray(1, '\0'), "\xFF\xFE", "\xEF\xBB\xBF"};
    QByteArray bytes;
    while (bytes.size() < 8192) {
        if (gerador.bounded(3) == 0)
            bytes.append(pedacos[gerador.bounded(int(std::size(pedacos)))]);
        else
            bytes.append(char(gerador.bounded(256)));
    }
    return bytes;
}

// A literal with its NUL bytes.
template <std::size_t N>
QByteArray bytes(const char (&texto)[N])
{
    // N - 1 drops only the literal's final terminator, so the NUL bytes inside it are kept.
    return QByteArray(texto, qsizetype(N - 1));
}

struct CasoEstragado {
    const char *nome;
    QByteArray bytes;
};

void PrintTo(const CasoEstragado &c, std::ostream *os)
{
    *os << c.nome;
}

// The 4097-byte case leaves an odd byte after the UTF-16 mark. Other cases cover NUL bytes inside
// names, an unclosed section, empty names and values, cut-off UTF-8 sequences and a one-megabyte
// line.
const CasoEstragado kEstragados[] = {
    {"random bytes 1", aleatorio(1, 4096)},
    {"random bytes 2", aleatorio(2, 65536)},
    {"random bytes after a section", aleatorio(3, 4096, "[sgbd]\nfatura=")},
    {"random after a UTF-16 mark", aleatorio(4, 4097, "\xFF\xFE")},
    {"random after a UTF-8 mark", aleatorio(5, 4096, "\xEF\xBB\xBF[sgbd]\n")},
    {"INI pieces in noise 1", salpicado(6)},
    {"INI pieces in noise 2", salpicado(7)},
    {"INI pieces in noise 3", salpicado(8)},
    {"NUL bytes in names and values", bytes("[sg\0bd]\nfatura=a\0b\n[sgbd]\nal\0moxa=x\npatrim=p\0q\n")},
    {"line breaks only", "\r\r\n\n\r\n\n\r"},
    {"section never closed", "[sgbd\nfatura=f\n"},
    {"lines without names or values", "[sgbd]\n=\n==\nfatura\n=fatura\n[]\n[\n"},
    {"odd-length UTF-16", bytes("\xFF\xFE[\0s\0g\0b\0d\0]\0\n\0f\0a\0t\0u\0r\0a\0=\0x\0\n")},
    {"broken UTF-8 sequences", "[sgbd]\nfatura=\xC3\n\xE2\x82\nalmoxa=\xF0\x9F\x98\n"},
    {"a megabyte on one line", "[sgbd]\nfatura=" + QByteArray(1 << 20, 'x')},
};

class ArquivoEstragado : public ConfigLoadingTest, public ::testing::WithParamInterface<CasoEstragado> {};

TEST_P(ArquivoEstragado, NeverBreaksLoading)
{
    gravarConfig(GetParam().bytes);
    // An answer is ready in case the noise makes loading ask for a key.
    resposta = {QStringLiteral("k"), false}; // should noise ask for a key
    carregarEnsaio([](TSGBD &m) { m.ErroFinal = true; });

    for (const Banco &b : kBancos) {
        const Conexao agora = depois(b);
        // Any connection that survives must have a name that is neither empty nor longer than
        // MaxValueLength.
        if (agora.presente) {
            EXPECT_FALSE(agora.databaseName.isEmpty()) << b.nome;
            EXPECT_LE(agora.databaseName.size(), TIniFile::MaxValueLength) << b.nome;
        }
    }
    // Whatever boxes appear must all be of the mtCustom type.
    for (const Caixa &c : caixasVistas())
        EXPECT_EQ(c.tipo, mtCustom) << c.texto.toStdString();
    EXPECT_FALSE(modulo->ErroFinal);
    // Any dialog that was opened must have been released by the end of loading.
    EXPECT_TRUE(dialogoLiberado);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArquivoEstragado, ::testing::ValuesIn(kEstragados));

// The platform reader's buffer: a longer name arrives cut to 2047 characters.
TEST_F(ConfigLoadingTest, LongDatabaseNameIsCut)
{
    // The prefix plus 3000 characters gives 3005, more than the reader keeps.
    const QString longo = QStringLiteral("srv:/") + QString(3000, u'n');
    // Only the header goes through ini(); the long line is appended as raw bytes, so its whole
    // length reaches the file.
    gravarConfig(ini({{QStringLiteral("[sgbd]"), std::nullopt}}) + "fatura=" + longo.toUtf8() + "\n");
    carregar();

    // Only the first 2047 characters remain: the prefix and 2042 of the n's.
    EXPECT_EQ(depois("Fatura"), configurada(banco("Fatura"), longo.left(2047)));
}

} // namespace
} // namespace configload
