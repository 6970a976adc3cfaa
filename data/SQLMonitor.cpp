#include "data/SQLMonitor.h"

#include <QByteArray>
#include <QFile>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sqlmonitor {

namespace {

// Enough for any statement with its parameters; longer reports are cut.
constexpr qsizetype kMaxReport = 60000;
// Reports waiting while the writer is behind; beyond that they are dropped.
constexpr size_t kMaxQueued = 1024;

std::mutex g_pathMutex;
QString g_path;

QString defaultPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/guiche-sqlmonitor.sock");
    return QStringLiteral("/tmp/guiche-sqlmonitor-%1.sock").arg(getuid());
}

class Writer {
public:
    Writer() { std::thread([this] { run(); }).detach(); }

    void post(QByteArray report)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.size() >= kMaxQueued)
                return;
            m_queue.push_back(std::move(report));
        }
        m_ready.notify_one();
    }

private:
    void run()
    {
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        for (;;) {
            QByteArray report;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_queue.empty(); });
                report = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (fd < 0)
                continue;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(socketPath());
            if (path.size() >= qsizetype(sizeof address.sun_path))
                continue;
            memcpy(address.sun_path, path.constData(), size_t(path.size()));
            // No listener (ENOENT, ECONNREFUSED) or a full receiver (EAGAIN):
            // the report is dropped.
            sendto(fd, report.constData(), size_t(report.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr *>(&address), sizeof address);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<QByteArray> m_queue;
};

Writer &writer()
{
    // Never destroyed: the detached writer may still wait on it while the
    // process exits.
    static Writer *instance = new Writer;
    return *instance;
}

} // namespace

QString socketPath()
{
    const QString fromEnvironment = qEnvironmentVariable("GUICHE_SQLMONITOR_SOCKET");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    std::lock_guard lock(g_pathMutex);
    return g_path.isEmpty() ? defaultPath() : g_path;
}

void setSocketPath(const QString &path)
{
    std::lock_guard lock(g_pathMutex);
    g_path = path;
}

void post(const QString &report)
{
    QByteArray bytes = report.toUtf8();
    if (bytes.size() > kMaxReport)
        bytes.truncate(kMaxReport);
    writer().post(std::move(bytes));
}

} // namespace sqlmonitor
