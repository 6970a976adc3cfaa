// guiche-estado as the monitoring runs it: the program itself, its own
// estado.ini, the monitoring user made by the shipped script, the real
// server. Each state the check reports, from kiosks' rows as the kiosks
// write them (a kiosk gone quiet is a row whose last beat is old), with its
// exit code and the kiosks it names; UNKNOWN when it cannot read; the
// monitoring user can read the kiosks' rows and nothing else, and write
// nothing. The configuration's own mistakes are said, never guessed past.

#include "app/FleetStatus.h"
#include "app/KioskLiveness.h"
#include "data/IBDatabase.h"
#include "support/Sql.h"
#include "support/TempDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The password put in place of the shipped script's placeholder. configText writes it into
// estado.ini, and the monitoring-user test attaches with it, so both must see this one value.
const QString kPassword = QStringLiteral("senha-do-monitor");

// What one run of guiche-estado left behind: its exit code and its standard output decoded as
// UTF-8. Standard error is not captured.
struct Outcome {
    int exitCode = -1;
    QString out;
};

// Each test gets a temporary database, a monitoring user created from the shipped script, and a
// scratch directory for estado.ini. Kiosks beat into that database on their own attachments, then
// the built program runs as a separate process against the same server.
class GuicheEstado : public ::testing::Test {
public:
    // Reached by the case tables' staging too.
    void SetUp() override
    {
        REQUIRE_FIREBIRD_SERVER();
        // The shipped script, with this run's user name and password.
        QFile script(QStringLiteral(GUICHE_SOURCE_DIR "/db/usuario-monitor.sql"));
        // The script is read from the source tree, so the test exercises the file that ships
        // rather than a copy of it.
        ASSERT_TRUE(script.open(QIODevice::ReadOnly));
        QString sql = QString::fromUtf8(script.readAll());
        // The placeholder must still be in the script. Without it the replace below would leave
        // the script's own password, and later attaches with kPassword would fail for a reason
        // unrelated to the check.
        ASSERT_TRUE(sql.contains(QStringLiteral("'troque-esta-senha'")));
        // QString::replace changes every occurrence in one pass. So the new name, which itself
        // contains GUICHE_MONITOR, is not replaced a second time.
        db.exec(
            sql.replace(QStringLiteral("GUICHE_MONITOR"), user).replace(QStringLiteral("troque-esta-senha"), kPassword),
            true);
        // Set only once the script has run, so TearDown drops the user only when this run created
        // it. A failed ASSERT above returns before reaching this line.
        created = true;
        // Counter 1, abbreviated REC. The reset rows in the state cases point at it through
        // INDICE_GUICHE = 1.
        db.exec(QStringLiteral("INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) "
                               "VALUES (1, 'Recepção', 1, 'REC', 0, 'S');\nCOMMIT;\n"),
                true);
    }

    void TearDown() override
    {
        // Releasing the kiosks first deletes each owner, and with it the liveness and attachment
        // it parents. This happens before the user is dropped.
        kiosks.clear();
        // Users live on the server, not in the temporary database, so one left behind would
        // outlast the run.
        if (created)
            db.exec(QStringLiteral("DROP USER %1;\n").arg(user), true);
    }

    // An attachment through the server, as SYSDBA unless told.
    TIBDatabase *attach(QObject *owner, const QString &as = QStringLiteral("SYSDBA"), QString password = {})
    {
        // Parented to owner, so it is deleted with owner; callers never delete it themselves.
        auto *connection = new TIBDatabase(owner);
        connection->setLoginPrompt(false);
        connection->setDatabaseName(db.serverName());
        // An empty password falls back to the server password from the test support, so plain
        // calls attach as the administrator.
        connection->Params().assign(
            {QStringLiteral("user_name=") + as,
             QStringLiteral("password=") + (password.isEmpty() ? testsupport::serverPassword() : password),
             QStringLiteral("lc_ctype=ISO8859_1")});
        // Opened before it is returned, so callers receive a live attachment.
        connection->Open();
        return connection;
    }

