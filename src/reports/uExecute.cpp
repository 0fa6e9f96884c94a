/*
 * Opens a file with the FileOpener when one is set, and with the desktop handler otherwise.
 * SetFileOpener swaps in a new opener and returns the old one.
 */
#include "reports/uExecute.h"

#include <QDesktopServices>
#include <QUrl>

namespace talir {

namespace {
FileOpener& opener()
{
    static FileOpener o;
    return o;
}
} // namespace

FileOpener SetFileOpener(FileOpener o)
{
    std::swap(opener(), o);
    return o;
}

bool ShellOpenFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    // An empty path returns false before any opener is asked.
    if (opener())
        return opener()(path);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace talir
