#pragma once
// The error translation and the exception filter seen from outside: the
// kiosk's modules on a test database, every message box recorded, errors
// handed to the application's exception hook the way a failing event handler
// hands them, and the texts the operator must see, written out in full.

#include "modules_fixture.h"

#include "data/IBErrors.h"
#include "toolkit/Controls.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"

#include <QObject>
#include <QTimer>
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace errotest {

// A box as the operator sees it: its kind (icon and caption), its buttons and its text.
struct Box {
    TMsgDlgType kind = mtWarning;
    TMsgDlgButtons buttons = mbOK;
    QString text;

    bool operator==(const Box &) const = default;
};

inline const char *kindName(TMsgDlgType kind)
{
    switch (kind) {
    case mtWarning: return "warning";
    case mtError: return "error";
    case mtInformation: return "information";
    case mtConfirmation: return "confirmation";
    case mtCustom: return "plain";
    }
    return "?";
}

inline void PrintTo(const Box &box, std::ostream *os)
{
    QString text = box.text;
    text.replace(QLatin1Char('\r'), QStringLiteral("<CR>")).replace(QLatin1Char('\n'), QStringLiteral("<LF>"));
    *os << "{" << kindName(box.kind) << ", "
        << (box.buttons == mbOK      ? "OK"
            : box.buttons == mbYesNo ? "Yes/No"
                                     : "other")
        << ", \"" << text.toStdString() << "\"}";
}

inline std::vector<Box> boxesOf(const toolkit::MessageBoxRecorder &recorder)
{
    std::vector<Box> boxes;
    for (const toolkit::MessageBoxRequest &r : recorder.boxes())
        boxes.push_back(Box{r.kind, r.buttons, r.text});
    return boxes;
}

inline Box warning(const QString &text)
{
    return Box{mtWarning, mbOK, text};
}

// Lines joined by a single CR.
inline QString lines(const QStringList &list)
{
    return list.join(QLatin1Char('\r'));
}

// What the operator reads, letter for letter.
inline const QString kContato = QStringLiteral("Entre em contato com o T.I. (CPD)");
inline const QString kTextA = QStringLiteral("Tamanho do texto em algum campo está muito grande. Favor verificar.");
inline const QString kTextB = QStringLiteral(
    "Este resgistro não pode ser excluído porque\nexistem outros que dependem dele e que não foram excluídos");
inline const QString kTextC =
    QStringLiteral("Alguns dos valores informados estão nulos ou incorretos. Favor verificar os dados.");
inline const QString kTextD =
    lines({QStringLiteral("Erro tentando encontrar/abrir o arquivo de Banco de Dados"),
           QStringLiteral("Provavelmente o arquivo config.ini não está configurado corretamete"),
           QStringLiteral("O arquivo de banco de dados foi removido"), QString(),
           QStringLiteral("O sistema não pode ser iniciado"), QStringLiteral("Deseja Encerrar o sistema?"), kContato});
inline const QString kTextE = QStringLiteral("Não pode executar Comando SQL. Há objetos dependentes");
inline const QString kTextF = lines({QStringLiteral("O banco de dados solicitado nao pode ser contactado"), kContato});
inline const QString kTextG =
    lines({QStringLiteral("O usuário de acesso ao banco de dados não está configurado"),
           QStringLiteral("O sistema não pode ser iniciado"), QStringLiteral("Entre em contato com o T.I.")});
inline const QString kTextH =
    lines({QStringLiteral("Banco de dados foi reiniciado. Por Favor Fechar o sistema e tentar executar novamente."),
           kContato});
inline const QString kTextI =
    lines({QStringLiteral("O sistema não consegiu ler o Banco de Dados. Possivelmente ele está corrompido"), kContato});
inline const QString kTextJ =
    QStringLiteral("Este registro já está cadastrado.Não é permitida a duplicidade de alguns campos desse registro");
inline const QString kTextK = lines(
    {QStringLiteral("O sistema nao conseguiu se conectar ao servidor de BANCO DE DADOS"),
     QStringLiteral("Prossivelmente o seu computador esta:"), QStringLiteral("1) SEM CONEXÃO REDE;"),
     QStringLiteral("2) SEM O CLIENTE FIREBIRD INSTALADO;"), QStringLiteral("3) SERVIDOR DE BANCO DE DADOS DESATIVADO"),
     QString(), QStringLiteral("Deseja Encerrar o sistema?"), kContato});
inline const QString kTextL = lines({QStringLiteral("Seu sistema foi desconectado. Pelo servidor de Bancos"),
                                     QStringLiteral("Tenta conectar novamente?"), kContato});
inline const QString kTextM = lines({QStringLiteral("Seu sistema ainda se encontra desconectado."),
                                     QStringLiteral("Tenta conectar novamente?"), kContato});
inline const QString kTextN =
    lines({QStringLiteral("Limite máximo de usuários execedido do Banco de Dados."), kContato});
inline const QString kTextO = lines({QStringLiteral("Seu sistema foi desconectado."), kContato});
inline const QString kTextP = lines({QStringLiteral("A sua alteraçao ainda não foi registrado no Banco de Dados. "),
                                     QStringLiteral("É recomendável que você feche o sistema e entre novamente.")});

// The generic text of a code without a handling of its own.
inline QString unhandled(qint32 code, const QString &message)
{
    return lines({QStringLiteral("Erro não controlado!"), QStringLiteral("Favor anotar o código do erro"), kContato,
                  QString(), QString::number(code) + QStringLiteral(" - ") + message});
}

inline QString validation(const QString &cut)
{
    return QStringLiteral("Este registro precisa ser preenchido corretamente: ") + cut +
           QStringLiteral("\rNão é permitida a inclusão ou alteração sem o preenchimento correto");
}

inline QString missingObject(const QString &objeto, const QString &nome)
{
    return lines({QStringLiteral("O sistema não conseguiu encontrar o Objeto de Banco de dados"),
                  QStringLiteral("Objeto: ") + objeto, QStringLiteral("Nome: ") + nome,
                  QStringLiteral("Provavelmente o seu banco de dados pode estar com uma versão inferior"), QString(),
                  QStringLiteral("Ação cancelada! Algumas funcionalidades estão comprometidas"), kContato});
}

inline QString lockHeld(const QString &address, const QString &rawNumber)
{
    return lines({QStringLiteral("A ação que você está tentando está travado por outro usuário."),
                  QStringLiteral("I.P. número: ") + address,
                  QStringLiteral("Tente novamente mais tarde. Ou entre em Contato com o a T.I. (CPD)"),
                  QStringLiteral("Transação: ") + rawNumber});
}

inline EIBInterBaseError firebirdError(qint32 code, const QString &message, qint32 sqlCode = -901)
{
    return EIBInterBaseError(sqlCode, code, message);
}

// The error an action raises (fails the test when it raises none).
inline std::exception_ptr failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "the action raised no error";
    return {};
}

