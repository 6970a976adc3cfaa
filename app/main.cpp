// The kiosk's entry point. Command-line arguments are not interpreted.

#include "app/Modules.h"
#include "data/FBClient.h"
#include "toolkit/Forms.h"
#include "toolkit/StopSignals.h"

int main(int argc, char **argv)
{
    // Before Qt or the client library start a thread, so that every thread
    // keeps them blocked: the watcher below reads them instead.
    toolkit::blockStopSignals();
    GuardedQApplication qtApplication(argc, argv);
    int exitCode = 0;
    {
        // Owns the modules; whatever is still alive (after a failed start-up)
        // goes with it, while Qt is still there.
        TApplication application;
        // A service stop, shutdown or logout ends the kiosk as "Fechar" does.
        toolkit::StopSignalWatcher stopSignals;
        exitCode = RunKiosk();
    }
    // Every attachment is gone now; the client library must be shut down
    // before the process ends or its exit handlers may crash.
    fb::shutdownClientLibrary();
    return exitCode;
}
