/*
 * Reads INI files by decoding the whole file into lines on every call and scanning those lines
 * with small string-view helpers, so nothing is cached and a missing or unreadable file simply
 * yields no lines. ReadString, ReadSection and ReadSections sort lines the same way: blank lines
 * and ';' lines are skipped, a '[' line switches the current section by a case-insensitive name,
 * and any other line splits at its first '='. ExeFolder finds the running image's folder through
 * its link target. iniValueText produces text that ReadString reads back unchanged, quoting it
 * when trimming or unquoting would alter it.
 */
#include "config/IniFiles.h"

#include "data/CodePage.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace {

// Blanks the reader drops around names and values. Only ASCII ones: an
// enciphered value may hold any Latin-1 character, a no-break space too.
bool isBlank(QChar ch)
{
    const char16_t u = ch.unicode();
    // CR and LF never occur inside a line here, because the splitters remove them first.
    return u == u' ' || u == u'\t' || u == u'\v' || u == u'\f';
}

// Returns a view into s, so it is valid only while the string behind s lives; an all-blank input
// gives an empty view once from meets to.
QStringView trimmed(QStringView s)
{
    qsizetype from = 0, to = s.size();
    while (from < to && isBlank(s[from]))
        ++from;
    while (to > from && isBlank(s[to - 1]))
        --to;
    return s.mid(from, to - from);
}

bool isQuote(QChar ch)
{
    return ch == u'"' || ch == u'\'';
}

// Strips one matching pair only: "x" with double quotes gives x, a value opened with a double
// quote and closed with a single one stays as is, and a lone quote stays because the size must be
// at least 2.
QStringView unquoted(QStringView v)
{
    if (v.size() >= 2 && isQuote(v.front()) && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
}

// Stateless decoding makes each line stand alone: a line holding any invalid UTF-8 sequence is
// decoded again, whole, as Windows-1252, so one file can mix both encodings line by line.
QString decodeLine(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString s = utf8(bytes);
    return utf8.hasError() ? codepage::decodeWindows1252(bytes) : s;
}

// CR, LF and CRLF each end a line, and CRLF counts once because i skips its LF. A final terminator
// adds no empty last line, but an empty line between two terminators is kept: "a\n\nb" gives a, an
// empty line, and b.
void splitLines(QStringView text, QList<QString> &lines)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch != u'\r' && ch != u'\n')
            continue;
        lines.append(text.mid(start, i - start).toString());
        if (ch == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start).toString());
}

QList<QString> readLines(const QString &fileName)
{
    QList<QString> lines;
    QFile file(fileName);
    // An unopenable file gives an empty list, which makes every read fall back to its default.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray bytes = file.readAll();
    const QByteArrayView view(bytes);

    if (view.startsWith("\xFF\xFE") || view.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(view.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        // The two byte-order-mark bytes are skipped and an odd trailing byte is dropped, so the
        // decoder only sees whole UTF-16 units: a 7-byte file gives a 4-byte body.
        const qsizetype evenSize = (view.size() - 2) & ~qsizetype(1);
        splitLines(QString(utf16(view.sliced(2, evenSize))), lines);
        return lines;
    }

    // UTF-8 or Windows-1252, decided line by line: both keep CR and LF as
    // single bytes, so the split can come first.
    const QByteArrayView body = view.startsWith("\xEF\xBB\xBF") ? view.sliced(3) : view;
    // Same line rule as splitLines, but applied to bytes so that each line can pick its own
    // encoding.
    qsizetype start = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char b = body[i];
        if (b != '\r' && b != '\n')
            continue;
        lines.append(decodeLine(body.sliced(start, i - start)));
        if (b == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < body.size())
        lines.append(decodeLine(body.sliced(start)));
    return lines;
}

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The name of a "[section]" line (one without its closing bracket too).
QStringView sectionName(QStringView line)
{
    // Without ']' everything after '[' is the name. With it, close - 1 counts the characters
    // between the brackets: "[ a ]x" has close 4, so mid(1, 3) is " a ", which trims to "a".
    const qsizetype close = line.indexOf(u']');
    return trimmed(line.mid(1, close < 0 ? -1 : close - 1));
}

} // namespace

