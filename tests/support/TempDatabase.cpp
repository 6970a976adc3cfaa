/*
 * Creates a throwaway Firebird database file with isql-fb inside a QTemporaryDir, and can load the
 * shipped DDL into it. Further scripts run on that file either embedded, by path, or through the
 * loopback server with SYSDBA and a password taken from the environment. Every isql run goes
 * through runIsql. It feeds the script on standard input, reports any failure as a non-fatal gtest
 * failure and returns isql's combined output. The destructor deletes the database file; the
 * directory itself goes with QTemporaryDir.
 */
#include "TempDatabase.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace testsupport {

QString runIsql(const QString &script, const QStringList &arguments)
{
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    // isql converts through the C library's locale; the tests' pt_BR locale
    // may not be installed, and without a UTF-8 locale accents are dropped.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    isql.setProcessEnvironment(environment);
    // Scripts are UTF-8 text; the database keeps its own character set.
    QStringList options{QStringLiteral("-q"), QStringLiteral("-b")};
    // A caller that passes its own -ch keeps it; UTF8 is added only otherwise.
    if (!arguments.contains(QStringLiteral("-ch")))
        options << QStringLiteral("-ch") << QStringLiteral("UTF8");
    isql.start(QStringLiteral("isql-fb"), options + arguments);
    if (!isql.waitForStarted()) {
        ADD_FAILURE() << "isql-fb could not be started";
        return {};
    }
    isql.write(script.toUtf8());
    // Closing standard input is what ends the script for isql; without it isql would wait for more
    // input until the timeout.
    isql.closeWriteChannel();
    isql.waitForFinished(120000);
    const QString out = QString::fromUtf8(isql.readAll());
    // A crash or a non-zero exit adds a failure that shows both the output and the script, but
    // execution goes on and the output is still returned.
    if (isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0)
        ADD_FAILURE() << "isql-fb failed: " << out.toStdString() << "\nscript:\n" << script.toStdString();
    return out;
}

static QString readFile(const QString &path)
{
    QFile f(path);
    // An unreadable DDL file fails the test and contributes no text, so the database is created
    // without those tables.
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return QString::fromUtf8(f.readAll());
}

TempDatabase::TempDatabase(bool withSchema)
{
    m_path = m_dir.path() + QStringLiteral("/test.fdb");
    // The script is sent as UTF-8 while the stored text is ISO8859_1, so the server converts
    // between the two.
    QString script =
        QStringLiteral("SET NAMES UTF8;\nCREATE DATABASE '%1' USER 'SYSDBA' DEFAULT CHARACTER SET ISO8859_1;\n")
            .arg(m_path);
    // The tables the package ships: the billing ones the kiosk reads, then its own.
    if (withSchema)
        for (const char *file : {"/db/faturamento.sql", "/db/guiche.sql"})
            script += readFile(QStringLiteral(GUICHE_SOURCE_DIR) + QLatin1String(file));
    // A single isql run creates the database and runs the DDL on it, since CREATE DATABASE leaves
    // isql connected to the new file.
    runIsql(script);
}

TempDatabase::~TempDatabase()
{
    QFile::remove(m_path);
}

void TempDatabase::exec(const QString &sql, bool viaServer) const
{
    QStringList args;
    if (viaServer)
        args << QStringLiteral("-user") << QStringLiteral("SYSDBA") << QStringLiteral("-password") << serverPassword()
             << serverName();
    else
        args << m_path;
    // The trailing COMMIT makes the changes stay once isql exits.
    runIsql(QStringLiteral("SET NAMES UTF8;\n") + sql + QStringLiteral("\nCOMMIT;\n"), args);
}

bool serverAvailable()
{
    // Only the presence of a non-empty value counts; the value itself is not read here.
    return !qEnvironmentVariableIsEmpty("GUICHE_TEST_SERVER");
}

QString serverPassword()
{
    return qEnvironmentVariable("GUICHE_TEST_PASSWORD");
}

} // namespace testsupport
