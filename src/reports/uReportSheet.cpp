/*
 * Provides helpers for the spreadsheet reports: opening a template, writing column formulas and
 * the total row, turning numbers into cell references and formatting ranges.
 */
#include "reports/uReportSheet.h"

#include "reports/uReportMessage.h"

namespace talir {

std::unique_ptr<xlsx::Workbook> OpenReportTemplate(const QString& path)
{
    auto book = std::make_unique<xlsx::Workbook>();
    // The workbook signals a failed open with -1. The user sees the message, and the caller gets
    // nullptr.
    if (book->open(path) == -1) {
        ShowReportMessage(TemplateErrorText + QStringLiteral("\r\n") + path);
        return nullptr;
    }
    return book;
}

void AddTotalRow(xlsx::Worksheet& sheet, int column)
{
    // The total goes one row below the used area. For example, with 5 used rows and column 4, row
    // 6 gets "=SUM(D1:D5)" in D and "Итого" in A.
    const int t = sheet.usedRowCount() + 1;
    WriteColumnFormula(sheet, QStringLiteral("SUM"), t, column, 1, t - 1);
    sheet.setValue(t, 1, QStringLiteral("Итого"));
    const xlsx::CellRange r = sheet.range(sheet.usedRowCount(), 1, t, sheet.usedColumnCount());
    PaintRange(r, TotalRowColour);
    BoldRange(r, true);
}

void WriteColumnFormula(xlsx::Worksheet& sheet, const QString& name, int row, int column, int firstRow,
                        int lastRow)
{
    // For example, SUM, row 6, column 4, rows 1 to 5 writes "=SUM(D1:D5)".
    sheet.setValue(row, column,
                   QString(QStringLiteral("=") + name + u'(' + CellReference(firstRow, column) + u':' +
                           CellReference(lastRow, column) + u')'));
    sheet.setFormulaHidden(row, column, true);
    BoldRange(sheet.range(row, column, row, column), true);
}

QString CellReference(int row, int column)
{
    return ColumnLetters(column) + QString::number(row);
}

QString ColumnLetters(int n)
{
    if (n >= 1 && n <= 26)
        return QString(QChar(u'A' + (n - 1)));
    if (n >= 27 && n <= 675)
        return QString(QChar(u'A' + (n - 1) / 26 - 1)) + QChar(u'A' + (n - 1) % 26);
    return QString();
}

void PaintRange(xlsx::CellRange range, const QColor& colour)
{
    range.setFillColor(colour);
}

void BoldRange(xlsx::CellRange range, bool bold)
{
    range.setBold(bold);
}

} // namespace talir
