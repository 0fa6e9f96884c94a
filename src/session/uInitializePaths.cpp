/*
 * Resolves the program's folder and the working folders beside it, keeping each kind's path in a
 * table indexed by its enumeration value. InitPaths must run before PathOf, DataFolder or
 * ExportFolder are read. Each call recomputes ProgramFolder and overwrites only the kinds listed.
 */
#include "session/uInitializePaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <array>

namespace talir {

QString ProgramFolder;
QString DataFolder;
QString ExportFolder;

namespace {

std::array<QString, 6> g_paths;

QString runningProgramFolder()
{
    // Without a Qt application object, the folder comes from the Linux /proc link to the running
    // executable, with its last path element dropped.
    const QString dir =
        QCoreApplication::instance()
            ? QCoreApplication::applicationDirPath()
            : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    return dir.endsWith(u'/') ? dir : dir + u'/';
}

} // namespace

QString PathDirName(TPathDir kind)
{
    static const char* const names[] = {"pdData",    "pdImport", "pdExport",
                                        "pdDesktop", "pdBackUp", "pdInstall"};
    // For example, "pdBackUp" loses its first two characters and becomes "backup".
    return QString::fromLatin1(names[kind]).mid(2).toLower();
}

void InitPaths(const QList<TPathDir>& kinds)
{
    ProgramFolder = runningProgramFolder();
    for (const TPathDir kind : kinds) {
        QString folder;
        if (kind == pdDesktop) {
            folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
            if (!folder.endsWith(u'/'))
                folder += u'/';
        } else {
            folder = ProgramFolder + PathDirName(kind) + u'/';
            QDir().mkpath(folder);
        }
        g_paths[std::size_t(kind)] = folder;
        if (kind == pdData)
            DataFolder = folder;
        else if (kind == pdExport)
            ExportFolder = folder;
    }
}

QString PathOf(TPathDir kind)
{
    return g_paths[std::size_t(kind)];
}

} // namespace talir
