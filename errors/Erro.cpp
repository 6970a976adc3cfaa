// Firebird error translation: a Portuguese text for the operator and, for
// some codes, an action (ending the program, reconnecting the billing
// database, naming the machine that holds a conflicting lock).

#include "errors/Erro.h"

#include "config/U_SGBD.h"
#include "data/ARQUIVOS.h"
#include "data/IBErrors.h"
#include "toolkit/Dialogs.h"

#include <QStringList>

#include <exception>
#include <memory>

namespace {

const QChar CR = QLatin1Char('\r');
const QChar LF = QLatin1Char('\n');

QString linhas(const QStringList &texto)
{
    return texto.join(CR);
}

const QString ContatoCPD = QStringLiteral("Entre em contato com o T.I. (CPD)");

// The Firebird codes with a handling of their own (ibase.h lacks some).
namespace cod {
enum : qint32 {
    isc_arith_except = 335544321,
    isc_bug_check = 335544333,
    isc_convert_error = 335544334,
    isc_deadlock = 335544336,
    isc_io_error = 335544344,
    isc_lock_conflict = 335544345,
    isc_not_valid = 335544347,
    isc_no_meta_update = 335544351,
    isc_unavailable = 335544375,
    isc_login = 335544472,
    isc_except = 335544517,
    isc_shutdown = 335544528,
    isc_dsql_error = 335544569,
    banco_ilegivel = 335544653, // no Firebird name
    isc_unique_key_violation = 335544665,
    isc_network_error = 335544721,
    isc_net_read_err = 335544726,
    isc_net_write_err = 335544727,
    isc_max_att_exceeded = 335544744,
    isc_att_shutdown = 335544856,
    alteracao_nao_registrada = 335566466, // no Firebird name
};
} // namespace cod

const QString NumberIs = QStringLiteral("number is ");

// Runs an action of the translation. Its own failure (a lost connection, a
// refused statement) is shown as it is, so that nothing leaves the filter;
// false then.
template <class F>
bool semEscapar(F &&acao) noexcept
{
    try {
        acao();
        return true;
    } catch (...) {
        const QString texto = ExceptionMessage(std::current_exception());
        try {
            MessageDlg(texto, mtWarning, mbOK, 0);
        } catch (...) {
        }
        return false;
    }
}

void encerrar()
{
    Application->Terminate();
}

} // namespace

QString buscalinha(const QString &Text, int N)
{
    qsizetype inicio = 0;
    for (int linha = 1; linha < N; ++linha) {
        const qsizetype fim = Text.indexOf(CR, inicio);
        if (fim < 0)
            break; // fewer than N lines: the last one
        inicio = fim + 2;
    }
    if (inicio >= Text.size())
        return QString();
    const qsizetype fim = Text.indexOf(CR, inicio);
    return fim < 0 ? Text.mid(inicio) : Text.mid(inicio, fim - inicio);
}

namespace erro {

QString numeroBruto(const QString &message)
{
    const qsizetype p = message.indexOf(NumberIs);
    if (p < 0)
        return QString();
    return message.mid(p + NumberIs.size(), 30);
}

QString numeroTransacao(const QString &bruto)
{
    qsizetype inicio = 0;
    qsizetype fim = bruto.size();
    while (inicio < fim && bruto.at(inicio).unicode() <= 0x20)
        ++inicio;
    while (fim > inicio && bruto.at(fim - 1).unicode() <= 0x20)
        --fim;
    if (inicio == fim)
        return QString();
    for (qsizetype i = inicio; i < fim; ++i)
        if (bruto.at(i) < QLatin1Char('0') || bruto.at(i) > QLatin1Char('9'))
            return QString();
    return bruto.mid(inicio, fim - inicio);
}

bool travadoPorOutro(qint32 ibErrorCode)
{
    return ibErrorCode == cod::isc_deadlock || ibErrorCode == cod::isc_lock_conflict;
}

bool conexaoPerdida(qint32 ibErrorCode)
{
    switch (ibErrorCode) {
    case cod::isc_network_error:
    case cod::isc_net_read_err:
    case cod::isc_net_write_err:
    case cod::isc_shutdown:
    case cod::isc_att_shutdown: return true;
    default: return false;
    }
}

} // namespace erro