    // A kiosk that beats with this state, on an attachment of its own.
    struct Kiosk {
        QObject owner;
        // The kiosk's state. liveness keeps a pointer to it and reads it on each Beat.
        TKioskState state;
        // Parented to owner like its attachment, so it goes when the Kiosk is destroyed.
        TKioskLiveness *liveness = nullptr;
    };
    Kiosk &kiosk(const QString &id, const std::function<void(TKioskState &)> &shape = {})
    {
        // Held through unique_ptr, so each Kiosk's address stays put when later kiosks are pushed.
        // liveness keeps &k.state, and the callers keep the returned reference.
        kiosks.push_back(std::make_unique<Kiosk>());
        Kiosk &k = *kiosks.back();
        // The defaults are a locked kiosk and an idle printer named Recibo. A shape runs after
        // them and before the first beat, so the first row written already reflects the shape.
        k.state.locked = true;
        k.state.printer.name = QStringLiteral("Recibo");
        k.state.printer.state = QStringLiteral("ociosa");
        if (shape)
            shape(k.state);
        // Each kiosk attaches separately. That way two kiosks with one id, as in
        // OneIdOnTwoMachines, are two distinct connections.
        k.liveness = new TKioskLiveness(attach(&k.owner), &k.owner, id, &k.state);
        // The first beat writes the kiosk's row. If it fails, that is reported, but the kiosk is
        // still returned.
        EXPECT_TRUE(k.liveness->Beat());
        return k;
    }

    // The server's day of the week, some days on, as estado.ini names it.
    QString serverDayName(int daysOn)
    {
        // A local owner, so the attachment and transaction below are deleted on return.
        QObject owner;
        TIBDatabase *connection = attach(&owner);
        auto *transaction = new TIBTransaction(&owner);
        transaction->setDefaultDatabase(connection);
        transaction->StartTransaction();
        // The day is asked of the server rather than the local clock, so it agrees with
        // CURRENT_DATE in the database. Firebird's EXTRACT(WEEKDAY) gives 0 for Sunday up to 6 for
        // Saturday, which is why kNames starts with dom.
        const int day = testsupport::selectColumn(*connection, *transaction,
                                                  QStringLiteral("SELECT EXTRACT(WEEKDAY FROM CURRENT_DATE) FROM "
                                                                 "RDB$DATABASE"))
                            .value(0)
                            .toInt();
        transaction->Commit();
        static const char *const kNames[] = {"dom", "seg", "ter", "qua", "qui", "sex", "sab"};
        // Example: a server on Friday (5) with daysOn 2 gives (5 + 2) % 7 = 0, so "dom". A
        // negative daysOn could index below zero.
        return QString::fromLatin1(kNames[(day + daysOn) % 7]);
    }

    // COMMIT is appended, so the separate guiche-estado process and the kiosks' attachments see
    // the change at once.
    void sql(const QString &statement) { db.exec(statement + QStringLiteral(";\nCOMMIT;\n"), true); }

    QString configText(const QString &rules, const QString &kioskSections, const QString &database = {}) const
    {
        // The multi-argument arg fills %1 to %5 in a single pass. A %1 inside rules or
        // kioskSections is therefore left as it is and never re-expanded. database overrides the
        // server path, as ServerNotListening does.
        return QStringLiteral("[banco]\nbanco = %1\nusuario = %2\nsenha = %3\nlimite = 2\n\n[regras]\n%4\n\n%5")
            .arg(database.isEmpty() ? db.serverName() : database, user, kPassword, rules, kioskSections);
    }

