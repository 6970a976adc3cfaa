// A billing connection that loses its network: the kiosk reaches the server
// through a local TCP relay that the test cuts, as a cable pulled and put
// back would. The translation asks whether to connect again and, on Yes,
// brings the connection and the patient dataset back.

#include "test_erro_fixture.h"

#include "test_dataset_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace errotest;

namespace {

// Relays connections from a loopback port to the Firebird server on
// 127.0.0.1:3050. cut() breaks the connections relayed so far; connections
// made afterwards are relayed again.
class Relay {
public:
    // Binds to port 0 on loopback so the kernel picks a free port, then reads the chosen port back
    // with getsockname. If any step fails, the test is marked failed, m_port stays 0 and no relay
    // thread starts.
    Relay()
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(m_listen, 8) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
            pipe2(m_wake, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "the relay could not listen";
            return;
        }
        m_port = ntohs(address.sin_port);
        // The thread starts last, once m_listen and m_wake are valid, because run() polls both of
        // them.
        m_thread = std::thread([this] { run(); });
    }

    // m_stop is set before the wake byte is written, so when poll returns, the loop sees it and
    // exits. Without the byte, the thread could sit up to 200 ms in poll. The pairs are closed
    // only after join, when no other thread can still be using their descriptors.
    ~Relay()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            (void)!write(m_wake[1], "x", 1);
            m_thread.join();
        }
        for (const Pair &p : m_pairs) {
            close(p.client);
            close(p.server);
        }
        for (int fd : {m_listen, m_wake[0], m_wake[1]})
            if (fd >= 0)
                close(fd);
    }

    int port() const { return m_port; }

    // Uses shutdown rather than close. The relay thread may be polling its own copy of these
    // descriptors, and shutdown keeps them valid while both sides see end of stream. The thread
    // then reads 0, marks the pair dead and forget() closes it. The listening socket is untouched,
    // so the kiosk's next connection is relayed.
    void cut()
    {
        std::lock_guard lock(m_mutex);
        for (const Pair &p : m_pairs) {
            shutdown(p.client, SHUT_RDWR);
            shutdown(p.server, SHUT_RDWR);
        }
    }

private:
    struct Pair {
        int client;
        int server;
    };

    static sockaddr_in loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }

    void run()
    {
        std::vector<char> buffer(65536);
        while (!m_stop) {
            std::vector<Pair> pairs;
            {
                std::lock_guard lock(m_mutex);
                pairs = m_pairs;
            }
            // Slot 0 is the listener and slot 1 is the wake pipe. Each pair then takes two slots,
            // client first, so pair k sits at 2+2k and 3+2k.
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            for (const Pair &p : pairs) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            // The 200 ms timeout lets the loop re-check m_stop. A timeout or an error just starts
            // a new round with a fresh snapshot of the pairs.
            if (poll(fds.data(), fds.size(), 200) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                accept();
            std::vector<Pair> dead;
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                // Maps a slot back to its pair. Slot 5 gives (5-2)/2 = 1, the second pair; slot 5
                // is that pair's server side, so its bytes go to the client.
                const Pair &p = pairs[(i - 2) / 2];
                const int to = fds[i].fd == p.client ? p.server : p.client;
                const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
                // End of stream, a read error or a short write ends the pair. Both sides of one
                // pair can land in dead in the same round; forget() copes, because the second
                // lookup finds nothing.
                if (n <= 0 || write(to, buffer.data(), size_t(n)) != n)
                    dead.push_back(p);
            }
            if (!dead.empty())
                forget(dead);
        }
    }

    // Runs on the relay thread. The connect to port 3050 blocks; if it fails, the client is
    // closed, so the kiosk sees its connection drop at once instead of waiting.
    void accept()
    {
        const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(3050);
        if (server < 0 || connect(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            close(client);
            if (server >= 0)
                close(server);
            return;
        }
        std::lock_guard lock(m_mutex);
        m_pairs.push_back({client, server});
    }

    // Matches pairs by client descriptor and closes both ends while holding m_mutex. Since cut()
    // takes the same lock, it never shuts down a descriptor that has already been closed.
    void forget(const std::vector<Pair> &dead)
    {
        std::lock_guard lock(m_mutex);
        for (const Pair &d : dead) {
            for (auto it = m_pairs.begin(); it != m_pairs.end(); ++it) {
                if (it->client == d.client) {
                    close(it->client);
                    close(it->server);
                    m_pairs.erase(it);
                    break;
                }
            }
        }
    }

    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    // Guarded by m_mutex. It is changed on the relay thread by accept() and forget(), and read by
    // cut() on the test thread.
    std::vector<Pair> m_pairs;
    std::thread m_thread;
};

