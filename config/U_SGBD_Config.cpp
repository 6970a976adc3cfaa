// Configuration loading: the creation handler of the connection module.

#include "config/IniFiles.h"
#include "config/U_SGBD.h"
#include "config/xCripto.h"
#include "config/xInputBoxMask.h"
#include "toolkit/Dialogs.h"

#include <QFileInfo>

namespace {

// The text of a mode compared exactly: only upper-case S and T encipher.
bool modoCifrado(const QString &cripto)
{
    // ReadString has already trimmed the value, so " S" counts as S, while a lower-case s leaves
    // the credentials as written.
    return cripto == QLatin1String("S") || cripto == QLatin1String("T");
}

} // namespace

bool PedeChaveAoOperador(const TIniFile &config)
{
    const QString sgbd = QStringLiteral("sgbd");
    // All three conditions must hold. Without usuario the creation handler never reads cripto, so
    // no key is asked even when cripto is S.
    return !config.ReadString(sgbd, QStringLiteral("usuario"), QString()).isEmpty() &&
           modoCifrado(config.ReadString(sgbd, QStringLiteral("cripto"), QString())) &&
           config.ReadString(sgbd, QStringLiteral("chave"), QString()).isEmpty();
}

namespace {

QString lerQuiosque(const TIniFile &config, const char *chave)
{
    // QString::trimmed also drops Unicode blanks that ReadString keeps, and it acts after
    // unquoting, so a quoted value with a 5 between blanks reads as "5".
    return config.ReadString(QStringLiteral("quiosque"), QString::fromLatin1(chave), QString()).trimmed();
}

void avisar(QStringList &avisos, const char *chave, const QString &valor, const QString &esperado,
            const QString &padrao)
{
    // Each warning names the key, the raw value, what was expected and the default kept.
    avisos << QStringLiteral("config.ini, [quiosque] %1=%2: %3; vale %4")
                  .arg(QString::fromLatin1(chave), valor, esperado, padrao);
}

} // namespace

// Example: espera_trava=90 against 0..60, or a value like 5s that toInt rejects, leaves destino
// unchanged, adds a warning ending in "vale 3" and returns false.
bool LerInteiroQuiosque(const TIniFile &config, const char *chave, int menor, int maior, int &destino,
                        const QString &padrao, QStringList &avisos)
{
    const QString valor = lerQuiosque(config, chave);
    if (valor.isEmpty())
        return false;
    bool ok = false;
    const int lido = valor.toInt(&ok);
    if (ok && lido >= menor && lido <= maior) {
        destino = lido;
        return true;
    }
    avisar(avisos, chave, valor, QStringLiteral("não é um número inteiro de %1 a %2").arg(menor).arg(maior), padrao);
    return false;
}

