#pragma once

// The program's start: one copy per user session, the connection, the version gate, the log-on,
// the main window and the message loop; the settings are written back at the end.

#include <QString>

namespace talir {

// The lock file of the single-instance guard: the name in the user's runtime folder.
QString SingleInstanceLockPath(const QString& name);
// True when no other process holds the guard of that name; this process then holds it until it
// ends. Otherwise shows "Внимание! Программа уже запущена." in a plain message box and returns
// false.
bool CheckSingleInstance(const QString& name);

// Runs the start-up sequence and the message loop once the application object exists. Returns the
// exit code. A second copy returns 0 at once without writing the settings.
int RunProgram();

} // namespace talir