namespace {

// Names the machine whose transaction holds the lock, when that transaction
// is still running.
//
// The monitoring tables are read in a transaction of the query's own: Firebird
// keeps their snapshot for the whole life of the transaction that first reads
// them, commit retaining included, so on the long-lived billing transaction
// every later diagnosis would see the first one's snapshot and miss new locks.
// True when it showed its box.
bool diagnosticarTrava(TSGBD *modulo, const QString &message)
{
    const QString bruto = erro::numeroBruto(message);
    const QString numero = erro::numeroTransacao(bruto);
    if (numero.isEmpty())
        return false; // nothing that can safely go into the statement

    struct Liberar {
        void operator()(TIBQuery *q) const
        {
            try {
                q->Close();
            } catch (...) {
            }
            if (TIBTransaction *leitura = q->Transaction()) {
                try {
                    leitura->setActive(false);
                } catch (...) {
                }
            }
            delete q; // and its transaction with it
        }
    };
    std::unique_ptr<TIBQuery, Liberar> consulta(new TIBQuery(modulo));
    auto *leitura = new TIBTransaction(consulta.get());
    leitura->setDefaultDatabase(modulo->Fatura);
    leitura->setDefaultAction(TARollback);
    leitura->Params().assign(
        {QStringLiteral("read_committed"), QStringLiteral("rec_version"), QStringLiteral("nowait")});
    consulta->setDatabase(modulo->Fatura);
    consulta->setTransaction(leitura);
    consulta->SQL()->Add(
        QStringLiteral(R"(SELECT m1."MON$TRANSACTION_ID", m1."MON$ATTACHMENT_ID", m2."MON$REMOTE_ADDRESS")"));
    consulta->SQL()->Add(QStringLiteral(R"(FROM "MON$TRANSACTIONS" m1)"));
    consulta->SQL()->Add(
        QStringLiteral(R"(INNER JOIN "MON$ATTACHMENTS" m2 ON m1."MON$ATTACHMENT_ID"=m2."MON$ATTACHMENT_ID")"));
    consulta->SQL()->Add(QStringLiteral("WHERE MON$TRANSACTION_ID=") + numero);
    consulta->Open();
    if (consulta->Eof())
        return false; // the other transaction has already ended
    const QString endereco = consulta->FieldByName(QStringLiteral("MON$REMOTE_ADDRESS"))->AsString();
    // Nothing stays open on the server while the operator reads the box.
    consulta.reset();
    MessageDlg(linhas({QStringLiteral("A ação que você está tentando está travado por outro usuário."),
                       QStringLiteral("I.P. número: ") + endereco,
                       QStringLiteral("Tente novamente mais tarde. Ou entre em Contato com o a T.I. (CPD)"),
                       QStringLiteral("Transação: ") + bruto}),
               mtError, mbOK, 0);
    return true;
}

} // namespace

// After a lost connection: a fresh attachment for the billing database, the
// other connections brought back, the patient dataset and the counter list
// reopened. Connections that configuration loading destroyed are skipped.
void TSGBD::Reconectar()
{
    if (TIBTransaction *trans = TransFatura)
        trans->setActive(false);
    if (TIBDatabase *fatura = Fatura) {
        fatura->Close();
        fatura->Open();
    }
    for (TIBDatabase *banco : {Almoxa.data(), Financeiro.data(), Imagens.data(), CEP.data()})
        if (banco)
            banco->Open();
    if (Dados) {
        if (TIBDataSet *paciente = Dados->Paciente) {
            paciente->Close();
            paciente->Open();
        }
        // The counter list went with the lost attachment; a kiosk whose list
        // stayed closed could issue no ticket until restarted.
        if (TIBDataSet *guiches = Dados->GUICHE)
            guiches->Open();
    }
}

bool TSGBD::MostrarTrava(const EIBInterBaseError &E)
{
    bool mostrada = false;
    return !semEscapar([&] { mostrada = diagnosticarTrava(this, E.Message); }) || mostrada;
}

