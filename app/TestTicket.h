#pragma once
// A test ticket, as the companion guiche-teste-impressora prints it to try a
// kiosk's printer: the kiosk's own ticket on the kiosk's default printer, by
// the path config.ini gives (ESC/POS, raster or PDF), with "TESTE" where the
// number goes. It issues no number: nothing is written to the database,
// which is only read for the company's name (left blank when it does not
// answer). Then it is followed to the printer as a ticket is.

#include <QString>

#include <functional>

// The exit codes of guiche-teste-impressora.
enum TTestTicketExit : int {
    TestTicketPrinted = 0,    // the printer took the ticket, CUPS says printed
    TestTicketNotPrinted = 1, // the printer cannot print now, refused it, or it did not print
    TestTicketUsage = 2,      // the command line was wrong (the program's own)
};

struct TTestTicketOutput {
    std::function<void(const QString &line)> out; // what was sent, and where
    std::function<void(const QString &line)> err; // every problem and warning
};

// Reads config.ini beside the executable, prints the test ticket and follows
// it until CUPS says it printed. Needs a QApplication on any platform (no
// window is shown); returns the exit code.
int RunTestTicket(const TTestTicketOutput &output);
