// INI reader on arbitrary file contents: reads a few sections and keys, and
// checks the value length limit and that a written value reads back.

#include "config/IniFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QString iniPath()
{
    static QTemporaryDir dir;
    return dir.path() + QStringLiteral("/fuzz.ini");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        abort();
    file.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = iniPath();
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    writeFile(path, bytes);

    const TIniFile ini(path);
    static const char *const sections[] = {"CONFIG", "config", "Banco", "GUICHE", "", " x "};
    static const char *const keys[] = {"servidor", "BANCO", "chave", "usuario", "", "a"};
    for (const char *section : sections)
        for (const char *key : keys) {
            const QString value =
                ini.ReadString(QString::fromLatin1(section), QString::fromLatin1(key), QStringLiteral("<none>"));
            if (value.size() > TIniFile::MaxValueLength)
                abort();
        }

    // The first line's key and value, when they look like one: a text made
    // from the input, written with iniValueText, must read back exactly.
    const QString value = QString::fromUtf8(bytes.left(200));
    if (const auto text = iniValueText(value)) {
        writeFile(path, "[S]\r\nk=" + text->toUtf8() + "\r\n");
        const QString back = ini.ReadString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("\x01"));
        if (back != value)
            abort();
    }
    return 0;
}
