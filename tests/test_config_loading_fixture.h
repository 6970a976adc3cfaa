#pragma once
// Configuration loading as start-up runs it: config.ini and user.ini written
// beside the test program (each loading test program has a folder of its
// own), the connection module created by the application object, and what
// loading left behind read back from the nine connections, the message boxes
// and the key entry dialogs it showed.

#include "config/IniFiles.h"
#include "config/U_SGBD.h"
#include "config/xCripto.h"
#include "config/xInputBoxMask.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

namespace configload {

// The nine connections in the order loading configures them.
struct Banco {
    const char *nome; // component name
    QPointer<TIBDatabase> TSGBD::*campo;
    const char *chave; // its key in [sgbd]
    const char *falha; // the message of its block
    bool credenciada;  // receives user and password
    bool cifravel;     // name deciphered in mode T
    bool avisaAberta;  // warned about when connected at creation
};

inline const std::array<Banco, 9> kBancos = {{
    {"Fatura", &TSGBD::Fatura, "fatura", "Não foi possivel a abertura do banco de dados: fatura", true, true, true},
    {"Almoxa", &TSGBD::Almoxa, "almoxa", "Não foi possivel a abertura do banco de dados: almoxa", true, true, true},
    {"Patrim", &TSGBD::Patrim, "patrim", "Não foi possivel a abertura do banco de dados: patrim", true, true, true},
    {"Imagens", &TSGBD::Imagens, "imagens", "Não foi possivel a abertura do banco de dados: imagens", true, true, true},
    {"Financeiro", &TSGBD::Financeiro, "financeiro", "Não foi possivel a abertura do banco de dados: financeiro", true,
     true, true},
    {"Contabil", &TSGBD::Contabil, "contabil", "Não foi possivel a abertura do banco de dados: contabil", true, true,
     true},
    {"Telefonia", &TSGBD::Telefonia, "telefonia", "Não foi possivel a abertura do banco de dados: telefonia", false,
     false, false},
    {"CEP", &TSGBD::CEP, "cep", "Nenhum Banco de CEP foi encontrado", true, true, true},
    {"Pacsdb", &TSGBD::Pacsdb, "pacsdb", "Não foi possivel a abertura do banco de dados: pacsdb", false, false, false},
}};

inline const Banco &banco(const char *nome)
{
    for (const Banco &b : kBancos)
        if (qstrcmp(b.nome, nome) == 0)
            return b;
    ADD_FAILURE() << "no connection " << nome;
    return kBancos[0];
}

// The order in which the credential lines are written.
inline const std::array<const char *, 7> kCredenciadas = {"Fatura",  "Almoxa", "Patrim",  "Financeiro",
                                                          "Imagens", "CEP",    "Contabil"};

// One connection as loading left it.
struct Conexao {
    bool presente = false;
    QString databaseName;
    QStringList params;
    int dialeto = 0;
    quint16 trace = 0;
    bool conectada = false;

    bool operator==(const Conexao &) const = default;
};

inline void PrintTo(const Conexao &c, std::ostream *os)
{
    if (!c.presente) {
        *os << "(destroyed)";
        return;
    }
    *os << "{" << c.databaseName.toStdString() << " [" << c.params.join(QStringLiteral(" | ")).toStdString()
        << "] dialect " << c.dialeto << " trace " << c.trace << (c.conectada ? " connected" : "") << "}";
}

inline Conexao estado(const TSGBD &modulo, const Banco &b)
{
    const TIBDatabase *db = modulo.*b.campo;
    if (!db)
        return {};
    return {true, db->DatabaseName(), db->Params().lines(), db->SQLDialect(), db->TraceFlags().mask(), db->Connected()};
}

// A message box as the user saw it.
struct Caixa {
    TMsgDlgType tipo;
    QString titulo;
    QString texto;
    TMsgDlgButtons botoes;

