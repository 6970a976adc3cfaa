// Firebird error translation: a Portuguese text for the operator and, for
// some codes, an action (ending the program, reconnecting the billing
// database, naming the machine that holds a conflicting lock).

#include "errors/Erro.h"

#include "config/U_SGBD.h"
#include "data/ARQUIVOS.h"
#include "data/IBErrors.h"
#include "toolkit/Dialogs.h"

#include <QStringList>

#include <ibase.h>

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

// A code with no name in the client library: the server's "this change is
// not registered yet", which the suite's databases raise.
constexpr ISC_STATUS alteracao_nao_registrada = 335566466;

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
    switch (ibErrorCode) {
    case isc_deadlock:
    case isc_lock_conflict:
    case isc_concurrent_transaction:
    case isc_lock_timeout: return true;
    default: return false;
    }
}

bool conexaoPerdida(qint32 ibErrorCode)
{
    switch (ibErrorCode) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_shutdown:
    case isc_att_shutdown: return true;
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
    reconectarFatura();
    for (TIBDatabase *banco : Auxiliares())
        banco->Open();
    reabrirDados();
}

void TSGBD::ReconectarFatura()
{
    reconectarFatura();
    reabrirDados();
}

std::vector<TIBDatabase *> TSGBD::Auxiliares() const
{
    std::vector<TIBDatabase *> bancos;
    for (TIBDatabase *banco : {Almoxa.data(), Financeiro.data(), Imagens.data(), CEP.data()})
        if (banco)
            bancos.push_back(banco);
    return bancos;
}

void TSGBD::reconectarFatura()
{
    if (TIBTransaction *trans = TransFatura)
        trans->setActive(false);
    if (TIBDatabase *fatura = Fatura) {
        fatura->Close();
        fatura->Open();
    }
}

void TSGBD::reabrirDados()
{
    if (!Dados)
        return;
    if (TIBDataSet *paciente = Dados->Paciente) {
        paciente->Close();
        paciente->Open();
    }
    // The counter list went with the lost attachment; a kiosk whose list
    // stayed closed could issue no ticket until restarted.
    if (TIBDataSet *guiches = Dados->GUICHE)
        guiches->Open();
}

bool TSGBD::MostrarTrava(const EIBInterBaseError &E)
{
    bool mostrada = false;
    return !semEscapar([&] { mostrada = diagnosticarTrava(this, E.Message); }) || mostrada;
}