// The kiosk's modules with Fatura reaching the server through the relay.
class LostConnection : public ErroTest {
protected:
    void start()
    {
        addCounter(1, QStringLiteral("G1"), 4, QStringLiteral("S"));
        createModules(true);
        // Uses Firebird's host/port:path form, so Fatura's attachment goes through the relay
        // instead of straight to port 3050.
        SGBD->Fatura->setDatabaseName(QStringLiteral("127.0.0.1/%1:%2").arg(relay.port()).arg(db.path()));
        // The suite's other databases are not part of this test.
        for (TIBDatabase *other :
             {SGBD->Almoxa.data(), SGBD->Financeiro.data(), SGBD->Imagens.data(), SGBD->CEP.data()})
            delete other;
        // Both datasets are open before the cut, so the break hits an attachment that is already
        // in use.
        Dados->GUICHE->Open();
        Dados->Paciente->Open();
    }

    static void postNumber(int numero)
    {
        // Opens GUICHE when it is not active, so the same helper works both before and after the
        // connection is rebuilt.
        if (!Dados->GUICHE->Active())
            Dados->GUICHE->Open();
        Dados->GUICHE->Edit();
        Dados->GUICHENUMERO->setAsInteger(numero);
        Dados->GUICHE->Post();
    }

    // The counter's number as another attachment reads it.
    QString storedNumber()
    {
        QObject holder;
        // This is a separate attachment straight to the server, not through the relay, so it sees
        // only committed data. values.value(0) gives an empty string if no row comes back.
        const datasettest::Connection reader =
            datasettest::makeConnection(&holder, db.serverName(), true, QStringLiteral("Leitor"));
        const QStringList values =
            datasettest::selectColumn(reader, QStringLiteral("select NUMERO from GUICHE where INDICE = 1"));
        reader.tr->Commit();
        reader.db->Close();
        return values.value(0);
    }

    Relay relay;
};

TEST_F(LostConnection, YesConnectsAgainAndTheNextRequestIsWritten)
{
    REQUIRE_FIREBIRD_SERVER();
    start();
    relay.cut();

    // endsProgram reports whether the failed posting ended the program; the recorder's answer to
    // the warning decides which way it goes.
    const bool ended = endsProgram([] { postNumber(5); });

    EXPECT_FALSE(ended);
    EXPECT_EQ(boxesOf(recorder), (std::vector<Box>{Box{mtWarning, mbYesNo, kTextL}}));
    EXPECT_FALSE(SGBD->ErroFinal);
    EXPECT_TRUE(SGBD->Fatura->Connected());
    EXPECT_TRUE(Dados->Paciente->Active());

    // The operator tries again: the counter is written through the new attachment.
    recorder.clear();
    postNumber(6);
    EXPECT_EQ(boxesOf(recorder), std::vector<Box>{});
    // Commits while keeping the transaction open, so the reader's attachment can see the 6.
    SGBD->TransFatura->CommitRetaining();
    EXPECT_EQ(storedNumber(), QStringLiteral("6"));
}

TEST_F(LostConnection, NoEndsTheProgram)
{
    REQUIRE_FIREBIRD_SERVER();
    start();
    relay.cut();
    // Answering No to the same warning is the only difference from the test above.
    recorder.answer(mrNo);

    const bool ended = endsProgram([] { postNumber(5); });

    EXPECT_TRUE(ended);
    EXPECT_EQ(boxesOf(recorder), (std::vector<Box>{Box{mtWarning, mbYesNo, kTextL}}));
    EXPECT_FALSE(SGBD->ErroFinal);
}

} // namespace
