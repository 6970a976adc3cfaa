// A printer's network port on 127.0.0.1 that records what arrives: every
// connection (one print job from CUPS's socket backend) is read to its end
// and kept as a file of its bytes, with the moments of its first and last
// byte on the system's monotonic clock. A connection that sends nothing is
// closed and not recorded.
//
//   port-listener PORT DIR [HOLD_MS]
//
// PORT 0 takes a free port. HOLD_MS plays a printer that keeps its end of the
// connection open after the sender has finished (its last byte and its
// shutdown): the listener closes it only HOLD_MS ms later (-1: never, until
// the listener ends); meanwhile it goes on accepting. Default 0: at once. The port is printed on the first line of
// standard output; then, for each connection once it has closed, a line
// "SEQ FIRST_NS LAST_NS BYTES". In DIR, connection SEQ leaves SEQ.bin (its
// bytes) and then SEQ.txt (that same line), so a reader that sees the .txt
// sees all the bytes. Numbering goes on after the highest SEQ already in DIR.
// Runs until SIGTERM or SIGINT.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int nextSequence(const std::string &dir)
{
    int highest = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *entry = readdir(d))
            highest = std::max(highest, std::atoi(entry->d_name));
        closedir(d);
    }
    return highest + 1;
}

bool writeFile(const std::string &path, const void *data, size_t size)
{
    const std::string partial = path + ".part";
    FILE *f = std::fopen(partial.c_str(), "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && written && std::rename(partial.c_str(), path.c_str()) == 0;
}

// Connections the printer keeps open after their last byte, and when each closes
// (0: never).
struct Held {
    int fd;
    long long closeAtNs;
};

// Closes the held connections that are due; returns the poll time-out until the next one.
int closeDue(std::vector<Held> &held)
{
    const long long now = monotonicNs();
    int timeout = -1;
    for (auto it = held.begin(); it != held.end();) {
        if (it->closeAtNs && it->closeAtNs <= now) {
            close(it->fd);
            it = held.erase(it);
            continue;
        }
        if (it->closeAtNs) {
            const int left = int((it->closeAtNs - now) / 1000000) + 1;
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        ++it;
    }
    return timeout;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s PORT DIR [HOLD_MS]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[2];
    const long long holdMs = argc == 4 ? std::atoll(argv[3]) : 0;
    // Default actions end the program on SIGTERM and SIGINT; a closed reader
    // of standard output must not.
    std::signal(SIGPIPE, SIG_IGN);

    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    if (server < 0 || bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(server, 16) != 0) {
        std::fprintf(stderr, "port-listener: port %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    socklen_t length = sizeof address;
    getsockname(server, reinterpret_cast<sockaddr *>(&address), &length);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    int sequence = nextSequence(dir);
    std::vector<char> bytes;
    std::vector<Held> held;
    char buffer[65536];
    for (;;) {
        pollfd waiting{server, POLLIN, 0};
        if (poll(&waiting, 1, closeDue(held)) <= 0)
            continue;
        const int connection = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            std::fprintf(stderr, "port-listener: accept: %s\n", std::strerror(errno));
            return 1;
        }
        bytes.clear();
        long long first = 0, last = 0;
        for (;;) {
            const ssize_t n = read(connection, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            last = monotonicNs();
            if (!first)
                first = last;
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        // A connection that sent nothing is no job: a kiosk's printer watch
        // seeing whether the port answers (connected and closed at once).
        if (bytes.empty()) {
            close(connection);
            continue;
        }
        // The sender waits for the printer to close its end.
        if (holdMs == 0)
            close(connection);
        else
            held.push_back({connection, holdMs < 0 ? 0 : monotonicNs() + holdMs * 1000000});

        char line[128];
        std::snprintf(line, sizeof line, "%d %lld %lld %zu\n", sequence, first, last, bytes.size());
        const std::string base = dir + "/" + std::to_string(sequence);
        if (!writeFile(base + ".bin", bytes.data(), bytes.size()) || !writeFile(base + ".txt", line, std::strlen(line)))
            std::fprintf(stderr, "port-listener: cannot write %s: %s\n", base.c_str(), std::strerror(errno));
        std::fputs(line, stdout);
        std::fflush(stdout);
        ++sequence;
    }
}
