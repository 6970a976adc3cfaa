#pragma once
// The system's printers as CUPS reports them: whether the default one can
// take a ticket now, and the jobs in their queues: sent, found, released and
// cancelled.

#include <QByteArray>
#include <QSizeF>
#include <QString>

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
// printer-state-reasons. Empty when it can print.
QString stateProblem(const QString &name, const QString &state, const QString &accepting, const QString &reasons);

// The name of the default printer (LPDEST, PRINTER, the user's lpoptions,
// then CUPS's own default), or empty when there is none.
QString defaultPrinterName();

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

} // namespace printers
