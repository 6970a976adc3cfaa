#pragma once
// TStrings: the ordered list of text lines behind Params, SelectSQL and the
// other multi-line properties. Owners watch it through OnChanging (may refuse
// by throwing, before anything changes) and OnChange (after every change).

#include "data/SysUtils.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>

class QObject;

// An event handler receives the object on whose behalf it runs.
using TNotifyEvent = std::function<void(QObject *Sender)>;

class EStringListError : public Exception {
public:
    using Exception::Exception;
};

class TStrings {
public:
    TStrings() = default;
    explicit TStrings(const QStringList &lines) : m_lines(lines) {}
    // Owners hook themselves into the events; a copy would carry hooks that
    // point at the wrong owner. Use assign() to copy the lines.
    TStrings(const TStrings &) = delete;
    TStrings &operator=(const TStrings &) = delete;

    int Count() const { return int(m_lines.size()); }
    // Index checked: EStringListError "List index out of bounds (%d)".
    QString Strings(int index) const;
    QString operator[](int index) const { return Strings(index); }
    void setStrings(int index, const QString &text);
    // Appends a line and returns its index.
    int Add(const QString &text);
    void Insert(int index, const QString &text);
    void Delete(int index);
    void Clear();

    // Every line followed by a line feed, as a statement text is sent.
    QString Text() const;
    // Splits at CR LF, LF or CR; a final line break adds no empty line.
    void setText(const QString &text);

    const QStringList &lines() const { return m_lines; }
    void assign(const QStringList &lines);
    void assign(const TStrings &other) { assign(other.m_lines); }

    // "name=value" lines: the index of the first line whose name equals
    // name (ignoring case), or -1; the value after the first "=".
    int IndexOfName(const QString &name) const;
    QString Values(const QString &name) const;

    std::function<void(TStrings *Sender)> OnChanging;
    std::function<void(TStrings *Sender)> OnChange;

private:
    void checkIndex(int index, int limit) const;
    void changing();
    void changed();

    QStringList m_lines;
};

// Lines written in the source as UTF-8 literals, one per entry (a
// statement's text as designed).
void setLines(TStrings *strings, std::initializer_list<const char *> lines);
template <std::size_t N>
void setLines(TStrings *strings, const char *const (&lines)[N])
{
    QStringList text;
    for (const char *line : lines)
        text << QString::fromUtf8(line);
    strings->assign(text);
}