// A value that cannot be used is named in a warning and its default kept.
TSGBD::TImpressao LerImpressao(const TIniFile &config, QStringList &avisos)
{
    // Starts from the struct's defaults, so each key that is absent or unusable keeps its own
    // default.
    TSGBD::TImpressao impressao;
    const auto ler = [&](const char *chave) { return lerQuiosque(config, chave); };
    const auto avisar = [&](const char *chave, const QString &valor, const QString &esperado, const QString &padrao) {
        ::avisar(avisos, chave, valor, esperado, padrao);
    };
    // A word compared without case or blanks: "GS v 0" is gsv0.
    const auto palavra = [](QString valor) { return valor.remove(QLatin1Char(' ')).toLower(); };
    // The result is dropped on purpose: a failure has already left its warning and kept the
    // default.
    const auto inteiro = [&](const char *chave, int menor, int maior, int &destino, const QString &padrao) {
        LerInteiroQuiosque(config, chave, menor, maior, destino, padrao, avisos);
    };

    if (const QString valor = ler("impressao"); !valor.isEmpty()) {
        const QString p = palavra(valor);
        // toLower also lowers accented letters, so an accented, upper-case spelling of automatico
        // matches the accented literal.
        if (p == QLatin1String("automatico") || p == QStringLiteral("automático"))
            impressao.caminho = TSGBD::TImpressao::Automatico;
        else if (p == QLatin1String("escpos") || p == QLatin1String("esc/pos"))
            impressao.caminho = TSGBD::TImpressao::EscPos;
        else if (p == QLatin1String("driver"))
            impressao.caminho = TSGBD::TImpressao::Driver;
        else
            avisar("impressao", valor, QStringLiteral("não é automatico, escpos nem driver"), QStringLiteral("automatico"));
    }
    inteiro("escpos_dpi", 72, 600, impressao.dpi, QStringLiteral("203"));
    inteiro("escpos_pontos", 8, 2040, impressao.pontos, QStringLiteral("a largura comum a essa resolução"));
    if (const QString valor = ler("escpos_imagem"); !valor.isEmpty()) {
        const QString p = palavra(valor);
        if (p == QLatin1String("gsv0"))
            impressao.escAsterisco = false;
        else if (p == QLatin1String("esc*"))
            impressao.escAsterisco = true;
        else
            avisar("escpos_imagem", valor, QStringLiteral("não é GSv0 nem ESC*"), QStringLiteral("GSv0"));
    }
    if (const QString valor = ler("escpos_corte"); !valor.isEmpty()) {
        const QString p = palavra(valor);
        if (p == QLatin1String("parcial"))
            impressao.corte = TSGBD::TImpressao::Parcial;
        else if (p == QLatin1String("total"))
            impressao.corte = TSGBD::TImpressao::Total;
        else if (p == QLatin1String("nenhum"))
            impressao.corte = TSGBD::TImpressao::Nenhum;
        else
            avisar("escpos_corte", valor, QStringLiteral("não é parcial, total nem nenhum"), QStringLiteral("parcial"));
    }
    return impressao;
}

namespace {

// The password of the package's samples (config.ini, usuario-quiosque.sql).
const QString SenhaDeExemplo = QStringLiteral("troque-esta-senha");
// An empty type thrown only to reach its own catch, which shows a message apart from the generic
// failure.
struct SenhaDoExemplo {};

// Throws on text that is not a number; inside configurar that throw reaches the caller's
// catch-all, so a bad dialect drops that connection.
int paraInteiro(const QString &texto)
{
    bool ok = false;
    const int valor = texto.trimmed().toInt(&ok);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(texto));
    return valor;
}

} // namespace

