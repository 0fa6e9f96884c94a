#pragma once

// Opening a file with the desktop's application for its type.

#include <QString>

#include <functional>

namespace talir {

// Opens the file; false when the desktop could not.
using FileOpener = std::function<bool(const QString& path)>;

// Replaces the way files are opened (tests); an empty opener restores the desktop's. Returns the
// one it replaces.
FileOpener SetFileOpener(FileOpener opener);

// Opens the file with the application registered for its type and returns once the desktop has
// started it; false when it could not.
bool ShellOpenFile(const QString& path);

} // namespace talir
