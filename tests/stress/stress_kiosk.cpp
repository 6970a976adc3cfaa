// One kiosk of the multi-kiosk stress run. It starts as the kiosk does (its
// config.ini sits beside this program), shows the counter window on the
// offscreen platform, then issues tickets through the window's own handlers.
// No printer: the ticket report stops at its printer lookup, where the
// counter and number it would print are written out; with --printer the
// tickets go to the default printer (LPDEST) as the kiosk sends them, and a
// ticket counts once its request has said it issued it.
//
//   stress_kiosk --requests N --counters 1,2,3 [--turns LOCKFILE] [--start FILE]
//                [--until FILE]
//
// --turns: every request holds an exclusive lock on LOCKFILE, so the kiosks
//          take turns (their lists still go stale between their own turns).
// --start: wait until FILE exists before the first request, so that all
//          kiosks begin together.
// --until: stop before the next request once FILE exists.
// --printer: print on the default printer (set LPDEST for it).
// Every audit line is written out too, as "audit LINE".
// --freeze-held: the first request stops the whole process (SIGSTOP) once its
//          ticket is held and its counter locked, before the commit: a
//          kiosk frozen in the middle of a request, until SIGCONT.
// --tap MS: instead of requests, a kiosk at its grid: every MS milliseconds
//          taps each counter's Ativo box twice (off, then on again), until
//          --until's FILE exists. Output: "tap ok" or "tap refused CODE"
//          (the save ended in a Firebird error) per tap.
// Output, one line each: "ticket INDICE NUMERO" once a request has issued its
// ticket (a kiosk killed before the request ends never says it), "refused
// CODE" (the request ended in a Firebird error, shown through the error
// translation), "refused warning" (it ended in a box without a ticket),
// "silent" (no ticket and no box), "error" (any other failure), then "box
// COUNT TEXT" for each distinct message box shown, "longest MS" (the slowest
// press) and "done".

#include "app/AuditTrail.h"
#include "app/Modules.h"
#include "app/TicketRequest.h"
#include "app/xGuiche.h"
#include "app/xPacSenha.h"
#include "data/ARQUIVOS.h"
#include "data/FBClient.h"
#include "data/IBErrors.h"
#include "report/Report.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

struct Options {
    int requests = 100;
    std::vector<int> counters{1};
    QString turnsLock;
    QString startFile;
    QString untilFile;
    int tapEvery = 0;
    bool printer = false;
    bool freezeHeld = false;
};

Options parse(const QStringList &args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--printer")) {
            o.printer = true;
            continue;
        }
        if (args[i] == QLatin1String("--freeze-held")) {
            o.freezeHeld = true;
            continue;
        }
        if (i + 1 >= args.size())
            break;
        const QString &key = args[i];
        const QString &value = args[++i];
        if (key == QLatin1String("--requests"))
            o.requests = value.toInt();
        else if (key == QLatin1String("--counters")) {
            o.counters.clear();
            for (const QString &c : value.split(QLatin1Char(',')))
                o.counters.push_back(c.toInt());
        } else if (key == QLatin1String("--turns"))
            o.turnsLock = value;
        else if (key == QLatin1String("--start"))
            o.startFile = value;
        else if (key == QLatin1String("--until"))
            o.untilFile = value;
        else if (key == QLatin1String("--tap"))
            o.tapEvery = value.toInt();
    }
    return o;
}

// Holds an exclusive lock on a file for its lifetime (nothing when no file).
class TurnLock {
public:
    explicit TurnLock(const QString &path)
    {
        if (path.isEmpty())
            return;
        m_fd = open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            flock(m_fd, LOCK_EX);
    }
    ~TurnLock()
    {
        if (m_fd >= 0)
            close(m_fd); // releases the lock
    }
    TurnLock(const TurnLock &) = delete;
    TurnLock &operator=(const TurnLock &) = delete;

private:
    int m_fd = -1;
};

bool selectCounter(int indice)
{
    TIBDataSet *counters = Dados->GUICHE;
    if (!counters->Active())
        counters->Open();
    for (counters->First(); !counters->Eof(); counters->Next())
        if (Dados->GUICHEINDICE->AsInteger() == indice)
            return true;
    return false;
}

int printed = 0;     // tickets the report was asked to print
QString lastTicket;  // what the last one showed: short name and number
QString lastRefusal; // the last refusal the audit trail recorded

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Taps the counter's Ativo box as a user would: the grid toggles it and saves.
void tapAtivo(int indice)
{
    if (!selectCounter(indice)) {
        say(QStringLiteral("error counter %1 not listed").arg(indice));
        return;
    }
    Guiche->CheckDBGrid1->setSelectedIndex(3);
    try {
        Guiche->CheckDBGrid1->SaveBoolean();
        say(QStringLiteral("tap ok"));
    } catch (const EIBInterBaseError &e) {
        say(QStringLiteral("tap refused %1").arg(e.IBErrorCode()));
        Dados->GUICHE->Cancel();
    }
}