    bool operator==(const Caixa &) const = default;
};

inline void PrintTo(const Caixa &c, std::ostream *os)
{
    *os << "{kind " << int(c.tipo) << ", \"" << c.titulo.toStdString() << "\", \"" << c.texto.toStdString()
        << "\", buttons " << c.botoes << "}";
}

// The plain box of a failed block: the application title as caption, one OK button.
inline Caixa caixaDeFalha(const QString &texto)
{
    return {mtCustom, Application->Title(), texto, mbOK};
}

inline Caixa caixaDeAviso(const QString &texto)
{
    return {mtWarning, toolkit::captionFor(mtWarning), texto, mbOK};
}

// An INI text in UTF-8, one line each, with values made safe to read back.
// A value enciphered as an administrator would store it; a failure fails the test.
inline QString cifrado(const QString &texto, const QString &chave)
{
    try {
        return Criptografar(texto, chave);
    } catch (const ECriptografia &e) {
        ADD_FAILURE() << e.Message.toStdString();
        return texto;
    }
}

inline QByteArray ini(const std::vector<std::pair<QString, std::optional<QString>>> &linhas)
{
    QString texto;
    for (const auto &[nome, valor] : linhas) {
        if (!valor) {
            texto += nome + u'\n';
            continue;
        }
        const std::optional<QString> escrito = iniValueText(*valor);
        EXPECT_TRUE(escrito.has_value()) << "value of " << nome.toStdString() << " cannot be written";
        texto += nome + u'=' + escrito.value_or(QString()) + u'\n';
    }
    return texto.toUtf8();
}

// A database name per key, in plain text: "srv:/dados/<key>.fdb".
inline QString nomeDe(const Banco &b)
{
    return QStringLiteral("srv:/dados/%1.fdb").arg(QLatin1String(b.chave));
}

// Lines naming all nine databases, each with `valor` of it.
inline std::vector<std::pair<QString, std::optional<QString>>> nomesDosNove(
    const std::function<QString(const Banco &)> &valor = nomeDe)
{
    std::vector<std::pair<QString, std::optional<QString>>> linhas;
    for (const Banco &b : kBancos)
        linhas.emplace_back(QString::fromLatin1(b.chave), valor(b));
    return linhas;
}

// The connection module with a step that runs once its components exist and
// before its creation handler: how a test sets up what loading then meets.
// It also logs every change to the Params of the nine connections.
class TSGBDEnsaio : public TSGBD {
public:
    using TSGBD::TSGBD;

    static inline std::function<void(TSGBD &)> preparar;
    // "Fatura[0]=user_name=x" for each line written, in order.
    static inline QStringList escritas;

protected:
    void InitializeComponents() override
    {
        TSGBD::InitializeComponents();
        if (preparar)
            preparar(*this);
        for (const Banco &b : kBancos) {
            TIBDatabase *db = this->*b.campo;
            if (!db)
                continue;
            auto anterior = std::make_shared<QStringList>(db->Params().lines());
            auto original = db->Params().OnChange;
            db->Params().OnChange = [original, anterior, nome = QString::fromLatin1(b.nome)](TStrings *lista) {
                if (original)
                    original(lista);
                const QStringList &agora = lista->lines();
                for (int i = 0; i < agora.size(); ++i)
                    if (i >= anterior->size() || agora[i] != (*anterior)[i])
                        escritas << QStringLiteral("%1[%2]=%3").arg(nome).arg(i).arg(agora[i]);
                *anterior = agora;
            };
        }
    }
};

// What the test does with a key entry dialog when loading shows one.
struct RespostaDialogo {
    QString digitado;
    bool pelaCaixaDeFechar = false; // else the OK button is clicked
};

// What the test saw of a key entry dialog while it was open.
struct DialogoVisto {
    bool modal = false;
    bool donoEhOModulo = false;
    QStringList escritasAteEntao;   // Params changes logged before it showed
    QStringList credenciaisAbertas; // lines 0 and 1 of the seven while it was open
};

class ConfigLoadingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pasta = ExeFolder();
        ASSERT_FALSE(pasta.isEmpty());
        limpar();
        TSGBDEnsaio::preparar = nullptr;
        TSGBDEnsaio::escritas.clear();
        app = std::make_unique<TApplication>();
        guardarEmbutidas();

