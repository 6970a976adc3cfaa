#pragma once
// A released job followed until CUPS says what became of it, one look at a
// time, stepped by a timer: the window's thread never sleeps, and its other
// events run meanwhile. What the patient is told rests on what is known of
// the job's bytes: printed, or every byte at the device, is a success; a job
// given up on is cancelled only while nothing of it can have reached the
// printer (not sent); otherwise it is left alone (sent, not confirmed), since
// cancelling cannot take back what the printer already holds.

#include "report/Printers.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <set>
#include <vector>

namespace printers {

// stuckAfter: no progress in the queue (neither the job nor the jobs ahead
// of it) for that long while CUPS answers; longest: in all, CUPS away or not.
struct TFollowTiming {
    std::chrono::milliseconds poll{10}; // between looks while a ticket normally prints
    std::chrono::milliseconds stuckAfter{8000};
    std::chrono::milliseconds longest{60000};
};

enum class TJobOutcome {
    Printed,     // CUPS says the job completed
    Sent,        // every byte went to the device (cups-waiting-for-job-completed)
    NotSent,     // nothing reached the printer: the job is cancelled
    Unconfirmed, // bytes may be at the printer, which did not confirm: left alone
};

struct TFollowResult {
    TJobOutcome outcome = TJobOutcome::Printed;
    // Why it was given up on, one Portuguese sentence naming the printer.
    QString problem;
    // The problem is the printer's (stopped, out of paper, offline...).
    bool printerFault = false;
    // Not sent, and CUPS did not answer the cancel: it must still be
    // cancelled once CUPS answers (TJobCanceller).
    bool cancelPending = false;
    bool Succeeded() const { return outcome == TJobOutcome::Printed || outcome == TJobOutcome::Sent; }
};

// The follow-up as a state machine: each Step is one look at CUPS.
// releaseIfHeld: the release did not get through (CUPS away): the job is
// released when CUPS answers again with it still held.
class TJobFollow {
public:
    TJobFollow(const TPrintJob &job, const TFollowTiming &timing, bool releaseIfHeld = false);

    // Looks at CUPS once; true once the outcome is known.
    bool Step();
    // Gives up now, for that reason (the program is ending).
    void Stop(const QString &problem);
    // How long until the next look is due.
    std::chrono::milliseconds NextLook() const;
    bool Done() const { return m_done; }
    const TFollowResult &Result() const { return m_result; }
    const TPrintJob &Job() const { return m_job; }

private:
    using Clock = std::chrono::steady_clock;
    bool lookAtItsPrinter(int jobState, Clock::time_point now);
    bool mayBeAtDevice() const;
    bool giveUp(const QString &problem, bool printerFault);
    bool finish(TJobOutcome outcome, const QString &problem = {}, bool printerFault = false);

    TPrintJob m_job;
    TFollowTiming m_timing;
    bool m_releaseIfHeld;
    Clock::time_point m_start;
    Clock::time_point m_progressed;
    Clock::time_point m_printerLooked{};
    int m_lastState = -1;
    bool m_answered = true; // CUPS answered the last look
    bool m_known = true;    // and knew the job
    int m_lastAhead = -1;
    QStringList m_leftovers; // reasons left before the job was sent, and present ever since
    bool m_seenProcessing = false;
    TDeviceStage m_stage = TDeviceStage::Before; // from the looks while processing (deviceStageSoFar)
    bool m_done = false;
    TFollowResult m_result;
};

// A follow-up stepped by a timer of its own, for as long as the object lives.
class TJobWatch : public QObject {
public:
    TJobWatch(const TPrintJob &job, const TFollowTiming &timing, bool releaseIfHeld = false,
              QObject *parent = nullptr);

    // Asked before each look; false ends the follow-up (the program is ending).
    std::function<bool()> keepGoing;
    // Runs once, with the outcome.
    std::function<void(const TFollowResult &)> finished;

    // The first look now, the others as they fall due.
    void Start();
    // Ends it now, as when keepGoing says so.
    void Stop();
    bool Done() const { return m_follow.Done(); }
    const TFollowResult &Result() const { return m_follow.Result(); }

private:
    void look();
    void end();

    TJobFollow m_follow;
    QTimer m_timer;
};

// Follows a released job until its outcome is known, in a local event loop:
// the caller waits, and timers and other events run meanwhile.
TFollowResult followJob(const TPrintJob &job, const TFollowTiming &timing, const std::function<bool()> &keepGoing,
                        bool releaseIfHeld = false);

// Jobs given up on before anything reached the printer, whose cancel CUPS
// did not answer: each is cancelled as soon as CUPS answers again, whatever
// its state then, and looked at until CUPS says it ended.
class TJobCanceller : public QObject {
public:
    explicit TJobCanceller(QObject *parent = nullptr);

    // ended gets the job's final IPP state: 7 cancelled, 8 aborted, 9
    // completed (it printed after all), 0 when CUPS no longer knows it. A
    // job without an id is looked for by its unansweredName among this
    // user's jobs on its printer once CUPS answers (0 when there is none).
    void Add(const TPrintJob &job, std::function<void(int finalState)> ended);
    std::set<int> Ids() const;
    bool Empty() const { return m_jobs.empty(); }
    // How often CUPS is asked while some remain.
    static constexpr std::chrono::milliseconds kEvery{100};

private:
    void tick();

    struct Entry {
        TPrintJob job;
        bool cancelled = false;
        std::function<void(int)> ended;
    };
    std::vector<Entry> m_jobs;
    QTimer m_timer;
};

} // namespace printers
