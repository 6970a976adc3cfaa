// Enciphers values for config.ini: the user name, password and database
// names (mode S or T), and the key itself for the "chave" entry. The kiosk
// only deciphers; this is the administrator's side.
//
// Secrets are best kept off the command line, where every local user sees
// them (ps, /proc/*/cmdline) and the shell history keeps them: without the
// key among the arguments the tool asks for it on the terminal without echo,
// or reads it, and then the values, from standard input.

#include "config/IniFiles.h"
#include "config/xCripto.h"

#include <QList>
#include <QString>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

const char kUsage[] = "Uso:\n"
                      "  guiche-cripto                  pede a CHAVE e depois cada VALOR, sem mostrá-los na tela\n"
                      "  guiche-cripto --chave          pede a CHAVE e a cifra para a entrada \"chave\" de config.ini\n"
                      "  guiche-cripto --help           mostra este texto\n"
                      "\n"
                      "Sem terminal (entrada redirecionada), a CHAVE é a primeira linha da entrada\n"
                      "padrão e cada linha seguinte é um VALOR. No terminal, termine os valores com\n"
                      "Ctrl+D.\n"
                      "\n"
                      "Com a chave na linha de comando, para scripts (os argumentos ficam visíveis a\n"
                      "outros usuários da máquina, em ps e /proc, e no histórico do shell):\n"
                      "  guiche-cripto CHAVE VALOR...   cifra cada VALOR com a CHAVE\n"
                      "  guiche-cripto CHAVE -          cifra com a CHAVE cada linha lida da entrada padrão\n"
                      "  guiche-cripto --chave CHAVE    cifra a CHAVE para a entrada \"chave\" de config.ini\n"
                      "  guiche-cripto --chave -        o mesmo que --chave sem CHAVE\n"
                      "Uma CHAVE que comece com \"-\" vem depois de \"--\".\n"
                      "\n"
                      "Cada resultado sai numa linha, pronto para ser escrito depois do sinal de igual\n"
                      "(por exemplo senha=RESULTADO) na seção [sgbd] de config.ini. Grave o arquivo em\n"
                      "UTF-8: os valores cifrados usam caracteres acima de 127.\n"
                      "\n"
                      "Códigos de saída: 0 tudo cifrado; 1 algum valor não pode ser cifrado com esta\n"
                      "chave (troque a chave ou o valor); 2 uso incorreto.\n";

void print(FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fputc('\n', to);
}

int usageError(const QString &message)
{
    print(stderr, QStringLiteral("guiche-cripto: ") + message);
    std::fputs("Veja o uso com: guiche-cripto --help\n", stderr);
    return 2;
}

void warnVisible()
{
    print(stderr, QStringLiteral("guiche-cripto: aviso: argumentos da linha de comando ficam visíveis a outros "
                                 "usuários (ps, /proc) e no histórico do shell; rode guiche-cripto sem a chave "
                                 "para digitá-la sem eco"));
}

// Enciphers one value and prints its INI text; false with a message on stderr.
bool encipherOne(const QString &valor, const QString &chave, const QString &label)
{
    try {
        const std::optional<QString> text = iniValueText(Criptografar(valor, chave));
        if (!text) {
            print(stderr, QStringLiteral("guiche-cripto: %1: o valor cifrado contém NUL, CR ou LF, que uma "
                                         "linha de config.ini não guarda; escolha outra chave")
                              .arg(label));
            return false;
        }
        print(stdout, *text);
        std::fflush(stdout);
        return true;
    } catch (const ECriptografia &e) {
        print(stderr, QStringLiteral("guiche-cripto: %1: %2").arg(label, e.Message));
        return false;
    }
}

// The terminal's settings before echo was turned off, put back however the
// tool ends.
struct termios g_savedTerminal;
volatile std::sig_atomic_t g_echoOff = 0;

void restoreTerminal()
{
    if (g_echoOff) {
        tcsetattr(STDIN_FILENO, TCSADRAIN, &g_savedTerminal);
        g_echoOff = 0;
    }
}

