// Reading config.ini and user.ini as written by hand on Windows machines.

#include "config/IniFiles.h"
#include "config/xCripto.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Builds a UTF-16 file image: a byte order mark, then each QChar as two bytes, high byte first
// when bigEndian and low byte first otherwise. For example, 'J' (0x004A) becomes 00 4A big-endian
// and 4A 00 little-endian. A character outside the BMP is already two surrogate QChars in a
// QString, so it comes out as a surrogate pair.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray out = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (const QChar ch : text) {
        const char hi = char(ch.unicode() >> 8), lo = char(ch.unicode() & 0xFF);
        out.append(bigEndian ? hi : lo);
        out.append(bigEndian ? lo : hi);
    }
    return out;
}

// Each test gets a fresh temporary folder. write() puts raw bytes in it, so the reader sees
// exactly the bytes a case lists, with no text conversion in between.
class IniFileTest : public ::testing::Test {
protected:
    // Returns the path even if the open fails. EXPECT_TRUE only records the failure, so the test
    // goes on and the read then sees a missing or empty file. Several tests write config.ini more
    // than once, and each write replaces the whole file.
    QString write(const QByteArray &bytes, const QString &name = QStringLiteral("config.ini"))
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    }

    // QTemporaryDir removes the folder and everything in it when the fixture is destroyed, so no
    // test sees another test's config.ini.
    QTemporaryDir dir;
};

struct ReadCase {
    const char *name;
    QByteArray file;
    const char *section;
    const char *key;
    QString expected; // what ReadString gives with the default "<none>"
};

// The default for every read in the tables. An expected value equal to it means "key not found",
// which keeps a present but empty value (expected "") apart from a missing one.
const QString kNone = QStringLiteral("<none>");

