#include "data/FBWatch.h"

#include "data/FBClient.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace fb {

namespace {

using Clock = std::chrono::steady_clock;

constexpr CallLimits kDefaults;
std::atomic<std::int64_t> g_attachLimit{std::chrono::nanoseconds(kDefaults.attach).count()};
std::atomic<std::int64_t> g_callLimit{std::chrono::nanoseconds(kDefaults.call).count()};

// How often the watcher looks: a deadline is met within this much.
constexpr auto kLook = std::chrono::milliseconds(100);

std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// 0 (nothing armed) when the limit is off.
std::int64_t deadlineAfter(std::int64_t limit)
{
    return limit > 0 ? now() + limit : 0;
}

bool sameSocket(const SocketId &a, const SocketId &b)
{
    return a.device == b.device && a.inode == b.inode;
}

bool byIdentity(const SocketId &a, const SocketId &b)
{
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}

bool contains(const std::vector<SocketId> &sorted, const SocketId &s)
{
    return std::binary_search(sorted.begin(), sorted.end(), s, byIdentity);
}

// Every inet stream socket this process holds, sorted by identity.
std::vector<SocketId> inetStreamSockets()
{
    std::vector<SocketId> found;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return found;
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        struct stat st {};
        if (fstat(int(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        int domain = 0, type = 0;
        socklen_t length = sizeof domain;
        if (getsockopt(int(fd), SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0)
            continue;
        length = sizeof type;
        if (getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &length) != 0)
            continue;
        if ((domain == AF_INET || domain == AF_INET6) && type == SOCK_STREAM)
            found.push_back({int(fd), st.st_dev, st.st_ino});
    }
    closedir(dir);
    std::sort(found.begin(), found.end(), byIdentity);
    return found;
}

// Shuts the socket down if the descriptor still holds it. A call blocked on
// it (connect, send, receive, poll) wakes at once with an error; the
// descriptor itself stays the library's, closed by it as usual.
void shutDown(const SocketId &socket) noexcept
{
    struct stat st {};
    if (fstat(socket.fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == socket.device && st.st_ino == socket.inode)
        shutdown(socket.fd, SHUT_RDWR);
}

} // namespace

void setCallLimits(const CallLimits &limits)
{
    g_attachLimit = std::chrono::nanoseconds(limits.attach).count();
    g_callLimit = std::chrono::nanoseconds(limits.call).count();
}

CallLimits callLimits()
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    return {duration_cast<milliseconds>(nanoseconds(g_attachLimit.load())),
            duration_cast<milliseconds>(nanoseconds(g_callLimit.load()))};
}

// The thread that looks at the deadlines. It sleeps without a time-out
// while nothing is watched (an embedded program never wakes it), and looks
// every kLook otherwise.
class Watcher {
public:
    // Never destroyed: attachments released by other static objects at exit
    // still find it, and its thread is only ever waiting or shutting a socket
    // down, which needs nothing the exit takes away.
    static Watcher &instance()
    {
        static Watcher *const watcher = new Watcher;
        return *watcher;
    }

    void add(Watched *watched)
    {
        std::lock_guard lock(m_mutex);
        m_watched.push_back(watched);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        else if (m_watched.size() == 1)
            m_wake.notify_one();
    }

    // Once it returns, the watcher is not looking at watched and never will.
    void remove(Watched *watched)
    {
        std::lock_guard lock(m_mutex);
        m_watched.erase(std::remove(m_watched.begin(), m_watched.end(), watched), m_watched.end());
    }

private:
    Watcher() = default;

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_watched.empty())
                m_wake.wait(lock);
            else
                m_wake.wait_for(lock, kLook);
            const std::int64_t t = now();
            for (Watched *w : m_watched) {
                const std::int64_t deadline = w->m_deadline.load(std::memory_order_relaxed);
                if (deadline != 0 && t >= deadline)
                    w->expired();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Watched *> m_watched;
    std::thread m_thread;
};

// ---------------------------------------------------------------------------

ConnectionWatch::ConnectionWatch(std::vector<SocketId> sockets, bool alreadyCut)
    : m_sockets(std::move(sockets)), m_cut(alreadyCut)
{
    Watcher::instance().add(this);
}

ConnectionWatch::~ConnectionWatch()
{
    Watcher::instance().remove(this);
}

void ConnectionWatch::arm() noexcept
{
    m_deadline.store(deadlineAfter(g_callLimit.load(std::memory_order_relaxed)), std::memory_order_relaxed);
}

void ConnectionWatch::cut() noexcept
{
    if (m_cut.exchange(true))
        return;
    for (const SocketId &s : m_sockets)
        shutDown(s);
}

// ---------------------------------------------------------------------------

AttachWatch::AttachWatch() : m_before(inetStreamSockets())
{
    m_deadline = deadlineAfter(g_attachLimit.load());
    if (m_deadline != 0) {
        Watcher::instance().add(this);
        m_registered = true;
    }
}

AttachWatch::~AttachWatch()
{
    if (m_registered)
        Watcher::instance().remove(this);
}

std::vector<SocketId> AttachWatch::finish()
{
    if (m_registered) {
        Watcher::instance().remove(this);
        m_registered = false;
    }
    m_deadline = 0;
    std::vector<SocketId> created;
    for (const SocketId &s : inetStreamSockets())
        if (!contains(m_before, s))
            created.push_back(s);
    return created;
}

void AttachWatch::expired() noexcept
{
    try {
        for (const SocketId &s : inetStreamSockets()) {
            if (contains(m_before, s) ||
                std::any_of(m_shut.begin(), m_shut.end(), [&](const SocketId &x) { return sameSocket(x, s); }))
                continue;
            shutDown(s);
            m_shut.push_back(s);
            m_overran = true;
        }
    } catch (...) {
        // Out of memory: looked at again next time.
    }
}

} // namespace fb
