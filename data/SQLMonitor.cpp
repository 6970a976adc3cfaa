#include "data/SQLMonitor.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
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

// A fixed name in a folder every user may write to: another user could take
// it first, so it is a folder of its own, checked before every use.
QString temporaryFolder()
{
    QString base = qEnvironmentVariable("TMPDIR");
    if (base.isEmpty())
        base = QStringLiteral("/tmp");
    return base + QStringLiteral("/guiche-sqlmonitor-%1").arg(geteuid());
}

// Empty when folder is a directory of this user that nobody else may enter.
QString folderProblem(const QString &folder, bool create)
{
    const QByteArray name = QFile::encodeName(folder);
    if (create && mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("não foi possível criar a pasta %1: %2")
            .arg(folder, QString::fromLocal8Bit(strerror(errno)));
    struct stat st {};
    if (lstat(name.constData(), &st) != 0)
        return QStringLiteral("a pasta %1 não existe").arg(folder);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 não é uma pasta (um link, talvez posto por outro usuário)").arg(folder);
    if (st.st_uid != geteuid())
        return QStringLiteral("a pasta %1 pertence a outro usuário (uid %2)").arg(folder).arg(st.st_uid);
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("a pasta %1 pode ser aberta por outros usuários (modo %2; deve ser 0700)")
            .arg(folder)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

// Where reports go, and the folder to check first (none for a path given
// explicitly: the user chose it).
struct Place {
    QString path;
    QString folder;
    bool create = false;
};

Place place()
{
    const QString fromEnvironment = qEnvironmentVariable("GUICHE_SQLMONITOR_SOCKET");
    if (!fromEnvironment.isEmpty())
        return {fromEnvironment, {}, false};
    {
        std::lock_guard lock(g_pathMutex);
        if (!g_path.isEmpty())
            return {g_path, {}, false};
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return {runtime + QStringLiteral("/guiche-sqlmonitor.sock"), runtime, false};
    const QString folder = temporaryFolder();
    return {folder + QStringLiteral("/sqlmonitor.sock"), folder, true};
}

// The socket at path exists and belongs to this user.
bool ownSocket(const QByteArray &path)
{
    struct stat st {};
    return lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid();
}

class Writer {
public:
    Writer()
    {
        std::thread([this] { run(); }).detach();
    }

    void post(QByteArray report)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.size() >= kMaxQueued)
                return;
            m_queue.push_back(std::move(report));
            ++m_queued;
        }
        m_ready.notify_one();
    }

    void flush()
    {
        std::unique_lock lock(m_mutex);
        const quint64 target = m_queued;
        m_handled.wait(lock, [&] { return m_handledCount >= target; });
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
            if (fd >= 0)
                send(fd, report);
            {
                std::lock_guard lock(m_mutex);
                ++m_handledCount;
            }
            m_handled.notify_all();
        }
    }

    static void send(int fd, const QByteArray &report)
    {
        const QByteArray path = QFile::encodeName(preparedSocketPath());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.isEmpty() || path.size() >= qsizetype(sizeof address.sun_path) || !ownSocket(path))
            return;
        memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // No listener (ENOENT, ECONNREFUSED) or a full receiver (EAGAIN):
        // the report is dropped.
        sendto(fd, report.constData(), size_t(report.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_handled;
    std::deque<QByteArray> m_queue;
    quint64 m_queued = 0;
    quint64 m_handledCount = 0;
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
    return place().path;
}

QString preparedSocketPath(QString *problem)
{
    const Place p = place();
    const QString why = p.folder.isEmpty() ? QString() : folderProblem(p.folder, p.create);
    if (why.isEmpty())
        return p.path;
    if (problem)
        *problem = why;
    return {};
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

void flush()
{
    writer().flush();
}

} // namespace sqlmonitor