void tapUntil(const Options &options)
{
    while (!QFile::exists(options.untilFile) && !Application->Terminated()) {
        for (int indice : options.counters)
            for (int twice = 0; twice < 2; ++twice)
                tapAtivo(indice);
        Application->ProcessMessages();
        QThread::msleep(static_cast<unsigned long>(options.tapEvery));
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    GuardedQApplication qtApplication(argc, argv);
    const Options options = parse(QCoreApplication::arguments());
    int exitCode = 0;
    {
        TApplication application;
        toolkit::MessageBoxRecorder boxes; // every box answered with its default button
        // The ticket goes to the queue before the request commits: it is
        // said only once the request has ended.
        audit::setSink([&options](int, const QString &line) {
            say(QStringLiteral("audit ") + line);
            if (line.startsWith(QStringLiteral("senha recusada")))
                lastRefusal = line;
            // On a real printer the request says what it issued.
            static const QRegularExpression issued(
                QStringLiteral("^senha emitida: guichê (\\S+) \\(INDICE \\d+\\), número (\\d+)"));
            if (const QRegularExpressionMatch m = issued.match(line); options.printer && m.hasMatch()) {
                ++printed;
                lastTicket = m.captured(1) + QLatin1Char(' ') + m.captured(2);
            }
        });
        if (!options.printer)
            TReport::SetPrinterLookup([] {
                ++printed;
                lastTicket = PacSenha->QRDBText1->Text() + QLatin1Char(' ') + PacSenha->QRDBText5->Text();
                return QPrinterInfo();
            });
        if (options.freezeHeld)
            TicketRequestProbe() = [](const char *moment) {
                static bool frozen = false;
                if (qstrcmp(moment, "held") == 0 && !std::exchange(frozen, true)) {
                    say(QStringLiteral("frozen"));
                    raise(SIGSTOP);
                }
            };
        Application->Initialize();
        try {
            CreateModules();
        } catch (...) {
            Application->HandleException(nullptr, std::current_exception());
            say(QStringLiteral("start-up failed: ") + boxes.texts().join(QLatin1Char('|')));
            exitCode = 2;
        }
        if (exitCode == 0) {
            Guiche->Show();
            Application->ProcessMessages();
            if (!options.startFile.isEmpty())
                while (!QFile::exists(options.startFile))
                    QThread::msleep(2);
            qint64 longest = 0;
            if (options.tapEvery > 0)
                tapUntil(options);
            for (int i = 0; options.tapEvery == 0 && i < options.requests && !Application->Terminated(); ++i) {
                if (!options.untilFile.isEmpty() && QFile::exists(options.untilFile))
                    break;
                const int indice = options.counters[size_t(i) % options.counters.size()];
                TurnLock turn(options.turnsLock);
                const qsizetype boxesBefore = boxes.texts().size();
                QElapsedTimer press;
                press.start();
                try {
                    if (!selectCounter(indice)) {
                        say(QStringLiteral("error counter %1 not listed").arg(indice));
                        continue;
                    }
                    const int before = printed;
                    lastRefusal.clear();
                    Guiche->BitBtn1Click(Guiche->BitBtn1);
                    // A database error: the window showed the translation's
                    // box, and the audit line carries its code.
                    static const QRegularExpression code(QStringLiteral("\\(erro (\\d+)\\)$"));
                    const QRegularExpressionMatch refusedBy = code.match(lastRefusal);
                    if (printed == before && refusedBy.hasMatch())
                        say(QStringLiteral("refused ") + refusedBy.captured(1));
                    else if (printed == before)
                        say(boxes.texts().size() > boxesBefore ? QStringLiteral("refused warning")
                                                               : QStringLiteral("silent"));
                    else if (lastTicket.section(QLatin1Char(' '), 0, 0) != QStringLiteral("G%1").arg(indice))
                        say(QStringLiteral("error ticket of another counter: ") + lastTicket);
                    else
                        say(QStringLiteral("ticket %1 %2").arg(indice).arg(lastTicket.section(QLatin1Char(' '), 1)));
                } catch (const EIBInterBaseError &e) {
                    say(QStringLiteral("refused %1").arg(e.IBErrorCode()));
                    Application->HandleException(Guiche, std::current_exception());
                } catch (...) {
                    say(QStringLiteral("error"));
                    Application->HandleException(Guiche, std::current_exception());
                }
                longest = std::max(longest, press.elapsed());
                Application->ProcessMessages();
            }
            say(QStringLiteral("longest %1").arg(longest));
            // Each distinct box text once, with how often it was shown.
            QMap<QString, int> shown;
            for (const QString &text : boxes.texts())
                ++shown[QString(text)
                            .replace(QLatin1Char('\r'), QLatin1Char('|'))
                            .replace(QLatin1Char('\n'), QLatin1Char('|'))];
            for (auto it = shown.cbegin(); it != shown.cend(); ++it)
                say(QStringLiteral("box %1 %2").arg(it.value()).arg(it.key()));
        }
        Application->ReleaseModules();
    }
    fb::shutdownClientLibrary();
    say(QStringLiteral("done"));
    return exitCode;
}