void TSGBD::Erro(EIBInterBaseError &E)
{
    // The locked kiosk reconnects by itself: no box for a lost connection.
    if (ConexaoPerdida && erro::conexaoPerdida(E.IBErrorCode()) && ConexaoPerdida(E))
        return;
    QString texto;
    bool naoControlado = false;
    const QString linhaCodigo = CR + QString::number(E.IBErrorCode()) + QStringLiteral(" - ") + E.Message;

    switch (E.IBErrorCode()) {
    case cod::isc_arith_except:
        texto = QStringLiteral("Tamanho do texto em algum campo está muito grande. Favor verificar.");
        break;
    case cod::isc_bug_check:
        texto = QStringLiteral("Este resgistro não pode ser excluído porque") + LF +
                QStringLiteral("existem outros que dependem dele e que não foram excluídos");
        break;
    case cod::isc_convert_error:
        texto = QStringLiteral("Alguns dos valores informados estão nulos ou incorretos. Favor verificar os dados.");
        break;
    case cod::isc_io_error:
        if (MessageDlg(linhas({QStringLiteral("Erro tentando encontrar/abrir o arquivo de Banco de Dados"),
                               QStringLiteral("Provavelmente o arquivo config.ini não está configurado corretamete"),
                               QStringLiteral("O arquivo de banco de dados foi removido"), QString(),
                               QStringLiteral("O sistema não pode ser iniciado"),
                               QStringLiteral("Deseja Encerrar o sistema?"), ContatoCPD}),
                       mtError, mbYesNo, 0) == mrYes) {
            ErroFinal = true;
            encerrar();
        }
        break;
    case cod::isc_deadlock:
        // Firebird 3 reports a no-wait update conflict under this code; only
        // the form that names the other transaction is a lock conflict here.
        if (!E.Message.contains(NumberIs)) {
            naoControlado = true;
            break;
        }
        [[fallthrough]];
    case cod::isc_lock_conflict: MostrarTrava(E); break;
    case cod::isc_not_valid:
        texto = QStringLiteral("Este registro precisa ser preenchido corretamente: ") + E.Message.mid(28, 30) + CR +
                QStringLiteral("Não é permitida a inclusão ou alteração sem o preenchimento correto");
        break;
    case cod::isc_no_meta_update:
        texto = QStringLiteral("Não pode executar Comando SQL. Há objetos dependentes");
        break;
    case cod::isc_unavailable:
        texto = linhas({QStringLiteral("O banco de dados solicitado nao pode ser contactado"), ContatoCPD});
        break;
    case cod::isc_login:
        MessageDlg(
            linhas({QStringLiteral("O usuário de acesso ao banco de dados não está configurado"),
                    QStringLiteral("O sistema não pode ser iniciado"), QStringLiteral("Entre em contato com o T.I.")}),
            mtWarning, mbOK, 0);
        ErroFinal = true;
        encerrar();
        break;
    case cod::isc_except: texto = E.Message; break;
    case cod::isc_shutdown:
        MessageDlg(
            linhas({QStringLiteral(
                        "Banco de dados foi reiniciado. Por Favor Fechar o sistema e tentar executar novamente."),
                    ContatoCPD}),
            mtWarning, mbOK, 0);
        encerrar();
        break;
    case cod::isc_dsql_error:
        texto = linhas(
            {QStringLiteral("O sistema não conseguiu encontrar o Objeto de Banco de dados"),
             QStringLiteral("Objeto: ") + buscalinha(E.Message, 3), QStringLiteral("Nome: ") + buscalinha(E.Message, 4),
             QStringLiteral("Provavelmente o seu banco de dados pode estar com uma versão inferior"), QString(),
             QStringLiteral("Ação cancelada! Algumas funcionalidades estão comprometidas"), ContatoCPD});
        break;
    case cod::banco_ilegivel:
        texto =
            linhas({QStringLiteral("O sistema não consegiu ler o Banco de Dados. Possivelmente ele está corrompido"),
                    ContatoCPD});
        break;
    case cod::isc_unique_key_violation:
        texto = QStringLiteral(
            "Este registro já está cadastrado.Não é permitida a duplicidade de alguns campos desse registro");
        break;
    case cod::isc_network_error:
        if (MessageDlg(
                linhas({QStringLiteral("O sistema nao conseguiu se conectar ao servidor de BANCO DE DADOS"),
                        QStringLiteral("Prossivelmente o seu computador esta:"), QStringLiteral("1) SEM CONEXÃO REDE;"),
                        QStringLiteral("2) SEM O CLIENTE FIREBIRD INSTALADO;"),
                        QStringLiteral("3) SERVIDOR DE BANCO DE DADOS DESATIVADO"), QString(),
                        QStringLiteral("Deseja Encerrar o sistema?"), ContatoCPD}),
                mtError, mbYesNo, 0) == mrYes) {
            ErroFinal = true;
            encerrar();
        }
        break;
    case cod::isc_net_read_err:
    case cod::isc_net_write_err: {
        const QString primeira = E.IBErrorCode() == cod::isc_net_read_err
                                     ? QStringLiteral("Seu sistema foi desconectado. Pelo servidor de Bancos")
                                     : QStringLiteral("Seu sistema ainda se encontra desconectado.");
        if (MessageDlg(linhas({primeira, QStringLiteral("Tenta conectar novamente?"), ContatoCPD}), mtWarning, mbYesNo,
                       0) == mrNo)
            encerrar();
        else if (semEscapar([this] { Reconectar(); }) && AposReconectar)
            semEscapar([this] { AposReconectar(); });
        break;
    }
    case cod::isc_max_att_exceeded:
        texto = linhas({QStringLiteral("Limite máximo de usuários execedido do Banco de Dados."), ContatoCPD});
        break;
    case cod::isc_att_shutdown:
        MessageDlg(linhas({QStringLiteral("Seu sistema foi desconectado."), ContatoCPD}), mtWarning, mbOK, 0);
        encerrar();
        break;
    case cod::alteracao_nao_registrada:
        texto = linhas({QStringLiteral("A sua alteraçao ainda não foi registrado no Banco de Dados. "),
                        QStringLiteral("É recomendável que você feche o sistema e entre novamente.")});
        break;
    default: naoControlado = true; break;
    }

    if (naoControlado) {
        texto = linhas(
            {QStringLiteral("Erro não controlado!"), QStringLiteral("Favor anotar o código do erro"), ContatoCPD});
        texto += CR + linhaCodigo;
    }
    if (!texto.isEmpty())
        MessageDlg(texto, mtWarning, mbOK, 0);
}
