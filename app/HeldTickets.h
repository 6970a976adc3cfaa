#pragma once
// A ticket's job waits held in the printer's queue from before its request
// commits until after. A kiosk killed in between, or a commit whose answer
// was lost with the connection, leaves it there undecided. Each job carries
// in its name the request it prints: the kiosk, the counter, the number and
// the moment the entry was started (its DATAUSER1), so that the kiosk can
// find its own held tickets again and settle each one by what the database
// holds: printed when the entry was committed, cancelled when it was not.

#include "app/TicketRequest.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// This kiosk's name in its jobs: the machine's host name, or the
// environment's GUICHE_QUIOSQUE where several kiosks share a machine.
QString KioskName();

// The print job's name of a ticket: the report's title, the ticket as a
// person reads it, and the request's identity.
QString TicketJobName(const QString &reportTitle, const TTicket &ticket);
// The ticket a job name of this kiosk identifies; none for another kiosk's
// job or any other job.
std::optional<TTicket> OwnTicketOfJob(const QString &jobName);

// What became of a held ticket.
enum class THeldFate {
    Released,           // its entry is committed: the ticket prints now
    CancelledOld,       // its entry is committed, but too long ago to print now
    CancelledPrinter,   // its entry is committed, but the printer cannot print now
    CancelledUnwritten, // no entry: nothing was written, the ticket never prints
    Undecided,          // the request's transaction may still be running
};

// Settles one held ticket: once its counter's row can be locked (the
// request's transaction is surely over), looks for its entry. A committed
// ticket is released only while it is younger than maxAge (its age on CUPS's
// clock: a patient has long gone from an older one) and only to a printer
// that can print now (printerProblem empty: the check before a press);
// otherwise it is cancelled, and the audit line names its number for the
// desk. Writes one audit line. Database errors leave as exceptions.
THeldFate SettleHeldTicket(const TPrintJob &job, const TTicket &ticket, std::chrono::seconds age,
                           std::chrono::seconds maxAge, const QString &printerProblem);

struct THeldTicketsOutcome {
    bool looked = false; // CUPS answered with the queue's jobs
    int found = 0;
    int undecided = 0;
    // Released: to be followed to the printer like any other ticket.
    std::vector<std::pair<TTicket, TPrintJob>> released;
};
// Settles every held ticket of this kiosk on the default printer. Jobs in
// skipped are left alone: given up on while this kiosk ran, they are being
// cancelled already.
THeldTicketsOutcome RecoverHeldTickets(std::chrono::seconds maxAge, const std::set<int> &skipped = {});