// File contents are raw byte literals, so each case sets its encoding byte by byte. Because they
// convert from const char*, a literal would stop at its first NUL byte. Expectations with
// non-ASCII text use QStringLiteral. The unassigned Windows-1252 byte 0x81 is expected back as the
// code point U+0081.
const ReadCase kReadCases[] = {
    {"CR LF line ends", "[sgbd]\r\nusuario=SYSDBA\r\nsenha=masterkey\r\n", "sgbd", "usuario", "SYSDBA"},
    {"CR LF, last line", "[sgbd]\r\nusuario=SYSDBA\r\nsenha=masterkey\r\n", "sgbd", "senha", "masterkey"},
    {"bare LF", "[sgbd]\nusuario=SYSDBA\n", "sgbd", "usuario", "SYSDBA"},
    {"bare CR", "[sgbd]\rusuario=SYSDBA\rsenha=x", "sgbd", "senha", "x"},
    {"no final line end", "[sgbd]\r\nfatura=srv:/dados/FATURA.FDB", "sgbd", "fatura", "srv:/dados/FATURA.FDB"},
    {"UTF-8 BOM before the first section", "\xEF\xBB\xBF[sgbd]\r\nusuario=Jo\xC3\xA3o\r\n", "sgbd", "usuario",
     QStringLiteral("João")},
    {"UTF-8 without BOM", "[sgbd]\nusuario=Concei\xC3\xA7\xC3\xA3o\n", "sgbd", "usuario", QStringLiteral("Conceição")},
    {"Windows-1252 bytes", "[sgbd]\r\nusuario=Concei\xE7\xE3o \x80\x85\r\n", "sgbd", "usuario",
     QStringLiteral("Conceição €…")},
    {"Windows-1252 unassigned byte", "[sgbd]\r\nusuario=a\x81z\r\n", "sgbd", "usuario", QStringLiteral("a\u0081z")},
    {"UTF-8 and Windows-1252 lines in one file", "[sgbd]\r\nusuario=Jo\xC3\xA3o\r\nsenha=S\xE3o\r\n", "sgbd", "senha",
     QStringLiteral("São")},
    {"section name in other case", "[SGBD]\nusuario=x\n", "sgbd", "usuario", "x"},
    {"key name in other case", "[sgbd]\nUSUARIO=x\n", "Sgbd", "usuario", "x"},
    {"accented names in other case", "[Se\xC3\xA7\xC3\xA3o]\nChav\xC3\xA9=x\n", "SEÇÃO", "CHAVÉ", "x"},
    {"blanks around names and values", "  [ sgbd ]  \n \t usuario \t=  \t SYSDBA \t \n", "sgbd", "usuario", "SYSDBA"},
    {"value with equals signs", "[sgbd]\nsenha=a=b=c\n", "sgbd", "senha", "a=b=c"},
    {"value with a semicolon", "[sgbd]\nsenha=a;b\n", "sgbd", "senha", "a;b"},
    {"double quotes removed, blanks inside kept", "[sgbd]\nsenha=\"  a b  \"\n", "sgbd", "senha", "  a b  "},
    {"single quotes removed", "[sgbd]\nsenha='abc'\n", "sgbd", "senha", "abc"},
    {"only one pair of quotes removed", "[sgbd]\nsenha=\"\"abc\"\"\n", "sgbd", "senha", "\"abc\""},
    {"unmatched quotes kept", "[sgbd]\nsenha=\"abc'\n", "sgbd", "senha", "\"abc'"},
    {"a lone quote kept", "[sgbd]\nsenha=\"\n", "sgbd", "senha", "\""},
    {"empty quotes give empty", "[sgbd]\nsenha=''\n", "sgbd", "senha", ""},
    {"present but empty is not the default", "[sgbd]\nsenha=\n", "sgbd", "senha", ""},
    {"no-break space is no blank", "[sgbd]\nsenha=\xC2\xA0x\xC2\xA0\n", "sgbd", "senha",
     QStringLiteral("\u00A0x\u00A0")},
    {"comment line ignored", "[sgbd]\n;usuario=old\nusuario=new\n", "sgbd", "usuario", "new"},
    {"indented comment ignored", "[sgbd]\n   ; usuario=old\n", "sgbd", "usuario", kNone},
    {"commented section header", ";[sgbd]\nusuario=x\n", "sgbd", "usuario", kNone},
    {"missing section", "[outra]\nusuario=x\n", "sgbd", "usuario", kNone},
    {"missing key", "[sgbd]\nusuario=x\n", "sgbd", "senha", kNone},
    {"key before any section", "usuario=x\n[sgbd]\n", "sgbd", "usuario", kNone},
    {"key of the next section", "[sgbd]\nx=1\n[SQLDialect]\nalmoxa=3\n", "sgbd", "almoxa", kNone},
    {"same key in another section", "[sgbd]\nalmoxa=db\n[SQLDialect]\nalmoxa=3\n", "SQLDialect", "almoxa", "3"},
    {"line without equals sign ignored", "[sgbd]\nusuario\nusuario=x\n", "sgbd", "usuario", "x"},
    {"header without closing bracket", "[sgbd\nusuario=x\n", "sgbd", "usuario", "x"},
    {"text after the closing bracket", "[sgbd] ; principal\nusuario=x\n", "sgbd", "usuario", "x"},
    {"first of duplicate keys wins", "[sgbd]\nusuario=first\nusuario=second\n", "sgbd", "usuario", "first"},
    {"duplicate section: key from the later block", "[sgbd]\nusuario=a\n[x]\n[SGBD]\nsenha=b\n", "sgbd", "senha", "b"},
    {"duplicate section: first block wins", "[sgbd]\nsenha=a\n[sgbd]\nsenha=b\n", "sgbd", "senha", "a"},
    {"empty file", "", "sgbd", "usuario", kNone},
};

// gtest calls this to name a parameter in test output. Printing only the case name keeps it from
// dumping the struct's bytes.
void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

// Combines the fixture with a parameter, so every table row runs in its own temporary folder.
class ReadTable : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTable, ReadsAsExpected)
{
    const ReadCase &c = GetParam();
    // Section and key are converted from UTF-8, so accented names such as "SEÇÃO" reach ReadString
    // as the same characters the file holds.
    const TIniFile ini(write(c.file));
    EXPECT_EQ(ini.ReadString(QString::fromUtf8(c.section), QString::fromUtf8(c.key), kNone), c.expected);
}

