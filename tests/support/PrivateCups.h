#pragma once
// A CUPS scheduler of the test's own (scripts/private-cups): this process's
// libcups and the CUPS commands it runs are pointed at it for as long as the
// object lives, so stopping it by its pid in the middle of a print, as a
// service manager or Debian's daily log rotation does, disturbs no other
// client of the machine's scheduler. Printers for it: backends of the test's
// own, shell scripts installed under a scheme of their own.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cups/cups.h>
#include <signal.h>
#include <sys/stat.h>

namespace testsupport {

class PrivateCups {
public:
    // environment: NAME=VALUE settings for the scheduler (a clock of its own).
    explicit PrivateCups(const QStringList &environment = {})
        : m_dir(QStringLiteral("/tmp/guiche-cups-XXXXXX")), m_environment(environment)
    {
        // cupsd runs the backends as lp: they must reach their printer's folder.
        if (!m_dir.isValid() || chmod(QFile::encodeName(m_dir.path()).constData(), 0755) != 0 ||
            !QDir().mkpath(PrinterDir()) || chmod(QFile::encodeName(PrinterDir()).constData(), 0777) != 0)
            return;
        m_socket = m_dir.path() + QStringLiteral("/cups.sock");
        if (!Start())
            return;
        qputenv("CUPS_SERVER", m_socket.toUtf8());
        cupsSetServer(m_socket.toUtf8().constData());
        m_pointed = true;
    }
    ~PrivateCups()
    {
        if (m_pointed) {
            qunsetenv("CUPS_SERVER");
            cupsSetServer(nullptr);
        }
        if (!m_socket.isEmpty())
            script(QStringLiteral("stop"));
    }
    PrivateCups(const PrivateCups &) = delete;
    PrivateCups &operator=(const PrivateCups &) = delete;

    bool Started() const { return m_pointed; }
    QString Dir() const { return m_dir.path(); }
    // Where the test's printers keep what reaches them.
    QString PrinterDir() const { return m_dir.path() + QStringLiteral("/printer"); }

    // The running scheduler's pid, 0 when none.
    pid_t Pid() const
    {
        QFile file(m_dir.path() + QStringLiteral("/cupsd.pid"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const pid_t pid = file.readAll().trimmed().toInt();
        return pid > 0 && kill(pid, 0) == 0 ? pid : 0;
    }
    // The scheduler stopped by its pid (SIGTERM), without waiting.
    bool Terminate() const
    {
        const pid_t pid = Pid();
        return pid != 0 && kill(pid, SIGTERM) == 0;
    }
    bool Start() { return script(QStringLiteral("start")); }

    // A backend for scheme: a shell script, run by cupsd as lp.
    bool AddBackend(const QString &scheme, const QByteArray &text) const
    {
        QFile file(m_dir.path() + QStringLiteral("/bin/backend/") + scheme);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() &&
               file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }

private:
    bool script(const QString &action) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &setting : m_environment)
            environment.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(GUICHE_SOURCE_DIR "/scripts/private-cups"), {action, m_dir.path()});
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    QStringList m_environment;
    QString m_socket;
    bool m_pointed = false;
};

} // namespace testsupport