namespace {

// What the translation does with a code besides its text.
enum class Acao {
    Aviso,             // the text in a warning box
    PerguntaEncerrar,  // an error box asks whether to end the program: Yes ends it, a fatal end
    AvisaEncerra,      // a warning box, then the program ends
    AvisaEncerraFinal, // the same, a fatal end
    PerguntaReconecta, // a warning box asks whether to connect again: No ends the program
    Trava,             // the lock diagnosis names the machine that holds the lock
    TravaNumerada,     // the same when the text names the other transaction, else not handled
};

struct Traducao {
    ISC_STATUS codigo;
    Acao acao;
    QString (*texto)(const EIBInterBaseError &E);
};

// The codes the translation handles, with their texts as the operator reads them.
const Traducao Traducoes[] = {
    {isc_arith_except, Acao::Aviso,
     [](const EIBInterBaseError &) {
         return QStringLiteral("Tamanho do texto em algum campo está muito grande. Favor verificar.");
     }},
    {isc_bug_check, Acao::Aviso,
     [](const EIBInterBaseError &) {
         return QStringLiteral("Este resgistro não pode ser excluído porque") + LF +
                QStringLiteral("existem outros que dependem dele e que não foram excluídos");
     }},
    {isc_convert_error, Acao::Aviso,
     [](const EIBInterBaseError &) {
         return QStringLiteral("Alguns dos valores informados estão nulos ou incorretos. Favor verificar os dados.");
     }},
    {isc_io_error, Acao::PerguntaEncerrar,
     [](const EIBInterBaseError &) {
         return linhas({QStringLiteral("Erro tentando encontrar/abrir o arquivo de Banco de Dados"),
                        QStringLiteral("Provavelmente o arquivo config.ini não está configurado corretamete"),
                        QStringLiteral("O arquivo de banco de dados foi removido"), QString(),
                        QStringLiteral("O sistema não pode ser iniciado"), QStringLiteral("Deseja Encerrar o sistema?"),
                        ContatoCPD});
     }},
    // Firebird 3 reports a no-wait update conflict under this code; only the
    // form that names the other transaction is a lock conflict here.
    {isc_deadlock, Acao::TravaNumerada, [](const EIBInterBaseError &) { return QString(); }},
    {isc_lock_conflict, Acao::Trava, [](const EIBInterBaseError &) { return QString(); }},
    // With a lock time-out (the billing transaction waits a few seconds) a
    // busy row or table may also end in these.
    {isc_concurrent_transaction, Acao::Trava, [](const EIBInterBaseError &) { return QString(); }},
    {isc_lock_timeout, Acao::Trava, [](const EIBInterBaseError &) { return QString(); }},
    {isc_not_valid, Acao::Aviso,
     [](const EIBInterBaseError &E) {
         return QStringLiteral("Este registro precisa ser preenchido corretamente: ") + E.Message.mid(28, 30) + CR +
                QStringLiteral("Não é permitida a inclusão ou alteração sem o preenchimento correto");
     }},
    {isc_no_meta_update, Acao::Aviso,
     [](const EIBInterBaseError &) { return QStringLiteral("Não pode executar Comando SQL. Há objetos dependentes"); }},
    {isc_unavailable, Acao::Aviso,
     [](const EIBInterBaseError &) {
         return linhas({QStringLiteral("O banco de dados solicitado nao pode ser contactado"), ContatoCPD});
     }},
    {isc_login, Acao::AvisaEncerraFinal,
     [](const EIBInterBaseError &) {
         return linhas({QStringLiteral("O usuário de acesso ao banco de dados não está configurado"),
                        QStringLiteral("O sistema não pode ser iniciado"),
                        QStringLiteral("Entre em contato com o T.I.")});
     }},
    {isc_except, Acao::Aviso, [](const EIBInterBaseError &E) { return E.Message; }},
    {isc_shutdown, Acao::AvisaEncerra,
     [](const EIBInterBaseError &) {
         return linhas(
             {QStringLiteral("Banco de dados foi reiniciado. Por Favor Fechar o sistema e tentar executar novamente."),
              ContatoCPD});
     }},
    {isc_dsql_error, Acao::Aviso,
     [](const EIBInterBaseError &E) {
         return linhas({QStringLiteral("O sistema não conseguiu encontrar o Objeto de Banco de dados"),
                        QStringLiteral("Objeto: ") + buscalinha(E.Message, 3),
                        QStringLiteral("Nome: ") + buscalinha(E.Message, 4),
                        QStringLiteral("Provavelmente o seu banco de dados pode estar com uma versão inferior"),
                        QString(), QStringLiteral("Ação cancelada! Algumas funcionalidades estão comprometidas"),
                        ContatoCPD});
     }},
    // "cannot attach to password database"
    {isc_psw_attach, Acao::Aviso,
     [](const EIBInterBaseError &) {
         return linhas(
             {QStringLiteral("O sistema não consegiu ler o Banco de Dados. Possivelmente ele está corrompido"),
              ContatoCPD});
     }},
    {isc_unique_key_violation, Acao::Aviso,
     [](const EIBInterBaseError &) {
         return QStringLiteral(
             "Este registro já está cadastrado.Não é permitida a duplicidade de alguns campos desse registro");
     }},
    {isc_network_error, Acao::PerguntaEncerrar,
     [](const EIBInterBaseError &) {
         return linhas({QStringLiteral("O sistema nao conseguiu se conectar ao servidor de BANCO DE DADOS"),
                        QStringLiteral("Prossivelmente o seu computador esta:"), QStringLiteral("1) SEM CONEXÃO REDE;"),
                        QStringLiteral("2) SEM O CLIENTE FIREBIRD INSTALADO;"),
                        QStringLiteral("3) SERVIDOR DE BANCO DE DADOS DESATIVADO"), QString(),
                        QStringLiteral("Deseja Encerrar o sistema?"), ContatoCPD});
     }},
    {isc_net_read_err, Acao::PerguntaReconecta,
     [](const EIBInterBaseError &) {
         return linhas({QStringLiteral("Seu sistema foi desconectado. Pelo servidor de Bancos"),
                        QStringLiteral("Tenta conectar novamente?"), ContatoCPD});
     }},
    {isc_net_write_err, Acao::PerguntaReconecta,
     [](const EIBInterBaseError &) {
         return linhas({QStringLiteral("Seu sistema ainda se encontra desconectado."),
                        QStringLiteral("Tenta conectar novamente?"), ContatoCPD});
     }},
    {isc_max_att_exceeded, Acao::Aviso,
     [](const EIBInterBaseError &) {
         return linhas({QStringLiteral("Limite máximo de usuários execedido do Banco de Dados."), ContatoCPD});
     }},
    {isc_att_shutdown, Acao::AvisaEncerra,
     [](const EIBInterBaseError &) {
         return linhas({QStringLiteral("Seu sistema foi desconectado."), ContatoCPD});
     }},
    {alteracao_nao_registrada, Acao::Aviso,
     [](const EIBInterBaseError &) {
         return linhas({QStringLiteral("A sua alteraçao ainda não foi registrado no Banco de Dados. "),
                        QStringLiteral("É recomendável que você feche o sistema e entre novamente.")});
     }},
};

const Traducao *traducaoDe(qint32 codigo)
{
    for (const Traducao &t : Traducoes)
        if (t.codigo == codigo)
            return &t;
    return nullptr;
}

QString naoControlado(const EIBInterBaseError &E)
{
    return linhas(
               {QStringLiteral("Erro não controlado!"), QStringLiteral("Favor anotar o código do erro"), ContatoCPD}) +
           CR + CR + QString::number(E.IBErrorCode()) + QStringLiteral(" - ") + E.Message;
}

} // namespace

