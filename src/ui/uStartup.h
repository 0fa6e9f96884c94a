#pragma once

// The program's start: one copy per user session, the connection, the version gate, the log-on,
// the main window and the message loop; the settings are written back at the end.

#include <QLoggingCategory>
#include <QString>

namespace talir {

// Milestones of the start with their wall-clock times in ms ("talir.startup.info=true" shows them).
Q_DECLARE_LOGGING_CATEGORY(lcStartup)
void LogStartupMilestone(const char* name);

// The lock file of the single-instance guard: the name in the user's runtime folder.
QString SingleInstanceLockPath(const QString& name);
// True when no other process holds the guard of that name; this process then holds it until it
// ends. Otherwise shows "Внимание! Программа уже запущена." in a plain message box and returns
// false.
bool CheckSingleInstance(const QString& name);
// Tests: gives the guard up before the process ends.
void ReleaseSingleInstance();

// Runs the start-up sequence and the message loop once the application object exists. Returns the
// exit code. A second copy returns 0 at once without writing the settings.
int RunProgram();

} // namespace talir
