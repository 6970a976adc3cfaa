#pragma once
// The system's printers as CUPS reports them: whether the default one can
// take a ticket now, the reasons that stop a printer and the ones an earlier
// fault left behind, and the jobs in their queues: sent, found, released,
// cancelled and looked at. Following a job to the printer: JobFollow.h.

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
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
    // Refused because CUPS's answer never came (a CUPS restarting mid-request):
    // a job of this name may exist all the same, held, with an id nobody knows.
    QString unansweredName;
};

namespace printers {

// Asks CUPS: CUPS not answering, no printer installed, none set as default,
// and the default one stopped, not accepting jobs, or held up by a reason
// that stops printing (see stateProblem) are problems.
TPrinterState defaultPrinterState();

// The problem of a printer in the state CUPS gives: printer-state (3 idle,
// 4 printing, 5 stopped), printer-is-accepting-jobs and the comma-separated
// printer-state-reasons; inState is how long it has been in that state.
// Empty when it can print. Only reasons that stop printing count (a family
// that means the printer cannot print, bare or with -error; never -warning
// or -report), and only while a backend is at work to keep them current:
// CUPS keeps reasons across restarts and clears most of them only during a
// later job that succeeds, so on an idle printer they are what an earlier
// job left, and refusing on them would lock the kiosk out for good. So are
// leftovers: reasons seen on the printer while it was idle and present ever
// since. A printer that CUPS has been trying to reach for a while
// (connecting-to-device: a network printer switched off) cannot print.
QString stateProblem(const QString &name, const QString &state, const QString &accepting, const QString &reasons,
                     std::chrono::seconds inState = {}, const QStringList &leftovers = {});
// How long CUPS may try to reach a printer before it counts as unreachable.
constexpr std::chrono::seconds kUnreachableAfter{5};
// The problem of a printer this computer cannot reach.
QString unreachableProblem(const QString &printer);

// The default printer as one request to CUPS finds it (Get-Printer-Attributes,
// or CUPS-Get-Default when nothing names it): what the kiosk watches while
// idle, with the same judgement as the check before a press.
struct TDefaultPrinterLook {
    bool answered = false; // CUPS answered
    QString name;          // empty: no default printer
    int state = 0;         // printer-state: 3 idle, 4 printing, 5 stopped
    bool accepting = true;
    QStringList reasons;   // as CUPS lists them, leftovers included
    QString deviceUri;
    QString problem;       // empty: it can print now
};
TDefaultPrinterLook lookAtDefaultPrinter();

// The host and TCP port of a network printer's device URI (socket, ipp,
// ipps, http, https, lpd; the scheme's port when the URI names none), which
// can be tried without sending a byte; nothing for a local device (usb,
// serial, a file, a virtual printer) or a printer found by DNS-SD, whose
// address only CUPS resolves.
struct TDevicePort {
    QString host;
    int port = 0;
};
std::optional<TDevicePort> devicePort(const QString &deviceUri);

// What a reason of a family that means the printer cannot print (out of
// paper, jammed, offline, a door open...) says, naming the printer; empty for
// other reasons. Bare and -error reasons only, or any severity (during a job,
// where a USB printer's paper-out may come only as media-empty-warning).
QString reasonProblem(const QString &printer, const QStringList &reasons, bool anySeverity);

// The reasons of that printer left from an earlier fault, now that it shows
// these in this state (IPP printer-state): all of them while idle, those
// still there since it was last seen idle otherwise.
QStringList noteLeftovers(const QString &printer, int state, const QStringList &reasons);
// The same, as last noted.
QStringList leftoversOf(const QString &printer);

// What CUPS says of a printer now.
struct TPrinterLook {
    bool answered = false; // CUPS answered the request
    bool found = false;    // the printer is installed
    int state = 0;         // printer-state
    bool accepting = true;
    QStringList reasons;
    QString message;            // printer-state-message, as the backend last worded it
    qint64 stateChangedAt = 0;  // printer-state-change-time, on the scheduler's clock
    qint64 schedulerNow = 0;    // printer-up-time: CUPS's own present time
};
TPrinterLook lookAtPrinter(const QString &printer);

// What CUPS says of a job now.
struct TJobLook {
    bool answered = false;
    bool found = false;
    int state = 0; // IPP job-state: 3 pending, 4 held, 5 processing, 6 stopped, 7 cancelled, 8 aborted, 9 completed
    QStringList printerReasons; // job-printer-state-reasons: the printer's, as the job's backend set them
};
TJobLook lookAtJob(int id);

// How far a job's bytes may have got, from what the printer's backend last
// said (printer-state-message) and its reasons. Before: not at the device
// yet (nothing said yet, looking the printer up, connecting, waiting for it
// to appear: CUPS's backends say so before the first byte goes); Neutral:
// a filter's progress, which says nothing of the device; Reached: anything
// else, bytes may be at the printer. CUPS words the messages in the job's
// language, the kiosk's own: its catalogue is read for them.
enum class TDeviceStage { Before, Neutral, Reached };
TDeviceStage deviceStage(const TPrinterLook &printer);
// What the looks at a job so far say of its bytes, with one more look. The
// filters and the backend share one message: a filter's progress seen where
// the backend had not yet said it reached the printer may hide what the
// backend said in between, so the bytes may be there (Neutral, from then on,
// until the backend speaks again).
TDeviceStage deviceStageSoFar(TDeviceStage known, TDeviceStage look);
// The reason the socket backend sets once every byte is written.
inline const QString kBytesSent = QStringLiteral("cups-waiting-for-job-completed");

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
// Whether CUPS answered the last request on this thread at all.
bool lastRequestAnswered();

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
// The same, saying what CUPS answered: Refused covers a job that had ended
// already (completed, cancelled) or that CUPS no longer knows.
enum class TCancelAnswer { Cancelled, Refused, NotAnswered };
TCancelAnswer requestCancel(const TPrintJob &job);

// A job of this user in a printer's queue; its age on CUPS's own clock (the
// scheduler's present time against the job's creation), so that a kiosk
// whose clock differs from its print server's judges it right.
struct TQueuedJob {
    int id = 0;
    QString name;
    int state = 0; // IPP job-state: 3 pending, 4 held, 5 processing, 6 stopped
    std::chrono::seconds age{0};
};
// This user's jobs on that printer that have not ended yet; nothing when
// CUPS does not answer (*answered false then).
std::vector<TQueuedJob> activeJobs(const QString &printer, bool *answered = nullptr);

// Jobs of any user waiting before this one on its printer; -1 when CUPS does
// not answer.
int jobsAhead(const TPrintJob &job);

} // namespace printers
