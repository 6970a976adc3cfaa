// Configuration loading in the enciphered modes: the stored key, the key
// typed in the key entry dialog, and what each mode deciphers.

#include "test_config_loading_fixture.h"

#include "app/AuditTrail.h"
#include "app/Modules.h"

#include <syslog.h>

namespace configload {
namespace {

const QString kUsuario = QStringLiteral("SYSDBA");
const QString kSenha = QStringLiteral("m4st3rk3y");

// config.ini in mode `cripto` with every value enciphered with `chave`:
// user, password and all nine names (Telefonia's and Pacsdb's too, which
// must then be used as written).
QByteArray configCifrado(const QString &cripto, const QString &chave, std::optional<QString> chaveGuardada,
                         bool comUsuario = true)
{
    auto linhas = nomesDosNove([&](const Banco &b) { return cifrado(nomeDe(b), chave); });
    // The section header, mode and enciphered credentials are inserted at the front, so they
    // precede the nine name lines that nomesDosNove produced.
    linhas.insert(linhas.begin(), {{QStringLiteral("[sgbd]"), std::nullopt},
                                   {QStringLiteral("cripto"), cripto},
                                   {QStringLiteral("usuario"), comUsuario ? cifrado(kUsuario, chave) : QString()},
                                   {QStringLiteral("senha"), cifrado(kSenha, chave)}});
    // A nullopt writes no chave line at all, while an empty QString still writes the line with an
    // empty value; the typed-key tests pass the empty value and expect the key dialog to be shown.
    if (chaveGuardada)
        linhas.emplace_back(QStringLiteral("chave"), *chaveGuardada);
    return ini(linhas);
}

class ModosCifrados : public ConfigLoadingTest {
protected:
    // What each connection should hold when the values of configCifrado(`cripto`, `chave`)
    // are deciphered with `usada` (the key loading obtained).
    void conferir(const QString &cripto, const QString &chave, const QString &usada)
    {
        // The expected credentials come from deciphering the enciphered text with `usada`, so a
        // wrong or empty typed key predicts whatever that decipher yields rather than the
        // plaintext; the stored-key test checks separately that the right key gives back SYSDBA.
        const QString usuario = Descriptografar(cifrado(kUsuario, chave), usada);
        const QString senha = Descriptografar(cifrado(kSenha, chave), usada);
        for (const Banco &b : kBancos) {
            const QString escrito = cifrado(nomeDe(b), chave);
            // Names are deciphered only in mode T and only for a bank whose cifravel flag is set;
            // every other name is expected exactly as written in the file, still enciphered.
            const QString nome = cripto == QLatin1String("T") && b.cifravel ? Descriptografar(escrito, usada) : escrito;
            EXPECT_EQ(depois(b), configurada(b, nome, usuario, senha)) << b.nome;
        }
        // The recorded writes must be every user_name (slot 0) over kCredenciadas in list order,
        // then every password (slot 1) in the same order; with two names A and B this is A[0],
        // B[0], A[1], B[1].
        QStringList ordem;
        for (const char *nome : kCredenciadas)
            ordem << QStringLiteral("%1[0]=user_name=%2").arg(QLatin1String(nome), usuario);
        for (const char *nome : kCredenciadas)
            ordem << QStringLiteral("%1[1]=password=%2").arg(QLatin1String(nome), senha);
        EXPECT_EQ(TSGBDEnsaio::escritas, ordem);
        // None of the enciphered cases checked here may show a message box.
        EXPECT_TRUE(caixasVistas().empty());
    }
};

// ------------------------------------------------------------ stored key

struct CasoGuardada {
    const char *nome;
    QString cripto;
    QString chave;
};

void PrintTo(const CasoGuardada &c, std::ostream *os)
{
    *os << c.nome;
}

// Both modes are covered, with keys from one character up to a long one, and a key containing
// digits.
const CasoGuardada kGuardadas[] = {
    {"S", QStringLiteral("S"), QStringLiteral("k3y!")},
    {"T", QStringLiteral("T"), QStringLiteral("k3y!")},
    {"T, one-character key", QStringLiteral("T"), QStringLiteral("K")},
    {"T, long key", QStringLiteral("T"), QStringLiteral("guiche-recepcao-2024")},
    {"S, key with digits", QStringLiteral("S"), QStringLiteral("chave2024")},
};

class ChaveGuardada : public ModosCifrados, public ::testing::WithParamInterface<CasoGuardada> {};

TEST_P(ChaveGuardada, DeciphersWithTheStoredKey)
{
    const CasoGuardada &c = GetParam();
    // The stored key is itself enciphered with ChaveInterna before it is written. Loading has to
    // recover c.chave from it, which is why c.chave is both the enciphering key and the expected
    // key passed to conferir.
    gravarConfig(configCifrado(c.cripto, c.chave, cifrado(c.chave, QString::fromUtf16(ChaveInterna))));
    carregarEnsaio();

    // The values deciphered back to what was enciphered.
    EXPECT_EQ(depois("Fatura").params.mid(0, 2),
              (QStringList{QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=m4st3rk3y")}));
    // Only mode T deciphers database names, so Fatura's plain name is checked only there.
    if (c.cripto == QLatin1String("T")) {
        EXPECT_EQ(depois("Fatura").databaseName, QStringLiteral("srv:/dados/fatura.fdb"));
    }
    conferir(c.cripto, c.chave, c.chave);
    // With a usable stored key the key dialog must never open.
    EXPECT_TRUE(dialogos.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ChaveGuardada, ::testing::ValuesIn(kGuardadas));

// ------------------------------------------------------------ typed key

struct CasoDigitada {
    const char *nome;
    QString cripto;
    QString digitado;
    bool pelaCaixaDeFechar;
};

void PrintTo(const CasoDigitada &c, std::ostream *os)
{
    *os << c.nome;
}

// The cases answer the dialog by OK or by the close box, with the right key, with a different key,
// or with nothing typed.
const CasoDigitada kDigitadas[] = {
    {"S, typed, OK", QStringLiteral("S"), QStringLiteral("k3y!"), false},
    {"T, typed, OK", QStringLiteral("T"), QStringLiteral("k3y!"), false},
    {"T, typed, close box", QStringLiteral("T"), QStringLiteral("k3y!"), true},
    {"S, typed, close box", QStringLiteral("S"), QStringLiteral("outra chave"), true},
    {"S, nothing typed, OK", QStringLiteral("S"), QString(), false},
    {"T, nothing typed, close box", QStringLiteral("T"), QString(), true},
};

class ChaveDigitada : public ModosCifrados, public ::testing::WithParamInterface<CasoDigitada> {};

TEST_P(ChaveDigitada, AskedOnceBeforeAnyCredential)
{
    const CasoDigitada &c = GetParam();
    const QString chaveCerta = QStringLiteral("k3y!");
    gravarConfig(configCifrado(c.cripto, chaveCerta, QString()));
    // This scripts the dialog's answer: the typed text, and whether it was closed by the close box
    // (true) or by OK (false).
    resposta = {c.digitado, c.pelaCaixaDeFechar};

    carregarEnsaio();

    // The key is asked for exactly once, however many credentialled banks there are.
    ASSERT_EQ(dialogos.size(), 1u);
    const DialogoVisto &visto = dialogos.front();
    EXPECT_TRUE(visto.modal);
    EXPECT_TRUE(visto.donoEhOModulo);
    EXPECT_TRUE(visto.escritasAteEntao.isEmpty()) << visto.escritasAteEntao.join(u'\n').toStdString();
    // While the dialog was open, each credentialled connection still held its built-in first two
    // params, in kCredenciadas order. No configured credential may be applied before the key is
    // known.
    QStringList embutidasAbertas;
    for (const char *nome : kCredenciadas)
        embutidasAbertas << embutida(nome).params.mid(0, 2);
    EXPECT_EQ(visto.credenciaisAbertas, embutidasAbertas);

    // Released, and the shared reference left empty.
    EXPECT_TRUE(dialogoLiberado);
    // Release is checked both through the shared pointer and by scanning every top-level widget
    // for a leftover TImputBoxMask.
    EXPECT_EQ(ImputBoxMask, nullptr);
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<TImputBoxMask *>(w), nullptr);

    // Whatever was typed is the key, however the dialog was closed; nothing
    // typed leaves every value as written.
    conferir(c.cripto, chaveCerta, c.digitado);
    // Only the exact right key restores SYSDBA. With nothing typed, the enciphered user text stays
    // as written. A wrong non-empty key, as in the "outra chave" case, is checked only through
    // conferir.
    if (c.digitado == chaveCerta) {
        EXPECT_EQ(depois("Fatura").params.value(0), QStringLiteral("user_name=SYSDBA"));
    } else if (c.digitado.isEmpty()) {
        EXPECT_EQ(depois("Fatura").params.value(0), QStringLiteral("user_name=") + cifrado(kUsuario, chaveCerta));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChaveDigitada, ::testing::ValuesIn(kDigitadas));

// At a kiosk nobody may be there to type the key: the kiosk's start-up
// journal says at error priority that the dialog waits, then how it closed,
// and never what was typed.
class ChaveNoRegistro : public ModosCifrados, public ::testing::WithParamInterface<bool> {};

TEST_P(ChaveNoRegistro, TheKiosksStartJournalsTheDialogWaitingAndClosed)
{
    const bool pelaCaixaDeFechar = GetParam();
    gravarConfig(configCifrado(QStringLiteral("S"), QStringLiteral("k3y!"), QString()));
    resposta = {QStringLiteral("k3y!"), pelaCaixaDeFechar};
    QList<std::pair<int, QString>> linhas;
    // Every audit line is collected with its syslog priority. The sink is cleared at the end,
    // because the lambda holds `linhas` by reference and that list is destroyed when the test
    // returns.
    audit::setSink([&linhas](int priority, const QString &line) { linhas.append({priority, line}); });
    {
        // The journal lives only in this block, so the whole load runs while it exists.
        const StartupJournal journal;
        carregarEnsaio();
    }
    audit::setSink({});
    ASSERT_EQ(dialogos.size(), 1u);
    const QString inicio = QStringLiteral("abertura do guichê, antes da janela: \"Entre com a Chave\" ");
    const QList<std::pair<int, QString>> esperadas = {
        {LOG_ERR, inicio + QStringLiteral("esperando resposta de quem está na tela")},
        {LOG_ERR, inicio + (pelaCaixaDeFechar ? QStringLiteral("fechada sem OK") : QStringLiteral("fechada com OK"))}};
    // The lists must be exactly equal, so any extra journal line fails the test, and so would any
    // line that carried the typed key.
    EXPECT_EQ(linhas, esperadas);
}

// This names the instances after how the dialog closed, instead of by the bool's value.
INSTANTIATE_TEST_SUITE_P(Cases, ChaveNoRegistro, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "CloseBox" : "OkButton"; });

// ------------------------------------------------------------ no user

struct CasoSemUsuario {
    const char *nome;
    QString cripto;
    bool comChaveGuardada;
};

void PrintTo(const CasoSemUsuario &c, std::ostream *os)
{
    *os << c.nome;
}

const CasoSemUsuario kSemUsuario[] = {
    {"T, no stored key", QStringLiteral("T"), false},
    {"T, stored key", QStringLiteral("T"), true},
    {"S, no stored key", QStringLiteral("S"), false},
};

class SemUsuario : public ModosCifrados, public ::testing::WithParamInterface<CasoSemUsuario> {};

TEST_P(SemUsuario, NoKeyAndNamesAsWritten)
{
    const CasoSemUsuario &c = GetParam();
    const QString chave = QStringLiteral("k3y!");
    std::optional<QString> guardada;
    // With comChaveGuardada a valid stored key is present, yet the case still expects no dialog
    // and every name left enciphered, even in mode T.
    if (c.comChaveGuardada)
        guardada = cifrado(chave, QString::fromUtf16(ChaveInterna));
    gravarConfig(configCifrado(c.cripto, chave, guardada, false));
    resposta = {chave, false}; // were a dialog shown, the right key would be typed

    carregarEnsaio();

    EXPECT_TRUE(dialogos.empty());
    // Without the user and password arguments, configurada predicts connections that carry no
    // configured credentials.
    for (const Banco &b : kBancos)
        EXPECT_EQ(depois(b), configurada(b, cifrado(nomeDe(b), chave))) << b.nome;
    // No credential write of any kind may happen when the usuario line is empty.
    EXPECT_TRUE(TSGBDEnsaio::escritas.isEmpty());
    EXPECT_TRUE(caixasVistas().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SemUsuario, ::testing::ValuesIn(kSemUsuario));

// The trace switch and the dialects work the same in the enciphered modes.
TEST_F(ModosCifrados, TraceAndDialectAfterTheDialog)
{
    const QString chave = QStringLiteral("k3y!");
    // Mode T with an empty stored key, so the dialog is shown and answered with the right key
    // (next lines).
    QByteArray texto = configCifrado(QStringLiteral("T"), chave, QString());
    // Almoxa gets a numeric dialect and Pacsdb a non-numeric one.
    texto += "[SQLDialect]\nalmoxa=1\npacsdb=x\n";
    gravarConfig(texto);
    // The trace switch comes from the user file, not from config.ini.
    gravarUser("[sgbd]\ntraceflag=1\n");
    resposta = {chave, false};

    carregar();

    ASSERT_EQ(dialogos.size(), 1u);
    EXPECT_EQ(depois("Almoxa").dialeto, 1);
    EXPECT_EQ(depois("Almoxa").databaseName, QStringLiteral("srv:/dados/almoxa.fdb"));
    // With traceflag set, Almoxa is expected to carry trace value 763 while Contabil stays 0.
    EXPECT_EQ(depois("Almoxa").trace, 763);
    EXPECT_EQ(depois("Contabil").trace, 0);
    // For this configuration Pacsdb is expected to stay an empty Conexao, with one failure box
    // naming pacsdb.
    EXPECT_EQ(depois("Pacsdb"), Conexao{});
    EXPECT_EQ(caixasVistas(), std::vector<Caixa>{caixaDeFalha(
                                  QStringLiteral("Não foi possivel a abertura do banco de dados: pacsdb"))});
    // A database that fails to open still does not ask the application to terminate.
    EXPECT_FALSE(terminoPedido());
}

} // namespace
} // namespace configload
