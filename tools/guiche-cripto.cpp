// Enciphers values for config.ini: the user name, password and database
// names (mode S or T), and the key itself for the "chave" entry. The kiosk
// only deciphers; this is the administrator's side.

#include "config/IniFiles.h"
#include "config/xCripto.h"

#include <QList>
#include <QString>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

const char kUsage[] =
    "Uso:\n"
    "  guiche-cripto CHAVE VALOR...   cifra cada VALOR com a CHAVE\n"
    "  guiche-cripto CHAVE -          cifra com a CHAVE cada linha lida da entrada padrão\n"
    "  guiche-cripto --chave CHAVE    cifra a CHAVE para a entrada \"chave\" de config.ini\n"
    "  guiche-cripto --chave -        o mesmo, lendo a CHAVE da entrada padrão\n"
    "  guiche-cripto --help           mostra este texto\n"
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
    std::fputs(kUsage, stderr);
    return 2;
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
        return true;
    } catch (const ECriptografia &e) {
        print(stderr, QStringLiteral("guiche-cripto: %1: %2").arg(label, e.Message));
        return false;
    }
}

QList<QString> stdinLines()
{
    QList<QString> lines;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.append(QString::fromUtf8(line.data(), qsizetype(line.size())));
    }
    return lines;
}

} // namespace

int main(int argc, char **argv)
{
    QList<QString> args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));

    if (args.isEmpty())
        return usageError(QStringLiteral("faltam argumentos"));
    if (args.front() == u"--help" || args.front() == u"-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }

    if (args.front() == u"--chave") {
        if (args.size() != 2)
            return usageError(QStringLiteral("--chave recebe exatamente uma CHAVE"));
        QString chave = args[1];
        if (chave == u"-") {
            const QList<QString> lines = stdinLines();
            chave = lines.isEmpty() ? QString() : lines.front();
        }
        if (chave.isEmpty())
            return usageError(QStringLiteral("a chave não pode ser vazia (chave vazia em config.ini faz o "
                                             "programa pedi-la ao operador)"));
        return encipherOne(chave, QString::fromUtf16(ChaveInterna), QStringLiteral("chave")) ? 0 : 1;
    }

    if (args.front().startsWith(u"--"))
        return usageError(QStringLiteral("opção desconhecida: ") + args.front());
    if (args.size() < 2)
        return usageError(QStringLiteral("falta o VALOR a cifrar"));
    const QString chave = args.front();
    if (chave.isEmpty())
        return usageError(QStringLiteral("a chave não pode ser vazia (com chave vazia os valores são usados "
                                         "como escritos)"));

    const QList<QString> valores = args.size() == 2 && args[1] == u"-" ? stdinLines() : args.mid(1);
    bool allDone = true;
    for (qsizetype i = 0; i < valores.size(); ++i)
        allDone = encipherOne(valores[i], chave, QStringLiteral("valor %1").arg(i + 1)) && allDone;
    return allDone ? 0 : 1;
}