void TSGBD::Erro(EIBInterBaseError &E)
{
    // The locked kiosk reconnects by itself: no box for a lost connection.
    if (ConexaoPerdida && erro::conexaoPerdida(E.IBErrorCode()) && ConexaoPerdida(E))
        return;
    const Traducao *traducao = traducaoDe(E.IBErrorCode());
    if (traducao && traducao->acao == Acao::TravaNumerada && !E.Message.contains(NumberIs))
        traducao = nullptr;
    if (!traducao) {
        MessageDlg(naoControlado(E), mtWarning, mbOK, 0);
        return;
    }
    const QString texto = traducao->texto(E);
    switch (traducao->acao) {
    case Acao::Aviso:
        if (!texto.isEmpty())
            MessageDlg(texto, mtWarning, mbOK, 0);
        return;
    case Acao::PerguntaEncerrar:
        if (MessageDlg(texto, mtError, mbYesNo, 0) == mrYes) {
            ErroFinal = true;
            encerrar();
        }
        return;
    case Acao::AvisaEncerra:
    case Acao::AvisaEncerraFinal:
        MessageDlg(texto, mtWarning, mbOK, 0);
        if (traducao->acao == Acao::AvisaEncerraFinal)
            ErroFinal = true;
        encerrar();
        return;
    case Acao::PerguntaReconecta:
        if (MessageDlg(texto, mtWarning, mbYesNo, 0) == mrNo)
            encerrar();
        else if (semEscapar([this] { Reconectar(); }) && AposReconectar)
            semEscapar([this] { AposReconectar(); });
        return;
    case Acao::Trava:
    case Acao::TravaNumerada:
        // A conflict whose text names no transaction (a table reserved by
        // another program, a lock time-out) cannot be traced: the box says
        // only that another user holds it, so the action never fails
        // without a word.
        if (!MostrarTrava(E) && erro::numeroTransacao(erro::numeroBruto(E.Message)).isEmpty())
            MessageDlg(linhas({QStringLiteral("A ação que você está tentando está travado por outro usuário."),
                               QStringLiteral("Tente novamente mais tarde. Ou entre em Contato com o a T.I. (CPD)")}),
                       mtError, mbOK, 0);
        return;
    }
}