// Expands every element of kReadCases into a separate test under the prefix Cases.
INSTANTIATE_TEST_SUITE_P(Cases, ReadTable, ::testing::ValuesIn(kReadCases));

TEST_F(IniFileTest, Utf16WithBom)
{
    const QString text = QStringLiteral("[sgbd]\r\nusuario=João\r\nsenha=\u4E2D\u6587\r\n");
    // Both byte orders share one text. The first read uses "SGBD", so case-insensitive section
    // lookup is checked in UTF-16 files too.
    for (const bool bigEndian : {false, true}) {
        const TIniFile ini(write(utf16(text, bigEndian)));
        EXPECT_EQ(ini.ReadString("SGBD", "usuario", kNone), QStringLiteral("João")) << bigEndian;
        EXPECT_EQ(ini.ReadString("sgbd", "senha", kNone), QStringLiteral("\u4E2D\u6587")) << bigEndian;
    }
    // A truncated last code unit is dropped, not a crash.
    QByteArray odd = utf16(text, false);
    // The little-endian bytes end 87 65 0D 00 0A 00, the last character U+6587 followed by CR LF.
    // Chopping five leaves a lone 87, an odd byte count. The expected value is then the first
    // Chinese character only.
    odd.chop(5); // CR LF and half of the last character
    EXPECT_EQ(TIniFile(write(odd)).ReadString("sgbd", "senha", kNone), QStringLiteral("\u4E2D"));
}

// The 5000-character value cycles a..z (i % 26), so left(2047) is a distinct, checkable prefix.
// The following key "senha" must still read, which shows the overflow of the long line does not
// turn into a new entry.
TEST_F(IniFileTest, LongValueIsCutTo2047)
{
    QString value;
    for (int i = 0; i < 5000; ++i)
        value.append(QChar(u'a' + i % 26));
    const TIniFile plain(write("[sgbd]\r\nfatura=" + value.toUtf8() + "\r\nsenha=x\r\n"));
    EXPECT_EQ(plain.ReadString("sgbd", "fatura", kNone), value.left(2047));
    EXPECT_EQ(plain.ReadString("sgbd", "senha", kNone), QStringLiteral("x"));

    // Quotes come off before the cut.
    const TIniFile quoted(write("[sgbd]\nfatura=\"" + value.toUtf8() + "\"\n"));
    // The quoted line holds 5002 characters including both quotes. Expecting left(2047) of the
    // bare value shows quotes come off first; cutting first would keep the opening quote plus 2046
    // letters.
    EXPECT_EQ(quoted.ReadString("sgbd", "fatura", kNone), value.left(2047));

    // Exactly 2047 characters, with no final line end, comes back whole. So the limit includes
    // 2047, and the end of the file ends the value.
    const QString exact = value.left(2047);
    EXPECT_EQ(TIniFile(write("[sgbd]\nfatura=" + exact.toUtf8())).ReadString("sgbd", "fatura", kNone), exact);
}

TEST_F(IniFileTest, MissingOrUnreadableFileGivesDefault)
{
    EXPECT_EQ(TIniFile(dir.filePath("nao-existe.ini")).ReadString("sgbd", "usuario", kNone), kNone);
    // The folder's path exists but is not a readable file, so the default comes back.
    EXPECT_EQ(TIniFile(dir.path()).ReadString("sgbd", "usuario", kNone), kNone); // a folder
    // An empty path with an empty default gives that empty default, not an error.
    EXPECT_EQ(TIniFile(QString()).ReadString("sgbd", "usuario", QString()), QString());
}

