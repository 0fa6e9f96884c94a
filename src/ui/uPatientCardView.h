#pragma once

// The window side of the patient card: the card's lines in the rich text box `mInfo` and the
// copies of its context menu `pmContex`.

#include <QColor>
#include <QString>

class QMenu;
class QTextEdit;

namespace talir {

class RegionalDbProperties;
class ResultTable;

// The contact line's dark red.
inline const QColor PatientCardContactColor{142, 35, 35};

// Fills mInfo with the card of the patient: cleared, the lines added with no redrawing between,
// the caret at the start. A failed statement's text goes to ShowPlainMessage after the lines read
// before it are shown; the box shows later cards as usual.
void ShowPatientCard(QTextEdit* mInfo, RegionalDbProperties* db, const QString& patientId);
// The card of the patient on data row `row` (from 1) of the list table.
void ShowPatientCard(QTextEdit* mInfo, RegionalDbProperties* db, const ResultTable* table, int row);

// Copies the selected part of the card (rich and plain text).
void miCopySelectedClick(QTextEdit* mInfo);
// Selects the whole card and copies it; the card stays selected.
void miCopyAllClick(QTextEdit* mInfo);

// The context menu `pmContex` of mInfo with `miCopySelected` "Копировать" and `miCopyAll`
// "Копировать все", shown on right click. The menu belongs to mInfo.
QMenu* InstallPatientCardMenu(QTextEdit* mInfo);

} // namespace talir
