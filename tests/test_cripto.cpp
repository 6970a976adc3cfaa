// Deciphering of stored values and its enciphering counterpart.

#include "config/xCripto.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (char16_t u : list)
        s.append(QChar(u));
    return s;
}

QString repeated(char16_t u, int n)
{
    return QString(n, QChar(u));
}

struct DecipherCase {
    const char *name;
    QString texto;
    QString chave;
    QString expected;
};

// Key "AB": c = 2, k1 = 65, k2 = 66, stop value 91 ('['), output = low byte - 14 - (a - 1).
const DecipherCase kDecipherCases[] = {
    {"empty key returns the text, stop value included", units({u'a', u'[', 0x00DE, 0}), QString(),
     units({u'a', u'[', 0x00DE, 0})},
    {"empty text", QString(), QStringLiteral("AB"), QString()},
    {"stop value first", QStringLiteral("[abc"), QStringLiteral("AB"), QString()},
    {"stop value at position 4 keeps three", QStringLiteral("abc[def"), QStringLiteral("AB"), QStringLiteral("SSS")},
    {"only the first stop value matters", QStringLiteral("ab[c["), QStringLiteral("AB"), QStringLiteral("SS")},
    // Key "A": k2 = 0, stop 157, output = low byte - 80 - a.
    {"one-character key", units({0x00A0, 0x00A0}), QStringLiteral("A"), QStringLiteral("ON")},
    {"one-character key, its stop value", units({0x00A0, 0x009D, 0x00A0}), QStringLiteral("A"), QStringLiteral("O")},
    // Later characters of the key count only through its length.
    {"third character adds to c", QStringLiteral("ab"), QStringLiteral("ABz"), QStringLiteral("TT")},
    {"third character's value is ignored", QStringLiteral("ab"), units({u'A', u'B', 0x4E2D}), QStringLiteral("TT")},
    {"five-character key", QStringLiteral("ab"), QStringLiteral("ABzzz"), QStringLiteral("VV")},
    {"key code units contribute their low byte", QStringLiteral("ab"), units({0x0141, 0xFF42}), QStringLiteral("SS")},
    // 0x015B has the stop value's low byte but is not the stop value.
    {"code unit above 255 uses its low byte", units({0x015B, 0x0162}), QStringLiteral("AB"), QStringLiteral("MS")},
    {"code unit above 255 is compared with all 16 bits", units({0x015B, u'['}), QStringLiteral("AB"),
     QStringLiteral("M")},
    {"zero code units are appended", units({0x000E, 0x000F, u'z'}), QStringLiteral("AB"), units({0, 0, u'j'})},
    {"output wraps below zero", units({0x0001}), QStringLiteral("A"), units({0xFFB0})},
    // Key with k1 = k2 = 255: the stop value wraps to 0xFEE0.
    {"stop value wraps to 16 bits", units({0x00E0, 0xFEE0, u'x'}), units({0x00FF, 0x00FF}), units({0x00D1})},
    {"wrapped stop value's low byte is no stop", units({0xFEE1, 0x00E0}), units({0x00FF, 0x00FF}),
     units({0x00D2, 0x00D0})},
    {"cycle of 13 restarts at 0 then 1", repeated(u'a', 14), QStringLiteral("AB"), QStringLiteral("SRQPONMLKJIHTS")},
};

class DecipherTable : public ::testing::TestWithParam<DecipherCase> {};

