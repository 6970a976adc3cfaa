#pragma once
// A printer's network port for the tests: what the port-listener program
// (tests/port_listener.cpp) recorded of each connection CUPS's socket backend
// made, and CUPS queues that send to such a port.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

namespace testsupport {

// One connection to the port: its bytes and the monotonic-clock moments of
// its first and last byte.
struct PortRecord {
    int sequence = 0;
    qint64 firstNs = 0;
    qint64 lastNs = 0;
    QByteArray bytes;
};

// The records a listener leaves in its folder, read in order from a mark.
class PortRecords {
public:
    explicit PortRecords(QString dir) : m_dir(std::move(dir)) { markNow(); }

    const QString &dir() const { return m_dir; }

    // Records made from now on are the ones Next reads.
    void markNow()
    {
        m_next = 1;
        for (const QString &name : QDir(m_dir).entryList({QStringLiteral("*.txt")}, QDir::Files))
            m_next = std::max(m_next, name.section(QLatin1Char('.'), 0, 0).toInt() + 1);
    }

    // The next record, once its connection has closed; nothing within the wait.
    std::optional<PortRecord> Next(int waitMs)
    {
        const QDeadlineTimer deadline(waitMs);
        const QString base = m_dir + QStringLiteral("/%1").arg(m_next);
        for (;;) {
            QFile line(base + QStringLiteral(".txt"));
            if (line.open(QIODevice::ReadOnly)) {
                const QStringList fields = QString::fromLatin1(line.readAll()).simplified().split(QLatin1Char(' '));
                QFile bytes(base + QStringLiteral(".bin"));
                if (fields.size() == 4 && bytes.open(QIODevice::ReadOnly)) {
                    ++m_next;
                    return PortRecord{fields[0].toInt(), fields[1].toLongLong(), fields[2].toLongLong(), bytes.readAll()};
                }
            }
            if (deadline.hasExpired())
                return std::nullopt;
            QThread::msleep(20);
        }
    }

private:
    QString m_dir;
    int m_next = 1;
};

// A listener of its own on a free port, for as long as the object lives.
// holdMs > 0 (or -1: for ever) plays a printer that keeps its end of each
// connection open that long after the last byte, as some network printers do.
class PortListener {
public:
    explicit PortListener(int holdMs = 0)
    {
        m_process.start(QStringLiteral(GUICHE_PORT_LISTENER),
                        {QStringLiteral("0"), m_dir.path(), QString::number(holdMs)});
        if (m_process.waitForReadyRead(10000))
            m_port = m_process.readLine().trimmed().toInt();
    }
    ~PortListener()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    PortListener(const PortListener &) = delete;
    PortListener &operator=(const PortListener &) = delete;

    int Port() const { return m_port; }
    PortRecords Records() const { return PortRecords(m_dir.path()); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

// Runs a CUPS command line; true when it succeeded.
inline bool cupsCommand(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A CUPS queue sending to 127.0.0.1:port (or to a device URI), with a driver
// given as lpadmin takes it (-m model, -m raw or -P ppd-file, then any -o
// option); removed with its jobs at the end.
class TestQueue {
public:
    TestQueue(QString name, int port, const QStringList &driver)
        : TestQueue(std::move(name), QStringLiteral("socket://127.0.0.1:%1").arg(port), driver)
    {
    }
    TestQueue(QString name, const QString &device, const QStringList &driver) : m_name(std::move(name))
    {
        m_created = cupsCommand(QStringLiteral("lpadmin"),
                                QStringList{QStringLiteral("-p"), m_name, QStringLiteral("-E"), QStringLiteral("-v"),
                                            device} +
                                    driver);
    }
    ~TestQueue()
    {
        if (!m_created)
            return;
        cupsCommand(QStringLiteral("cancel"), {QStringLiteral("-a"), m_name});
        cupsCommand(QStringLiteral("lpadmin"), {QStringLiteral("-x"), m_name});
    }
    TestQueue(const TestQueue &) = delete;
    TestQueue &operator=(const TestQueue &) = delete;

    bool Created() const { return m_created; }
    const QString &Name() const { return m_name; }

private:
    QString m_name;
    bool m_created = false;
};

} // namespace testsupport
