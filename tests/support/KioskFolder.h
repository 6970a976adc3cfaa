#pragma once
// The kiosk's executable, as built, copied into a folder of its own, where
// its config.ini goes: for tests that run the real program.

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace testsupport {

class KioskFolder {
public:
    KioskFolder() { m_ok = QFile::copy(QStringLiteral(GUICHE_BINARY_DIR "/guiche"), executable()); }
    bool ok() const { return m_ok; }
    QString executable() const { return m_dir.filePath(QStringLiteral("guiche")); }
    void writeConfig(const QString &text) const
    {
        QFile file(m_dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

} // namespace testsupport
