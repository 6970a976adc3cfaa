// The administrators' enciphering tool, run as they run it: its output,
// pasted into config.ini, deciphers back to what they typed.

#include "config/IniFiles.h"
#include "config/xCripto.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ToolRun {
    int exitCode = -1;
    QList<QByteArray> out;  // stdout lines
    QString err;
};

ToolRun runTool(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(QStringLiteral(GUICHE_BINARY_DIR "/guiche-cripto"), args);
    EXPECT_TRUE(p.waitForStarted()) << "guiche-cripto not built";
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(10000));
    ToolRun r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    QByteArray out = p.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    if (!out.isEmpty() || r.exitCode == 0)
        r.out = out.split('\n');
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// What the kiosk reads once the printed line is stored under a key.
QString readBack(const QByteArray &printed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[sgbd]\r\nvalor=" + printed + "\r\n");
    f.close();
    return TIniFile(path).ReadString(QStringLiteral("sgbd"), QStringLiteral("valor"), QString());
}

struct EncipherCase {
    const char *name;
    QStringList args;
    QByteArray input;
    QString chave;            // the key that deciphers the output
    QStringList expected;     // the plain values, one per output line
};

const QString kVaranda = QString::fromUtf16(ChaveInterna);

const EncipherCase kEncipherCases[] = {
    {"one value", {"Hospital2024", "SYSDBA"}, {}, "Hospital2024", {"SYSDBA"}},
    {"several values", {"Hospital2024", "SYSDBA", "masterkey", "srv:/dados/fatura.fdb"}, {}, "Hospital2024",
     {"SYSDBA", "masterkey", "srv:/dados/fatura.fdb"}},
    {"values from standard input", {"Hospital2024", "-"}, "SYSDBA\r\nmasterkey\n", "Hospital2024",
     {"SYSDBA", "masterkey"}},
    {"accented value", {"Az", "Conceição"}, {}, "Az", {"Conceição"}},
    {"value with blanks at its ends", {"AB", " ab "}, {}, "AB", {" ab "}},
    {"empty value", {"AB", ""}, {}, "AB", {""}},
    {"the stored key", {"--chave", "Hospital2024"}, {}, kVaranda, {"Hospital2024"}},
    {"the stored key from standard input", {"--chave", "-"}, "segredo\n", kVaranda, {"segredo"}},
};

void PrintTo(const EncipherCase &c, std::ostream *os) { *os << c.name; }

class ToolEncipherTable : public ::testing::TestWithParam<EncipherCase> {};

TEST_P(ToolEncipherTable, OutputDeciphersBack)
{
    const EncipherCase &c = GetParam();
    const ToolRun r = runTool(c.args, c.input);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_EQ(r.out.size(), c.expected.size());
    for (qsizetype i = 0; i < r.out.size(); ++i)
        EXPECT_EQ(Descriptografar(readBack(r.out[i]), c.chave), c.expected[i]) << "line " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolEncipherTable, ::testing::ValuesIn(kEncipherCases));

struct RefusalCase {
    const char *name;
    QStringList args;
    int exitCode;
    const char *message;  // part of what stderr says
};

const RefusalCase kRefusalCases[] = {
    {"no arguments", {}, 2, "Uso:"},
    {"key without value", {"AB"}, 2, "falta o VALOR"},
    {"empty key", {"", "x"}, 2, "não pode ser vazia"},
    {"empty stored key", {"--chave", ""}, 2, "não pode ser vazia"},
    {"unknown option", {"--cifrar", "x"}, 2, "opção desconhecida"},
    {"stop value collision", {"AB", "M"}, 1, "valor de parada"},
    {"character out of reach", {"AB", "abú"}, 1, "posição 3"},
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class ToolRefusalTable : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ToolRefusalTable, ExplainsAndFails)
{
    const RefusalCase &c = GetParam();
    const ToolRun r = runTool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolRefusalTable, ::testing::ValuesIn(kRefusalCases));

TEST(CriptoTool, GoodValuesStillPrintedBesideARefusedOne)
{
    const ToolRun r = runTool({"AB", "SS", "M", "SS"});
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.out.size(), 2);
    EXPECT_EQ(r.out[0], QByteArray("ab"));
    EXPECT_TRUE(r.err.contains(QStringLiteral("valor 2"))) << r.err.toStdString();
}

TEST(CriptoTool, HelpGoesToStandardOutput)
{
    const ToolRun r = runTool({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_FALSE(r.out.isEmpty());
    EXPECT_TRUE(r.out.front().startsWith("Uso:"));
}

} // namespace
