/*
 * Reads the fleet monitor's configuration into a TFleetConfig, collecting every problem as a
 * message instead of stopping at the first one. The configuration holds the database credentials,
 * the rules, and one section per expected kiosk. Service hours parse into spans of weekdays and
 * minute ranges, which may run past midnight. JudgeFleet matches the configured kiosks to the
 * reported rows by id, raises each kiosk's status to the worst of its problems, checks the daily
 * reset, and folds everything into one status and summary line. UnknownFleet builds the report
 * used when the rows could not be read, and StatusWord names a status.
 */
#include "app/FleetStatus.h"

#include "config/IniFiles.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace {

// Day names as written in estado.ini, by QDate::dayOfWeek.
int dayNumber(const QString &name)
{
    // "sab" and "sáb" both map to Saturday. The name is trimmed and lowercased first, so "Seg "
    // matches. An unknown name gives 0, which daysOf rejects.
    static const std::map<QString, int> kDays{
        {QStringLiteral("seg"), 1}, {QStringLiteral("ter"), 2}, {QStringLiteral("qua"), 3}, {QStringLiteral("qui"), 4},
        {QStringLiteral("sex"), 5}, {QStringLiteral("sab"), 6}, {QStringLiteral("sáb"), 6}, {QStringLiteral("dom"), 7}};
    const auto found = kDays.find(name.trimmed().toLower());
    return found == kDays.end() ? 0 : found->second;
}

// "seg-sex", "sab", "sex-seg" (through the week's end), "seg,qua"; empty
// text: every day.
std::optional<std::array<bool, 8>> daysOf(const QString &text, QString *error)
{
    // Index 0 is unused, so QDate::dayOfWeek (1 for Monday to 7 for Sunday) indexes the array
    // directly.
    std::array<bool, 8> days{};
    if (text.trimmed().isEmpty()) {
        days.fill(true);
        // Index 0 stays false even when every day is set.
        days[0] = false;
        return days;
    }
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QStringList ends = part.split(QLatin1Char('-'));
        const int first = dayNumber(ends.value(0));
        // A part with one name is a single day; a part with two names is a range.
        const int last = ends.size() == 2 ? dayNumber(ends[1]) : first;
        // More than one dash, or an unknown name at either end, rejects the whole text, and error
        // quotes the part that failed.
        if (ends.size() > 2 || first == 0 || last == 0) {
            *error = QStringLiteral("dias \"%1\" não reconhecidos (use seg, ter, qua, qui, sex, sab, dom, ou um "
                                    "intervalo como seg-sex)")
                         .arg(part.trimmed());
            return std::nullopt;
        }
        // The walk wraps with d % 7 + 1, which takes 7 to 1, so "sex-seg" marks 5, 6, 7 and 1. A
        // range with equal ends marks only that day.
        for (int d = first;; d = d % 7 + 1) {
            days[size_t(d)] = true;
            if (d == last)
                break;
        }
    }
    return days;
}

// "HH:MM" as minutes since midnight; 24:00 only as an end.
std::optional<int> minutesOf(const QString &text, bool end)
{
    // Hours are 0 to 24 in one or two digits, and minutes are two digits. The pattern alone
    // accepts 24:59, so the check below limits it.
    static const QRegularExpression kTime(QStringLiteral("^([01]?\\d|2[0-4]):([0-5]\\d)$"));
    const QRegularExpressionMatch m = kTime.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const int minutes = m.captured(1).toInt() * 60 + m.captured(2).toInt();
    // 24:00 (1440) is accepted only as an end, so "00:00-24:00" covers the whole day. 24:30 is
    // always refused.
    if (minutes > 24 * 60 || (minutes == 24 * 60 && !end))
        return std::nullopt;
    return minutes;
}

bool yesNo(const QString &value, bool *ok)
{
    // Only S or N are accepted, in either case and after trimming. Anything else sets ok to false
    // and returns false.
    const QString v = value.trimmed().toUpper();
    *ok = v == QLatin1String("S") || v == QLatin1String("N");
    return v == QLatin1String("S");
}

} // namespace

// The default holds one span with all its day flags set, described as every day, all day. Kiosks
// get it when no horario is configured.
TServiceHours::TServiceHours() : m_spans{Span{}}, m_text(QStringLiteral("todos os dias, o dia todo"))
{
    m_spans.front().days.fill(true);
}