// The order matters. The credentials are written into every database's parameters before
// configurar runs for any of them, and Fatura is configured inside the main try while the others
// each get their own try afterwards. xConfig lives only for the duration of the file's reading,
// while xUserIni stays.
void TSGBD::DataModuleCreate(QObject *)
{
    EndRodape = EnderecoProduto;

    // Connections declared open would have been opened with design-time settings.
    const std::pair<TIBDatabase *, const char *> abertas[] = {
        {Fatura, "Atenção! Banco Fatura esta aberto tempo de projeto"},
        {Almoxa, "Atenção! Banco Almoxa esta aberto tempo de projeto"},
        {Patrim, "Atenção! Banco Patrimonio esta aberto tempo de projeto"},
        {Financeiro, "Atenção! Banco Financeiro esta aberto tempo de projeto"},
        {Imagens, "Atenção! Banco Imagens esta aberto tempo de projeto"},
        {CEP, "Atenção! Banco CEP esta aberto tempo de projeto"},
        {Contabil, "Atenção! Banco Contabil esta aberto tempo de projeto"},
    };
    // Only connections that still exist and are connected produce the warning box.
    for (const auto &[banco, mensagem] : abertas)
        if (banco && banco->Connected())
            MessageDlg(QString::fromUtf8(mensagem), mtWarning, mbOK, 0);

    // When ExeFolder is empty the path becomes a bare config.ini, relative to the current
    // directory.
    const QString pasta = ExeFolder();
    const QString arquivoConfig = pasta + QStringLiteral("config.ini");
    // A link counts as its target; a folder of that name is no configuration.
    if (QFileInfo(arquivoConfig).isFile()) {
        QString cripto;
        QString x_Chave;
        // Deleting the database empties its QPointer field, so later code sees null in its place.
        const auto falha = [](const char *mensagem, QPointer<TIBDatabase> &banco) {
            Application->MessageBox(QString::fromUtf8(mensagem), Application->Title(), MB_OK);
            delete banco.data();
        };
        // Reads the connection's key and applies it; an empty key drops the connection.
        const auto configurar = [&](QPointer<TIBDatabase> &banco, const QString &chave, bool dialeto, bool fecharAntes,
                                    bool cifravel) {
            const QString nome = xConfig->ReadString(QStringLiteral("sgbd"), chave, QString());
            if (nome.isEmpty()) {
                // The connection is dropped when its key is absent or empty; deleting an already
                // empty pointer does nothing.
                delete banco.data();
                return;
            }
            if (!banco)
                throw Exception(QStringLiteral("Database not assigned"));
            if (dialeto) {
                const QString valor = xConfig->ReadString(QStringLiteral("SQLDialect"), chave, QString());
                if (!valor.isEmpty())
                    banco->setSQLDialect(paraInteiro(valor));
            }
            if (fecharAntes)
                banco->Close();
            banco->setDatabaseName(cifravel && cripto == QLatin1String("T") ? Descriptografar(nome, x_Chave) : nome);
        };

        // Any throw in here, from a key's deciphering, the dialog or a bad value, skips the rest
        // of the Fatura setup; its catch deletes Fatura and asks the application to terminate.
        try {
            xConfig = std::make_unique<TIniFile>(arquivoConfig);
            xUserIni = std::make_unique<TIniFile>(pasta + QStringLiteral("user.ini"));
            // Compared exactly, so only an upper-case S locks the kiosk.
            QuiosqueTravado = xConfig->ReadString(QStringLiteral("quiosque"), QStringLiteral("travado"), QString()) ==
                              QLatin1String("S");
            int prazo = 0;
            // prazo is assigned only on success, so PrazoRetidas keeps 120 seconds otherwise.
            if (LerInteiroQuiosque(*xConfig, "prazo_retidas", 1, 86400, prazo, QStringLiteral("120"),
                                   AvisosDeConfiguracao))
                PrazoRetidas = std::chrono::seconds(prazo);
            // A wait longer than a minute would leave a patient at the screen
            // for nothing.
            int espera = 0;
            if (LerInteiroQuiosque(*xConfig, "espera_trava", 0, 60, espera, QStringLiteral("3"),
                                   AvisosDeConfiguracao)) {
                EsperaPorTrava = std::chrono::seconds(espera);
                // Applied again because InitializeComponents used the default wait.
                aplicarEsperaPorTrava();
            }
            Impressao = LerImpressao(*xConfig, AvisosDeConfiguracao);
            const QString usuario = xConfig->ReadString(QStringLiteral("sgbd"), QStringLiteral("usuario"), QString());
            if (!usuario.isEmpty()) {
                cripto = xConfig->ReadString(QStringLiteral("sgbd"), QStringLiteral("cripto"), QString());
                if (modoCifrado(cripto)) {
                    if (!PedeChaveAoOperador(*xConfig)) {
                        // The key stored in chave is itself enciphered, and is deciphered with
                        // ChaveInterna.
                        x_Chave = Descriptografar(
                            xConfig->ReadString(QStringLiteral("sgbd"), QStringLiteral("chave"), QString()),
                            QString::fromUtf16(ChaveInterna));
                    } else {
                        // The shared dialog does not exist yet at this point of start-up.
                        TImputBoxMask *dialogo = toolkit::create<TImputBoxMask>(this);
                        dialogo->ShowModal();
                        x_Chave = dialogo->EditChave->Text();
                        // The dialog is deleted straight after reading its key, and the
                        // ImputBoxMask global is left null.
                        delete dialogo;
                        ImputBoxMask = nullptr;
                    }
                }
                const QString senha = xConfig->ReadString(QStringLiteral("sgbd"), QStringLiteral("senha"), QString());
                // With cripto S or T both the user and the password are deciphered with x_Chave;
                // any other mode takes them as written.
                const QString nomeUsuario = modoCifrado(cripto) ? Descriptografar(usuario, x_Chave) : usuario;
                const QString senhaUsuario = modoCifrado(cripto) ? Descriptografar(senha, x_Chave) : senha;
                // The package's samples are public: a kiosk left with their
                // password would connect with one anybody can read.
                if (senhaUsuario == SenhaDeExemplo)
                    throw SenhaDoExemplo();
                // Seven databases take these credentials; Pacsdb and Telefonia keep their built-in
                // ones.
                const QPointer<TIBDatabase> credenciadas[] = {Fatura,  Almoxa, Patrim,  Financeiro,
                                                              Imagens, CEP,    Contabil};
                for (TIBDatabase *banco : credenciadas) {
                    if (!banco)
                        throw Exception(QStringLiteral("Database not assigned"));
                    // The first loop both checks and sets each database, so the second can write
                    // the passwords without checking again.
                    banco->Params().setStrings(0, QStringLiteral("user_name=") + nomeUsuario);
                }
                for (TIBDatabase *banco : credenciadas)
                    banco->Params().setStrings(1, QStringLiteral("password=") + senhaUsuario);
            }
            // Tracing is switched on from user.ini, only by the exact text 1, and for six
            // databases, leaving out Contabil.
            if (xUserIni->ReadString(QStringLiteral("sgbd"), QStringLiteral("traceflag"), QString()) ==
                QLatin1String("1")) {
                const TTraceFlags rastreio{tfQPrepare, tfQExecute, tfError, tfStmt,
                                           tfConnect,  tfTransact, tfBlob,  tfMisc};
                for (TIBDatabase *banco :
                     {Fatura.data(), Almoxa.data(), Patrim.data(), Financeiro.data(), Imagens.data(), CEP.data()}) {
                    if (!banco)
                        throw Exception(QStringLiteral("Database not assigned"));
                    banco->setTraceFlags(rastreio);
                }
            }
            configurar(Fatura, QStringLiteral("fatura"), false, false, true);
        } catch (const SenhaDoExemplo &) {
            falha("A senha do banco de dados no config.ini ([sgbd] senha) é a do exemplo do pacote, que é pública: "
                  "troque-a pela senha do usuário dos quiosques (guia do administrador, seção 2.2). O guichê não "
                  "se conecta com ela.",
                  Fatura);
            // Terminate is only requested: execution goes on to the other connections below.
            Application->Terminate();
        } catch (...) {
            falha("Não foi possivel a abertura do banco de dados: fatura", Fatura);
            Application->Terminate();
        }

        struct Bloco {
            QPointer<TIBDatabase> TSGBD::*banco;
            const char *chave;
            bool dialeto;
            bool fecharAntes;
            bool cifravel;
            const char *mensagem;
        };
        static const Bloco blocos[] = {
            {&TSGBD::Almoxa, "almoxa", true, false, true, "Não foi possivel a abertura do banco de dados: almoxa"},
            {&TSGBD::Patrim, "patrim", false, false, true, "Não foi possivel a abertura do banco de dados: patrim"},
            {&TSGBD::Imagens, "imagens", false, false, true, "Não foi possivel a abertura do banco de dados: imagens"},
            {&TSGBD::Financeiro, "financeiro", false, true, true,
             "Não foi possivel a abertura do banco de dados: financeiro"},
            {&TSGBD::Contabil, "contabil", false, true, true,
             "Não foi possivel a abertura do banco de dados: contabil"},
            {&TSGBD::Telefonia, "telefonia", false, false, false,
             "Não foi possivel a abertura do banco de dados: telefonia"},
            {&TSGBD::CEP, "cep", false, false, true, "Nenhum Banco de CEP foi encontrado"},
            {&TSGBD::Pacsdb, "pacsdb", true, false, false, "Não foi possivel a abertura do banco de dados: pacsdb"},
        };
        // Each connection has its own try, so one failure drops only that connection, with its own
        // message, and the rest are still configured in table order.
        for (const Bloco &b : blocos) {
            try {
                configurar(this->*b.banco, QString::fromLatin1(b.chave), b.dialeto, b.fecharAntes, b.cifravel);
            } catch (...) {
                falha(b.mensagem, this->*b.banco);
            }
        }
        // Releases the config.ini reader; xUserIni is kept.
        xConfig.reset();
    }
    // Cleared at the end of creation, whatever the loading did.
    ErroFinal = false;
}