TEST_F(IniFileTest, ConstructionOnlyRecordsThePath)
{
    const QString path = dir.filePath("user.ini");
    const TIniFile ini(path);
    EXPECT_EQ(ini.FileName(), path);
    // Making the object created no file.
    EXPECT_FALSE(QFileInfo::exists(path));
    // The file is written only after construction, yet ReadString finds its value. The object does
    // not hold the content from when it was made.
    write("[sgbd]\ntraceflag=1\n", QStringLiteral("user.ini"));
    EXPECT_EQ(ini.ReadString("sgbd", "traceflag", QString()), QStringLiteral("1"));
}

TEST_F(IniFileTest, SymbolicLinkReadsItsTarget)
{
    const QString target = write("[sgbd]\nusuario=x\n", QStringLiteral("real.ini"));
    const QString link = dir.filePath("config.ini");
    // ASSERT, because everything after it needs the link to exist.
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_EQ(TIniFile(link).ReadString("sgbd", "usuario", kNone), QStringLiteral("x"));
}

TEST_F(IniFileTest, RandomBytesNeverCrash)
{
    // A fixed seed feeds the same bytes on every run, so a failing round repeats.
    QRandomGenerator rng(77);
    // round % 6 starts each round with no prefix, a UTF-8 or UTF-16 byte order mark, or the middle
    // of a value, including one after an unclosed quote.
    const QByteArray prefixes[] = {"",         "\xEF\xBB\xBF",       "\xFF\xFE",
                                   "\xFE\xFF", "[sgbd]\r\nusuario=", "[sgbd]\nusuario=\""};
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes = prefixes[round % std::size(prefixes)];
        // bounded(n) gives 0..n-1. Every tenth round has up to 19999 bytes, enough to pass 2047
        // characters. The others have under 300.
        const int n = int(rng.bounded(round % 10 == 0 ? 20000 : 300));
        for (int i = 0; i < n; ++i) {
            // Plenty of the bytes that matter to the parser.
            static const char special[] = "[]=;\"'\r\n \t\0";
            // About one byte in three comes from the special set.
            bytes.append(rng.bounded(3) == 0 ? special[rng.bounded(int(sizeof special))] : char(rng.bounded(256)));
        }
        const TIniFile ini(write(bytes));
        // An empty key is looked up too. The only check is the length bound; a crash would stop
        // the whole suite.
        for (const char *key : {"usuario", "senha", ""}) {
            const QString got = ini.ReadString("sgbd", QString::fromLatin1(key), kNone);
            EXPECT_LE(got.size(), TIniFile::MaxValueLength) << "round " << round;
        }
    }
}

struct QuoteCase {
    const char *name;
    QString value;
    // nullopt means the value cannot be put on one line so that it reads back unchanged.
    std::optional<QString> text;
};

// Leading or trailing blanks and surrounding quotes need wrapping in double quotes, because the
// reader trims blanks and removes one pair of quotes. "\"a" needs none, since unmatched quotes are
// kept. CR, LF, NUL, a lone surrogate and 2048 characters (one over the read limit) have no text.
const QuoteCase kQuoteCases[] = {
    {"plain", QStringLiteral("SYSDBA"), QStringLiteral("SYSDBA")},
    {"empty", QString(), QString()},
    {"blank at the start", QStringLiteral(" a"), QStringLiteral("\" a\"")},
    {"tab at the end", QStringLiteral("a\t"), QStringLiteral("\"a\t\"")},
    {"surrounded by quotes", QStringLiteral("'a'"), QStringLiteral("\"'a'\"")},
    {"quote on one side only", QStringLiteral("\"a"), QStringLiteral("\"a")},
    {"line feed", QStringLiteral("a\nb"), std::nullopt},
    {"carriage return", QStringLiteral("a\rb"), std::nullopt},
    {"NUL", QString(QChar(u'\0')), std::nullopt},
    {"lone surrogate", QString(QChar(char16_t(0xD800))), std::nullopt},
    {"too long", QString(2048, QChar(u'x')), std::nullopt},
};

void PrintTo(const QuoteCase &c, std::ostream *os)
{
    *os << c.name;
}

class QuoteTable : public IniFileTest, public ::testing::WithParamInterface<QuoteCase> {};