std::optional<TServiceHours> TServiceHours::Parse(const QString &text, QString *error)
{
    TServiceHours hours;
    hours.m_spans.clear();
    // The configured text is kept with its whitespace simplified, for display through Text().
    hours.m_text = text.simplified();
    static const QRegularExpression kEntry(QStringLiteral("^(?:(\\S+)\\s+)?(\\S+)-(\\S+)$"));
    for (const QString &entry : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // The days' own ranges have a dash too: the times are the last word.
        const QString simple = entry.simplified();
        // The last space separates days from times: "seg-sex 06:00-19:00" gives the days "seg-sex"
        // and the times "06:00-19:00". With no space, space is -1, mid(0) takes the whole entry as
        // times, and the days default to every day.
        const qsizetype space = simple.lastIndexOf(QLatin1Char(' '));
        const QString daysText = space < 0 ? QString() : simple.left(space);
        const QStringList times = simple.mid(space + 1).split(QLatin1Char('-'));
        const std::optional<int> from = minutesOf(times.value(0), false);
        const std::optional<int> to = times.size() == 2 ? minutesOf(times[1], true) : std::nullopt;
        // A bad time, a missing end or equal ends reject the text, so a whole day must be written
        // as 00:00-24:00.
        if (!from || !to || *from == *to) {
            *error = QStringLiteral("horário \"%1\" não reconhecido (use, por exemplo, seg-sex 06:00-19:00, sab "
                                    "07:00-12:00; 00:00-24:00 é o dia todo)")
                         .arg(simple);
            return std::nullopt;
        }
        // daysOf writes its own message into error.
        const std::optional<std::array<bool, 8>> days = daysOf(daysText, error);
        if (!days)
            return std::nullopt;
        hours.m_spans.push_back(Span{*days, *from, *to});
    }
    // Text made only of commas yields no span and is refused.
    if (hours.m_spans.empty()) {
        *error = QStringLiteral("horário vazio (use, por exemplo, seg-sex 06:00-19:00)");
        return std::nullopt;
    }
    return hours;
}

bool TServiceHours::Contains(const QDateTime &moment) const
{
    const int day = moment.date().dayOfWeek();
    // Uses the same 1 to 7 numbering with wrap: Monday (1) gives (1+5)%7+1 = 7, Sunday, and Sunday
    // (7) gives 6.
    const int yesterday = (day + 5) % 7 + 1;
    // Seconds are ignored: 18:59:59 is minute 1139, which is inside 06:00-19:00, whose end 1140 is
    // exclusive.
    const int minute = moment.time().hour() * 60 + moment.time().minute();
    return std::any_of(m_spans.cbegin(), m_spans.cend(), [&](const Span &s) {
        // With "sex 22:00-06:00", Friday at 23:00 is inside through the evening test, and Saturday
        // at 05:59 is inside through the yesterday test. Saturday at 23:00 is outside unless sab
        // is also listed.
        if (s.from < s.to)
            return s.days[size_t(day)] && minute >= s.from && minute < s.to;
        // Past midnight: the evening of a listed day, or the early hours after it.
        return (s.days[size_t(day)] && minute >= s.from) || (s.days[size_t(yesterday)] && minute < s.to);
    });
}

std::optional<std::array<bool, 8>> ParseDays(const QString &text, QString *error)
{
    return daysOf(text, error);
}

