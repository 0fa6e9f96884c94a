#pragma once

// The dashboard page: the sixteen group tiles, their counts and the group choosers.

#include <QString>
#include <QStringList>

class QWidget;

namespace talir {

// The statistics date of the counts, "dd.mm"; the window title shows it.
extern QString StatDateText;

// Tile colours (RGB).
inline constexpr unsigned TileColor = 0xFAFAFA;
inline constexpr unsigned TileLitColor = 0x64FA64;

// Puts the 16 tiles into the flow panel in dashboard order: panel "pnl" + column (215 × 100), its
// caption label "lbl" + column at the top and its count button "btn" + short name below it.
void CreateGroupTiles(QWidget* flowPanel);

// Loads the session organisation's counts and sets up the attached-population button, the tiles,
// the caption list's choosers and the list filter.
void BuildDashboard();
// Sets up one tile from the counts (18 entries) by the group's short name.
void SetupGroupPanel(const QString& name, const QStringList& counts);

// The control of that name below root, the name compared without regard to letter case.
QWidget* FindComponent(const QWidget* root, const QString& name);

} // namespace talir
