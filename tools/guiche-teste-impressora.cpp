// Prints a test ticket on the kiosk's printer, to try a printer when it is
// installed or changed: the kiosk's ticket, by the kiosk's own path and
// settings, with "TESTE" where the number goes. No number is issued and
// nothing is written to the database.

#include "app/TestTicket.h"
#include "data/FBClient.h"

#include <QApplication>
#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] =
    "Uso:\n"
    "  guiche-teste-impressora          imprime um bilhete de teste na impressora padrão\n"
    "  guiche-teste-impressora --help   mostra este texto\n"
    "\n"
    "Imprime a senha do guichê com \"TESTE\" no lugar do número, pelo mesmo caminho\n"
    "que o guichê usaria agora: a impressora padrão do CUPS (ou a de LPDEST), e\n"
    "ESC/POS, raster ou PDF conforme [quiosque] impressao e escpos_* do config.ini\n"
    "(/etc/guiche/config.ini, pelo link em /usr/lib/guiche). Não emite senha: nada\n"
    "é gravado no banco; o nome da empresa é lido dele, e fica em branco se o banco\n"
    "não responder. Diz o caminho usado e espera o CUPS dizer que imprimiu.\n"
    "\n"
    "Códigos de saída: 0 impresso; 1 não impresso (o motivo na saída de erro);\n"
    "2 uso incorreto.\n";

void print(FILE *to, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fputc('\n', to);
    std::fflush(to);
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return TestTicketPrinted;
        }
        print(stderr, QStringLiteral("guiche-teste-impressora: opção desconhecida: ") + QString::fromLocal8Bit(argv[i]));
        std::fputs("Veja o uso com: guiche-teste-impressora --help\n", stderr);
        return TestTicketUsage;
    }
    // The ticket is drawn with the kiosk's fonts and no window is shown: a
    // session over SSH has no display to open, and none is ever needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int exitCode = TestTicketNotPrinted;
    {
        QApplication qtApplication(argc, argv);
        exitCode = RunTestTicket({[](const QString &line) { print(stdout, line); },
                                  [](const QString &line) { print(stderr, line); }});
    }
    // Every attachment is gone with the modules; the client library must be
    // shut down before the process ends or its exit handlers may crash.
    fb::shutdownClientLibrary();
    return exitCode;
}
