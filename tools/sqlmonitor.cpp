// sqlmonitor: receives the trace reports of connections whose TraceFlags are
// set and prints each one, stamped with the time it arrived.
//
//   sqlmonitor [--help] [CAMINHO]
//
// Without a path it listens where the dataset layer sends, in a folder that
// only this user may enter (see data/SQLMonitor.h). Ends on SIGINT or SIGTERM.

#include "data/SQLMonitor.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char kUsage[] = "Uso:\n"
                      "  sqlmonitor            recebe os relatórios de rastreamento no lugar padrão\n"
                      "  sqlmonitor CAMINHO    recebe-os no socket CAMINHO (o guichê precisa de\n"
                      "                        GUICHE_SQLMONITOR_SOCKET=CAMINHO)\n"
                      "  sqlmonitor --help     mostra este texto\n"
                      "\n"
                      "O lugar padrão é $GUICHE_SQLMONITOR_SOCKET, ou guiche-sqlmonitor.sock em\n"
                      "$XDG_RUNTIME_DIR, ou sqlmonitor.sock na pasta guiche-sqlmonitor-<uid> de\n"
                      "$TMPDIR (ou /tmp), que só o próprio usuário pode abrir. Rode-o com o mesmo\n"
                      "usuário do guichê: os relatórios só vão para um socket desse usuário.\n"
                      "Cada relatório sai numa linha, com a data e a hora de chegada. Termina com\n"
                      "Ctrl+C.\n"
                      "\n"
                      "Códigos de saída: 0 terminou normalmente; 1 não pôde escutar; 2 uso incorreto.\n";

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

int usageError(const char *message, const char *argument)
{
    std::fprintf(stderr, "sqlmonitor: %s%s\nVeja o uso com: sqlmonitor --help\n", message, argument);
    return 2;
}

int cannotListen(const QByteArray &why)
{
    std::fprintf(stderr, "sqlmonitor: não é possível escutar: %s\n", why.constData());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const char *given = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!optionsEnded && std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (!optionsEnded && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!optionsEnded && arg[0] == '-') {
            return usageError("opção desconhecida: ", arg);
        } else if (given) {
            return usageError("sobrou um argumento: ", arg);
        } else {
            given = arg;
        }
    }

    QByteArray path;
    if (given) {
        path = given;
    } else {
        QString problem;
        path = QFile::encodeName(sqlmonitor::preparedSocketPath(&problem));
        if (path.isEmpty())
            return cannotListen(problem.toLocal8Bit());
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return cannotListen("caminho longo demais: " + path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return cannotListen(QByteArray("socket: ") + std::strerror(errno));
    // A socket left by a monitor of this user that did not end cleanly goes;
    // anything else at the path stays, and bind says so.
    struct stat st {};
    if (lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid())
        unlink(path.constData());
    // Only this user may send to the socket.
    umask(077);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return cannotListen(path + ": " + std::strerror(errno));

    struct sigaction action {};
    action.sa_handler = onSignal; // no SA_RESTART: recv returns on a signal
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::fprintf(stdout, "sqlmonitor: escutando em %s\n", path.constData());
    std::fflush(stdout);
    std::vector<char> buffer(65536);
    while (!g_stop) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("sqlmonitor: recv");
            break;
        }
        const QByteArray stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
        std::fprintf(stdout, "%s %.*s\n", stamp.constData(), int(n), buffer.data());
        std::fflush(stdout);
    }
    close(fd);
    unlink(path.constData());
    return 0;
}
