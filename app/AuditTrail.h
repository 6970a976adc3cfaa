#pragma once
// The kiosk's audit trail: one line in the system journal (syslog, under the
// identifier "guiche") for every ticket request, issued or refused, and for
// every counter reset, so that an administrator can answer "why did this
// patient get no ticket at 10:42?". No credential ever goes into it.

#include "report/JobFollow.h"

#include <QString>

#include <chrono>
#include <functional>

struct TTicket;
struct TResetOutcome;
struct TPrintJob;

namespace audit {

// Just before a request's commit: the number, the counter and the job held
// for it, so that a kiosk killed in the commit still leaves its number here.
void ticketCommitting(const TTicket &ticket, const TPrintJob &job);
// Right after the commit, before the job is released.
void ticketIssued(const TTicket &ticket, const TPrintJob &job);
// What became of a released job followed to the printer, where the desk
// needs it: not sent (the number, so that the desk can call it), sent and
// not confirmed; for a held ticket settled later, which nobody waits for at
// the kiosk, printed and sent too.
void ticketFollowed(const TTicket &ticket, const TPrintJob &job, const printers::TFollowResult &result,
                    bool settledLater);
// A job given up on before it reached the printer, cancelled once CUPS
// answered: how CUPS says it ended (IPP job-state; 0: it no longer knows it).
void abandonedJobEnded(const TTicket &ticket, const TPrintJob &job, int finalState);
// A held ticket left by a request that did not settle it (a kiosk killed, a
// commit's answer lost), settled afterwards. PrinterDown: committed, but the
// printer could not print at that moment.
enum class THeldOutcome { Released, TooOld, PrinterDown, Unwritten, NotReleased };
void heldTicketSettled(const TTicket &ticket, const TPrintJob &job, THeldOutcome outcome, const QString &problem = {});
// reason: what the patient was shown, lines joined by " / ".
void ticketRefused(const TTicket &ticket, const QString &reason);
void countersReset(int reset, int listed, const QString &stoppedAt = {});
// A kiosk's attachment that held the counter and had been silent for long
// (a kiosk powered off or frozen in the middle of a request) was ended by
// this kiosk, so that the counter is free again.
void goneHolderEnded(const TTicket &counter, const QString &kiosk, qint64 attachment, qint64 silentSeconds);
// This kiosk cannot say it is alive (the database lacks the table), or its
// row lacks part of its state: once.
void livenessNotWritten(const QString &reason);
// Another kiosk writes this kiosk's row in GUICHEQUIOSQUE: two kiosks with
// one id (a cloned /etc/machine-id), each blind to the IT desk half the time.
void kioskIdShared(const QString &id, qint64 otherAttachment, qint64 ownAttachment);
// The default printer cannot print (problem: why, naming it), or can again
// after that long.
void printerCannotPrint(const QString &problem, const QString &state, const QStringList &reasons);
void printerCanPrintAgain(const QString &printer, std::chrono::milliseconds after);
// The locked kiosk lost its connection, and got it back by itself.
void connectionLost(int code, const QString &message);
void connectionBack(int attempts, std::chrono::milliseconds after);
// One of the suite's other databases did not come back with it (said once
// per outage; the kiosk issues tickets all the same).
void otherConnectionNotBack(const QString &connection, const QString &error);
// The same for a reset run by the command-line companion, which names
// itself, the list it reset (the active counters, or all of them), the
// counters it zeroed and those it found zeroed earlier today.
void countersResetByCommand(bool allCounters, const TResetOutcome &outcome, const QString &stoppedAt = {});
// The companion could not begin the reset (configuration, connection):
// nothing was reset.
void resetNotStarted(const QString &reason);

// "guichê APELIDO (INDICE N)", as every line names a counter.
QString counterName(const TTicket &counter);
// The counters a reset zeroed now, and those it found zeroed earlier today
// with when and where, each list after its label and the two joined by
// "; "; empty when both are.
QString resetLists(const TResetOutcome &outcome);
// The counters found zeroed earlier today, without the label.
QString zeroedEarlier(const TResetOutcome &outcome);
// A value of config.ini that could not be used, and the default taken.
void configurationWarning(const QString &warning);
// Before the kiosk's window is first shown nobody may be at the screen to
// read what start-up shows there: a box (its caption and text), and a
// dialog that waits for an answer (the key dialog), waiting and then closed
// (confirmed: with its OK button). Error priority, as a kiosk that shows
// them is not serving.
void startupBox(const QString &caption, const QString &text);
void startupDialogWaiting(const QString &caption);
void startupDialogClosed(const QString &caption, bool confirmed);

// Where the lines go: syslog by default; tests take them (priority as in
// syslog.h, then the line). An empty function restores syslog.
void setSink(std::function<void(int priority, const QString &line)> sink);

} // namespace audit
