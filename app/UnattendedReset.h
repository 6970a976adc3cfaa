#pragma once
// The counter reset with nobody at a screen, as the command-line companion
// guiche-zerar runs it: the kiosk's own configuration (config.ini beside the
// executable), its connection and shared data modules, and the window's reset
// itself (ResetCounters), so the same counters are reset by the same rules,
// with the same wait for a counter that another kiosk holds.
//
// Nothing here shows a window or waits for an answer: every box the modules
// would show goes to the error output, answered as if closed (No, Cancel or
// OK), and a configuration that would ask the operator for its key is refused.

#include <QString>

#include <functional>

// The exit codes of guiche-zerar. The morning reset zeroes each counter at
// most once a day (the server's day), whatever the retries: every failure
// can be retried safely.
enum TResetExit : int {
    ResetDone = 0,         // every listed counter is zeroed today, some of them by this run (also an
                           // empty list): the rest, if any, earlier today
    ResetCountersLeft = 1, // some counter kept its number: another connection held it for the whole
                           // wait, an error came after the first zero, or the connection went while
                           // a zero was being committed (stored or not, a retry knows)
    ResetUsage = 2,        // the command line was wrong (the program's own)
    ResetNotStarted = 3,   // configuration, connection or database failure: no counter zeroed by this run
    ResetAlreadyDone = 4,  // nothing to do: every listed counter was zeroed earlier today
};

struct TResetOutput {
    std::function<void(const QString &line)> out; // what was done
    std::function<void(const QString &line)> err; // every problem, and the boxes' texts
};

// Creates the connection and data modules under an application object of its
// own, lists the active counters (or all of them), zeroes those not zeroed
// yet today, writes one audit line, and releases the modules, their
// attachment with them. Needs a QCoreApplication (a QApplication will do; no
// widget is made); returns the exit code.
int RunUnattendedReset(bool allCounters, const TResetOutput &output);
