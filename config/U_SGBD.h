#pragma once
// The connection module: the suite's nine database connections with their
// transactions, the application-wide exception hook and the Firebird error
// translation. Only Fatura / TransFatura serve the kiosk's own work.

#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"
#include "toolkit/Forms.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class TIniFile;
class EIBInterBaseError;

class TSGBD : public TDataModule {
    Q_OBJECT
public:
    explicit TSGBD(QObject *Owner);
    ~TSGBD() override;

    // Components, in declaration order. Destroying one empties its field.
    QPointer<TIBSQL> ExecSQL;
    QPointer<TIBDatabase> Almoxa;
    QPointer<TIBTransaction> TransAlmoxa;
    QPointer<TIBDatabase> Imagens;
    QPointer<TIBTransaction> TransImagens;
    QPointer<TIBTransaction> TransPatrim;
    QPointer<TIBDatabase> Patrim;
    QPointer<TIBDatabase> CEP;
    QPointer<TIBTransaction> TransCEP;
    QPointer<TIBDatabase> Fatura;
    QPointer<TIBTransaction> TransFatura;
    QPointer<TApplicationEvents> ControleDeErro;
    QPointer<TIBQuery> Consulta;
    QPointer<TDataSource> DConsulta;
    QPointer<TIBDatabase> Financeiro;
    QPointer<TIBTransaction> TransFinanceiro;
    QPointer<TIBDatabase> Contabil;
    QPointer<TIBTransaction> TransContabil;
    QPointer<TIBDatabase> Pacsdb;
    QPointer<TIBTransaction> TransPacsdb;
    QPointer<TIBDatabase> Telefonia;
    QPointer<TIBTransaction> TransTelefonia;

    // Footer address of the suite's reports; nothing in the kiosk reads it.
    QString EndRodape;
    // Set before the error translation ends the program on a fatal error.
    bool ErroFinal = false;
    // config.ini's [quiosque] travado is "S": the counter window starts in
    // the kiosk lock, at every start.
    bool QuiosqueTravado = false;
    // config.ini's [quiosque] prazo_retidas, in seconds: a ticket left held
    // by an interrupted request prints afterwards only within this time of
    // its request; later it is cancelled (the audit trail names it).
    std::chrono::seconds PrazoRetidas{120};
    // config.ini's [quiosque] espera_trava, in seconds: longest the billing
    // transaction waits for a row that another transaction holds (a counter
    // being issued on) before the lock conflict; 0 fails at once (nowait).
    std::chrono::seconds EsperaPorTrava{3};
    // config.ini's [quiosque] impressao and escpos_* keys: how the ticket
    // reaches the printer, and the receipt printer that reads ESC/POS.
    struct TImpressao {
        // automatico: ESC/POS to a raw queue, the driver's form to others;
        // escpos: ESC/POS always; driver: what the queue's driver reads.
        enum Caminho { Automatico, EscPos, Driver } caminho = Automatico;
        int dpi = 203;
        int pontos = 0; // the printable width in dots; 0: the usual one at that dpi
        bool escAsterisco = false; // the picture as ESC * columns instead of GS v 0
        enum Corte { Parcial, Total, Nenhum } corte = Parcial;
    } Impressao;
    // A value of config.ini that could not be used and the default taken in
    // its place, one sentence each; the kiosk writes them to its audit trail.
    QStringList AvisosDeConfiguracao;

    // Creation handler: reads config.ini and user.ini beside the executable.
    void DataModuleCreate(QObject *Sender);
    // Every exception that escapes an event handler while the module exists.
    void ControleDeErroException(QObject *Sender, Exception &E);
    // Firebird error translation: a Portuguese message and, for some codes, an action.
    void Erro(EIBInterBaseError &E);
    // The lock diagnosis of a lock conflict: names the machine that holds
    // the lock in a box, when it still does. True when a box was shown.
    bool MostrarTrava(const EIBInterBaseError &E);
    // After a lost connection: a fresh attachment for the billing database,
    // the other connections brought back, the patient dataset and the counter
    // list reopened. Errors leave as exceptions.
    void Reconectar();
    // The same for the kiosk's own work only: the billing database, the
    // patient dataset and the counter list. The other connections are
    // Auxiliares(), which the locked kiosk brings back one by one afterwards,
    // so that an unreachable one never keeps it refusing tickets.
    void ReconectarFatura();
    // The connections the reconnection opens besides Fatura, in its order.
    std::vector<TIBDatabase *> Auxiliares() const;
    // While set (the kiosk lock, where nobody may be there to answer), a
    // lost connection is handed to it instead of the reconnect box; it
    // returns whether it took the error.
    std::function<bool(const EIBInterBaseError &)> ConexaoPerdida;
    // Runs after the reconnect box's reconnection succeeded.
    std::function<void()> AposReconectar;

    // The product's web address, stored in EndRodape at creation.
    static const QString EnderecoProduto;

protected:
    void InitializeComponents() override;

private:
    // TransFatura's parameters for the wait EsperaPorTrava asks.
    void aplicarEsperaPorTrava();
    void reconectarFatura();
    void reabrirDados();

    std::unique_ptr<TIniFile> xUserIni;
    std::unique_ptr<TIniFile> xConfig;
};

extern TSGBD *SGBD;

// config.ini's printing keys in [quiosque] (impressao, escpos_*); a value
// that cannot be used keeps its default, and a sentence saying so goes to
// avisos.
TSGBD::TImpressao LerImpressao(const TIniFile &config, QStringList &avisos);

// Whether the creation handler asks the operator for the deciphering key
// (the key entry dialog): credentials enciphered (cripto S or T) and no key
// stored in "chave". A program with nobody at the screen refuses such a file.
bool PedeChaveAoOperador(const TIniFile &config);

// An integer key of config.ini's [quiosque] within menor..maior, into
// destino: true when it was there and could be used. A value outside, or not
// a number, leaves destino and puts a sentence naming it and its default
// (padrao) in avisos; an absent or empty key says nothing.
bool LerInteiroQuiosque(const TIniFile &config, const char *chave, int menor, int maior, int &destino,
                        const QString &padrao, QStringList &avisos);
