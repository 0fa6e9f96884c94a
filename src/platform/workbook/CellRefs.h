#pragma once

// A1-style references of a worksheet: column names, cell names, and how references move when a
// column is deleted. Formula texts are UTF-8, without the leading "=".

#include <optional>
#include <string>
#include <string_view>

namespace talir::xlsx {

inline constexpr int MaxRows = 1048576;
inline constexpr int MaxColumns = 16384;

// "A" .. "XFD" for 1 .. 16384; empty outside that range.
std::string ColumnName(int column);
// 1 .. 16384 for "A" .. "XFD" (any letter case); 0 when the text is not a column name.
int ColumnNumber(std::string_view letters);
// "B7"; empty when the row or the column is out of range.
std::string CellName(int row, int column);

struct CellPos {
    int row = 0;
    int column = 0;
};
// "B7" or "$B$7" → row 7, column 2; nullopt when the text is not a cell name.
std::optional<CellPos> ParseCellName(std::string_view text);

// A formula after the given column of its sheet was deleted: references to cells right of it move
// one column left, a reference to the deleted column alone becomes "#REF!", a range across it
// shrinks. References qualified with `sheetName` always belong to the sheet; unqualified ones only
// when `unqualifiedIsSheet` (true in the sheet's own cells, false in defined names).
std::string ShiftFormulaForColumnDelete(std::string_view formula, int column, std::string_view sheetName,
                                        bool unqualifiedIsSheet = true);

// A space-separated list of ranges ("A1:C3 E5") after deleting a column; ranges wholly inside the
// column disappear. Empty text when nothing is left.
std::string ShiftRangeListForColumnDelete(std::string_view ranges, int column);

} // namespace talir::xlsx