TEST_P(DecipherTable, GivesExpectedText)
{
    const DecipherCase &c = GetParam();
    const QString got = Descriptografar(c.texto, c.chave);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_LE(got.size(), c.texto.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, DecipherTable, ::testing::ValuesIn(kDecipherCases));

TEST(Decipher, LongTextIsProcessedWhole)
{
    const QString got = Descriptografar(repeated(u'a', 300), QStringLiteral("AB"));
    ASSERT_EQ(got.size(), 300);
    // Position i runs with counter (i + 1) mod 13; 'a' gives 84 - counter.
    struct Probe {
        int index;
        char16_t unit;
    };
    for (const Probe p : {Probe{0, 83}, Probe{11, 72}, Probe{12, 84}, Probe{255, 75}, Probe{256, 74}, Probe{299, 83}})
        EXPECT_EQ(got.at(p.index).unicode(), p.unit) << "index " << p.index;

    QString withStop = repeated(u'a', 300);
    withStop[280] = QChar(u'[');
    EXPECT_EQ(Descriptografar(withStop, QStringLiteral("AB")), got.left(280));
}

TEST(Decipher, EveryCallStartsItsOwnCycle)
{
    const QString first = Descriptografar(repeated(u'a', 5), QStringLiteral("AB"));
    const QString second = Descriptografar(repeated(u'a', 5), QStringLiteral("AB"));
    EXPECT_EQ(first, QStringLiteral("SRQPO"));
    EXPECT_EQ(second, first);
}

TEST(Decipher, StoredKeyUnderBuiltInKey)
{
    // "varanda": c = 7, k1 = 'v' (118), k2 = 'a' (97), stop value 7, output = low byte - 30 - a.
    EXPECT_EQ(QString::fromUtf16(ChaveInterna), QStringLiteral("varanda"));
    EXPECT_EQ(Descriptografar(units({0x0007, u'x'}), QString::fromUtf16(ChaveInterna)), QString());
    EXPECT_EQ(Descriptografar(units({0x0080, 0x0082}), QString::fromUtf16(ChaveInterna)), QStringLiteral("ab"));
}

void PrintTo(const DecipherCase &c, std::ostream *os)
{
    *os << c.name;
}

struct RefusalCase {
    const char *name;
    QString valor;
    QString chave;
    qsizetype posicao;
    ECriptografia::Motivo motivo;
};

const RefusalCase kRefusals[] = {
    // Key "AB": 'M' at the first position needs 91, the stop value.
    {"needs the stop value", QStringLiteral("M"), QStringLiteral("AB"), 0, ECriptografia::ValorDeParada},
    {"needs the stop value later", QStringLiteral("SSK"), QStringLiteral("AB"), 2, ECriptografia::ValorDeParada},
    // 'ú' (250) needs 264 at the first position: no 8-bit unit gives it.
    {"needs more than 8 bits", QStringLiteral("abú"), QStringLiteral("AB"), 2, ECriptografia::ForaDoAlcance},
    {"character above 255", units({u'S', 0x4E2D}), QStringLiteral("AB"), 1, ECriptografia::ForaDoAlcance},
    // Key "Az" shifts up by 43: a space would need a negative unit.
    {"needs less than zero", QStringLiteral(" "), QStringLiteral("Az"), 0, ECriptografia::ForaDoAlcance},
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class RefusalTable : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTable, NamesThePositionNeverTheCharacter)
{
    const RefusalCase &c = GetParam();
    try {
        const QString got = Criptografar(c.valor, c.chave);
        FAIL() << c.name << ": enciphered into " << got.size() << " units";
    } catch (const ECriptografia &e) {
        EXPECT_EQ(e.Posicao, c.posicao) << c.name;
        EXPECT_EQ(e.Razao, c.motivo) << c.name;
        EXPECT_TRUE(e.Message.contains(QString::number(c.posicao + 1))) << e.Message.toStdString();
        // The value is a secret: neither the character nor its code point is told.
        const QChar offending = c.valor.at(c.posicao);
        if (!offending.isSpace()) {
            EXPECT_FALSE(e.Message.contains(offending)) << e.Message.toStdString();
        }
        EXPECT_FALSE(e.Message.contains(QStringLiteral("U+"))) << e.Message.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTable, ::testing::ValuesIn(kRefusals));

TEST(Encipher, KnownValues)
{
    EXPECT_EQ(Criptografar(QStringLiteral("SS"), QStringLiteral("AB")), QStringLiteral("ab"));
    EXPECT_EQ(Criptografar(QStringLiteral("SRQPONMLKJIHTS"), QStringLiteral("AB")), repeated(u'a', 14));
    EXPECT_EQ(Criptografar(QStringLiteral("ab"), QString::fromUtf16(ChaveInterna)), units({0x0080, 0x0082}));
    // An empty key enciphers nothing, just as it deciphers nothing.
    EXPECT_EQ(Criptografar(units({u'x', 0x4E2D}), QString()), units({u'x', 0x4E2D}));
    EXPECT_EQ(Criptografar(QString(), QStringLiteral("AB")), QString());
}

QString randomText(QRandomGenerator &rng, int minLen, int maxLen, bool printableOnly)
{
    const int n = int(rng.bounded(minLen, maxLen + 1));
    QString s;
    for (int i = 0; i < n; ++i) {
        char16_t u;
        switch (printableOnly ? 0 : rng.bounded(3)) {
        case 0: u = char16_t(rng.bounded(0x20, 0x7F)); break;  // ASCII
        case 1: u = char16_t(rng.bounded(0x80, 0x100)); break; // Latin-1
        default: u = char16_t(rng.bounded(0x10000)); break;    // anything
        }
        s.append(QChar(u));
    }
    return s;
}

// Round trip over random keys and values: every accepted value comes back,
// and every refusal is a character that no 8-bit unit other than the stop
// value could give at that position.
TEST(Encipher, RoundTripAndRefusalsOnlyWhereImpossible)
{
    QRandomGenerator rng(20240611);
    for (int round = 0; round < 20000; ++round) {
        const bool plain = round % 2 == 0;
        const QString chave = randomText(rng, 1, 12, plain);
        const QString valor = randomText(rng, 0, 40, plain);
        try {
            const QString cifrado = Criptografar(valor, chave);
            ASSERT_EQ(Descriptografar(cifrado, chave), valor) << "round " << round;
            for (const QChar ch : cifrado)
                ASSERT_LE(ch.unicode(), 0xFF) << "round " << round;
        } catch (const ECriptografia &e) {
            ASSERT_GE(e.Posicao, 0);
            ASSERT_LT(e.Posicao, valor.size());
            const QString prefix = Criptografar(valor.left(e.Posicao), chave);
            for (int t = 0; t <= 0xFF; ++t) {
                const QString out = Descriptografar(prefix + QChar(char16_t(t)), chave);
                ASSERT_FALSE(out.size() == e.Posicao + 1 && out.back() == valor.at(e.Posicao))
                    << "round " << round << ": unit " << t << " would have done";
            }
        }
    }
}

TEST(Encipher, TypicalCredentialsRoundTrip)
{
    struct Pair {
        const char *chave;
        const char *valor;
    };
    for (const Pair p : {Pair{"Hospital2024", "SYSDBA"}, Pair{"Hospital2024", "masterkey"},
                         Pair{"varanda", "Hospital2024"}, Pair{"k", "servidor:/dados/FATURA.FDB"}}) {
        const QString chave = QString::fromUtf8(p.chave), valor = QString::fromUtf8(p.valor);
        EXPECT_EQ(Descriptografar(Criptografar(valor, chave), chave), valor) << p.chave << " / " << p.valor;
    }
}

} // namespace
