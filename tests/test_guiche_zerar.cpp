// guiche-zerar, the morning reset without anyone at a kiosk: the window's
// reset run from the command line on the kiosk's own config.ini, against the
// Firebird server. The reset itself runs here in the test program (whose
// folder gets the config.ini it reads), so that its audit line can be taken;
// the program is run as a process for its exit codes and for running with no
// display at all. The morning reset zeroes each counter once a day by the
// server's clock, whatever the retries: a run after a commit whose answer was
// lost, and a run on the next day, are played here too.

#include "app/AuditTrail.h"
#include "app/HeldTickets.h"
#include "app/TicketRequest.h"
#include "app/UnattendedReset.h"
#include "config/IniFiles.h"
#include "config/xCripto.h"
#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"
#include "support/HeldCounter.h"
#include "support/TcpRelay.h"
#include "support/TempDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <syslog.h>

#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using Numbers = std::map<int, int>; // INDICE -> NUMERO

// The INI text of a value enciphered with the key; empty when no line holds it.
QString enciphered(const QString &value, const QString &key)
{
    try {
        return iniValueText(Criptografar(value, key)).value_or(QString());
    } catch (const ECriptografia &) {
        return QString();
    }
}

struct Result {
    int exitCode = -1;
    QStringList out;
    QStringList err;
    QList<std::pair<int, QString>> audit; // priority, line
};

class GuicheZerarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_FIREBIRD_SERVER();
        // 1 and 2 active, 3 switched off.
        addCounter(1, QStringLiteral("REC"), 15, QStringLiteral("S"));
        addCounter(2, QStringLiteral("INT"), 27, QStringLiteral("S"));
        addCounter(3, QStringLiteral("LAB"), 39, QStringLiteral("N"));
    }

    void TearDown() override
    {
        TicketRequestProbe() = nullptr;
        QFile::remove(configPath());
    }

    void addCounter(int indice, const QString &apelido, int numero, const QString &ativo)
    {
        db.exec(QStringLiteral("INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) "
                               "VALUES (%1, 'Guichê %1', %1, '%2', %3, '%4');")
                    .arg(indice)
                    .arg(apelido)
                    .arg(numero)
                    .arg(ativo),
                true);
    }

    QStringList serverLogin() const
    {
        return {QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-password"),
                testsupport::serverPassword(), db.serverName()};
    }

    // Every counter's number as committed, read by isql through the server.
    Numbers stored() const
    {
        const QString out = testsupport::runIsql(
            QStringLiteral("SET HEADING OFF;\nSELECT '<' || INDICE || '=' || NUMERO || '>' FROM GUICHE;\n"),
            serverLogin());
        Numbers numbers;
        static const QRegularExpression row(QStringLiteral("<(\\d+)=(\\d+)>"));
        for (const QRegularExpressionMatch &m : row.globalMatch(out))
            numbers[m.captured(1).toInt()] = m.captured(2).toInt();
        return numbers;
    }

    // The active counters (or all) in the order the counter list gives them.
    std::vector<int> listedKeys(bool allCounters = false) const
    {
        const QString out =
            testsupport::runIsql(QStringLiteral("SET HEADING OFF;\nSELECT '<' || INDICE || '>' FROM GUICHE WHERE %1 "
                                                "ORDER BY ATIVO DESC;\n")
                                     .arg(allCounters ? QStringLiteral("(1=1)") : QStringLiteral("(ATIVO='S')")),
                                 serverLogin());
        std::vector<int> keys;
        static const QRegularExpression key(QStringLiteral("<(\\d+)>"));
        for (const QRegularExpressionMatch &m : key.globalMatch(out))
            keys.push_back(m.captured(1).toInt());
        return keys;
    }
    std::vector<int> listedActive() const { return listedKeys(false); }

    // The morning reset's record of a counter, as a run daysAgo days before
    // today (by the server's clock) at 05:30:02 on quiosque-1 left it.
    void recordReset(int indice, int daysAgo) const
    {
        db.exec(QStringLiteral("INSERT INTO GUICHE_ZERAMENTO (INDICE_GUICHE, DIA, MOMENTO, NUMERO_ANTERIOR, MAQUINA, "
                               "USUARIO) VALUES (%1, CURRENT_DATE - %2, CURRENT_DATE - %2 + TIME '05:30:02', 50, "
                               "'quiosque-1', 'SYSDBA');")
                    .arg(indice)
                    .arg(daysAgo),
                true);
    }

    // The counters the morning reset has recorded as zeroed today.
    std::set<int> recordedToday() const
    {
        const QString out = testsupport::runIsql(
            QStringLiteral("SET HEADING OFF;\nSELECT '<' || INDICE_GUICHE || '>' FROM GUICHE_ZERAMENTO "
                           "WHERE DIA = CURRENT_DATE;\n"),
            serverLogin());
        std::set<int> keys;
        static const QRegularExpression key(QStringLiteral("<(\\d+)>"));
        for (const QRegularExpressionMatch &m : key.globalMatch(out))
            keys.insert(m.captured(1).toInt());
        return keys;
    }

    // The counter as every line names it.
    static QString name(int indice)
    {
        static const std::map<int, QString> apelidos{{1, QStringLiteral("REC")},
                                                     {2, QStringLiteral("INT")},
                                                     {3, QStringLiteral("LAB")},
                                                     {4, QStringLiteral("RAD")}};
        return QStringLiteral("guichê %1 (INDICE %2)").arg(apelidos.at(indice)).arg(indice);
    }

    // The names of the keys in list order that pass, each followed by after.
    static QString names(const std::vector<int> &keys, const std::function<bool(int)> &pass, const QString &after = {})
    {
        QStringList named;
        for (int indice : keys)
            if (pass(indice))
                named << name(indice) + after;
        return named.join(QStringLiteral(", "));
    }

    // config.ini where the reset reads it: beside this test program.
    static QString configPath() { return ExeFolder() + QStringLiteral("config.ini"); }

    static void writeConfig(const QString &text, const QString &path = configPath())
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    QString plainConfig(const QString &fatura = {}, const QString &senha = testsupport::serverPassword()) const
    {
        return QStringLiteral("[sgbd]\nusuario=SYSDBA\nsenha=%1\ncripto=\nfatura=%2\n")
            .arg(senha, fatura.isNull() ? db.serverName() : fatura);
    }

    // Mode T, its key stored enciphered: every value deciphered on loading.
    // Not every key can encipher every value on an INI line, and the
    // database's name changes from run to run: the first key that can.
    QString encipheredConfig() const
    {
        const QStringList values{QStringLiteral("SYSDBA"), testsupport::serverPassword(), db.serverName()};
        for (const QString &key : {QStringLiteral("Hospital2024"), QStringLiteral("Quiosque7"), QStringLiteral("Zx"),
                                   QStringLiteral("Recepcao-3"), QStringLiteral("AB")}) {
            QStringList lines{enciphered(key, QString::fromUtf16(ChaveInterna))};
            for (const QString &value : values)
                lines << enciphered(value, key);
            if (!lines.contains(QString()))
                return QStringLiteral("[sgbd]\ncripto=T\nchave=%1\nusuario=%2\nsenha=%3\nfatura=%4\n")
                    .arg(lines[0], lines[1], lines[2], lines[3]);
        }
        ADD_FAILURE() << "no key enciphers every value";
        return QString();
    }

    // The reset as the program runs it, here.
    static Result resetHere(bool allCounters)
    {
        Result r;
        audit::setSink([&r](int priority, const QString &line) { r.audit.append({priority, line}); });
        r.exitCode = RunUnattendedReset(
            allCounters, {[&r](const QString &line) { r.out << line; }, [&r](const QString &line) { r.err << line; }});
        audit::setSink({});
        return r;
    }

    testsupport::TempDatabase db;
};

std::string dump(const Result &r)
{
    QStringList audit;
    for (const auto &[priority, line] : r.audit)
        audit << line;
    return QStringLiteral("exit %1\nout: %2\nerr: %3\naudit: %4")
        .arg(r.exitCode)
        .arg(r.out.join(QLatin1Char('\n')), r.err.join(QLatin1Char('\n')), audit.join(QLatin1Char('\n')))
        .toStdString();
}

// ----------------------------------------------------------- the reset

struct ResetCase {
    const char *name;
    bool allCounters;
    bool enciphered;
    Numbers after;
    const char *auditLine; // {agora}: the listed counters, in list order
};

const ResetCase kResetCases[] = {
    {"ActiveOnly",
     false,
     false,
     {{1, 0}, {2, 0}, {3, 39}},
     "painel zerado por guiche-zerar (guichês ativos): 2 de 2 guichês; zerados agora: {agora}"},
    {"AllCounters",
     true,
     false,
     {{1, 0}, {2, 0}, {3, 0}},
     "painel zerado por guiche-zerar (todos os guichês): 3 de 3 guichês; zerados agora: {agora}"},
    {"EncipheredConfiguration",
     false,
     true,
     {{1, 0}, {2, 0}, {3, 39}},
     "painel zerado por guiche-zerar (guichês ativos): 2 de 2 guichês; zerados agora: {agora}"},
};

