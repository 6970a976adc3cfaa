#pragma once
// The audit lines a test collected that start with a text.

#include <QString>
#include <QStringList>

namespace testsupport {

inline QStringList linesStartingWith(const QStringList &lines, const QString &start)
{
    QStringList found;
    for (const QString &line : lines)
        if (line.startsWith(start))
            found << line;
    return found;
}

} // namespace testsupport
