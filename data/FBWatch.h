#pragma once
// Bounds on how long a call into the client library waits for a remote
// server. The Firebird 3 client has no read time-out of its own: a server
// that goes silent (packets dropped, or a host that still acknowledges while
// its process hangs) keeps a call blocked for a quarter of an hour, or for
// ever. Each call on a remote attachment is armed with a deadline before it
// enters the library and disarmed after; a watcher thread that looks a few
// times a second shuts down (shutdown(2)) the TCP connection of an
// attachment whose call has overrun, and the call returns at once with the
// library's own network error. The watcher never calls the library, and
// every call still runs on the caller's thread.
//
// The library opens an attachment's socket inside the attach and names it
// nowhere: the inet stream sockets that appear in /proc/self/fd during the
// attach are that attachment's. In the programs of this suite every
// attachment is made on one thread, which the attach itself holds, so no
// other socket can appear meanwhile.
//
// Internal to FBClient.cpp.

#include <sys/types.h>

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <vector>

namespace fb {

// A socket as this process holds it: its descriptor and the socket's own
// identity, so that a descriptor closed by the library and reused meanwhile
// for something else is never touched.
struct SocketId {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

// Something with a deadline that the watcher looks at.
class Watched {
public:
    Watched(const Watched &) = delete;
    Watched &operator=(const Watched &) = delete;

protected:
    Watched() = default;
    virtual ~Watched() = default;
    // Called by the watcher, under its lock, each time it finds the deadline
    // passed.
    virtual void expired() noexcept = 0;

    // Nanoseconds of the steady clock; 0 while nothing is armed.
    std::atomic<std::int64_t> m_deadline{0};

    friend class Watcher;
};

// The connection of one remote attachment.
class ConnectionWatch final : public Watched {
public:
    explicit ConnectionWatch(std::vector<SocketId> sockets, bool alreadyCut);
    ~ConnectionWatch() override;

    // A call enters the library / has returned. Two stores and a clock read:
    // no lock, no wake-up.
    void arm() noexcept;
    void disarm() noexcept { m_deadline.store(0, std::memory_order_relaxed); }
    // The attachment is given up: its server is told at once (and a later
    // detach by the library cannot wait on it).
    void cut() noexcept;

private:
    void expired() noexcept override { cut(); }

    const std::vector<SocketId> m_sockets;
    std::atomic<bool> m_cut{false};
};

// An attach under way, armed with the attach limit from construction to
// finish(). Past the limit every inet stream socket that appeared since it
// began is shut down, again at each look while the attach goes on (the
// library tries each address a host name resolves to in turn).
class AttachWatch final : public Watched {
public:
    AttachWatch();
    ~AttachWatch() override;

    // Disarms. The sockets that appeared since the attach began and are still
    // open: the new attachment's (none for an embedded one).
    std::vector<SocketId> finish();
    // The watcher shut something down: the attach overran its limit.
    bool overran() const { return m_overran.load(); }

private:
    void expired() noexcept override;

    std::vector<SocketId> m_before; // sorted by identity
    std::vector<SocketId> m_shut;   // touched by the watcher only
    std::atomic<bool> m_overran{false};
    bool m_registered = false;
};

// While it lives, the call it bounds is armed on the attachments' watches
// (null: an embedded attachment, nothing to watch).
class CallBound {
public:
    explicit CallBound(ConnectionWatch *watch) noexcept : m_one(watch)
    {
        if (m_one)
            m_one->arm();
    }
    explicit CallBound(const std::vector<std::shared_ptr<ConnectionWatch>> &watches) noexcept : m_many(&watches)
    {
        for (const auto &w : *m_many)
            w->arm();
    }
    ~CallBound()
    {
        if (m_one)
            m_one->disarm();
        if (m_many)
            for (const auto &w : *m_many)
                w->disarm();
    }
    CallBound(const CallBound &) = delete;
    CallBound &operator=(const CallBound &) = delete;

private:
    ConnectionWatch *m_one = nullptr;
    const std::vector<std::shared_ptr<ConnectionWatch>> *m_many = nullptr;
};

} // namespace fb
