#pragma once
// A billing database created for one test from the shipped DDL
// (db/faturamento.sql and db/guiche.sql) and removed afterwards, like a
// temporary directory.

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class TempDatabase {
public:
    // withSchema false gives an empty database (no tables).
    explicit TempDatabase(bool withSchema = true);
    ~TempDatabase();
    TempDatabase(const TempDatabase &) = delete;
    TempDatabase &operator=(const TempDatabase &) = delete;

    // Plain file path: opened embedded, inside the process.
    QString path() const { return m_path; }
    // The same file through the Firebird server on loopback.
    QString serverName() const { return QStringLiteral("127.0.0.1:") + m_path; }

    // Runs an isql script (statements ending in ';') on the file, embedded
    // unless viaServer. Fails the test on any error.
    void exec(const QString &sql, bool viaServer = false) const;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// The Firebird server started by scripts/test (GUICHE_TEST_SERVER and
// GUICHE_TEST_PASSWORD in the environment). Tests that need it skip without it.
bool serverAvailable();
QString serverPassword();

// Runs isql-fb on a script; returns its combined output, fails the test on error.
QString runIsql(const QString &script, const QStringList &arguments = {});

} // namespace testsupport

#define REQUIRE_FIREBIRD_SERVER()                                                                                      \
    do {                                                                                                               \
        if (!testsupport::serverAvailable())                                                                           \
            GTEST_SKIP() << "needs the Firebird server started by scripts/test";                                       \
    } while (0)
