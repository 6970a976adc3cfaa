/*
 * Gives GoogleTest PrintTo overloads for QString, QStringList, QSize, QRect and QPoint, so a
 * failed comparison shows readable values. Strings print quoted through toStdString, and the
 * geometry types print through QDebug's text.
 */
#pragma once
// Readable failure messages for the Qt values the toolkit tests compare.

#include <QDebug>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QStringList &value, std::ostream *os)
{
    *os << "{";
    // Every item after the first is preceded by ", ", giving {"a", "b"}, and an empty list prints
    // {}.
    for (qsizetype i = 0; i < value.size(); ++i)
        *os << (i ? ", " : "") << '"' << value[i].toStdString() << '"';
    *os << "}";
}

template <class T>
std::string debugText(const T &value)
{
    QString text;
    QDebug(&text).nospace() << value;
    return text.toStdString();
}

inline void PrintTo(const QSize &value, std::ostream *os)
{
    *os << debugText(value);
}
inline void PrintTo(const QRect &value, std::ostream *os)
{
    *os << debugText(value);
}
inline void PrintTo(const QPoint &value, std::ostream *os)
{
    *os << debugText(value);
}