TEST_P(QuoteTable, TextReadsBackAsTheValue)
{
    const QuoteCase &c = GetParam();
    const std::optional<QString> text = iniValueText(c.value);
    EXPECT_EQ(text, c.text);
    // Only values that have a text are written out and read back.
    if (text) {
        // CR LF line ends, as in hand-written Windows files.
        const TIniFile ini(write("[sgbd]\r\nchave=" + text->toUtf8() + "\r\n"));
        EXPECT_EQ(ini.ReadString("sgbd", "chave", kNone), c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QuoteTable, ::testing::ValuesIn(kQuoteCases));

// What the enciphering tool prints, pasted into a UTF-8 config.ini, deciphers
// back to the plain value: blanks, quotes and C1 controls included.
TEST_F(IniFileTest, EncipheredValuesSurviveTheFile)
{
    // Fixed seed. Keys are 1 to 9 printable ASCII characters (0x21..0x7E, upper bound exclusive).
    // Values are 0 to 29 characters from 0x20..0xFF, so C1 controls and Latin-1 letters are
    // included.
    QRandomGenerator rng(4242);
    for (int round = 0; round < 300; ++round) {
        QString chave, valor;
        for (int i = 0, n = int(rng.bounded(1, 10)); i < n; ++i)
            chave.append(QChar(char16_t(rng.bounded(0x21, 0x7F))));
        for (int i = 0, n = int(rng.bounded(0, 30)); i < n; ++i)
            valor.append(QChar(char16_t(rng.bounded(0x20, 0x100))));
        QString cifrado;
        try {
            cifrado = Criptografar(valor, chave);
        } catch (const ECriptografia &) {
            // A value or key the cipher refuses is skipped, not counted as a failure.
            continue;
        }
        const std::optional<QString> text = iniValueText(cifrado);
        if (!text) // CR, LF or NUL in the enciphered value
            continue;
        // Written as UTF-8, the form in which the tool's output is pasted into config.ini.
        const TIniFile ini(write("[sgbd]\r\nsenha=" + text->toUtf8() + "\r\n"));
        // ASSERT stops at the first round that fails and prints its number.
        ASSERT_EQ(Descriptografar(ini.ReadString("sgbd", "senha", QString()), chave), valor) << "round " << round;
    }
}

TEST(ExeFolder, IsTheRunningProgramsFolder)
{
    // canonicalPath resolves links. The expectation ends in '/', as ExeFolder's result is expected
    // to.
    const QString expected = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath() + u'/';
    EXPECT_EQ(ExeFolder(), expected);
    // The test program must run from the tests folder under GUICHE_BINARY_DIR.
    EXPECT_EQ(ExeFolder(), QFileInfo(QStringLiteral(GUICHE_BINARY_DIR "/tests")).canonicalFilePath() + u'/');
}

TEST(ExeFolder, SymbolicLinkCountsAsItsTarget)
{
    // Two separate folders, so the link's folder (a) and the target's folder (b) differ.
    QTemporaryDir a, b;
    const QString target = b.filePath("guiche");
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Closed, so the target exists as an empty file before the link points at it.
    f.close();
    const QString link = a.filePath("guiche");
    ASSERT_TRUE(QFile::link(target, link));
    const QString linkToFolder = a.filePath("pasta");
    ASSERT_TRUE(QFile::link(b.path(), linkToFolder));

    const QString bFolder = QFileInfo(b.path()).canonicalFilePath() + u'/';
    // A file link gives the target's folder, not the link's.
    EXPECT_EQ(folderOfTarget(link), bFolder);
    // A path going through a folder link also resolves to b.
    EXPECT_EQ(folderOfTarget(linkToFolder + "/guiche"), bFolder);
    // A path that does not exist gives an empty string.
    EXPECT_EQ(folderOfTarget(a.filePath("nada")), QString());
    // The root gives "/" without a doubled slash.
    EXPECT_EQ(folderOfTarget(QStringLiteral("/")), QStringLiteral("/"));
}

} // namespace