    // Writes the config to estado.ini in the fixture's directory, overwriting any earlier one. The
    // given arguments go first and --config path is appended after them.
    Outcome estado(const QString &config, const QStringList &arguments = {QStringLiteral("--check")})
    {
        const QString path = dir.filePath(QStringLiteral("estado.ini"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(config.toUtf8());
        file.close();
        QProcess process;
        process.start(QStringLiteral(GUICHE_BINARY_DIR "/guiche-estado"),
                      arguments + QStringList{QStringLiteral("--config"), path});
        // Waits at most 30 seconds. If the program is still running, the outcome returned holds
        // whatever QProcess reports at that moment.
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
    }

    testsupport::TempDatabase db;
    QTemporaryDir dir;
    // The process id makes the server-wide user name distinct between concurrent runs.
    QString user = QStringLiteral("GUICHE_MONITOR_%1").arg(QCoreApplication::applicationPid());
    bool created = false;
    std::vector<std::unique_ptr<Kiosk>> kiosks;
};

// The status word, then text with no "|" or newline, then optional performance data after " | ".
// Each entry is label=value, an optional s, and up to four ;-separated numeric fields. Exactly one
// trailing newline is allowed, so a second line fails the match.
const QRegularExpression kPluginLine(QStringLiteral(
    "^GUICHE (OK|WARNING|CRITICAL|UNKNOWN) - [^|\\n]+( \\| ('?[a-z_]+'?=-?\\d+s?(;[\\d]*){0,4} ?)+)?\\n$"));

// ------------------------------------------------------------- each state

struct StateCase {
    // Used both as the generated test name and by PrintTo.
    const char *name;
    // The kiosks' rows, the expected kiosks' sections and the rules (%1: a
    // day of the week the server is not in).
    std::function<void(GuicheEstado &)> stage;
    const char *sections;
    const char *rules;
    // Expected status, compared as a number with the program's exit code and turned into its word
    // by StatusWord.
    TFleetStatus status;
    // Each entry is checked as a substring only. An empty list checks nothing beyond the status.
    std::vector<const char *> named; // in the status line
};

// Lets gtest print the case by name instead of dumping the struct's bytes, which include a
// std::function.
void PrintTo(const StateCase &c, std::ostream *os)
{
    *os << c.name;
}

class EachState : public GuicheEstado, public ::testing::WithParamInterface<StateCase> {};

TEST_P(EachState, IsReportedWithItsExitCodeAndNamesTheKiosks)
{
    const StateCase &c = GetParam();
    // Staging runs before the config is written, so the rows exist before the program reads them.
    if (c.stage)
        c.stage(*this);
    // Two days after the server's current day, so %1 names a day the server is not in, whatever
    // weekday the test runs on.
    const QString otherDay = serverDayName(2);
    QString sections = QString::fromUtf8(c.sections), rules = QString::fromUtf8(c.rules);
    // Replaced in both texts. UnseenOutOfHours uses %1 in a section and ResetNotDueOnThisDay uses
    // it in the rules.
    sections.replace(QStringLiteral("%1"), otherDay);
    rules.replace(QStringLiteral("%1"), otherDay);
    const Outcome run = estado(configText(rules, sections));
    EXPECT_EQ(run.exitCode, int(c.status)) << run.out.toStdString();
    EXPECT_TRUE(kPluginLine.match(run.out).hasMatch()) << run.out.toStdString();
    // The status word must open the line, on top of the regex's looser check that some status word
    // is there.
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("GUICHE ") + StatusWord(c.status) + QStringLiteral(" - ")))
        << run.out.toStdString();
    for (const char *named : c.named)
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(named))) << named << " in: " << run.out.toStdString();
}

// Both expected kiosks carry a nome, and the status line names kiosks by it.
const char kTwoKiosks[] = "[quiosque quiosque-a]\nnome = Recepção A\n[quiosque quiosque-b]\nnome = Recepção B\n";

// A kiosk gone quiet that long ago: its last beat is that old.
void silent(GuicheEstado &t, const char *id, int seconds)
{
    // Moves the kiosk's last beat back from the server's current time. The row must already exist
    // from kiosk(), and any later Beat would bring it forward again.
    t.sql(QStringLiteral("UPDATE GUICHEQUIOSQUE SET BATIDA = DATEADD(-%1 SECOND TO CURRENT_TIMESTAMP) WHERE "
                         "QUIOSQUE = '%2'")
              .arg(seconds)
              .arg(QString::fromLatin1(id)));
}

