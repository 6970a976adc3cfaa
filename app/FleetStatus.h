#pragma once
// The kiosks as the IT desk sees them (guiche-estado): every kiosk's row of
// GUICHEQUIOSQUE, read by a user that may read nothing else, judged against
// what is expected of each kiosk (its hours of service, whether it should be
// locked) and shown three ways: a text for a person, JSON for tools that
// read values (Zabbix), and one status line with an exit code in the
// Nagios/Icinga plugin convention.
//
// Every time is the database server's: its clock says how long a kiosk has
// been silent and whether it is in service now, never the clock of the
// machine that runs the check.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>

#include <array>
#include <optional>
#include <vector>

class TIBDatabase;

// Nagios/Icinga plugin states, also the exit codes of --check.
enum TFleetStatus : int { FleetOk = 0, FleetWarning = 1, FleetCritical = 2, FleetUnknown = 3 };

// When a kiosk is meant to be in service: entries "[DAYS] HH:MM-HH:MM"
// separated by commas, DAYS a day (dom seg ter qua qui sex sab) or a range
// of days (seg-sex); no days: every day. An end at or before the start runs
// past midnight into the next day; 24:00 is the end of the day.
class TServiceHours {
public:
    // Every day, all day.
    TServiceHours();
    // Nothing and an error naming what could not be read.
    static std::optional<TServiceHours> Parse(const QString &text, QString *error);
    bool Contains(const QDateTime &moment) const;
    const QString &Text() const { return m_text; }

private:
    struct Span {
        std::array<bool, 8> days{}; // by QDate::dayOfWeek, 1 Monday .. 7 Sunday
        int from = 0;               // minutes since midnight
        int to = 24 * 60;
    };
    std::vector<Span> m_spans;
    QString m_text;
};

// Days of the week as "seg-sex", "sab,dom" (a list or ranges): the days on
// which the morning reset must run. Nothing and an error when unreadable.
std::optional<std::array<bool, 8>> ParseDays(const QString &text, QString *error);

struct TExpectedKiosk {
    QString id;   // its row's QUIOSQUE
    QString name; // how the IT desk names it; empty: the name the kiosk gives
    TServiceHours hours;
    bool lockExpected = true;
    bool active = true; // false: out of service, never an alarm
};

// estado.ini.
struct TFleetConfig {
    QString database;
    QString user;
    QString password;
    int callLimitSeconds = 3;
    int silentLimitSeconds = 180;
    std::optional<QTime> resetBy;
    std::array<bool, 8> resetDays{false, true, true, true, true, true, true, true};
    std::vector<TExpectedKiosk> kiosks;
};
// Reads the file; every problem found goes to errors, one sentence each,
// naming the section and key (the configuration is then not used).
TFleetConfig LoadFleetConfig(const QString &path, QStringList &errors);

// One row of GUICHEQUIOSQUE as read, times by the server's clock.
struct TKioskRow {
    QString id;
    QString name;
    QString version;
    QDateTime beat;
    qint64 silentSeconds = 0; // by the server's clock
    QDateTime startedAt;
    std::optional<bool> locked;
    QString connection;
    int outages = 0;
    QDateTime reconnectedAt;
    QString printer;
    QString printerState;
    QStringList printerReasons;
    QString printerProblem;
    QDateTime printerSince;
    QString ticketCounter;
    std::optional<int> ticketNumber;
    QDateTime ticketAt;
    QString box;
    QDateTime boxAt;
    QDateTime lastReset;
    QDateTime idSharedAt;
};

// Every row, and the server's present time; database errors leave as
// exceptions.
std::vector<TKioskRow> ReadKioskRows(TIBDatabase *connection, QDateTime *serverNow);

struct TKioskVerdict {
    QString id;
    QString name; // as shown
    bool expected = false;
    bool active = true;
    bool inHours = false;
    QString hours; // as configured
    bool lockExpected = false;
    std::optional<TKioskRow> row;
    TFleetStatus status = FleetOk;
    QStringList problems; // each naming nothing but the fault: the name goes before
};

struct TFleetReport {
    TFleetStatus status = FleetOk;
    QString summary; // the status line's text, without the state
    QString error;   // why it is UNKNOWN
    QDateTime serverNow;
    int expected = 0;
    int inService = 0;
    int unseen = 0;
    int printerDown = 0;
    int unlocked = 0;
    int idShared = 0;
    qint64 longestSilence = 0; // among the expected kiosks in service, seconds
    int silentLimitSeconds = 180;
    QDateTime lastReset; // the newest any kiosk seen today reports
    bool resetChecked = false;
    bool resetLate = false;
    std::vector<TKioskVerdict> kiosks; // expected ones in the configuration's order, then the others
};

TFleetReport JudgeFleet(const TFleetConfig &config, const std::vector<TKioskRow> &rows, const QDateTime &serverNow);
TFleetReport UnknownFleet(const QString &why);

// The state's word: OK, WARNING, CRITICAL, UNKNOWN.
QString StatusWord(TFleetStatus status);
// --check: one line, "GUICHE STATE - text | performance data".
QString FleetCheckLine(const TFleetReport &report);
QByteArray FleetJson(const TFleetReport &report);
QString FleetText(const TFleetReport &report);

// The whole tool: reads the configuration, connects with its user, reads,
// judges. Any failure before the judgement is UNKNOWN with the reason.
TFleetReport CheckFleet(const QString &configPath);
