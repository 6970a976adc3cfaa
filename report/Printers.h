#pragma once
// The system's printers as CUPS reports them: whether the default one can
// take a ticket now, and the jobs in their queues: sent, found, released and
// cancelled.

#include <QByteArray>
#include <QDateTime>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <functional>
#include <vector>

// The default printer and, when it cannot print now, why: one Portuguese
// sentence naming the printer; an empty problem means ready.
struct TPrinterState {
    QString name;
    QString problem;
    bool Ready() const { return problem.isEmpty(); }
};

// A job submitted to a CUPS queue. Id 0: no job (nothing was sent, as when
// no printer is expected); a problem: the queue refused it.
struct TPrintJob {
    QString printer;
    int id = 0;
    QString problem;
};

namespace printers {

// Asks CUPS: CUPS not answering, no printer installed, none set as default,
// and the default one stopped, not accepting jobs, out of paper or offline
// are problems.
TPrinterState defaultPrinterState();

// The problem of a printer in the state CUPS gives: printer-state (3 idle,
// 4 printing, 5 stopped), printer-is-accepting-jobs and the comma-separated
// printer-state-reasons; inState is how long it has been in that state.
// Empty when it can print. A printer that CUPS has been trying to reach for
// a while (connecting-to-device: a network printer switched off) cannot.
QString stateProblem(const QString &name, const QString &state, const QString &accepting, const QString &reasons,
                     std::chrono::seconds inState = {});
// How long CUPS may try to reach a printer before it counts as unreachable.
constexpr std::chrono::seconds kUnreachableAfter{5};

// The name of the default printer (LPDEST, PRINTER, the user's lpoptions,
// then CUPS's own default), or empty when there is none.
QString defaultPrinterName();

// A queue with no driver in front of a printer that takes bytes as they come
// (a raw queue on socket://, usb://, serial:/...): CUPS names its model
// "Local Raw Printer" (no PPD). A queue with no driver whose device is an IPP
// printer (ipp://, ipps://, an IPP service found by DNS-SD) is not one: such
// printers read PDF. False when CUPS does not answer.
bool isRawQueue(const QString &printer);

// What CUPS's last request on this thread answered: empty when it succeeded.
QString lastRequestProblem();

// The media name CUPS reads for custom paper of that size: Custom.WxHmm.
QString customMedia(QSizeF mm);

// The problem of a job the queue would not take, for the reason CUPS gave.
QString refusal(const QString &printer, const QString &reason);

// Sends one document, in a format the queue's filters read, as a new job
// named title on paper of that media name, in one Print-Job request. Held:
// the job waits in its queue until releaseJob. The id is the one the queue
// answered with; a refusal leaves its reason in the problem, and no job
// behind.
TPrintJob submitJob(const QString &printer, const QString &title, const QString &media, const char *format,
                    const QByteArray &document, bool held);

// The newest job of this user on that queue with that title, or 0.
int newestJob(const QString &printer, const QString &title);

// A held job goes on to print. False, with the reason, when CUPS refuses.
bool releaseJob(const TPrintJob &job, QString *problem);

// The job never prints; nothing happens when it is gone already.
void cancelJob(const TPrintJob &job) noexcept;

// A job of this user in a printer's queue.
struct TQueuedJob {
    int id = 0;
    QString name;
    QDateTime created;
    int state = 0; // IPP job-state: 3 pending, 4 held, 5 processing, 6 stopped
};
// This user's jobs on that printer that have not ended yet; nothing when
// CUPS does not answer (*answered false then).
std::vector<TQueuedJob> activeJobs(const QString &printer, bool *answered = nullptr);

// Follows a released job until it has printed, or until something stops it:
// the job stopped, held, cancelled or aborted, the printer stopped, out of
// paper, offline or unreachable, or no progress in the queue for stuckAfter
// (nor any at all within longest). idle runs between looks; following
// stops when it returns false (the program is ending). Returns the problem,
// one Portuguese sentence naming the printer; empty once printed.
struct TFollowTiming {
    std::chrono::milliseconds poll{10}; // between looks while a ticket normally prints
    std::chrono::milliseconds stuckAfter{8000};
    std::chrono::milliseconds longest{60000};
};
QString followJob(const TPrintJob &job, const TFollowTiming &timing, const std::function<bool()> &idle);

} // namespace printers