void onSignal(int signal)
{
    restoreTerminal();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Lines of standard input. On a terminal each one is asked for on standard
// error and typed without echo; otherwise they are read as they come.
class Input {
public:
    Input() : m_terminal(isatty(STDIN_FILENO) == 1) {}
    ~Input() { restoreTerminal(); }

    // The next line, without its CR; nothing at the end of the input.
    std::optional<QString> line(const QString &prompt)
    {
        if (m_terminal) {
            // Echo goes off before the prompt shows, so nothing typed after
            // it can appear on the screen.
            echoOff();
            std::fputs(prompt.toUtf8().constData(), stderr);
            std::fflush(stderr);
        }
        std::string text;
        if (!std::getline(std::cin, text)) {
            if (m_terminal) // Ctrl+D leaves the cursor after the prompt
                std::fputc('\n', stderr);
            return std::nullopt;
        }
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }

    // The key: asked twice on a terminal, since a mistyped key would only
    // show when the kiosk fails to log in.
    std::optional<QString> key(QString *problem)
    {
        const std::optional<QString> chave = line(QStringLiteral("Chave: "));
        if (!chave) {
            *problem = QStringLiteral("falta a CHAVE");
            return std::nullopt;
        }
        if (m_terminal && !chave->isEmpty() && line(QStringLiteral("Repita a chave: ")) != chave) {
            *problem = QStringLiteral("as duas chaves digitadas não conferem");
            return std::nullopt;
        }
        return chave;
    }

private:
    void echoOff()
    {
        if (g_echoOff || tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0)
            return;
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            std::signal(s, onSignal);
        struct termios quiet = g_savedTerminal;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL; // Enter still moves to the next line
        g_echoOff = 1;
        tcsetattr(STDIN_FILENO, TCSADRAIN, &quiet);
    }

    bool m_terminal;
};

QList<QString> remainingLines(Input &input)
{
    QList<QString> lines;
    while (const std::optional<QString> valor =
               input.line(QStringLiteral("Valor %1 (Ctrl+D termina): ").arg(lines.size() + 1)))
        lines.append(*valor);
    return lines;
}

const QString kEmptyKey = QStringLiteral("a chave não pode ser vazia (com chave vazia os valores são usados "
                                         "como escritos)");
const QString kEmptyStoredKey = QStringLiteral("a chave não pode ser vazia (chave vazia em config.ini faz o "
                                               "programa pedi-la ao operador)");

int encipherAll(const QList<QString> &valores, const QString &chave)
{
    bool allDone = true;
    for (qsizetype i = 0; i < valores.size(); ++i)
        allDone = encipherOne(valores[i], chave, QStringLiteral("valor %1").arg(i + 1)) && allDone;
    return allDone ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Options come first; "--" ends them, so that a key may start with "-".
    bool storedKey = false;
    QList<QString> args;
    int i = 1;
    for (; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == u"--") {
            ++i;
            break;
        }
        if (arg == u"--help" || arg == u"-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == u"--chave" && !storedKey) {
            storedKey = true;
            continue;
        }
        if (arg.startsWith(u'-') && arg != u"-")
            return usageError(QStringLiteral("opção desconhecida: ") + arg);
        break;
    }
    for (; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));

    Input input;
    QString problem;
    if (storedKey) {
        if (args.size() > 1)
            return usageError(QStringLiteral("--chave recebe no máximo uma CHAVE"));
        std::optional<QString> chave;
        if (!args.isEmpty() && args.front() != u"-") {
            warnVisible();
            chave = args.front();
        } else if (!(chave = input.key(&problem))) {
            return usageError(problem);
        }
        if (chave->isEmpty())
            return usageError(kEmptyStoredKey);
        return encipherOne(*chave, QString::fromUtf16(ChaveInterna), QStringLiteral("chave")) ? 0 : 1;
    }

    if (args.isEmpty()) {
        const std::optional<QString> chave = input.key(&problem);
        if (!chave)
            return usageError(problem);
        if (chave->isEmpty())
            return usageError(kEmptyKey);
        return encipherAll(remainingLines(input), *chave);
    }

    warnVisible();
    if (args.size() < 2)
        return usageError(QStringLiteral("falta o VALOR a cifrar"));
    const QString chave = args.front();
    if (chave.isEmpty())
        return usageError(kEmptyKey);
    return encipherAll(args.size() == 2 && args[1] == u"-" ? remainingLines(input) : args.mid(1), chave);
}
