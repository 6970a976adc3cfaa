#pragma once
// The kiosk's audit trail: one line in the system journal (syslog, under the
// identifier "guiche") for every ticket request, issued or refused, and for
// every counter reset, so that an administrator can answer "why did this
// patient get no ticket at 10:42?". No credential ever goes into it.

#include <QString>

#include <chrono>
#include <functional>

struct TTicket;
struct TPrintJob;

namespace audit {

// Just before a request's commit: the number, the counter and the job held
// for it, so that a kiosk killed in the commit still leaves its number here.
void ticketCommitting(const TTicket &ticket, const TPrintJob &job);
// Right after the commit, before the job is released.
void ticketIssued(const TTicket &ticket, const TPrintJob &job);
// The released job did not print: the number, so that the desk can call it.
void ticketNotPrinted(const TTicket &ticket, const TPrintJob &job, const QString &problem);
// A held ticket left by a request that did not settle it (a kiosk killed, a
// commit's answer lost), settled afterwards.
enum class THeldOutcome { Released, TooOld, Unwritten, NotReleased };
void heldTicketSettled(const TTicket &ticket, const TPrintJob &job, THeldOutcome outcome, const QString &problem = {});
// reason: what the patient was shown, lines joined by " / ".
void ticketRefused(const TTicket &ticket, const QString &reason);
void countersReset(int reset, int listed, const QString &stoppedAt = {});
// The locked kiosk lost its connection, and got it back by itself.
void connectionLost(int code, const QString &message);
void connectionBack(int attempts, std::chrono::milliseconds after);
// The same for a reset run by the command-line companion, which names
// itself and the list it reset (the active counters, or all of them).
void countersResetByCommand(bool allCounters, int reset, int listed, const QString &stoppedAt = {});
// The companion could not begin the reset (configuration, connection):
// nothing was reset.
void resetNotStarted(const QString &reason);

// A value of config.ini that could not be used, and the default taken.
void configurationWarning(const QString &warning);

// Where the lines go: syslog by default; tests take them (priority as in
// syslog.h, then the line). An empty function restores syslog.
void setSink(std::function<void(int priority, const QString &line)> sink);

} // namespace audit
