/*
 * Implements TStrings: a QStringList wrapped so that every change is preceded by OnChanging and
 * followed by OnChange, and every indexed access is range-checked with an EStringListError. Text
 * conversion joins lines with line feeds and splits on any line-break form. Name=value lookups
 * serve parameter lists.
 */
#include "data/Classes.h"

void TStrings::checkIndex(int index, int limit) const
{
    // limit is Count() for reading and replacing, and Count()+1 for Insert, so inserting at
    // Count() appends.
    if (index < 0 || index >= limit)
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

void TStrings::changing()
{
    if (OnChanging)
        OnChanging(this);
}

void TStrings::changed()
{
    if (OnChange)
        OnChange(this);
}

QString TStrings::Strings(int index) const
{
    checkIndex(index, Count());
    return m_lines.at(index);
}

void TStrings::setStrings(int index, const QString &text)
{
    checkIndex(index, Count());
    changing();
    m_lines[index] = text;
    changed();
}

int TStrings::Add(const QString &text)
{
    changing();
    m_lines.append(text);
    changed();
    return Count() - 1;
}

void TStrings::Insert(int index, const QString &text)
{
    checkIndex(index, Count() + 1);
    changing();
    m_lines.insert(index, text);
    changed();
}

void TStrings::Delete(int index)
{
    checkIndex(index, Count());
    changing();
    m_lines.removeAt(index);
    changed();
}

void TStrings::Clear()
{
    // Clearing an empty list fires neither event.
    if (m_lines.isEmpty())
        return;
    changing();
    m_lines.clear();
    changed();
}

QString TStrings::Text() const
{
    QString text;
    for (const QString &line : m_lines) {
        text += line;
        text += QLatin1Char('\n');
    }
    return text;
}

void TStrings::setText(const QString &text)
{
    QStringList lines;
    QString current;
    bool pending = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(current);
            current.clear();
            pending = false;
            // A CR directly followed by LF is one break: "a\r\nb" gives "a" and "b", while
            // "a\r\rb" gives "a", "" and "b".
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            current += c;
            pending = true;
        }
    }
    // Text after the last break becomes a line: "a\n" gives only "a", and an empty text gives no
    // lines.
    if (pending)
        lines.append(current);
    assign(lines);
}

void TStrings::assign(const QStringList &lines)
{
    changing();
    m_lines = lines;
    changed();
}

int TStrings::IndexOfName(const QString &name) const
{
    for (int i = 0; i < Count(); ++i) {
        const QString &line = m_lines.at(i);
        // Lines without "=" are skipped; the name is everything before the first "=", not trimmed.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && line.left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TStrings::Values(const QString &name) const
{
    const int i = IndexOfName(name);
    if (i < 0)
        return {};
    const QString &line = m_lines.at(i);
    // "PORT=a=b" gives "a=b"; a missing name and an empty value both give an empty string.
    return line.mid(line.indexOf(QLatin1Char('=')) + 1);
}

void setLines(TStrings *strings, std::initializer_list<const char *> lines)
{
    QStringList text;
    for (const char *line : lines)
        text << QString::fromUtf8(line);
    strings->assign(text);
}
