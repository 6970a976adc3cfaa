#pragma once
// The kiosk's modules and their start-up.

// Creates the modules, each owned by the application, in the one order the
// kiosk relies on; shutdown releases them in reverse.
void CreateModules();

// The program's life after the Qt application exists: initialise, create the
// modules, run the event loop, release. Returns the process exit code.
int RunKiosk();