// The Firebird error inside a failure, when it is one.
inline std::optional<EIBError> firebirdErrorOf(const std::exception_ptr &failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const EIBError &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace errotest

// Records every box and hands errors to the current application's hook.
class ErroHarness {
protected:
    // Hands a failure to the application's exception hook, as the toolkit
    // does for an exception that escapes an event handler.
    static void report(const std::exception_ptr &failure) { Application->HandleException(nullptr, failure); }
    template <class E>
    static void report(const E &error)
    {
        report(std::make_exception_ptr(error));
    }

    // Runs action as an event handler dispatched by the running event loop
    // (what escapes it goes to the hook). Returns true when the loop ended on a
    // terminate request made while it ran; otherwise a watchdog ends the loop
    // once the program has gone on without one, and false is returned.
    static bool endsProgram(const std::function<void()> &action)
    {
        bool byWatchdog = false;
        QObject context;
        QTimer::singleShot(0, &context, [&] {
            toolkit::guarded(nullptr, action);
            QTimer::singleShot(100, &context, [&] {
                byWatchdog = true;
                Application->Terminate();
            });
        });
        Application->Run();
        EXPECT_TRUE(Application->Terminated());
        return !byWatchdog;
    }

    toolkit::MessageBoxRecorder recorder;
};

// The modules on a test database.
class ErroTest : public ModulesTest, public ErroHarness {};

// The modules with their built-in settings and no database at all, for
// handlings that never reach one.
class ErroSemBanco : public ::testing::Test, public ErroHarness {
protected:
    void createModules()
    {
        app = std::make_unique<TApplication>();
        app->CreateForm(SGBD);
        app->CreateForm(Dados);
    }
    void TearDown() override { app.reset(); }

    std::unique_ptr<TApplication> app;
};