// Returns on the first key match inside any block whose header names Section, so a repeated
// section is searched in file order, and any other header ends the match. Lines before the first
// header belong to no section. The value is trimmed, then unquoted, then cut, so quotes keep inner
// blanks: a line key = " a " gives " a ".
QString TIniFile::ReadString(const QString &Section, const QString &Ident, const QString &Default) const
{
    bool inSection = false;
    for (const QString &raw : readLines(m_fileName)) {
        const QStringView line = trimmed(raw);
        if (line.isEmpty() || line.front() == u';')
            continue;
        if (line.front() == u'[') {
            inSection = sameName(sectionName(line), Section);
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0 || !sameName(trimmed(line.left(eq)), Ident))
            continue;
        // The cut comes after unquoting, so the quotes never count toward MaxValueLength.
        return unquoted(trimmed(line.mid(eq + 1))).left(MaxValueLength).toString();
    }
    return Default;
}

namespace {

bool containsName(const QStringList &names, QStringView name)
{
    return std::any_of(names.cbegin(), names.cend(), [&](const QString &n) { return sameName(n, name); });
}

} // namespace

// Headers are found by their leading '[', so ';' lines never match even without an explicit skip.
// The case-insensitive dedup keeps the first spelling: [Main] followed by [MAIN] lists only Main.
QStringList TIniFile::ReadSections() const
{
    QStringList sections;
    for (const QString &raw : readLines(m_fileName)) {
        const QStringView line = trimmed(raw);
        if (line.isEmpty() || line.front() != u'[')
            continue;
        const QStringView name = sectionName(line);
        if (!containsName(sections, name))
            sections << name.toString();
    }
    return sections;
}

// Lines without '=' are ignored, and keys are deduplicated case-insensitively with the first
// spelling kept; a line "=x" adds an empty key name.
QStringList TIniFile::ReadSection(const QString &Section) const
{
    QStringList keys;
    bool inSection = false;
    for (const QString &raw : readLines(m_fileName)) {
        const QStringView line = trimmed(raw);
        if (line.isEmpty() || line.front() == u';')
            continue;
        if (line.front() == u'[') {
            inSection = sameName(sectionName(line), Section);
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!inSection || eq < 0)
            continue;
        if (const QStringView key = trimmed(line.left(eq)); !containsName(keys, key))
            keys << key.toString();
    }
    return keys;
}

// canonicalFilePath follows every link and is empty for a path that does not exist. The slash
// check exists because a target directly under the root already has "/" as its folder.
QString folderOfTarget(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return QString();
    QString folder = QFileInfo(target).path();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString ExeFolder()
{
    // /proc/self/exe is the link the kernel keeps to the running image.
    QString folder = folderOfTarget(QStringLiteral("/proc/self/exe"));
    // The fallback runs only when the /proc link cannot be resolved and an application object
    // exists; otherwise the result is empty.
    if (folder.isEmpty() && QCoreApplication::instance())
        folder = folderOfTarget(QCoreApplication::applicationFilePath());
    return folder;
}

// Example: " a" is returned as " a" wrapped in double quotes, which ReadString trims outside the
// quotes and then unquotes back to " a". A value exactly MaxValueLength long gets two more units
// once quoted, but the reader unquotes before it cuts, so nothing is lost. An empty value is
// returned bare, since "key=" already reads back as empty.
std::optional<QString> iniValueText(const QString &value)
{
    if (value.size() > TIniFile::MaxValueLength || !value.isValidUtf16())
        return std::nullopt;
    for (const QChar ch : value)
        if (ch == u'\0' || ch == u'\r' || ch == u'\n')
            return std::nullopt;
    if (value.isEmpty())
        return value;
    const bool blankAtEnds = isBlank(value.front()) || isBlank(value.back());
    const bool looksQuoted = value.size() >= 2 && isQuote(value.front()) && value.back() == value.front();
    if (blankAtEnds || looksQuoted)
        return u'"' + value + u'"';
    return value;
}
