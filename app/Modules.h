#pragma once
// The kiosk's modules and their start-up.

#include "toolkit/Dialogs.h"

#include <QMetaObject>

// Creates the modules, each owned by the application, in the one order the
// kiosk relies on; shutdown releases them in reverse.
void CreateModules();

// The program's life after the Qt application exists: initialise, tell
// systemd the kiosk is up (and keep its watchdog fed from the event loop),
// create the modules, run the event loop, release. Returns the process exit
// code.
int RunKiosk();

// Until the kiosk's window is first shown nobody may be at the screen to
// read what start-up shows: while it exists, every box shown before the
// window (a configuration failure, a module that could not be created) and
// every modal form (the key dialog, waiting and closed) also go to the
// journal at error priority. What the running window shows does not.
class StartupJournal {
public:
    StartupJournal();
    ~StartupJournal();
    StartupJournal(const StartupJournal &) = delete;
    StartupJournal &operator=(const StartupJournal &) = delete;

private:
    toolkit::MessageBoxWatch m_boxes;
    QMetaObject::Connection m_shown;
    QMetaObject::Connection m_closed;
};
