// Sets the counters' numbers back to 0 from the command line, as "Zerar
// Painel" does in the counter window, for the morning reset run by a timer
// or by cron on one machine: same configuration, same modules, same reset.
// It never opens a window, whatever display the session has.

#include "app/UnattendedReset.h"
#include "data/FBClient.h"
#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] = "Uso:\n"
                      "  guiche-zerar            zera a senha dos guichês ativos (ATIVO = 'S')\n"
                      "  guiche-zerar --todos    zera a senha de todos os guichês\n"
                      "  guiche-zerar --help     mostra este texto\n"
                      "\n"
                      "Faz o mesmo que o botão \"Zerar Painel\" do guichê, com \"Somente Ativos\" marcado\n"
                      "(ou desmarcado, com --todos): cada guichê da lista volta a 0, um por vez, cada um\n"
                      "gravado na hora. Um guichê em que outro quiosque está emitindo uma senha é\n"
                      "esperado por até 3 segundos; se continuar ocupado, o zeramento para nele, e ele\n"
                      "e os seguintes mantêm seus números.\n"
                      "\n"
                      "Zera cada guichê no máximo uma vez por dia (o dia do relógio do servidor do\n"
                      "banco): cada zeramento fica registrado na tabela GUICHE_ZERAMENTO, gravado junto\n"
                      "com o zero, e um guichê já zerado hoje não é zerado de novo, por mais que o\n"
                      "programa seja rodado outra vez. Para zerar de novo no mesmo dia, use o botão\n"
                      "\"Zerar Painel\" do guichê.\n"
                      "\n"
                      "Lê o mesmo config.ini que o guichê (/etc/guiche/config.ini, pelo link em\n"
                      "/usr/lib/guiche), inclusive os modos cripto S e T com a chave gravada em\n"
                      "chave=. Nunca abre janela: as mensagens saem na saída de erro, e cada execução\n"
                      "deixa uma linha no log do sistema (identificador guiche).\n"
                      "\n"
                      "Códigos de saída: 0 todos os guichês da lista estão zerados hoje, algum por esta\n"
                      "execução; 1 algum guichê ficou sem zerar (ocupado por outra conexão, um erro\n"
                      "depois do primeiro, ou a conexão caiu durante a gravação de um zeramento); 2 uso\n"
                      "incorreto; 3 falha de configuração, de conexão ou do banco antes de zerar\n"
                      "qualquer guichê; 4 nada a zerar: todos os guichês da lista já tinham sido\n"
                      "zerados hoje. Depois de 1 ou 3, rodar de novo zera só o que falta.\n";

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
    bool allCounters = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return ResetDone;
        }
        if (std::strcmp(argv[i], "--todos") == 0) {
            allCounters = true;
            continue;
        }
        print(stderr, QStringLiteral("guiche-zerar: opção desconhecida: ") + QString::fromLocal8Bit(argv[i]));
        std::fputs("Veja o uso com: guiche-zerar --help\n", stderr);
        return ResetUsage;
    }

    // No windowing at all: the modules it creates need none (their boxes go
    // to the error output), so whatever display or platform the session
    // names is never touched, and a widget made by mistake would stop the
    // program at once instead of waiting for someone at a screen.
    int exitCode = ResetDone;
    {
        int qtArgc = 1;
        QCoreApplication qtApplication(qtArgc, argv);
        exitCode = RunUnattendedReset(allCounters, {[](const QString &line) { print(stdout, line); },
                                                    [](const QString &line) { print(stderr, line); }});
    }
    // Every attachment is gone with the modules; the client library must be
    // shut down before the process ends or its exit handlers may crash.
    fb::shutdownClientLibrary();
    return exitCode;
}