void PrintTo(const ResetCase &c, std::ostream *os)
{
    *os << c.name;
}

class GuicheZerarReset : public GuicheZerarTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(GuicheZerarReset, ZeroesTheListedCountersAndWritesOneAuditLine)
{
    const ResetCase &c = GetParam();
    writeConfig(c.enciphered ? encipheredConfig() : plainConfig());
    const QString listed = names(listedKeys(c.allCounters), [](int) { return true; });
    const Result r = resetHere(c.allCounters);
    ASSERT_EQ(r.exitCode, ResetDone) << dump(r);
    EXPECT_EQ(stored(), c.after);
    ASSERT_EQ(r.audit.size(), 1) << dump(r);
    EXPECT_EQ(r.audit[0].first, LOG_INFO);
    EXPECT_EQ(r.audit[0].second, QString::fromUtf8(c.auditLine).replace(QStringLiteral("{agora}"), listed));
    EXPECT_TRUE(r.err.isEmpty()) << dump(r);
    EXPECT_EQ(r.out.size(), 1) << dump(r);
}

INSTANTIATE_TEST_SUITE_P(Lists, GuicheZerarReset, ::testing::ValuesIn(kResetCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------- a counter another kiosk holds

const QString kLockDiagnosis = QStringLiteral("A ação que você está tentando está travado por outro usuário.");

TEST_F(GuicheZerarTest, ACounterHeldPastTheWaitStopsTheResetThereIsReportedAndNothingStaysLocked)
{
    addCounter(4, QStringLiteral("RAD"), 41, QStringLiteral("S"));
    writeConfig(plainConfig());
    const std::vector<int> listed = listedActive();
    ASSERT_EQ(listed.size(), 3u);
    const int locked = listed[1];
    const Numbers before = stored();
    Result r;
    {
        HeldCounter held(db.serverName(), locked);
        QElapsedTimer clock;
        clock.start();
        r = resetHere(false);
        EXPECT_GE(clock.elapsed(), 900) << "the reset did not wait for the counter";
    }
    ASSERT_EQ(r.exitCode, ResetCountersLeft) << dump(r);
    // The one before it was committed; it and the one after keep their numbers.
    const Numbers after = stored();
    EXPECT_EQ(after.at(listed[0]), 0);
    EXPECT_EQ(after.at(locked), before.at(locked));
    EXPECT_EQ(after.at(listed[2]), before.at(listed[2]));
    EXPECT_EQ(after.at(3), 39);

    const QString busy = name(locked);
    const QString report = r.err.join(QLatin1Char('\n'));
    EXPECT_TRUE(report.contains(QStringLiteral("1 de 3 guichês zerados (guichês ativos); zerados agora: %1; o %2 "
                                               "ficou ocupado por outra conexão durante toda a espera (3000 ms): ele "
                                               "e o seguinte da lista mantêm seus números")
                                    .arg(name(listed[0]), busy)))
        << dump(r);
    // The holder is another attachment of the same user: the diagnosis names its address.
    EXPECT_TRUE(report.contains(kLockDiagnosis + QStringLiteral("\n    I.P. número: 127.0.0.1/"))) << dump(r);
    ASSERT_EQ(r.audit.size(), 1) << dump(r);
    EXPECT_EQ(r.audit[0].first, LOG_WARNING);
    EXPECT_TRUE(r.audit[0].second.startsWith(
        QStringLiteral("painel zerado em parte por guiche-zerar (guichês ativos): 1 de 3 guichês; zerados agora: "
                       "%1; parou em %2: ocupado por outra conexão: %3 / I.P. número: 127.0.0.1/")
            .arg(name(listed[0]), busy, kLockDiagnosis)))
        << dump(r);

    // Nothing of the reset is left locked: every counter takes another change.
    for (const auto &[indice, numero] : after)
        HeldCounter(db.serverName(), indice);
}

TEST_F(GuicheZerarTest, ACounterFreedDuringTheWaitIsZeroed)
{
    writeConfig(plainConfig());
    Result r;
    {
        CounterHeldFor other(db.serverName(), listedActive().back(), std::nullopt, std::chrono::milliseconds(500));
        r = resetHere(false);
    }
    ASSERT_EQ(r.exitCode, ResetDone) << dump(r);
    EXPECT_EQ(stored(), (Numbers{{1, 0}, {2, 0}, {3, 39}}));
    ASSERT_EQ(r.out.size(), 1) << dump(r);
    EXPECT_TRUE(r.out[0].contains(QStringLiteral("esperou por guichê ocupado"))) << dump(r);
}

// ------------------------------------------------------------ once a day

struct DayCase {
    const char *name;
    std::vector<std::pair<int, int>> records; // counter, days before today
    int exitCode;
    Numbers after;
    // {agora}: the counters zeroed now, {antes}: those zeroed earlier today
    // (at 05:30:02 on quiosque-1), each in list order.
    const char *out;
    const char *auditLine;
};

const DayCase kDayCases[] = {
    {"NothingRecorded",
     {},
     ResetDone,
     {{1, 0}, {2, 0}, {3, 39}},
     "guiche-zerar: 2 de 2 guichês zerados (guichês ativos); zerados agora: {agora}",
     "painel zerado por guiche-zerar (guichês ativos): 2 de 2 guichês; zerados agora: {agora}"},
    {"ZeroedYesterday",
     {{1, 1}, {2, 1}},
     ResetDone,
     {{1, 0}, {2, 0}, {3, 39}},
     "guiche-zerar: 2 de 2 guichês zerados (guichês ativos); zerados agora: {agora}",
     "painel zerado por guiche-zerar (guichês ativos): 2 de 2 guichês; zerados agora: {agora}"},
    // A counter switched off is not in the list: its record changes nothing.
    {"OneZeroedTodayAndOneYesterday",
     {{1, 0}, {2, 1}, {3, 0}},
     ResetDone,
     {{1, 15}, {2, 0}, {3, 39}},
     "guiche-zerar: 1 de 2 guichês zerados (guichês ativos); zerados agora: {agora}; já zerados hoje: {antes}",
     "painel zerado por guiche-zerar (guichês ativos): 1 de 2 guichês; zerados agora: {agora}; já zerados hoje: "
     "{antes}"},
    {"AllZeroedToday",
     {{1, 0}, {2, 0}},
     ResetAlreadyDone,
     {{1, 15}, {2, 27}, {3, 39}},
     "guiche-zerar: nada a zerar (guichês ativos): todos os guichês da lista já foram zerados hoje: {antes}",
     "painel já zerado hoje por guiche-zerar (guichês ativos): 0 de 2 guichês; já zerados hoje: {antes}"},
};

void PrintTo(const DayCase &c, std::ostream *os)
{
    *os << c.name;
}

class GuicheZerarDay : public GuicheZerarTest, public ::testing::WithParamInterface<DayCase> {};

TEST_P(GuicheZerarDay, ZeroesOnlyTheCountersNotZeroedYetTodayByTheServersClock)
{
    const DayCase &c = GetParam();
    for (const auto &[indice, daysAgo] : c.records)
        recordReset(indice, daysAgo);
    const std::set<int> earlier = recordedToday();
    writeConfig(plainConfig());
    const std::vector<int> listed = listedActive();
    const Result r = resetHere(false);
    ASSERT_EQ(r.exitCode, c.exitCode) << dump(r);
    EXPECT_EQ(stored(), c.after);

    const auto zeroedEarlier = [&earlier](int indice) { return earlier.count(indice) > 0; };
    const auto expected = [&](const char *text) {
        return QString::fromUtf8(text)
            .replace(QStringLiteral("{agora}"), names(listed, [&](int indice) { return !zeroedEarlier(indice); }))
            .replace(QStringLiteral("{antes}"),
                     names(listed, zeroedEarlier, QStringLiteral(" às 05:30:02 em quiosque-1")));
    };
    EXPECT_EQ(r.out, QStringList{expected(c.out)}) << dump(r);
    EXPECT_TRUE(r.err.isEmpty()) << dump(r);
    ASSERT_EQ(r.audit.size(), 1) << dump(r);
    EXPECT_EQ(r.audit[0].first, LOG_INFO);
    EXPECT_EQ(r.audit[0].second, expected(c.auditLine));
    // What a later run must know: every listed counter is zeroed today.
    std::set<int> today = earlier;
    today.insert(listed.begin(), listed.end());
    EXPECT_EQ(recordedToday(), today);
}

INSTANTIATE_TEST_SUITE_P(Records, GuicheZerarDay, ::testing::ValuesIn(kDayCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The kiosks' own Firebird user, with the grants of the package's script
// (db/usuario-quiosque.sql, run as the administrator runs it), zeroes and
// records, and a second run reads what the first recorded.
TEST_F(GuicheZerarTest, TheKioskUsersGrantsAreWhatTheMorningResetNeeds)
{
    const QString user = QStringLiteral("GUICHE_QUIOSQUE_%1").arg(QCoreApplication::applicationPid());
    // The sample's password is refused by the kiosk: the administrator puts
    // one of the hospital's own in the script.
    const QString password = QStringLiteral("senha-do-teste-1");
    QFile script(QStringLiteral(GUICHE_SOURCE_DIR "/db/usuario-quiosque.sql"));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    db.exec(QString::fromUtf8(script.readAll())
                .replace(QStringLiteral("GUICHE_QUIOSQUE"), user)
                .replace(QStringLiteral("'troque-esta-senha'"), QStringLiteral("'%1'").arg(password)),
            true);
    struct DropUser {
        const testsupport::TempDatabase &db;
        QString user;
        ~DropUser() { db.exec(QStringLiteral("DROP USER %1;").arg(user), true); }
    } dropUser{db, user};
    writeConfig(
        QStringLiteral("[sgbd]\nusuario=%1\nsenha=%2\ncripto=\nfatura=%3\n").arg(user, password, db.serverName()));

    const Result first = resetHere(false);
    ASSERT_EQ(first.exitCode, ResetDone) << dump(first);
    EXPECT_EQ(stored(), (Numbers{{1, 0}, {2, 0}, {3, 39}}));
    const Result second = resetHere(false);
    EXPECT_EQ(second.exitCode, ResetAlreadyDone) << dump(second);
}

// ------------------------------------------------------- bad configuration

struct ConfigCase {
    const char *name;
    // The file's text, with {fatura} for the database through the server,
    // {arquivo} for its file and {senha} for the password; null: no file.
    const char *config;
    const char *says;               // on the error output
    const char *database = nullptr; // run on the database first, when given
};

const ConfigCase kConfigCases[] = {
    {"NoFile", nullptr, "não existe: sem ele nenhum banco é aberto"},
    {"KeyLeftToTheOperator", "[sgbd]\nusuario=xx\nsenha=yy\ncripto=T\nchave=\nfatura={fatura}\n",
     "tem credenciais cifradas (cripto=S ou T) sem a chave gravada"},
    {"NoDatabase", "[sgbd]\nusuario=SYSDBA\nsenha={senha}\ncripto=\nfatura=\n", "a conexão fatura não foi montada"},
    {"SamplePassword", "[sgbd]\nusuario=GUICHE_QUIOSQUE\nsenha=troque-esta-senha\ncripto=\nfatura={fatura}\n",
     "é a do exemplo do pacote, que é pública"},
    {"WrongPassword", "[sgbd]\nusuario=SYSDBA\nsenha=errada-{senha}\ncripto=\nfatura={fatura}\n",
     "[Aviso] O usuário de acesso ao banco de dados não está configurado"},
    {"ServerNotListening", "[sgbd]\nusuario=SYSDBA\nsenha={senha}\ncripto=\nfatura=127.0.0.1/3999:{arquivo}\n",
     "[Erro] O sistema nao conseguiu se conectar ao servidor de BANCO DE DADOS"},
    // A database the kiosk ran on before the daily record came: without it a
    // retry could zero a counter twice, so nothing is zeroed.
    {"NoDailyRecordInTheDatabase", "[sgbd]\nusuario=SYSDBA\nsenha={senha}\ncripto=\nfatura={fatura}\n",
     "a tabela GUICHE_ZERAMENTO não existe no banco de faturamento", "DROP TABLE GUICHE_ZERAMENTO;"},
};

void PrintTo(const ConfigCase &c, std::ostream *os)
{
    *os << c.name;
}

class GuicheZerarConfig : public GuicheZerarTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(GuicheZerarConfig, IsRefusedWithItsOwnExitCodeAClearMessageAndNothingZeroed)
{
    const ConfigCase &c = GetParam();
    if (c.database)
        db.exec(QString::fromUtf8(c.database), true);
    if (c.config)
        writeConfig(QString::fromUtf8(c.config)
                        .replace(QStringLiteral("{fatura}"), db.serverName())
                        .replace(QStringLiteral("{arquivo}"), db.path())
                        .replace(QStringLiteral("{senha}"), testsupport::serverPassword()));
    const Numbers before = stored();
    const Result r = resetHere(false);
    ASSERT_EQ(r.exitCode, ResetNotStarted) << dump(r);
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(r.err.join(QLatin1Char('\n')).contains(QString::fromUtf8(c.says))) << dump(r);
    EXPECT_EQ(r.err.last(), QStringLiteral("guiche-zerar: nenhum guichê foi zerado")) << dump(r);
    EXPECT_TRUE(r.out.isEmpty()) << dump(r);
    ASSERT_EQ(r.audit.size(), 1) << dump(r);
    EXPECT_EQ(r.audit[0].first, LOG_ERR);
    EXPECT_TRUE(r.audit[0].second.startsWith(QStringLiteral("painel não zerado por guiche-zerar: "))) << dump(r);
    // No credential goes into the audit trail.
    EXPECT_FALSE(r.audit[0].second.contains(testsupport::serverPassword())) << dump(r);
}

INSTANTIATE_TEST_SUITE_P(Files, GuicheZerarConfig, ::testing::ValuesIn(kConfigCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --------------------------------------------------------- the program

// The program in a folder of its own, where its config.ini goes; readable by
// everyone, so that it can run as another user.
class ProgramFolder {
public:
    ProgramFolder()
    {
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ReadOther | QFile::ExeOther |
                                                QFile::ReadGroup | QFile::ExeGroup);
        m_ok = QFile::copy(QStringLiteral(GUICHE_BINARY_DIR "/guiche-zerar"), executable());
    }
    bool ok() const { return m_ok; }
    QString executable() const { return m_dir.filePath(QStringLiteral("guiche-zerar")); }
    QString config() const { return m_dir.filePath(QStringLiteral("config.ini")); }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// No display of any kind: a window or a box anywhere would fail to open or wait forever.
ProgramRun runProgram(const QString &program, const QStringList &args, const QStringList &before = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("nenhum"));
    p.setProcessEnvironment(env);
    if (before.isEmpty())
        p.start(program, args);
    else
        p.start(before.front(), before.mid(1) + QStringList{program} + args);
    EXPECT_TRUE(p.waitForStarted());
    const bool finished = p.waitForFinished(30000);
    if (!finished) {
        p.kill();
        p.waitForFinished();
    }
    EXPECT_TRUE(finished) << "still running after 30 s";
    ProgramRun r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

class GuicheZerarProgram : public GuicheZerarTest {
protected:
    void SetUp() override
    {
        GuicheZerarTest::SetUp();
        ASSERT_TRUE(folder.ok()) << "guiche-zerar is not built";
    }
    ProgramFolder folder;
};

TEST(GuicheZerarCommandLine, HelpAndAWrongOption)
{
    const QString program = QStringLiteral(GUICHE_BINARY_DIR "/guiche-zerar");
    const ProgramRun help = runProgram(program, {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Uso:"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("--todos"))) << help.out.toStdString();
    const ProgramRun wrong = runProgram(program, {QStringLiteral("--tudo")});
    EXPECT_EQ(wrong.exitCode, ResetUsage);
    EXPECT_TRUE(wrong.err.startsWith(QStringLiteral("guiche-zerar: opção desconhecida: --tudo")))
        << wrong.err.toStdString();
}

TEST_F(GuicheZerarProgram, RunsWithNoDisplayAndSaysWhatItDid)
{
    writeConfig(plainConfig(), folder.config());
    const std::vector<int> listed = listedKeys(true);
    const ProgramRun r = runProgram(folder.executable(), {QStringLiteral("--todos")});
    ASSERT_EQ(r.exitCode, ResetDone) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("guiche-zerar: 3 de 3 guichês zerados (todos os guichês); zerados agora: %1\n")
                         .arg(names(listed, [](int) { return true; })));
    EXPECT_EQ(r.err, QString());
    EXPECT_EQ(stored(), (Numbers{{1, 0}, {2, 0}, {3, 0}}));
}

TEST_F(GuicheZerarProgram, ExitsWithOneWhenACounterWasLeft)
{
    writeConfig(plainConfig(), folder.config());
    const int locked = listedActive().front();
    HeldCounter held(db.serverName(), locked);
    const ProgramRun r = runProgram(folder.executable(), {});
    EXPECT_EQ(r.exitCode, ResetCountersLeft) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("(INDICE %1) ficou ocupado por outra conexão").arg(locked)))
        << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
}

TEST_F(GuicheZerarProgram, AConfigurationItCannotReadIsAConfigurationFailure)
{
    writeConfig(plainConfig(), folder.config());
    // Nobody may read it, its owner included; root reads any file, so the
    // program then runs as nobody.
    QFile::setPermissions(folder.config(), QFile::WriteOwner);
    const QStringList asNobody = geteuid() == 0
                                     ? QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                                                   QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")}
                                     : QStringList{};
    const ProgramRun r = runProgram(folder.executable(), {}, asNobody);
    EXPECT_EQ(r.exitCode, ResetNotStarted) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("guiche-zerar: não foi possível ler %1 (").arg(folder.config())))
        << r.err.toStdString();
    EXPECT_EQ(stored(), (Numbers{{1, 15}, {2, 27}, {3, 39}}));
}

// ------------------------------------------- a retry after a lost connection

// Where the first run loses its connection, on the first listed counter.
struct LostConnection {
    const char *name;
    const char *moment; // of the reset (TicketRequestProbe)
    void (*fault)(testsupport::TcpRelay &relay);
    bool committed; // the server committed the first counter's zero
    // Its error output and audit line, {1} naming the first listed counter.
    const char *says;
    const char *auditLine;
};

const char kUncertain[] = "guiche-zerar: 0 de 2 guichês zerados (guichês ativos); parou no {1}: a conexão com o banco "
                          "caiu durante a gravação do zeramento; o servidor pode tê-lo gravado ou não: rode "
                          "guiche-zerar de novo, que não zera outra vez o que já foi zerado hoje (erro 3355447";
const char kUncertainAudit[] = "painel zerado em parte por guiche-zerar (guichês ativos): 0 de 2 guichês; parou em "
                               "{1}: a conexão com o banco caiu durante a gravação do zeramento";

const LostConnection kLostConnections[] = {
    // The server committed the first zero and its record; the answer never
    // came back.
    {"TheCommitsAnswerLost", "zero written", [](testsupport::TcpRelay &relay) { relay.LoseAnswers(); }, true,
     kUncertain, kUncertainAudit},
    // The connection went before the commit reached the server: neither the
    // zero nor its record is stored.
    {"TheConnectionCutBeforeTheCommit", "zero written",
     [](testsupport::TcpRelay &relay) {
         relay.Close();
         relay.Open();
     },
     false, kUncertain, kUncertainAudit},
    // The first zero's commit was answered; the connection went right after.
    {"TheConnectionCutAfterTheCommit", "zero committed",
     [](testsupport::TcpRelay &relay) {
         relay.Close();
         relay.Open();
     },
     true,
     "guiche-zerar: 1 de 2 guichês zerados (guichês ativos); zerados agora: {1}; os outros mantêm seus números: erro "
     "3355447",
     "painel zerado em parte por guiche-zerar (guichês ativos): 1 de 2 guichês; zerados agora: {1}; parou em erro "
     "3355447"},
};

void PrintTo(const LostConnection &c, std::ostream *os)
{
    *os << c.name;
}

class GuicheZerarRetry : public GuicheZerarProgram, public ::testing::WithParamInterface<LostConnection> {};

// systemd runs the program again 5 minutes after a failure: the retry zeroes
// what the first run did not, and leaves alone what it did, even when that
// run never heard of it.
TEST_P(GuicheZerarRetry, NeverZeroesACounterTwiceAndTheTicketsIssuedInBetweenSurvive)
{
    const LostConnection &c = GetParam();
    testsupport::TcpRelay relay;
    relay.Open();
    writeConfig(plainConfig(QStringLiteral("127.0.0.1/%1:%2").arg(relay.Port()).arg(db.path())));
    writeConfig(plainConfig(), folder.config());
    const std::vector<int> listed = listedActive();
    ASSERT_EQ(listed.size(), 2u);
    const int first = listed[0];
    const int second = listed[1];
    const Numbers before = stored();

    bool failed = false;
    TicketRequestProbe() = [&](const char *moment) {
        if (failed || qstrcmp(moment, c.moment) != 0)
            return;
        failed = true;
        c.fault(relay);
    };
    const Result lost = resetHere(false);
    TicketRequestProbe() = nullptr;
    ASSERT_TRUE(failed);
    EXPECT_EQ(lost.exitCode, ResetCountersLeft) << dump(lost);
    const auto named = [&](const char *text) {
        return QString::fromUtf8(text).replace(QStringLiteral("{1}"), name(first));
    };
    EXPECT_TRUE(lost.err.join(QLatin1Char('\n')).contains(named(c.says))) << dump(lost);
    ASSERT_EQ(lost.audit.size(), 1) << dump(lost);
    EXPECT_EQ(lost.audit[0].first, LOG_WARNING);
    EXPECT_TRUE(lost.audit[0].second.startsWith(named(c.auditLine))) << dump(lost);
    // The first zero and its record are both stored, or neither; the second
    // counter was not reached.
    ASSERT_EQ(stored().at(first), c.committed ? 0 : before.at(first));
    EXPECT_EQ(stored().at(second), before.at(second));
    EXPECT_EQ(recordedToday(), c.committed ? std::set<int>{first} : std::set<int>{});

    // A kiosk issues a ticket on the first counter before the retry.
    db.exec(QStringLiteral("UPDATE GUICHE SET NUMERO = NUMERO + 1 WHERE INDICE = %1;").arg(first), true);
    const Numbers issued = stored();

    const ProgramRun retry = runProgram(folder.executable(), {});
    EXPECT_EQ(retry.exitCode, ResetDone) << retry.err.toStdString();
    EXPECT_EQ(retry.err, QString());
    const Numbers afterRetry{{first, c.committed ? issued.at(first) : 0}, {second, 0}, {3, 39}};
    EXPECT_EQ(stored(), afterRetry);
    if (c.committed) {
        EXPECT_TRUE(retry.out.startsWith(QStringLiteral("guiche-zerar: 1 de 2 guichês zerados (guichês ativos); "
                                                        "zerados agora: %1; já zerados hoje: %2 às ")
                                             .arg(name(second), name(first))))
            << retry.out.toStdString();
        EXPECT_TRUE(retry.out.endsWith(QStringLiteral(" em %1\n").arg(KioskName()))) << retry.out.toStdString();
    } else {
        EXPECT_TRUE(retry.out.startsWith(
            QStringLiteral("guiche-zerar: 2 de 2 guichês zerados (guichês ativos); zerados agora: ")))
            << retry.out.toStdString();
    }

    // Later the same day: nothing to do, and the ticket is still there.
    const ProgramRun again = runProgram(folder.executable(), {});
    EXPECT_EQ(again.exitCode, ResetAlreadyDone) << again.err.toStdString();
    EXPECT_TRUE(again.out.startsWith(QStringLiteral(
        "guiche-zerar: nada a zerar (guichês ativos): todos os guichês da lista já foram zerados hoje: ")))
        << again.out.toStdString();
    for (int indice : listed)
        EXPECT_TRUE(again.out.contains(name(indice) + QStringLiteral(" às "))) << again.out.toStdString();
    EXPECT_EQ(stored(), afterRetry);
}

INSTANTIATE_TEST_SUITE_P(Faults, GuicheZerarRetry, ::testing::ValuesIn(kLostConnections),
                         [](const auto &info) { return std::string(info.param.name); });

// Two machines whose timers fire at the same moment (or a run by hand during
// the timer's): both wait for a counter another kiosk holds and go on
// together, and still no counter is zeroed by both.
TEST_F(GuicheZerarProgram, TwoRunsAtOnceZeroEachCounterOnce)
{
    writeConfig(plainConfig(), folder.config());
    const std::vector<int> listed = listedActive();
    std::array<ProgramRun, 2> runs;
    {
        CounterHeldFor other(db.serverName(), listed[0], std::nullopt, std::chrono::milliseconds(1500));
        auto second = std::async(std::launch::async, [&] { return runProgram(folder.executable(), {}); });
        runs[0] = runProgram(folder.executable(), {});
        runs[1] = second.get();
    }
    // Each counter in exactly one run's "zerados agora".
    std::map<std::string, int> zeroedBy;
    static const QRegularExpression now(QStringLiteral("zerados agora: ([^;\n]*)"));
    for (const ProgramRun &run : runs) {
        EXPECT_TRUE(run.exitCode == ResetDone || run.exitCode == ResetCountersLeft || run.exitCode == ResetAlreadyDone)
            << run.exitCode << "\n"
            << run.err.toStdString();
        const QRegularExpressionMatch m = now.match(run.out + run.err);
        if (m.hasMatch())
            for (const QString &counter : m.captured(1).split(QStringLiteral(", ")))
                ++zeroedBy[counter.toStdString()];
    }
    const std::string both =
        (runs[0].out + runs[0].err + QStringLiteral("\n----\n") + runs[1].out + runs[1].err).toStdString();
    EXPECT_EQ(zeroedBy,
              (std::map<std::string, int>{{name(listed[0]).toStdString(), 1}, {name(listed[1]).toStdString(), 1}}))
        << both;
    EXPECT_EQ(stored(), (Numbers{{1, 0}, {2, 0}, {3, 39}})) << both;
    EXPECT_EQ(recordedToday(), (std::set<int>{1, 2}));
}

} // namespace