        // Loading runs no event loop except the key dialog's modal one, so
        // this only ever acts inside that dialog.
        vigia.setInterval(20);
        QObject::connect(&vigia, &QTimer::timeout, [this] { atenderDialogos(); });
        vigia.start();
    }

    void TearDown() override
    {
        vigia.stop();
        app.reset();
        TSGBDEnsaio::preparar = nullptr;
        limpar();
    }

    QString arquivo(const char *nome) const { return pasta + QString::fromLatin1(nome); }

    void limpar()
    {
        for (const char *nome : {"config.ini", "user.ini"}) {
            const QString caminho = arquivo(nome);
            const QFileInfo info(caminho);
            if (info.isDir() && !info.isSymLink())
                QDir(caminho).removeRecursively();
            else
                QFile::remove(caminho);
        }
    }

    static void gravar(const QString &caminho, const QByteArray &bytes)
    {
        QFile f(caminho);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << caminho.toStdString();
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    void gravarConfig(const QByteArray &bytes) { gravar(arquivo("config.ini"), bytes); }
    void gravarUser(const QByteArray &bytes) { gravar(arquivo("user.ini"), bytes); }

    void carregar()
    {
        app->CreateForm(SGBD);
        modulo = SGBD;
        ASSERT_TRUE(modulo);
    }

    // Through the test subclass: `preparar` runs before the handler, and the
    // Params writes are logged.
    void carregarEnsaio(std::function<void(TSGBD &)> preparar = {})
    {
        TSGBDEnsaio::preparar = std::move(preparar);
        app->CreateForm(ensaio);
        modulo = ensaio;
        ASSERT_TRUE(modulo);
    }

    Conexao depois(const Banco &b) const { return estado(*modulo, b); }
    Conexao depois(const char *nome) const { return depois(banco(nome)); }
    const Conexao &embutida(const Banco &b) const { return embutidas[&b - kBancos.data()]; }
    const Conexao &embutida(const char *nome) const { return embutida(banco(nome)); }

    // A connection configured with a name, its built-in Params replaced in
    // lines 0 and 1 when user and password are given.
    Conexao configurada(const Banco &b, const QString &nome, std::optional<QString> usuario = {},
                        std::optional<QString> senha = {}) const
    {
        Conexao c = embutida(b);
        c.databaseName = nome;
        if (usuario && b.credenciada) {
            c.params[0] = QStringLiteral("user_name=") + *usuario;
            c.params[1] = QStringLiteral("password=") + *senha;
        }
        return c;
    }

    std::vector<Caixa> caixasVistas() const
    {
        std::vector<Caixa> vistas;
        for (const toolkit::MessageBoxRequest &r : caixas.boxes())
            vistas.push_back({r.kind, r.caption, r.text, r.buttons});
        return vistas;
    }

    // Whether a terminate request is pending: the event loop then ends by
    // itself instead of running until the watchdog stops it.
    bool terminoPedido()
    {
        bool vigiaAgiu = false;
        QTimer::singleShot(500, app.get(), [&] {
            vigiaAgiu = true;
            app->Terminate();
        });
        app->Run();
        return !vigiaAgiu;
    }

    std::unique_ptr<TApplication> app;
    toolkit::MessageBoxRecorder caixas;
    QString pasta;
    TSGBDEnsaio *ensaio = nullptr;
    QPointer<TSGBD> modulo;
    std::array<Conexao, 9> embutidas;

    RespostaDialogo resposta;
    std::vector<DialogoVisto> dialogos;
    bool dialogoLiberado = true; // no key dialog left alive after loading

private:
    // The built-in settings, from the components alone (no creation handler).
    void guardarEmbutidas()
    {
        struct SoComponentes : TSGBD {
            using TSGBD::TSGBD;
            void construir() { InitializeComponents(); }
        };
        SoComponentes m(nullptr);
        m.construir();
        for (std::size_t i = 0; i < kBancos.size(); ++i)
            embutidas[i] = estado(m, kBancos[i]);
    }

    void atenderDialogos()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dlg = qobject_cast<TImputBoxMask *>(w);
            if (!dlg || !dlg->isVisible() || dlg->property("atendido").toBool())
                continue;
            dlg->setProperty("atendido", true);
            DialogoVisto visto;
            visto.modal = dlg->Modal();
            auto *dono = qobject_cast<TSGBD *>(dlg->Owner());
            visto.donoEhOModulo = dono && (dono == SGBD || dono == ensaio);
            visto.escritasAteEntao = TSGBDEnsaio::escritas;
            if (dono)
                for (const char *nome : kCredenciadas)
                    if (TIBDatabase *db = dono->*banco(nome).campo)
                        visto.credenciaisAbertas << db->Params().lines().mid(0, 2);
            dialogos.push_back(visto);

            QObject::connect(dlg, &QObject::destroyed, [this] { dialogoLiberado = true; });
            dialogoLiberado = false;
            QTest::keyClicks(dlg->EditChave, resposta.digitado);
            if (resposta.pelaCaixaDeFechar)
                dlg->close(); // what the window's close box sends
            else
                QTest::mouseClick(dlg->BitBtn1, Qt::LeftButton);
        }
    }

    QTimer vigia;
};

} // namespace configload
