#pragma once
// A port on 127.0.0.1 that stands for a database server which is down until
// the test brings it up: connections to it are refused until Open(), then
// relayed to the real server on 127.0.0.1:3050 by a thread of its own. The
// server can also go silent (Silence) instead of down, and its answers can be
// lost (LoseAnswers), as a network that fails at the wrong moment loses them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

class TcpRelay {
public:
    // Where it listens: 127.0.0.1, or an address of the test's own, with the
    // listening socket made where that address lives (a network namespace).
    struct Listener {
        in_addr_t address = INADDR_LOOPBACK; // host order
        std::function<int()> makeSocket;
    };

    TcpRelay() : TcpRelay(Listener{}) {}
    explicit TcpRelay(Listener listener) : m_listener(std::move(listener))
    {
        // A free port, given back at once: nothing listens there until Open.
        const int probe = listenOn(0);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        close(probe);
    }
    ~TcpRelay() { Close(); }
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    int Port() const { return m_port; }

    void Open()
    {
        m_stop = false;
        m_silent = false;
        m_silenced = false;
        m_losing = false;
        const int listener = listenOn(m_port);
        m_thread = std::thread([this, listener] { relay(listener); });
    }

    // From now on the server's answers are dropped on the way; once the
    // server has answered and then been quiet for a moment, every connection
    // is cut. What the client asked meanwhile was done by the server, and the
    // client never hears of it. New connections are relayed as before.
    void LoseAnswers() { m_losing = true; }

    // The server goes down: every connection is cut, new ones are refused.
    void Close()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // The server goes silent, as a host whose server process hangs: every
    // connection stays open and nothing passes either way (what a client
    // sends is still acknowledged, by the kernel), new connections are
    // accepted and never answered. Close ends it. Returns once nothing more
    // passes.
    void Silence()
    {
        m_silent = true;
        while (m_thread.joinable() && !m_silenced)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    int listenOn(int port) const
    {
        const int fd = m_listener.makeSocket ? m_listener.makeSocket() : socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(m_listener.address);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(fd, 16);
        return fd;
    }

    static int connectToServer()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(3050);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void relay(int listener)
    {
        using Clock = std::chrono::steady_clock;
        std::vector<std::pair<int, int>> pairs; // client, server
        std::vector<int> unanswered;            // accepted while silent
        // When the server's last answer was dropped, once one was.
        Clock::time_point lastLost{};
        bool answerLost = false;
        while (!m_stop) {
            const bool silent = m_silent;
            m_silenced = silent;
            std::vector<pollfd> fds{{listener, POLLIN, 0}};
            for (const auto &[client, server] : pairs) {
                if (silent)
                    break;
                fds.push_back({client, POLLIN, 0});
                fds.push_back({server, POLLIN, 0});
            }
            const int ready = poll(fds.data(), fds.size(), 50);
            if (answerLost && Clock::now() - lastLost > std::chrono::milliseconds(500)) {
                // The server has said all it had to say: the connections go.
                for (const auto &[client, server] : pairs) {
                    close(client);
                    close(server);
                }
                pairs.clear();
                answerLost = false;
                m_losing = false;
                continue;
            }
            if (ready <= 0)
                continue;
            if (silent) {
                if (fds[0].revents & POLLIN) {
                    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client >= 0)
                        unanswered.push_back(client);
                }
                continue;
            }
            // Only the pairs that were polled have results in fds.
            std::vector<std::pair<int, int>> alive;
            if (fds[0].revents & POLLIN) {
                const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? connectToServer() : -1;
                if (server >= 0)
                    alive.emplace_back(client, server);
                else if (client >= 0)
                    close(client);
            }
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                const auto [client, server] = pairs[i];
                const bool losing = m_losing;
                bool answered = false;
                const bool ok = pass(fds[1 + 2 * i], client, server) &&
                                pass(fds[2 + 2 * i], server, losing ? -1 : client, &answered);
                if (losing && answered) {
                    lastLost = Clock::now();
                    answerLost = true;
                }
                if (ok) {
                    alive.push_back(pairs[i]);
                } else {
                    close(client);
                    close(server);
                }
            }
            pairs = std::move(alive);
        }
        for (const auto &[client, server] : pairs) {
            close(client);
            close(server);
        }
        for (const int client : unanswered)
            close(client);
        close(listener);
    }

    // Copies what is waiting on from to to (to -1: drops it); false once
    // either side is closed. moved says whether anything came.
    static bool pass(const pollfd &from, int fd, int to, bool *moved = nullptr)
    {
        if (from.revents & (POLLERR | POLLNVAL))
            return false;
        if (!(from.revents & (POLLIN | POLLHUP)))
            return true;
        char buffer[16384];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        if (moved)
            *moved = true;
        for (ssize_t sent = 0; to >= 0 && sent < n;) {
            const ssize_t w = write(to, buffer + sent, static_cast<size_t>(n - sent));
            if (w <= 0)
                return false;
            sent += w;
        }
        return true;
    }

    Listener m_listener;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_silenced{false}; // the relay thread has seen it
    std::atomic<bool> m_losing{false};
    std::thread m_thread;
};

} // namespace testsupport
