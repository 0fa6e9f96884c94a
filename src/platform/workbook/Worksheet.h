#pragma once

// One worksheet of a Workbook. The template's rows stay an XML tree and are edited in place; new
// rows are kept compactly (or produced by a callback) and stream out as text when the workbook is
// saved, so a sheet of a few hundred thousand rows needs no XML node per cell.

#include "platform/workbook/Styles.h"

#include <QByteArrayView>
#include <QColor>
#include <QString>
#include <QStringView>

#include <pugixml.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talir::xlsx {

class Workbook;
class Worksheet;
class SheetStream;

// A rectangle of cells: rows and columns count from 1.
class CellRange {
public:
    CellRange() = default;

    bool isValid() const { return m_sheet && m_r1 >= 1 && m_c1 >= 1 && m_r2 >= m_r1 && m_c2 >= m_c1; }
    int firstRow() const { return m_r1; }
    int firstColumn() const { return m_c1; }
    int lastRow() const { return m_r2; }
    int lastColumn() const { return m_c2; }
    int rowCount() const { return m_r2 - m_r1 + 1; }
    int columnCount() const { return m_c2 - m_c1 + 1; }

    void setFillColor(const QColor& color);
    void setBold(bool bold);
    void setFormulaHidden(bool hidden);

private:
    friend class Worksheet;
    CellRange(Worksheet* sheet, int r1, int c1, int r2, int c2)
        : m_sheet(sheet), m_r1(r1), m_c1(c1), m_r2(r2), m_c2(c2)
    {
    }
    Worksheet* m_sheet = nullptr;
    int m_r1 = 0, m_c1 = 0, m_r2 = 0, m_c2 = 0;
};

// Receives the cells of one produced row. Columns are those of the sheet when the rows were added.
class RowWriter {
public:
    void number(int column, double value);
    void text(int column, QStringView text);
    void utf8Text(int column, QByteArrayView text);
    // Without the leading "=".
    void formula(int column, QStringView formula);

private:
    friend class Worksheet;
    struct Cell {
        int column;
        int kind;
        double number;
        std::size_t offset, length;
    };
    explicit RowWriter(int columnCount) : m_columnCount(columnCount) {}
    bool accept(int column) const { return column >= 1 && column <= m_columnCount; }
    int m_columnCount;
    std::vector<Cell> m_cells;
    std::string m_bytes;
};

// Writes the cells of the produced row with the given number.
using RowProducer = std::function<void(int row, RowWriter& out)>;

class Worksheet {
public:
    ~Worksheet();
    Worksheet(const Worksheet&) = delete;
    Worksheet& operator=(const Worksheet&) = delete;

    QString name() const { return m_name; }

    void setNumber(int row, int column, double value);
    // Always text, whatever it begins with.
    void setText(int row, int column, QStringView text);
    // Without the leading "="; stored with no value, to be computed when the workbook opens.
    void setFormula(int row, int column, QStringView formula);
    // As a typed cell: a text beginning with "=" is a formula, any other text is text.
    void setValue(int row, int column, const QString& value);
    void setValue(int row, int column, double value) { setNumber(row, column, value); }
    void setFormulaHidden(int row, int column, bool hidden = true);

    // The rectangle from the first to the last used row and column (A1 alone on an empty sheet).
    CellRange usedRange() const;
    int usedRowCount() const { return usedRange().rowCount(); }
    int usedColumnCount() const { return usedRange().columnCount(); }
    CellRange range(int row1, int column1, int row2, int column2);

    // Removes the column and moves the cells, formulas, widths, merged cells, filter and names to
    // its right one column left. False for a column outside the sheet.
    bool deleteColumn(int column);

    // rowCount rows from firstRow, written by `producer` when the workbook is saved (possibly more
    // than once); the producer writes columns 1..columnCount. False when the rows overlap rows
    // added this way before. What the producer refers to must live until the last save.
    bool appendRows(int firstRow, int rowCount, int columnCount, RowProducer producer);

private:
    friend class Workbook;
    friend class CellRange;
    friend class RowWriter;
    enum Kind { Blank, Number, Text, Formula };

    Worksheet(Workbook& book, StyleSheet& styles, QString name, std::string part, int position);
    bool load(const char* data, std::size_t size, QString* error);

    // Cells of rows that the template has.
    pugi::xml_node templateRow(int row) const;
    pugi::xml_node templateCell(pugi::xml_node row, int column, bool create);
    void setTemplateCell(pugi::xml_node row, int column, Kind kind, double number, std::string_view bytes);
    // Everything else.
    void addCell(int row, int column, Kind kind, double number, std::string_view bytes);
    void setCell(int row, int column, Kind kind, double number, std::string_view bytes);

    void applyStyle(int r1, int c1, int r2, int c2, const StyleChange& change);
    int toStoreColumn(int column) const;
    int fromStoreColumn(int storeColumn) const; // 0 when deleted
    std::string shiftFormula(std::string formula, std::size_t epoch) const;

    // Saving.
    bool modified() const { return m_modified; }
    bool hasMovedFormulas() const { return m_formulasMoved; }
    void mergeProducedTemplateRows();
    void write(SheetStream& out);
    void writeRow(SheetStream& out, int row, std::size_t& storeAt, const std::vector<std::uint32_t>& order);
    void deleteColumnInTree(int column);
    void shiftDefinedNames(pugi::xml_node workbookRoot, int column) const;

    struct StoredCell {
        std::uint32_t row;
        std::uint16_t column; // store column
        std::uint8_t kind;
        std::uint32_t epoch; // deletes done before the cell was written
        std::uint32_t offset, length;
        double number;
    };
    struct Block {
        int firstRow, rowCount;
        std::vector<int> storeColumns; // of the producer's columns 1..n
        std::size_t epoch;
        RowProducer producer;
    };
    struct PendingStyle {
        int r1, r2, sc1, sc2;
        StyleChange change;
    };

    Workbook& m_book;
    StyleSheet& m_styles;
    QString m_name;
    std::string m_part;
    int m_position; // 0-based place among the workbook's sheets

    pugi::xml_document m_doc;     // the sheet without its rows
    pugi::xml_document m_rowsDoc; // the template's rows
    std::map<int, pugi::xml_node> m_rows;

    std::vector<StoredCell> m_cells;
    std::string m_pool;
    bool m_cellsInOrder = true;
    int m_storeFirstRow = 0, m_storeLastRow = 0;
    std::vector<bool> m_storeColumnUsed;
    std::vector<Block> m_blocks;
    std::vector<PendingStyle> m_pendingStyles;

    std::vector<int> m_deletes;      // each deleted column as numbered when it was deleted
    std::vector<int> m_deletedStore; // sorted store columns that are gone

    bool m_modified = false;
    bool m_formulasMoved = false;
};

} // namespace talir::xlsx