TFleetConfig LoadFleetConfig(const QString &path, QStringList &errors)
{
    TFleetConfig config;
    // A missing or unreadable file adds an error and returns the config with all its defaults.
    if (!QFileInfo(path).isFile()) {
        errors << QStringLiteral("o arquivo de configuração %1 não existe (man guiche-estado)").arg(path);
        return config;
    }
    if (!QFileInfo(path).isReadable()) {
        errors << QStringLiteral("não foi possível ler %1: o usuário que roda o guiche-estado precisa poder lê-lo "
                                 "(grupo do arquivo)")
                      .arg(path);
        return config;
    }
    const TIniFile ini(path);
    // Values are trimmed, and a missing key reads as empty, which every helper below treats as not
    // set.
    const auto read = [&](const QString &section, const char *key) {
        return ini.ReadString(section, QString::fromLatin1(key), QString()).trimmed();
    };
    // A key nobody reads is most likely a typing error: said, not ignored.
    const auto onlyKnown = [&](const QString &section, const QStringList &known) {
        // Keys are lowercased before the comparison, so "Banco" counts as known; every unknown key
        // adds an error.
        for (const QString &key : ini.ReadSection(section))
            if (!known.contains(key.toLower()))
                errors << QStringLiteral("[%1] %2: chave desconhecida (as desta seção: %3)")
                              .arg(section, key, known.join(QStringLiteral(", ")));
    };
    // An empty key, a non-number or a value outside [low, high] leaves into unchanged. For
    // example, limite=0 adds an error and keeps the default.
    const auto integer = [&](const QString &section, const char *key, int low, int high, int &into) {
        const QString text = read(section, key);
        if (text.isEmpty())
            return;
        bool ok = false;
        const int value = text.toInt(&ok);
        if (!ok || value < low || value > high)
            errors << QStringLiteral("[%1] %2=%3: use um número inteiro de %4 a %5")
                          .arg(section, QString::fromLatin1(key), text)
                          .arg(low)
                          .arg(high);
        else
            into = value;
    };
    const auto flag = [&](const QString &section, const char *key, bool &into) {
        const QString text = read(section, key);
        if (text.isEmpty())
            return;
        bool ok = false;
        const bool value = yesNo(text, &ok);
        if (!ok)
            errors << QStringLiteral("[%1] %2=%3: use S ou N").arg(section, QString::fromLatin1(key), text);
        else
            into = value;
    };
    // A bad horario leaves into unchanged, so a kiosk section's error falls back to the hours from
    // [regras].
    const auto hours = [&](const QString &section, TServiceHours &into) {
        const QString text = read(section, "horario");
        if (text.isEmpty())
            return;
        QString error;
        if (const std::optional<TServiceHours> parsed = TServiceHours::Parse(text, &error))
            into = *parsed;
        else
            errors << QStringLiteral("[%1] horario: %2").arg(section, error);
    };

    const QString banco = QStringLiteral("banco"), regras = QStringLiteral("regras");
    QStringList sections = ini.ReadSections();
    onlyKnown(banco,
              {QStringLiteral("banco"), QStringLiteral("usuario"), QStringLiteral("senha"), QStringLiteral("limite")});
    config.database = read(banco, "banco");
    config.user = read(banco, "usuario");
    // The password is read without trimming, unlike every other value, so spaces at its ends are
    // kept.
    config.password = ini.ReadString(banco, QStringLiteral("senha"), QString());
    // All missing required values are reported, not only the first one.
    for (const auto &[value, key] : {std::pair{&config.database, "banco"}, std::pair{&config.user, "usuario"},
                                     std::pair{&config.password, "senha"}})
        if (value->isEmpty())
            errors << QStringLiteral("[banco] %1: obrigatório").arg(QString::fromLatin1(key));
    integer(banco, "limite", 1, 60, config.callLimitSeconds);

    onlyKnown(regras, {QStringLiteral("sem_sinal"), QStringLiteral("horario"), QStringLiteral("travado"),
                       QStringLiteral("zeramento_ate"), QStringLiteral("zeramento_dias")});
    integer(regras, "sem_sinal", 5, 86400, config.silentLimitSeconds);
    // defaultHours and defaultLock are the starting point of every kiosk section, read before its
    // own keys. travado defaults to S.
    TServiceHours defaultHours;
    hours(regras, defaultHours);
    bool defaultLock = true;
    flag(regras, "travado", defaultLock);
    if (const QString by = read(regras, "zeramento_ate"); !by.isEmpty()) {
        // Uses the time syntax of the service hours, but with 24:00 refused since it is not an
        // end.
        if (const std::optional<int> minutes = minutesOf(by, false))
            config.resetBy = QTime(*minutes / 60, *minutes % 60);
        else
            errors << QStringLiteral("[regras] zeramento_ate=%1: use uma hora como 07:00").arg(by);
    }
    if (const QString days = read(regras, "zeramento_dias"); !days.isEmpty()) {
        QString error;
        if (const std::optional<std::array<bool, 8>> parsed = ParseDays(days, &error))
            config.resetDays = *parsed;
        else
            errors << QStringLiteral("[regras] zeramento_dias: ") + error;
    }

    // Sections match "quiosque ID" in any case, where the id is one word. [banco] and [regras] are
    // skipped in any case.
    static const QRegularExpression kKiosk(QStringLiteral("^quiosque\\s+(\\S+)$"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (const QString &section : sections) {
        if (section.compare(banco, Qt::CaseInsensitive) == 0 || section.compare(regras, Qt::CaseInsensitive) == 0)
            continue;
        const QRegularExpressionMatch m = kKiosk.match(section);
        if (!m.hasMatch()) {
            // An unknown section is reported and skipped, and the remaining sections are still
            // read.
            errors << QStringLiteral("[%1]: seção desconhecida (as seções são [banco], [regras] e uma [quiosque ID] "
                                     "por quiosque esperado)")
                          .arg(section);
            continue;
        }
        onlyKnown(section, {QStringLiteral("nome"), QStringLiteral("horario"), QStringLiteral("travado"),
                            QStringLiteral("ativo")});
        TExpectedKiosk kiosk;
        kiosk.id = m.captured(1);
        kiosk.name = read(section, "nome");
        kiosk.hours = defaultHours;
        kiosk.lockExpected = defaultLock;
        hours(section, kiosk.hours);
        flag(section, "travado", kiosk.lockExpected);
        flag(section, "ativo", kiosk.active);
        config.kiosks.push_back(kiosk);
    }
    return config;
}

namespace {

// Seconds as the limit is set, with minutes or hours beside them when long.
QString seconds(qint64 s)
{
    if (s < 120)
        return QStringLiteral("%1 s").arg(s);
    if (s < 2 * 3600)
        return QStringLiteral("%1 s (%2 min)").arg(s).arg(s / 60);
    return QStringLiteral("%1 s (%2 h)").arg(s).arg(s / 3600);
}

void raise(TKioskVerdict &verdict, TFleetStatus status, const QString &problem)
{
    // Keeps the higher status in the enumeration's order, so a later problem never lowers a status
    // already raised. The text of every problem is kept.
    verdict.status = std::max(verdict.status, status);
    verdict.problems << problem;
}

} // namespace

TFleetReport JudgeFleet(const TFleetConfig &config, const std::vector<TKioskRow> &rows, const QDateTime &serverNow)
{
    TFleetReport report;
    report.serverNow = serverNow;
    report.silentLimitSeconds = config.silentLimitSeconds;
    // Marks rows claimed by an expected kiosk; the rows left unmarked are listed afterwards as
    // extra kiosks.
    std::vector<bool> matched(rows.size(), false);
    // Ids match regardless of case, and the first matching row wins. A second row with the same id
    // stays unmatched and is listed as an extra kiosk.
    const auto rowOf = [&](const QString &id) -> std::optional<TKioskRow> {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id.compare(id, Qt::CaseInsensitive) == 0) {
                matched[i] = true;
                return rows[i];
            }
        return std::nullopt;
    };

    for (const TExpectedKiosk &expected : config.kiosks) {
        TKioskVerdict v;
        v.id = expected.id;
        v.expected = true;
        v.active = expected.active;
        v.lockExpected = expected.lockExpected;
        v.row = rowOf(expected.id);
        // The name is taken from the configuration first, then from the row, then from the id.
        v.name = !expected.name.isEmpty() ? expected.name : v.row && !v.row->name.isEmpty() ? v.row->name : v.id;
        // An inactive kiosk is never in hours, so it is listed but never judged.
        v.inHours = expected.active && expected.hours.Contains(serverNow);
        v.hours = expected.hours.Text();
        ++report.expected;
        if (v.inHours) {
            ++report.inService;
            const TKioskRow *row = v.row ? &*v.row : nullptr;
            if (row)
                report.longestSilence = std::max(report.longestSilence, row->silentSeconds);
            // A kiosk with no row, or one silent past the limit, is critical, and the printer,
            // lock and id checks are skipped for it.
            if (!row) {
                ++report.unseen;
                raise(v, FleetCritical, QStringLiteral("nunca deu sinal"));
            } else if (row->silentSeconds > config.silentLimitSeconds) {
                ++report.unseen;
                raise(v, FleetCritical, QStringLiteral("sem sinal há %1").arg(seconds(row->silentSeconds)));
            } else {
                if (!row->printerProblem.isEmpty()) {
                    ++report.printerDown;
                    raise(v, FleetCritical, QStringLiteral("impressora não imprime: ") + row->printerProblem);
                }
                // Any lock state other than a reported true counts as unlocked.
                if (expected.lockExpected && row->locked != true) {
                    ++report.unlocked;
                    raise(v, FleetWarning, QStringLiteral("destravado (travado=S esperado)"));
                }
                // A shared-id report counts only while it is recent: with a limit of 300 s, a
                // report 400 s old is ignored.
                if (row->idSharedAt.isValid() && row->idSharedAt.secsTo(serverNow) <= config.silentLimitSeconds) {
                    ++report.idShared;
                    raise(v, FleetWarning,
                          QStringLiteral("outra máquina usa o mesmo id (/etc/machine-id clonado): gere um novo"));
                }
            }
        }
        report.kiosks.push_back(v);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        if (matched[i])
            continue;
        // An extra kiosk keeps the default verdict, so it never raises the report's status.
        TKioskVerdict v;
        v.id = rows[i].id;
        v.name = rows[i].name.isEmpty() ? rows[i].id : rows[i].name;
        v.row = rows[i];
        report.kiosks.push_back(v);
    }

    // The morning reset, as the kiosks seen today find it in the server's record.
    const bool resetDay = config.resetDays[size_t(serverNow.date().dayOfWeek())];
    // The reset is judged only on a reset day once resetBy has passed. Otherwise lastReset is
    // still collected from all rows, for display.
    if (config.resetBy && resetDay && serverNow.time() >= *config.resetBy) {
        bool seenToday = false;
        for (const TKioskRow &row : rows)
            if (row.beat.date() == serverNow.date()) {
                seenToday = true;
                if (row.lastReset.isValid() && (!report.lastReset.isValid() || row.lastReset > report.lastReset))
                    report.lastReset = row.lastReset;
            }
        report.resetChecked = seenToday;
        report.resetLate = seenToday && (!report.lastReset.isValid() || report.lastReset.date() < serverNow.date());
    } else {
        for (const TKioskRow &row : rows)
            if (row.lastReset.isValid() && (!report.lastReset.isValid() || row.lastReset > report.lastReset))
                report.lastReset = row.lastReset;
    }

    QStringList critical, warning;
    for (const TKioskVerdict &v : report.kiosks) {
        // The report's status is the worst status among its kiosks.
        report.status = std::max(report.status, v.status);
        if (v.status == FleetOk)
            continue;
        const QString said = v.name + QStringLiteral(": ") + v.problems.join(QStringLiteral(", "));
        (v.status == FleetCritical ? critical : warning) << said;
    }
    if (report.resetLate) {
        report.status = std::max(report.status, FleetWarning);
        // resetLate is set only when resetBy holds a value, so dereferencing resetBy here is
        // valid.
        warning << QStringLiteral("zeramento diário não rodou hoje até %1 (último: %2)")
                       .arg(config.resetBy->toString(QStringLiteral("HH:mm")),
                            report.lastReset.isValid() ? report.lastReset.toString(QStringLiteral("dd/MM/yyyy HH:mm"))
                                                       : QStringLiteral("nenhum na última semana"));
    }
    // When every kiosk is fine the summary gives counts; otherwise it lists only the problems.
    if (report.status == FleetOk)
        report.summary = QStringLiteral("%1 quiosque(s) esperado(s), %2 em serviço agora, todos bem")
                             .arg(report.expected)
                             .arg(report.inService);
    else
        report.summary = (critical + warning).join(QStringLiteral("; "));
    return report;
}

TFleetReport UnknownFleet(const QString &why)
{
    TFleetReport report;
    // Carries only the status, the error and the summary; every other field keeps its default.
    report.status = FleetUnknown;
    report.error = why;
    report.summary = QStringLiteral("não foi possível ler o estado dos quiosques: ") + why;
    return report;
}

QString StatusWord(TFleetStatus status)
{
    switch (status) {
    case FleetOk: return QStringLiteral("OK");
    case FleetWarning: return QStringLiteral("WARNING");
    case FleetCritical: return QStringLiteral("CRITICAL");
    // FleetUnknown, like any value outside the four listed, falls through to "UNKNOWN".
    case FleetUnknown: break;
    }
    return QStringLiteral("UNKNOWN");
}