const StateCase kStates[] = {
    {"AllWell",
     [](GuicheEstado &t) {
         t.kiosk(QStringLiteral("quiosque-a"));
         t.kiosk(QStringLiteral("quiosque-b"));
     },
     kTwoKiosks,
     "sem_sinal = 180",
     FleetOk,
     {"2 quiosque(s) esperado(s), 2 em serviço"}},
    {"UnseenInHours",
     [](GuicheEstado &t) {
         t.kiosk(QStringLiteral("quiosque-a"));
         t.kiosk(QStringLiteral("quiosque-b"));
         // 200 s silent against sem_sinal = 180 is critical. "há 20" matches as a prefix, so 200
         // or 201 both pass if a second elapses before the check.
         silent(t, "quiosque-b", 200);
     },
     kTwoKiosks,
     "sem_sinal = 180",
     FleetCritical,
     {"Recepção B: sem sinal há 20"}},
    {"SilentButWithinTheLimit",
     [](GuicheEstado &t) {
         t.kiosk(QStringLiteral("quiosque-a"));
         t.kiosk(QStringLiteral("quiosque-b"));
         // 170 s leaves 10 s under the 180 s limit for the time the run itself takes.
         silent(t, "quiosque-b", 170);
     },
     kTwoKiosks,
     "sem_sinal = 180",
     FleetOk,
     {}},
    {"NeverSeen",
     [](GuicheEstado &t) { t.kiosk(QStringLiteral("quiosque-a")); },
     kTwoKiosks,
     "",
     FleetCritical,
     {"Recepção B: nunca deu sinal"}},
    {"UnseenOutOfHours",
     [](GuicheEstado &t) {
         t.kiosk(QStringLiteral("quiosque-a"));
         t.kiosk(QStringLiteral("quiosque-b"));
         // An hour silent, but kiosk b's hours fall only on a day the server is not in. It is out
         // of service, so it raises no alarm and is not counted: "1 em serviço".
         silent(t, "quiosque-b", 3600);
     },
     "[quiosque quiosque-a]\n[quiosque quiosque-b]\nhorario = %1 00:00-24:00\n",
     "",
     FleetOk,
     {"2 quiosque(s) esperado(s), 1 em serviço"}},
    {"OutOfServiceAndNeverSeen",
     [](GuicheEstado &t) { t.kiosk(QStringLiteral("quiosque-a")); },
     "[quiosque quiosque-a]\n[quiosque quiosque-b]\nativo = N\n",
     "",
     FleetOk,
     {}},
    {"PrinterCannotPrint",
     [](GuicheEstado &t) {
         // A paused printer with a problem text. The status line quotes that text after
         // "impressora não imprime:".
         t.kiosk(QStringLiteral("quiosque-a"), [](TKioskState &s) {
             s.printer.state = QStringLiteral("parada");
             s.printer.reasons = QStringList{QStringLiteral("paused")};
             s.printer.problem = QStringLiteral("A impressora Recibo está parada.");
         });
         t.kiosk(QStringLiteral("quiosque-b"));
     },
     kTwoKiosks,
     "",
     FleetCritical,
     {"Recepção A: impressora não imprime: A impressora Recibo está parada."}},
    {"PrinterAndSilenceTogether",
     [](GuicheEstado &t) {
         // Only the problem is set; the printer state stays "ociosa". The problem text alone is
         // enough to mark the printer as unable to print.
         t.kiosk(QStringLiteral("quiosque-a"),
                 [](TKioskState &s) { s.printer.problem = QStringLiteral("A impressora Recibo está sem papel."); });
         t.kiosk(QStringLiteral("quiosque-b"));
         // 400 s with no sem_sinal rule set. Both kiosks' faults must be named in the one status
         // line.
         silent(t, "quiosque-b", 400);
     },
     kTwoKiosks,
     "",
     FleetCritical,
     {"Recepção A: impressora não imprime", "Recepção B: sem sinal há 40"}},
    {"UnlockedWhereLockExpected",
     [](GuicheEstado &t) {
         // Unlocked with no travado rule in the config, which is reported as a warning naming the
         // expected S.
         t.kiosk(QStringLiteral("quiosque-a"), [](TKioskState &s) { s.locked = false; });
         t.kiosk(QStringLiteral("quiosque-b"));
     },
     kTwoKiosks,
     "",
     FleetWarning,
     {"Recepção A: destravado (travado=S esperado)"}},
    {"UnlockedWhereAllowed",
     [](GuicheEstado &t) { t.kiosk(QStringLiteral("quiosque-a"), [](TKioskState &s) { s.locked = false; }); },
     "[quiosque quiosque-a]\ntravado = N\n",
     "",
     FleetOk,
     {}},
    {"NoResetByTheSetTime",
     [](GuicheEstado &t) {
         // Counter 1 gets a reset row dated yesterday only. With zeramento_ate = 00:00, today's
         // reset is already overdue.
         t.kiosk(QStringLiteral("quiosque-a"));
         // Yesterday's reset only.
         t.sql(QStringLiteral("INSERT INTO GUICHE_ZERAMENTO (INDICE_GUICHE, DIA, MOMENTO, NUMERO_ANTERIOR, MAQUINA, "
                              "USUARIO) VALUES (1, CURRENT_DATE - 1, DATEADD(-1 DAY TO CURRENT_TIMESTAMP), 9, 'q', "
                              "'SYSDBA')"));
         // A second beat, made after yesterday's reset row has been inserted.
         t.kiosks.back()->liveness->Beat();
     },
     "[quiosque quiosque-a]\n",
     "zeramento_ate = 00:00",
     FleetWarning,
     {"zeramento diário não rodou hoje até 00:00"}},
    {"ResetDoneToday",
     [](GuicheEstado &t) {
         // A reset dated today is inserted before the kiosk beats.
         t.sql(QStringLiteral("INSERT INTO GUICHE_ZERAMENTO (INDICE_GUICHE, DIA, MOMENTO, NUMERO_ANTERIOR, MAQUINA, "
                              "USUARIO) VALUES (1, CURRENT_DATE, CURRENT_TIMESTAMP, 9, 'q', 'SYSDBA')"));
         t.kiosk(QStringLiteral("quiosque-a"));
     },
     "[quiosque quiosque-a]\n",
     "zeramento_ate = 00:00",
     FleetOk,
     {}},
    {"ResetNotDueOnThisDay",
     [](GuicheEstado &t) { t.kiosk(QStringLiteral("quiosque-a")); },
     "[quiosque quiosque-a]\n",
     "zeramento_ate = 00:00\nzeramento_dias = %1\n",
     FleetOk,
     {}},
    {"OneIdOnTwoMachines",
     [](GuicheEstado &t) {
         // Two Kiosk objects share one id, each on its own attachment.
         GuicheEstado::Kiosk &first = t.kiosk(QStringLiteral("quiosque-a"));
         GuicheEstado::Kiosk &second = t.kiosk(QStringLiteral("quiosque-a"));
         // Beating again once both exist makes the two attachments write the same id's row in
         // turn.
         first.liveness->Beat();
         second.liveness->Beat();
     },
     "[quiosque quiosque-a]\nnome = Recepção A\n",
     "",
     FleetWarning,
     {"Recepção A: outra máquina usa o mesmo id"}},
    {"AKioskNobodyExpectsIsNoAlarm",
     [](GuicheEstado &t) {
         t.kiosk(QStringLiteral("quiosque-a"));
         // A kiosk with no section in estado.ini, unlocked and silent for 9000 s. The result is
         // still OK, because only sectioned kiosks are judged.
         t.kiosk(QStringLiteral("de-teste"), [](TKioskState &s) { s.locked = false; });
         silent(t, "de-teste", 9000);
     },
     "[quiosque quiosque-a]\n",
     "",
     FleetOk,
     {}},
};

