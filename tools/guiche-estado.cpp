// The state of every kiosk, for the IT desk and its monitoring, from any
// machine that reaches the database server: a text for a person, --json for
// tools that read values (Zabbix), --check for Nagios and Icinga (one status
// line with performance data, exit code 0 OK, 1 WARNING, 2 CRITICAL,
// 3 UNKNOWN). Its own configuration names the database, a user that may
// only read the kiosks' rows, and what is expected of each kiosk.

#include "app/FleetStatus.h"
#include "data/FBClient.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] = "Uso:\n"
                      "  guiche-estado [--config ARQUIVO]            o estado de cada quiosque, para ler\n"
                      "  guiche-estado --json [--config ARQUIVO]     o mesmo em JSON (Zabbix e outras ferramentas)\n"
                      "  guiche-estado --check [--config ARQUIVO]    uma linha no padrão dos plugins do Nagios/Icinga\n"
                      "  guiche-estado --help                        mostra este texto\n"
                      "\n"
                      "Lê a linha que cada quiosque grava em GUICHEQUIOSQUE (ao abrir, a cada mudança e a\n"
                      "cada 10 s) com um usuário que só pode ler essa tabela, e julga cada quiosque esperado\n"
                      "pelo relógio do servidor do banco:\n"
                      "  CRITICAL  um quiosque esperado, no horário de atendimento, sem sinal há mais de\n"
                      "            sem_sinal segundos (180), ou cuja impressora não pode imprimir;\n"
                      "  WARNING   um quiosque destravado onde travado=S é esperado, o mesmo id em duas\n"
                      "            máquinas, ou nenhum zeramento diário até zeramento_ate;\n"
                      "  UNKNOWN   a configuração ou o banco não puderam ser lidos.\n"
                      "Fora do horário, ou com ativo=N, um quiosque não é alarme.\n"
                      "\n"
                      "Configuração: /etc/guiche/estado.ini (ou --config), seções [banco], [regras] e uma\n"
                      "[quiosque ID] por quiosque esperado (man guiche-estado).\n"
                      "\n"
                      "Códigos de saída: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (também para uso incorreto);\n"
                      "com --json, 0 sempre que o JSON foi escrito: a situação vai no campo \"situacao\".\n";

void print(FILE *to, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

int usageError(const QString &problem)
{
    print(stdout, QStringLiteral("GUICHE UNKNOWN - %1 (veja guiche-estado --help)\n").arg(problem).toUtf8());
    return FleetUnknown;
}

} // namespace

int main(int argc, char **argv)
{
    enum class Output { Text, Json, Check } output = Output::Text;
    QString config = QStringLiteral("/etc/guiche/estado.ini");
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return FleetOk;
        }
        if (std::strcmp(arg, "--json") == 0)
            output = Output::Json;
        else if (std::strcmp(arg, "--check") == 0)
            output = Output::Check;
        else if (std::strcmp(arg, "--config") == 0 && i + 1 < argc)
            config = QString::fromLocal8Bit(argv[++i]);
        else
            return usageError(QStringLiteral("opção desconhecida: ") + QString::fromLocal8Bit(arg));
    }

    TFleetReport report;
    {
        int qtArgc = 1;
        QCoreApplication qtApplication(qtArgc, argv);
        report = CheckFleet(config);
    }
    // The attachment is gone with the check; the client library must be
    // shut down before the process ends or its exit handlers may crash.
    fb::shutdownClientLibrary();
    switch (output) {
    case Output::Json: print(stdout, FleetJson(report)); return FleetOk;
    case Output::Check: print(stdout, FleetCheckLine(report).toUtf8() + '\n'); break;
    case Output::Text: print(stdout, FleetText(report).toUtf8()); break;
    }
    return report.status;
}
