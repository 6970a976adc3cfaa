#pragma once
// Reading of the INI files that lie beside the executable, with the rules
// the kiosk has always relied on from the Windows profile reader.

#include <QString>
#include <QStringList>
#include <optional>

// Reader of one INI file. Constructing it only records the path; every read
// goes to the file, so a missing or unreadable file reads as the default.
//
// Section and key names match without regard to case; blanks around names
// and values are dropped, and so is one pair of matching quotes (single or
// double) around a value; lines starting with ';' are comments. The first
// occurrence of a key wins. A section name that appears twice is one
// section: its key is looked up in each block in file order. A value
// longer than 2047 code units is cut to 2047.
//
// Files may be UTF-16 (LE or BE, with BOM) or UTF-8 (with or without BOM);
// a line that is not valid UTF-8 is read as Windows-1252.
class TIniFile {
public:
    explicit TIniFile(QString FileName) : m_fileName(std::move(FileName)) {}

    const QString &FileName() const { return m_fileName; }
    QString ReadString(const QString &Section, const QString &Ident, const QString &Default) const;
    // The section names, in file order, each once (as first written).
    QStringList ReadSections() const;
    // The key names of a section, in file order, each once (as first written).
    QStringList ReadSection(const QString &Section) const;

    // The longest value a read returns (the platform reader's 2048-unit buffer).
    static constexpr qsizetype MaxValueLength = 2047;

private:
    QString m_fileName;
};

// The folder of the running executable, ending in '/'. A symbolic link to
// the executable counts as its target.
QString ExeFolder();

// The folder holding what `path` names once every symbolic link is followed,
// ending in '/'; empty when the path does not exist.
QString folderOfTarget(const QString &path);

// The text to write after "key=" so that TIniFile reads `value` back exactly:
// quoted when blanks at its ends or a surrounding pair of quotes would be
// lost. Empty when no INI line can hold it (NUL, CR or LF, a broken UTF-16
// sequence, or more than 2047 code units).
std::optional<QString> iniValueText(const QString &value);