// Test names come from name, so each name must stay a valid gtest identifier.
INSTANTIATE_TEST_SUITE_P(States, EachState, ::testing::ValuesIn(kStates),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------------ unreadable

struct UnknownCase {
    const char *name;
    // Called once per test; any staging (dropping, revoking) happens inside it before the text is
    // returned.
    std::function<QString(GuicheEstado &)> config; // staged, then the file
    const char *said;
};

void PrintTo(const UnknownCase &c, std::ostream *os)
{
    *os << c.name;
}

class Unreadable : public GuicheEstado, public ::testing::WithParamInterface<UnknownCase> {};

TEST_P(Unreadable, IsUnknownWithTheReason)
{
    const UnknownCase &c = GetParam();
    // Both runs below reuse this one config, so the staging is not repeated for the JSON run.
    const QString config = c.config(*this);
    const Outcome check = estado(config);
    EXPECT_EQ(check.exitCode, int(FleetUnknown)) << check.out.toStdString();
    EXPECT_TRUE(check.out.startsWith(QStringLiteral("GUICHE UNKNOWN - não foi possível ler o estado dos quiosques: ")))
        << check.out.toStdString();
    EXPECT_TRUE(check.out.contains(QString::fromUtf8(c.said))) << c.said << " in: " << check.out.toStdString();
    // The reason fits on one line, with nothing after it.
    EXPECT_EQ(check.out.count(QLatin1Char('\n')), 1);
    // Tools read the value: the JSON says UNKNOWN, and the program ends well.
    const Outcome json = estado(config, {QStringLiteral("--json")});
    // With --json the program exits 0 even when the state is UNKNOWN; the state is carried in
    // situacao.
    EXPECT_EQ(json.exitCode, 0);
    const QJsonObject root = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(root.value(QStringLiteral("situacao")).toInt(), int(FleetUnknown)) << json.out.toStdString();
    EXPECT_TRUE(root.value(QStringLiteral("erro")).toString().contains(QString::fromUtf8(c.said)));
}

const UnknownCase kUnreadable[] = {
    {"ServerNotListening",
     [](GuicheEstado &t) {
         // Port 1 on loopback with the real database path, so only the server connection can fail.
         return t.configText({}, QStringLiteral("[quiosque a]\n"), QStringLiteral("127.0.0.1/1:") + t.db.path());
     },
     "o servidor do banco não respondeu"},
    {"NoTable",
     [](GuicheEstado &t) {
         // Dropped through the fixture's own connection; the monitoring user itself still exists.
         t.sql(QStringLiteral("DROP TABLE GUICHEQUIOSQUE"));
         return t.configText({}, QStringLiteral("[quiosque a]\n"));
     },
     "não tem a tabela GUICHEQUIOSQUE"},
    {"WrongPassword",
     [](GuicheEstado &t) {
         // Only the senha line holds kPassword, so the user and server stay right while the
         // password is wrong.
         return t.configText({}, QStringLiteral("[quiosque a]\n")).replace(kPassword, QStringLiteral("outra"));
     },
     "usuário ou senha recusados"},
    {"NoGrant",
     [](GuicheEstado &t) {
         // Revokes the grant the script gave, so login succeeds but the read is refused.
         t.sql(QStringLiteral("REVOKE SELECT ON GUICHEQUIOSQUE FROM USER %1").arg(t.user));
         return t.configText({}, QStringLiteral("[quiosque a]\n"));
     },
     "não pode ler GUICHEQUIOSQUE: rode usuario-monitor.sql"},
    {"NoConfiguration", [](GuicheEstado &) { return QString(); }, "[banco] banco: obrigatório"},
};

INSTANTIATE_TEST_SUITE_P(Faults, Unreadable, ::testing::ValuesIn(kUnreadable),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------ the monitoring user

// It reads the kiosks' rows; it can change none of them, nor read anything else.
TEST_F(GuicheEstado, TheMonitoringUserReadsTheKiosksRowsAndCannotWrite)
{
    // One kiosk row, so the monitor's SELECT must return exactly quiosque-a.
    kiosk(QStringLiteral("quiosque-a"));
    QObject owner;
    // Attaches as the monitoring user made in SetUp, not as the administrator.
    TIBDatabase *monitor = attach(&owner, user, kPassword);
    auto *transaction = new TIBTransaction(&owner);
    transaction->setDefaultDatabase(monitor);
    transaction->StartTransaction();
    EXPECT_EQ(testsupport::selectColumn(*monitor, *transaction, QStringLiteral("SELECT QUIOSQUE FROM GUICHEQUIOSQUE")),
              QStringList{QStringLiteral("quiosque-a")});
    for (const char *refused :
         {"INSERT INTO GUICHEQUIOSQUE (QUIOSQUE) VALUES ('falso')",
          "UPDATE GUICHEQUIOSQUE SET BATIDA = CURRENT_TIMESTAMP", "DELETE FROM GUICHEQUIOSQUE",
          "SELECT NUMERO FROM GUICHE", "SELECT SENHA FROM GUICHELISTA", "UPDATE GUICHE SET NUMERO = 0"}) {
        // Each statement must throw EIBError carrying this one error code. Success adds a failure,
        // and a different code fails the expectation. Exception types other than EIBError are not
        // caught here.
        try {
            testsupport::execSql(*monitor, *transaction, QString::fromLatin1(refused));
            ADD_FAILURE() << "the monitoring user could run: " << refused;
        } catch (const EIBError &e) {
            EXPECT_EQ(e.IBErrorCode(), 335544352) << refused << ": " << e.Message.toStdString();
        }
    }
    // Rolled back, so nothing any of these statements did can stay.
    transaction->Rollback();
    monitor->Close();
}

// ------------------------------------------------------------ the outputs

TEST_F(GuicheEstado, TheJsonCarriesEachKiosksValuesAndTheTextIsForAPerson)
{
    // A last ticket and message stamped now, plus a printer problem, which makes the kiosk
    // critical.
    kiosk(QStringLiteral("quiosque-a"), [](TKioskState &s) {
        s.lastTicket = TKioskState::Ticket{QStringLiteral("REC"), 21, TKioskState::Clock::now()};
        s.lastBox = TKioskState::Box{QStringLiteral("Nenhum guichê selecionado."), TKioskState::Clock::now()};
        s.printer.problem = QStringLiteral("A impressora Recibo está parada.");
    });
    const QString config = configText({}, QStringLiteral("[quiosque quiosque-a]\nnome = Recepção A\n"));
    const Outcome json = estado(config, {QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 0) << "tools read the value, not the exit code";
    const QJsonObject root = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_EQ(root.value(QStringLiteral("situacao")).toInt(), int(FleetCritical)) << json.out.toStdString();
    const QJsonArray list = root.value(QStringLiteral("quiosques")).toArray();
    ASSERT_EQ(list.size(), 1);
    const QJsonObject a = list.first().toObject();
    EXPECT_EQ(a.value(QStringLiteral("id")).toString(), QStringLiteral("quiosque-a"));
    EXPECT_EQ(a.value(QStringLiteral("nome")).toString(), QStringLiteral("Recepção A"));
    EXPECT_EQ(a.value(QStringLiteral("situacao")).toInt(), 2);
    EXPECT_EQ(a.value(QStringLiteral("impressora_ok")).toInt(), 0);
    EXPECT_EQ(a.value(QStringLiteral("travado")).toInt(), 1);
    // The kiosk beat just before the run, so at most 5 s of silence leaves time for the program to
    // start.
    EXPECT_LE(a.value(QStringLiteral("silencio_s")).toInt(), 5);
    EXPECT_EQ(a.value(QStringLiteral("ultima_senha")).toObject().value(QStringLiteral("numero")).toInt(), 21);
    EXPECT_EQ(a.value(QStringLiteral("ultima_mensagem")).toObject().value(QStringLiteral("texto")).toString(),
              QStringLiteral("Nenhum guichê selecionado."));

    // Without arguments the program prints text for a person, and its exit code follows the state,
    // unlike --json.
    const Outcome text = estado(config, {});
    EXPECT_EQ(text.exitCode, int(FleetCritical));
    EXPECT_TRUE(text.out.contains(QStringLiteral("Recepção A [quiosque-a]: CRÍTICO"))) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("última senha: REC nº 21 em "))) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("NÃO PODE IMPRIMIR: A impressora Recibo está parada.")))
        << text.out.toStdString();
}

