#pragma once

// Navigation of the main window: the pages by their navigation codes, the title bar's two looks,
// "back", the slide-out menu, the window's fit to the work area and the start after log-on.
// Everything acts on the one main window, frmMain.

#include <QString>
#include <QStringList>

class QAbstractButton;
class QLabel;

namespace talir {

// Navigation codes (the menu buttons carry them as their tag).
enum TNavCode : quint8 {
    ncSetting = 3,
    ncAbout = 4,
    ncStatistics = 5,
    ncHelp = 6,
    ncInfo = 7,
    ncExport = 8,
    ncList = 9,
    ncDashboard = 10,
};

// The code last passed to ClientNavigate.
extern quint8 CurrentPanel;
// The group of the list on show (a TRegSegment ordinal), -1 when none is open.
extern int CurrentGroup;
// The title the window shows in its home look (set by UpdateTitleText).
extern QString ApplicationTitle;

// Colours of the title bar's looks.
namespace TitleColors {
inline constexpr unsigned HomeBar = 0xF0F0F0;      // RGB 240,240,240
inline constexpr unsigned HomeClose = 0xFF1515;    // RGB 255,21,21
inline constexpr unsigned SubBar = 0xFFFFE1;       // RGB 255,255,225
inline constexpr unsigned SubClose = 0xFF8000;     // RGB 255,128,0
inline constexpr unsigned SaveHolder = 0x80FF00;   // RGB 128,255,0
inline constexpr unsigned SilverHolder = 0xC0C0C0; // clSilver
} // namespace TitleColors

void ClientNavigate(int code);
void ClientSetTitle(const QString& title, bool withSave);
void ClientCancelClick();
void ClientOnClose();

// The menu panel: at rest its left edge is the window's width, open it is width - 310.
int MenuRestLeft();
int MenuOpenLeft();
void ToggleMenu();
void HideMenu();
void SetButtonLatch(QAbstractButton* button, bool down);

void UpdateTitleText();
void FitToWorkArea();
// Parks the search panel below the list and the menu outside the window, at the pages' height.
void PlacePanels();
void StartDashboard();
void SetGroupHint(QLabel* label, const QStringList& patterns);

} // namespace talir
