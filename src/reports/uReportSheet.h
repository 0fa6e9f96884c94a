#pragma once

// The pieces the spreadsheet reports are made of: the template, the total row, cell references.

#include "platform/workbook/Workbook.h"

#include <QColor>
#include <QString>

#include <memory>

namespace talir {

// The light yellow of the total row (0x00E1FFFF as the original's colour value).
inline const QColor TotalRowColour = QColor(255, 255, 225);

// Opens a template; on failure shows TemplateErrorText, a line break and the path, and gives nullptr.
std::unique_ptr<xlsx::Workbook> OpenReportTemplate(const QString& path);

// Below the used area: "Итого" in A and the sum of the column from row 1 down, the whole row bold
// on the total colour.
void AddTotalRow(xlsx::Worksheet& sheet, int column);
// The cell gets "=" + name + "(" + first cell + ":" + last cell + ")" of the column, bold, with its
// formula hidden.
void WriteColumnFormula(xlsx::Worksheet& sheet, const QString& name, int row, int column, int firstRow,
                        int lastRow);

// "D7": ColumnLetters(column) and the row.
QString CellReference(int row, int column);
// "A".."Z" for 1..26, two letters for 27..675 ("AA", "AZ", "BA", "YY"); empty from 676 on and below 1.
QString ColumnLetters(int n);

void PaintRange(xlsx::CellRange range, const QColor& colour);
void BoldRange(xlsx::CellRange range, bool bold);

} // namespace talir