// ------------------------------------------------------ estado.ini mistakes

struct ConfigCase {
    const char *name;
    const char *text;
    // Checked by its first character, so an empty string means "no error expected".
    const char *said; // empty: read without a word
};

void PrintTo(const ConfigCase &c, std::ostream *os)
{
    *os << c.name;
}

// A plain parameterized test without the fixture: no server is involved, and LoadFleetConfig reads
// the file directly.
class ConfigMistakes : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigMistakes, AreSaidNamingSectionAndKey)
{
    const ConfigCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("estado.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A valid [banco] section ends in a newline and comes before each case's text, so any error
    // comes from c.text.
    file.write(QByteArray("[banco]\nbanco=s:/f.fdb\nusuario=M\nsenha=x\n") + c.text);
    file.close();
    QStringList errors;
    const TFleetConfig config = LoadFleetConfig(path, errors);
    if (*c.said == '\0') {
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('|')).toStdString();
        return;
    }
    // Exactly one error: each mistake is reported once, without follow-on errors.
    ASSERT_EQ(errors.size(), 1) << errors.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(errors.front().contains(QString::fromUtf8(c.said))) << errors.front().toStdString();
}

const ConfigCase kConfigs[] = {
    {"Complete",
     "[regras]\nsem_sinal=60\nhorario=seg-sex 06:00-19:00, sab 07:00-12:00\ntravado=N\nzeramento_ate=07:00\n"
     "zeramento_dias=seg-sab\n[quiosque 3d12/k1]\nnome=Recepção 1\nativo=S\n",
     ""},
    {"MisspelledKey", "[quiosque a]\nhoraio=seg 06:00-18:00\n", "[quiosque a] horaio: chave desconhecida"},
    {"UnknownSection", "[quiosques]\na=1\n", "[quiosques]: seção desconhecida"},
    {"HoursWithoutEnd", "[quiosque a]\nhorario=seg 06:00\n",
     "[quiosque a] horario: horário \"seg 06:00\" não reconhecido"},
    {"UnknownDay", "[regras]\nhorario=sgs-sex 06:00-18:00\n", "dias \"sgs-sex\" não reconhecidos"},
    {"SilenceNotANumber", "[regras]\nsem_sinal=3min\n", "[regras] sem_sinal=3min: use um número inteiro de 5 a 86400"},
    {"LockNeitherSNorN", "[quiosque a]\ntravado=sim\n", "[quiosque a] travado=sim: use S ou N"},
    {"ResetTimeUnreadable", "[regras]\nzeramento_ate=7h\n", "[regras] zeramento_ate=7h: use uma hora como 07:00"},
};

