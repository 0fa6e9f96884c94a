#pragma once

// The working folders beside the program file.

#include <QList>
#include <QString>

namespace talir {

enum TPathDir { pdData, pdImport, pdExport, pdDesktop, pdBackUp, pdInstall };

extern QString ProgramFolder; // the running program's folder, ending in '/'
extern QString DataFolder;    // "data" beside the program, ending in '/'
extern QString ExportFolder;  // "export" beside the program, ending in '/'

// A kind's folder name: its enumeration name without "pd", in lower case.
QString PathDirName(TPathDir kind);
// Sets ProgramFolder, then each listed kind's path, creating the folders (failures are silent:
// a later write into the folder reports them). pdDesktop is the desktop folder and never created.
void InitPaths(const QList<TPathDir>& kinds);
// The path of any kind after InitPaths named it; empty before.
QString PathOf(TPathDir kind);

} // namespace talir