INSTANTIATE_TEST_SUITE_P(Files, ConfigMistakes, ::testing::ValuesIn(kConfigs),
                         [](const auto &info) { return std::string(info.param.name); });

// ------------------------------------------------------- hours of service

struct HoursCase {
    const char *hours;
    const char *moment; // a Monday is 2026-12-14
    bool in;
};

void PrintTo(const HoursCase &c, std::ostream *os)
{
    *os << c.hours << " at " << c.moment;
}

class ServiceHours : public ::testing::TestWithParam<HoursCase> {};

TEST_P(ServiceHours, TellWhetherAKioskIsInService)
{
    const HoursCase &c = GetParam();
    QString error;
    // On failure, Parse fills error, and the assert shows it.
    const std::optional<TServiceHours> hours = TServiceHours::Parse(QString::fromUtf8(c.hours), &error);
    ASSERT_TRUE(hours) << error.toStdString();
    // An ISO string with no zone reads as local time, so Contains is checked against wall-clock
    // moments.
    EXPECT_EQ(hours->Contains(QDateTime::fromString(QString::fromLatin1(c.moment), Qt::ISODate)), c.in)
        << c.hours << " at " << c.moment;
}

// The start of each span is included and the end excluded. A day range like sex-seg wraps past
// Sunday. A span whose end is before its start runs into the next day, but only from one of its
// listed days.
const HoursCase kHours[] = {
    {"seg-sex 06:00-19:00", "2026-12-14T06:00:00", true},
    {"seg-sex 06:00-19:00", "2026-12-14T05:59:59", false},
    {"seg-sex 06:00-19:00", "2026-12-14T19:00:00", false},
    {"seg-sex 06:00-19:00", "2026-12-19T10:00:00", false}, // Saturday
    {"seg-sex 06:00-19:00, sab 07:00-12:00", "2026-12-19T10:00:00", true},
    {"00:00-24:00", "2026-12-20T23:59:59", true},
    {"sex-seg 08:00-12:00", "2026-12-20T09:00:00", true},  // through the week's end: Sunday
    {"sex-seg 08:00-12:00", "2026-12-16T09:00:00", false}, // Wednesday
    {"dom 22:00-06:00", "2026-12-20T23:00:00", true},      // Sunday night
    {"dom 22:00-06:00", "2026-12-21T05:00:00", true},      // into Monday
    {"dom 22:00-06:00", "2026-12-15T05:00:00", false},     // a Tuesday
};

// No name generator is given, so cases are numbered, and PrintTo shows the hours and the moment.
INSTANTIATE_TEST_SUITE_P(Hours, ServiceHours, ::testing::ValuesIn(kHours));

} // namespace
