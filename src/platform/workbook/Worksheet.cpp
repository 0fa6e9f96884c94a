/*
 * Holds one worksheet in three forms and merges them when it is written. load() moves the
 * template's rows out of the sheet XML into m_rowsDoc, indexed by row number in m_rows, and leaves
 * a comment marker in sheetData; edits to those rows change that XML directly. Cells in other rows
 * go to m_cells, with their text in m_pool, and whole ranges of generated rows are registered as
 * Blocks whose producer runs only at write time. A column deletion rewrites the template XML but
 * not stored cells or blocks: those keep a store column, mapped through m_deletedStore to a
 * current column, and an epoch that says which recorded deletions their formulas still need.
 * write() emits the sheet XML up to the marker, then every row in ascending order from all three
 * sources, then the rest.
 */
#include "platform/workbook/Worksheet.h"

#include "platform/workbook/CellRefs.h"
#include "platform/workbook/SheetStream.h"
#include "platform/workbook/Workbook.h"
#include "platform/workbook/XmlText.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace talir::xlsx {

namespace {

// Text of the comment that stands in for the rows inside sheetData; write() splits the serialised
// sheet at "<!--talir:rows-->".
constexpr char kRowsMarker[] = "talir:rows";

bool validCell(int row, int column)
{
    return row >= 1 && row <= MaxRows && column >= 1 && column <= MaxColumns;
}

// A cell's column from its r attribute, or 0 when r is missing or unparseable, which lies before
// any real column.
int cellColumn(pugi::xml_node c)
{
    auto pos = ParseCellName(c.attribute("r").as_string());
    return pos ? pos->column : 0;
}

// std::to_chars gives the shortest text that reads back as the same double; 32 bytes hold any
// double.
void appendNumber(std::string& out, double value)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void appendInt(std::string& out, long long value)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// The worksheet's children keep a fixed order; a missing one goes before the first that follows it.
constexpr const char* kSheetOrder[] = {"sheetPr",
                                       "dimension",
                                       "sheetViews",
                                       "sheetFormatPr",
                                       "cols",
                                       "sheetData",
                                       "sheetCalcPr",
                                       "sheetProtection",
                                       "protectedRanges",
                                       "scenarios",
                                       "autoFilter",
                                       "sortState",
                                       "dataConsolidate",
                                       "customSheetViews",
                                       "mergeCells",
                                       "phoneticPr",
                                       "conditionalFormatting",
                                       "dataValidations",
                                       "hyperlinks",
                                       "printOptions",
                                       "pageMargins",
                                       "pageSetup",
                                       "headerFooter",
                                       "rowBreaks",
                                       "colBreaks",
                                       "customProperties",
                                       "cellWatches",
                                       "ignoredErrors",
                                       "smartTags",
                                       "drawing",
                                       "legacyDrawing",
                                       "legacyDrawingHF",
                                       "drawingHF",
                                       "picture",
                                       "oleObjects",
                                       "controls",
                                       "webPublishItems",
                                       "tableParts",
                                       "extLst"};

// Same placement rule as the style sheet's lists, but it scans the existing children in document
// order: the new element goes before the first one ranked after `name`, and non-element nodes are
// skipped. E.g. adding dimension to a sheet that starts with sheetViews puts it before sheetViews.
pugi::xml_node ensureSheetChild(pugi::xml_node root, const char* name)
{
    if (auto n = root.child(name))
        return n;
    std::size_t rank = 0;
    for (std::size_t i = 0; i < std::size(kSheetOrder); ++i)
        if (std::strcmp(kSheetOrder[i], name) == 0)
            rank = i;
    for (auto child : root.children()) {
        if (child.type() != pugi::node_element)
            continue;
        for (std::size_t i = rank + 1; i < std::size(kSheetOrder); ++i)
            if (std::strcmp(kSheetOrder[i], child.name()) == 0)
                return root.insert_child_before(name, child);
    }
    return root.append_child(name);
}

void setAttr(pugi::xml_node n, const char* name, const char* value)
{
    auto a = n.attribute(name);
    if (!a)
        a = n.append_attribute(name);
    a.set_value(value);
}

std::string formatValue(double v)
{
    std::string s;
    appendNumber(s, v);
    return s;
}

} // namespace

// ---- CellRange and RowWriter ----

void CellRange::setFillColor(const QColor& color)
{
    // A default-constructed range is not valid, so the call does nothing; otherwise a change with
    // only this field set goes to applyStyle.
    if (isValid()) {
        StyleChange ch;
        ch.fill = color.rgb();
        m_sheet->applyStyle(m_r1, m_c1, m_r2, m_c2, ch);
    }
}

void CellRange::setBold(bool bold)
{
    if (isValid()) {
        StyleChange ch;
        ch.bold = bold;
        m_sheet->applyStyle(m_r1, m_c1, m_r2, m_c2, ch);
    }
}

void CellRange::setFormulaHidden(bool hidden)
{
    if (isValid()) {
        StyleChange ch;
        ch.formulaHidden = hidden;
        m_sheet->applyStyle(m_r1, m_c1, m_r2, m_c2, ch);
    }
}

void RowWriter::number(int column, double value)
{
    // Cells are kept in call order; text goes into the shared m_bytes buffer and each cell records
    // an offset and length.
    if (accept(column))
        m_cells.push_back({column, Worksheet::Number, value, 0, 0});
}

void RowWriter::text(int column, QStringView text)
{
    if (!accept(column))
        return;
    // An offset rather than a pointer is kept because m_bytes may reallocate as later cells append
    // to it.
    const std::size_t at = m_bytes.size();
    AppendUtf8(m_bytes, text);
    m_cells.push_back({column, Worksheet::Text, 0, at, m_bytes.size() - at});
}

void RowWriter::utf8Text(int column, QByteArrayView text)
{
    if (!accept(column))
        return;
    const std::size_t at = m_bytes.size();
    m_bytes.append(text.data(), std::size_t(text.size()));
    m_cells.push_back({column, Worksheet::Text, 0, at, std::size_t(text.size())});
}

void RowWriter::formula(int column, QStringView formula)
{
    if (!accept(column))
        return;
    const std::size_t at = m_bytes.size();
    AppendUtf8(m_bytes, formula);
    m_cells.push_back({column, Worksheet::Formula, 0, at, m_bytes.size() - at});
}

// ---- Worksheet: loading ----

Worksheet::Worksheet(Workbook& book, StyleSheet& styles, QString name, std::string part, int position)
    : m_book(book), m_styles(styles), m_name(std::move(name)), m_part(std::move(part)), m_position(position)
{
}

Worksheet::~Worksheet() = default;

bool Worksheet::load(const char* data, std::size_t size, QString* error)
{
    const auto result = m_doc.load_buffer(
        data, size, pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single);
    pugi::xml_node root = m_doc.document_element();
    if (!result || std::strcmp(root.name(), "worksheet") != 0) {
        *error = QStringLiteral("%1 is not a worksheet").arg(QString::fromStdString(m_part));
        return false;
    }
    // sheetData is created when missing, so the marker always has a place.
    pugi::xml_node sheetData = ensureSheetChild(root, "sheetData");

    // The template's rows move to a document of their own, numbered and in order; the sheet keeps
    // a marker where the rows go when it is written.
    pugi::xml_node rows = m_rowsDoc.append_child("sheetData");
    int lastRow = 0;
    for (pugi::xml_node row : sheetData.children("row")) {
        // A row without r takes the number after the previous one: r=3 followed by a row without r
        // gives 4. Rows numbered at or below the previous row, or above MaxRows, are dropped.
        int r = row.attribute("r").as_int(lastRow + 1);
        if (r <= lastRow || r > MaxRows)
            continue; // out of order or repeated: not a sheet any application writes
        lastRow = r;
        pugi::xml_node copy = rows.append_copy(row);
        // The number is written back so every copy carries an explicit r even when the template
        // left it out.
        setAttr(copy, "r", std::to_string(r).c_str());
        copy.remove_attribute("spans"); // hints only, and wrong once columns move
        int lastColumn = 0;
        for (pugi::xml_node c = copy.child("c"); c;) {
            pugi::xml_node next = c.next_sibling("c");
            // Cells follow the same rule: no r means the next column, out-of-order or too-far
            // cells are removed, and each survivor gets an explicit name such as "B4". The cells
            // of every kept row end up in strictly ascending column order, which templateCell
            // relies on.
            const int col = c.attribute("r") ? cellColumn(c) : lastColumn + 1;
            if (col <= lastColumn || col > MaxColumns) {
                copy.remove_child(c);
            } else {
                setAttr(c, "r", CellName(r, col).c_str());
                lastColumn = col;
            }
            c = next;
        }
        // m_rows maps row number to the copy; these handles point into m_rowsDoc, not m_doc.
        m_rows.emplace(r, copy);
    }
    // Everything in sheetData, including non-row nodes, is removed before the marker goes in.
    while (sheetData.first_child())
        sheetData.remove_child(sheetData.first_child());
    sheetData.append_child(pugi::node_comment).set_value(kRowsMarker);
    return true;
}

// ---- Worksheet: cells ----

pugi::xml_node Worksheet::templateRow(int row) const
{
    auto it = m_rows.find(row);
    return it == m_rows.end() ? pugi::xml_node() : it->second;
}

// Because cells are in ascending column order, the first cell with a larger column is where a
// missing one belongs. With create, an empty <c> named for the row and column is inserted there or
// appended; without it, a missing cell gives an empty node.
pugi::xml_node Worksheet::templateCell(pugi::xml_node row, int column, bool create)
{
    for (pugi::xml_node c : row.children("c")) {
        const int col = cellColumn(c);
        if (col == column)
            return c;
        if (col > column) {
            if (!create)
                return {};
            pugi::xml_node n = row.insert_child_before("c", c);
            n.append_attribute("r") = CellName(row.attribute("r").as_int(), column).c_str();
            return n;
        }
    }
    if (!create)
        return {};
    pugi::xml_node n = row.append_child("c");
    n.append_attribute("r") = CellName(row.attribute("r").as_int(), column).c_str();
    return n;
}

void Worksheet::setTemplateCell(pugi::xml_node row, int column, Kind kind, double number,
                                std::string_view bytes)
{
    // Blank or empty text clears a cell: no cell is created for it, any value, formula, inline
    // text and type are removed, and the cell itself is removed only when it has no style (s
    // absent or 0), so a styled empty cell keeps its look.
    const bool clearing = kind == Blank || (kind == Text && bytes.empty());
    pugi::xml_node c = templateCell(row, column, !clearing);
    if (!c)
        return;
    for (const char* child : {"v", "f", "is"})
        while (auto n = c.child(child))
            c.remove_child(n);
    c.remove_attribute("t");
    if (clearing) {
        if (c.attribute("s").as_int(0) == 0)
            row.remove_child(c);
        return;
    }
    if (kind == Number) {
        // NaN and infinities cannot be stored as numbers, so the cell becomes the error value
        // #NUM!.
        if (std::isfinite(number)) {
            c.append_child("v").text().set(formatValue(number).c_str());
        } else {
            c.append_attribute("t") = "e";
            c.append_child("v").text().set("#NUM!");
        }
    } else if (kind == Text) {
        std::string text;
        AppendCellText(text, bytes, false);
        c.append_attribute("t") = "inlineStr";
        pugi::xml_node t = c.append_child("is").append_child("t");
        if (NeedsSpacePreserve(text))
            t.append_attribute("xml:space") = "preserve";
        t.text().set(text.c_str());
    } else {
        // Control characters below 0x20 other than tab and newline are dropped from the formula
        // text.
        std::string formula;
        for (char ch : bytes)
            if (static_cast<unsigned char>(ch) >= 0x20 || ch == '\t' || ch == '\n')
                formula += ch;
        c.append_child("f").text().set(formula.c_str());
    }
}

// Stores a cell outside the template rows under its store column. The epoch is the number of
// deletions so far, so only later deletions shift its formula. A cell that does not come strictly
// after the previous one in (row, column) order clears m_cellsInOrder, and write() then sorts.
// m_storeColumnUsed is created on first use with room for 2 * MaxColumns + 2 columns; store
// columns beyond it are not marked.
void Worksheet::addCell(int row, int column, Kind kind, double number, std::string_view bytes)
{
    const int sc = toStoreColumn(column);
    // A store column can exceed MaxColumns by at most the number of deletions: after deleting
    // column 1, current column MaxColumns maps to store column MaxColumns + 1.
    if (sc > MaxColumns + int(m_deletes.size()))
        return;
    StoredCell cell{std::uint32_t(row),
                    std::uint16_t(sc),
                    std::uint8_t(kind),
                    std::uint32_t(m_deletes.size()),
                    std::uint32_t(m_pool.size()),
                    std::uint32_t(bytes.size()),
                    number};
    if (!m_cells.empty()) {
        const StoredCell& last = m_cells.back();
        if (cell.row < last.row || (cell.row == last.row && cell.column <= last.column))
            m_cellsInOrder = false;
    }
    m_pool.append(bytes);
    m_cells.push_back(cell);
    if (!m_storeFirstRow || row < m_storeFirstRow)
        m_storeFirstRow = row;
    m_storeLastRow = std::max(m_storeLastRow, row);
    if (m_storeColumnUsed.empty())
        m_storeColumnUsed.assign(std::size_t(MaxColumns) * 2 + 2, false);
    if (std::size_t(sc) < m_storeColumnUsed.size())
        m_storeColumnUsed[std::size_t(sc)] = true;
}

void Worksheet::setCell(int row, int column, Kind kind, double number, std::string_view bytes)
{
    if (!validCell(row, column))
        return;
    m_modified = true;
    // A row that came from the template is edited in place; any other row goes to the store.
    if (pugi::xml_node r = templateRow(row))
        setTemplateCell(r, column, kind, number, bytes);
    else
        addCell(row, column, kind, number, bytes);
}

void Worksheet::setNumber(int row, int column, double value)
{
    setCell(row, column, Number, value, {});
}

void Worksheet::setText(int row, int column, QStringView text)
{
    std::string bytes;
    AppendUtf8(bytes, text);
    setCell(row, column, Text, 0, bytes);
}

void Worksheet::setFormula(int row, int column, QStringView formula)
{
    std::string bytes;
    AppendUtf8(bytes, formula);
    setCell(row, column, Formula, 0, bytes);
}

void Worksheet::setValue(int row, int column, const QString& value)
{
    // A leading "=" with more after it makes a formula without the "="; a lone "=" is stored as
    // text.
    if (value.startsWith(QLatin1Char('=')) && value.size() > 1)
        setFormula(row, column, QStringView(value).sliced(1));
    else
        setText(row, column, value);
}

void Worksheet::setFormulaHidden(int row, int column, bool hidden)
{
    range(row, column, row, column).setFormulaHidden(hidden);
}

CellRange Worksheet::range(int row1, int column1, int row2, int column2)
{
    // Corners are put in order first, so range(5, 4, 2, 1) covers rows 2 to 5 and columns 1 to 4;
    // a corner outside the sheet gives an invalid range.
    if (row1 > row2)
        std::swap(row1, row2);
    if (column1 > column2)
        std::swap(column1, column2);
    if (!validCell(row1, column1) || !validCell(row2, column2))
        return {};
    return CellRange(this, row1, column1, row2, column2);
}

void Worksheet::applyStyle(int r1, int c1, int r2, int c2, const StyleChange& change)
{
    m_modified = true;
    int templateRows = 0;
    // In template rows the change is applied now: each cell in the columns, created if needed,
    // gets a format derived from its current one.
    for (auto it = m_rows.lower_bound(r1); it != m_rows.end() && it->first <= r2; ++it) {
        ++templateRows;
        for (int c = c1; c <= c2; ++c) {
            pugi::xml_node cell = templateCell(it->second, c, true);
            const int xf = m_styles.derive(cell.attribute("s").as_int(0), change);
            setAttr(cell, "s", std::to_string(xf).c_str());
        }
    }
    // When any row of the range is not a template row, the change is also kept with store columns,
    // and write() applies it to generated and stored rows there. E.g. rows 1 to 10 with three
    // template rows leave 3 < 10, so it is kept; template rows are printed as they are, so they
    // never get it twice.
    if (templateRows < r2 - r1 + 1)
        m_pendingStyles.push_back({r1, r2, toStoreColumn(c1), toStoreColumn(c2), change});
}

// ---- Worksheet: columns ----

int Worksheet::toStoreColumn(int column) const
{
    // m_deletedStore is sorted; each deleted store column at or before the running value pushes it
    // one further right. E.g. with [2, 3], column 2 becomes 3 at d = 2 and then 4 at d = 3.
    int s = column;
    for (int d : m_deletedStore) {
        if (d <= s)
            ++s;
        else
            break;
    }
    return s;
}

int Worksheet::fromStoreColumn(int storeColumn) const
{
    // The inverse mapping, giving 0 for a store column that was deleted. E.g. with [2, 3], store
    // column 4 gives 4 - 2 = 2 and store column 3 gives 0.
    int before = 0;
    for (int d : m_deletedStore) {
        if (d == storeColumn)
            return 0;
        if (d < storeColumn)
            ++before;
        else
            break;
    }
    return storeColumn - before;
}

std::string Worksheet::shiftFormula(std::string formula, std::size_t epoch) const
{
    const std::string sheet = m_name.toStdString();
    // Applies, in order, each deletion recorded since the formula was stored; a formula stored at
    // epoch 1 with three deletions recorded is shifted by m_deletes[1] and then m_deletes[2].
    for (std::size_t i = epoch; i < m_deletes.size(); ++i)
        formula = ShiftFormulaForColumnDelete(formula, m_deletes[i], sheet);
    return formula;
}

// The bounding box of everything that will be written: template cells, stored cells (the store's
// first and last rows at each used column), each block's first and last rows at its columns, and
// the first and last surviving columns of each pending style. Deleted columns map to 0 and are
// ignored by take. An empty sheet gives A1.
CellRange Worksheet::usedRange() const
{
    int r1 = INT_MAX, r2 = 0, c1 = INT_MAX, c2 = 0;
    auto take = [&](int r, int c) {
        if (c < 1)
            return;
        r1 = std::min(r1, r);
        r2 = std::max(r2, r);
        c1 = std::min(c1, c);
        c2 = std::max(c2, c);
    };
    for (const auto& [r, node] : m_rows)
        for (pugi::xml_node c : node.children("c"))
            take(r, cellColumn(c));
    if (!m_cells.empty()) {
        for (std::size_t sc = 1; sc < m_storeColumnUsed.size(); ++sc) {
            if (m_storeColumnUsed[sc]) {
                const int col = fromStoreColumn(int(sc));
                take(m_storeFirstRow, col);
                take(m_storeLastRow, col);
            }
        }
    }
    for (const Block& b : m_blocks) {
        for (int sc : b.storeColumns) {
            const int col = fromStoreColumn(sc);
            take(b.firstRow, col);
            take(b.firstRow + b.rowCount - 1, col);
        }
    }
    for (const PendingStyle& p : m_pendingStyles) {
        for (int sc = p.sc1; sc <= p.sc2; ++sc) {
            const int col = fromStoreColumn(sc);
            if (col) {
                take(p.r1, col);
                take(p.r2, col);
                break;
            }
        }
        for (int sc = p.sc2; sc >= p.sc1; --sc) {
            const int col = fromStoreColumn(sc);
            if (col) {
                take(p.r1, col);
                take(p.r2, col);
                break;
            }
        }
    }
    if (!r2)
        return CellRange(const_cast<Worksheet*>(this), 1, 1, 1, 1);
    return CellRange(const_cast<Worksheet*>(this), r1, std::min(c1, MaxColumns), r2,
                     std::min(c2, MaxColumns));
}

bool Worksheet::appendRows(int firstRow, int rowCount, int columnCount, RowProducer producer)
{
    // `firstRow - 1 > MaxRows - rowCount` states lastRow > MaxRows without computing a sum that
    // could overflow; zero rows succeed without registering anything.
    if (firstRow < 1 || rowCount < 0 || firstRow - 1 > MaxRows - rowCount || columnCount < 1 ||
        columnCount > MaxColumns || !producer)
        return false;
    if (rowCount == 0)
        return true;
    const int lastRow = firstRow + rowCount - 1;
    // Rows [firstRow, lastRow] and a block's rows overlap exactly when each starts no later than
    // the other ends; any overlap refuses the new block.
    for (const Block& b : m_blocks)
        if (firstRow <= b.firstRow + b.rowCount - 1 && b.firstRow <= lastRow)
            return false;
    // The block records store columns for columns 1 to columnCount as they are now, plus the
    // current epoch, so later deletions hide or shift its output. m_blocks stays sorted by first
    // row.
    Block block{firstRow, rowCount, {}, m_deletes.size(), std::move(producer)};
    block.storeColumns.reserve(std::size_t(columnCount));
    for (int c = 1; c <= columnCount; ++c)
        block.storeColumns.push_back(toStoreColumn(c));
    auto at =
        std::find_if(m_blocks.begin(), m_blocks.end(), [&](const Block& b) { return b.firstRow > firstRow; });
    m_blocks.insert(at, std::move(block));
    m_modified = true;
    return true;
}

bool Worksheet::deleteColumn(int column)
{
    if (column < 1 || column > MaxColumns)
        return false;
    m_modified = true;
    m_formulasMoved = true;
    // The template XML is rewritten in current numbering, and the store column is computed before
    // the deletion is recorded, because toStoreColumn must see only the earlier deletions.
    deleteColumnInTree(column);
    const int sc = toStoreColumn(column);
    m_deletes.push_back(column);
    m_deletedStore.insert(std::lower_bound(m_deletedStore.begin(), m_deletedStore.end(), sc), sc);
    m_book.noteColumnDeleted(*this, column);
    return true;
}

void Worksheet::deleteColumnInTree(int column)
{
    const std::string sheet = m_name.toStdString();
    auto shiftText = [&](pugi::xml_node n) {
        n.text().set(ShiftFormulaForColumnDelete(n.child_value(), column, sheet).c_str());
    };
    // Shifts a range attribute; false when nothing of it is left.
    auto shiftAttr = [&](pugi::xml_node n, const char* name) {
        pugi::xml_attribute a = n.attribute(name);
        if (!a)
            return true;
        // An empty shifted value means none of the range is left.
        const std::string shifted = ShiftRangeListForColumnDelete(a.value(), column);
        a.set_value(shifted.c_str());
        return !shifted.empty();
    };

    for (auto& [r, row] : m_rows) {
        for (pugi::xml_node c = row.child("c"); c;) {
            pugi::xml_node next = c.next_sibling("c");
            const int col = cellColumn(c);
            if (col == column) {
                row.remove_child(c);
            } else {
                if (col > column)
                    setAttr(c, "r", CellName(r, col - 1).c_str());
                if (pugi::xml_node f = c.child("f")) {
                    shiftText(f);
                    if (!shiftAttr(f, "ref"))
                        f.remove_attribute("ref");
                }
            }
            c = next;
        }
    }

    pugi::xml_node root = m_doc.document_element();
    if (pugi::xml_node cols = root.child("cols")) {
        for (pugi::xml_node col = cols.child("col"); col;) {
            pugi::xml_node next = col.next_sibling("col");
            // A col range wholly to the right shifts left by one. One covering the deleted column
            // shrinks by one, is removed when it was that column alone, and keeps its end when it
            // ends at MaxColumns. Ranges wholly to the left are untouched.
            const int min = col.attribute("min").as_int(), max = col.attribute("max").as_int();
            if (min > column) {
                setAttr(col, "min", std::to_string(min - 1).c_str());
                setAttr(col, "max", std::to_string(max - 1).c_str());
            } else if (max >= column) {
                if (min == max)
                    cols.remove_child(col);
                else if (max < MaxColumns)
                    setAttr(col, "max", std::to_string(max - 1).c_str());
            }
            col = next;
        }
        if (!cols.child("col"))
            root.remove_child(cols);
    }

    if (pugi::xml_node merges = root.child("mergeCells")) {
        for (pugi::xml_node m = merges.child("mergeCell"); m;) {
            pugi::xml_node next = m.next_sibling("mergeCell");
            const bool kept = shiftAttr(m, "ref");
            const std::string ref = m.attribute("ref").value();
            const auto colon = ref.find(':');
            // `compare(0, colon, ref, colon + 1)` compares the first corner with the text after
            // the colon, so "A1:A1" is removed, as is a merge with no colon or nothing left.
            if (!kept || colon == std::string::npos || ref.compare(0, colon, ref, colon + 1) == 0)
                merges.remove_child(m); // one cell is no merge
            m = next;
        }
        const auto count =
            std::distance(merges.children("mergeCell").begin(), merges.children("mergeCell").end());
        if (count == 0)
            root.remove_child(merges);
        else
            setAttr(merges, "count", std::to_string(count).c_str());
    }

    if (pugi::xml_node filter = root.child("autoFilter")) {
        const std::string before = filter.attribute("ref").value();
        // The first corner is read before shifting because filterColumn colId counts from it. E.g.
        // filter B1:E9 with column D deleted: gone = 4 - 2 = 2, so colId 2 is removed and colId 3
        // becomes 2.
        const auto first = ParseCellName(before.substr(0, before.find(':')));
        if (!shiftAttr(filter, "ref")) {
            root.remove_child(filter);
        } else if (first && column >= first->column) {
            // filter columns count from the range's first column
            const int gone = column - first->column;
            for (pugi::xml_node fc = filter.child("filterColumn"); fc;) {
                pugi::xml_node next = fc.next_sibling("filterColumn");
                const int id = fc.attribute("colId").as_int();
                if (id == gone)
                    filter.remove_child(fc);
                else if (id > gone)
                    setAttr(fc, "colId", std::to_string(id - 1).c_str());
                fc = next;
            }
        }
    }

    for (pugi::xml_node cf = root.child("conditionalFormatting"); cf;) {
        pugi::xml_node next = cf.next_sibling("conditionalFormatting");
        if (!shiftAttr(cf, "sqref")) {
            root.remove_child(cf);
        } else {
            for (pugi::xml_node rule : cf.children("cfRule"))
                for (pugi::xml_node f : rule.children("formula"))
                    shiftText(f);
        }
        cf = next;
    }

    if (pugi::xml_node validations = root.child("dataValidations")) {
        for (pugi::xml_node v = validations.child("dataValidation"); v;) {
            pugi::xml_node next = v.next_sibling("dataValidation");
            if (!shiftAttr(v, "sqref")) {
                validations.remove_child(v);
            } else {
                for (const char* f : {"formula1", "formula2"})
                    if (pugi::xml_node n = v.child(f))
                        shiftText(n);
            }
            v = next;
        }
        const auto count = std::distance(validations.children("dataValidation").begin(),
                                         validations.children("dataValidation").end());
        if (count == 0)
            root.remove_child(validations);
        else
            setAttr(validations, "count", std::to_string(count).c_str());
    }

    for (const char* list : {"hyperlinks", "ignoredErrors"}) {
        pugi::xml_node parent = root.child(list);
        if (!parent)
            continue;
        for (pugi::xml_node n = parent.first_child(); n;) {
            pugi::xml_node next = n.next_sibling();
            // Each entry is shifted on ref and sqref, whichever it has (a missing attribute counts
            // as kept), and removed once its range is gone.
            if (!shiftAttr(n, "ref") || !shiftAttr(n, "sqref"))
                parent.remove_child(n);
            n = next;
        }
        if (!parent.first_child())
            root.remove_child(parent);
    }
}

// ---- Worksheet: writing ----

void Worksheet::mergeProducedTemplateRows()
{
    // For block rows that are also template rows: write() prints template rows as they are and
    // never calls the producer for them, so the producer's cells are written into the template XML
    // here, at their current columns, with formulas shifted by the block's epoch; cells of deleted
    // columns are dropped.
    RowWriter rw(0);
    for (const Block& b : m_blocks) {
        for (auto it = m_rows.lower_bound(b.firstRow);
             it != m_rows.end() && it->first < b.firstRow + b.rowCount; ++it) {
            rw.m_columnCount = int(b.storeColumns.size());
            rw.m_cells.clear();
            rw.m_bytes.clear();
            b.producer(it->first, rw);
            for (const auto& cell : rw.m_cells) {
                const int col = fromStoreColumn(b.storeColumns[std::size_t(cell.column - 1)]);
                if (!col)
                    continue;
                std::string bytes(rw.m_bytes, cell.offset, cell.length);
                if (cell.kind == Formula)
                    bytes = shiftFormula(std::move(bytes), b.epoch);
                setTemplateCell(it->second, col, Kind(cell.kind), cell.number, bytes);
            }
        }
    }
}

namespace {

// One cell of a new row while it is being put together.
struct RowCell {
    // One cell of the row being written. data points into the producer's buffer or into m_pool and
    // stays valid only while that row is written.
    int storeColumn;
    int kind;
    double number;
    const char* data;
    std::size_t length;
    std::size_t epoch;
};

} // namespace

void Worksheet::write(SheetStream& out)
{
    // Must come first, so that template rows already hold the produced cells when they are
    // printed.
    mergeProducedTemplateRows();

    pugi::xml_node root = m_doc.document_element();
    const CellRange used = usedRange();
    // The dimension ref is one cell such as "A1" or a range such as "A1:D20".
    std::string ref = CellName(used.firstRow(), used.firstColumn());
    if (used.rowCount() > 1 || used.columnCount() > 1) {
        ref += ':';
        ref += CellName(used.lastRow(), used.lastColumn());
    }
    setAttr(ensureSheetChild(root, "dimension"), "ref", ref.c_str());

    std::string text = SerializePart(m_doc);
    const std::string marker = std::string("<!--") + kRowsMarker + "-->";
    // load() put the marker in sheetData; the text before it is written now and the rest after the
    // last row.
    const std::size_t at = text.find(marker);
    std::string& buf = out.buffer();
    buf.append(text, 0, at);

    // Lookups for the new rows: the current column of each store column, the columns' own styles,
    // the column names.
    const int storeLimit = MaxColumns + int(m_deletes.size()) + 1;
    std::vector<int> current(std::size_t(storeLimit) + 1, 0);
    {
        std::size_t d = 0;
        int gone = 0;
        for (int sc = 1; sc <= storeLimit; ++sc) {
            if (d < m_deletedStore.size() && m_deletedStore[d] == sc) {
                ++d;
                ++gone;
                continue;
            }
            current[std::size_t(sc)] = sc - gone <= MaxColumns ? sc - gone : 0;
        }
    }
    // Each column's style from <col style>, already renumbered by deletions; new cells start from
    // it so they look like their column.
    std::vector<int> columnStyle(std::size_t(MaxColumns) + 1, 0);
    if (pugi::xml_node cols = root.child("cols")) {
        for (pugi::xml_node col : cols.children("col")) {
            const int style = col.attribute("style").as_int(0);
            const int min = std::max(1, col.attribute("min").as_int()),
                      max = std::min(MaxColumns, col.attribute("max").as_int());
            for (int c = min; style && c <= max; ++c)
                columnStyle[std::size_t(c)] = style;
        }
    }
    std::vector<std::string> names(std::size_t(MaxColumns) + 1);

    std::vector<std::uint32_t> order;
    // Stored cells are sorted by index only when they arrived out of order. The sort is stable, so
    // a later write to the same cell stays after the earlier one, which is what makes the last
    // write win below.
    if (!m_cellsInOrder) {
        order.resize(m_cells.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = std::uint32_t(i);
        std::stable_sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
            const StoredCell &x = m_cells[a], &y = m_cells[b];
            return x.row != y.row ? x.row < y.row : x.column < y.column;
        });
    }
    auto stored = [&](std::size_t i) -> const StoredCell& { return m_cells[order.empty() ? i : order[i]]; };

    std::vector<RowCell> cells;
    RowWriter rw(0);
    StringWriter rowWriter(buf);
    std::size_t storeAt = 0, blockAt = 0;
    auto treeIt = m_rows.begin();
    long long cursor = 1;
    for (;;) {
        // Each pass picks the smallest row at or after cursor that any source still has: the next
        // template row, the next stored row, the current block (clamped to cursor since it covers
        // a span) or a pending style still ahead. cursor then moves past it, so rows come out once
        // each and in ascending order.
        long long next = LLONG_MAX;
        if (treeIt != m_rows.end())
            next = treeIt->first;
        if (storeAt < m_cells.size())
            next = std::min<long long>(next, stored(storeAt).row);
        while (blockAt < m_blocks.size() &&
               m_blocks[blockAt].firstRow + m_blocks[blockAt].rowCount - 1 < cursor)
            ++blockAt;
        if (blockAt < m_blocks.size())
            next = std::min<long long>(next, std::max<long long>(cursor, m_blocks[blockAt].firstRow));
        for (const PendingStyle& p : m_pendingStyles)
            if (p.r2 >= cursor)
                next = std::min<long long>(next, std::max<long long>(cursor, p.r1));
        if (next == LLONG_MAX)
            break;
        const int row = int(next);
        cursor = next + 1;

        // A template row is printed as it is; stored cells with its number are skipped, and its
        // blocks and styles were applied to its XML earlier.
        if (treeIt != m_rows.end() && treeIt->first == row) {
            treeIt->second.print(rowWriter, "", pugi::format_raw, pugi::encoding_utf8);
            ++treeIt;
            while (storeAt < m_cells.size() && int(stored(storeAt).row) == row)
                ++storeAt;
            // After each row, the text buffered so far goes to the stream.
            out.pump();
            continue;
        }

        cells.clear();
        if (blockAt < m_blocks.size() && m_blocks[blockAt].firstRow <= row) {
            const Block& b = m_blocks[blockAt];
            rw.m_columnCount = int(b.storeColumns.size());
            rw.m_cells.clear();
            rw.m_bytes.clear();
            b.producer(row, rw);
            for (const auto& c : rw.m_cells)
                cells.push_back({b.storeColumns[std::size_t(c.column - 1)], c.kind, c.number, nullptr,
                                 c.length, b.epoch});
            // cells was empty before the producer's cells were pushed, so index i matches
            // rw.m_cells[i].
            for (std::size_t i = 0; i < rw.m_cells.size(); ++i)
                cells[i].data = rw.m_bytes.data() + rw.m_cells[i].offset;
        }
        // Stored cells come after produced ones, so after the stable sort a stored cell wins over
        // a produced cell in the same column.
        while (storeAt < m_cells.size() && int(stored(storeAt).row) == row) {
            const StoredCell& c = stored(storeAt++);
            cells.push_back({c.column, c.kind, c.number, m_pool.data() + c.offset, c.length, c.epoch});
        }
        bool sorted = true;
        for (std::size_t i = 1; i < cells.size() && sorted; ++i)
            sorted = cells[i - 1].storeColumn < cells[i].storeColumn;
        // A pending style needs a cell to carry it, so each live store column it covers that has
        // no cell in this row gets a blank one.
        for (const PendingStyle& p : m_pendingStyles) {
            if (row < p.r1 || row > p.r2)
                continue;
            for (int sc = p.sc1; sc <= p.sc2 && sc <= storeLimit; ++sc) {
                if (!current[std::size_t(sc)])
                    continue;
                auto has = std::find_if(cells.begin(), cells.end(),
                                        [sc](const RowCell& c) { return c.storeColumn == sc; });
                if (has == cells.end()) {
                    cells.push_back({sc, Blank, 0, nullptr, 0, 0});
                    sorted = false;
                }
            }
        }
        if (!sorted) {
            std::stable_sort(cells.begin(), cells.end(), [](const RowCell& a, const RowCell& b) {
                return a.storeColumn < b.storeColumn;
            });
        }

        const std::size_t rowStart = buf.size();
        buf += "<row r=\"";
        appendInt(buf, row);
        buf += "\">";
        bool any = false;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const RowCell& c = cells[i];
            if (i + 1 < cells.size() && cells[i + 1].storeColumn == c.storeColumn)
                continue; // the last write of a cell wins
            // 0 means the column was deleted or pushed beyond MaxColumns, so the cell is not
            // written.
            const int col = c.storeColumn <= storeLimit ? current[std::size_t(c.storeColumn)] : 0;
            if (!col)
                continue;
            // Each pending style covering this row and column is applied in the order applyStyle
            // recorded them; derive's cache gives the same format for every row.
            int style = columnStyle[std::size_t(col)];
            for (const PendingStyle& p : m_pendingStyles)
                if (row >= p.r1 && row <= p.r2 && c.storeColumn >= p.sc1 && c.storeColumn <= p.sc2)
                    style = m_styles.derive(style, p.change);
            // A blank cell without a style is left out entirely.
            const bool blank = c.kind == Blank || (c.kind == Text && c.length == 0);
            if (blank && !style)
                continue;
            std::string& name = names[std::size_t(col)];
            if (name.empty())
                name = ColumnName(col);
            buf += "<c r=\"";
            buf += name;
            appendInt(buf, row);
            buf += '"';
            if (style) {
                buf += " s=\"";
                appendInt(buf, style);
                buf += '"';
            }
            any = true;
            if (blank) {
                buf += "/>";
            } else if (c.kind == Number) {
                if (std::isfinite(c.number)) {
                    buf += "><v>";
                    appendNumber(buf, c.number);
                    buf += "</v></c>";
                } else {
                    buf += " t=\"e\"><v>#NUM!</v></c>";
                }
            } else if (c.kind == Text) {
                const std::string_view bytes(c.data, c.length);
                buf += NeedsSpacePreserve(bytes) ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                                                 : " t=\"inlineStr\"><is><t>";
                AppendCellText(buf, bytes);
                buf += "</t></is></c>";
            } else {
                buf += "><f>";
                AppendXmlText(buf, shiftFormula(std::string(c.data, c.length), c.epoch));
                buf += "</f></c>";
            }
        }
        // A row in which no cell was written is dropped by cutting the buffer back to where the
        // row started.
        if (any)
            buf += "</row>";
        else
            buf.resize(rowStart);
        out.pump();
    }
    // The rest of the sheet after the marker completes the part.
    buf.append(text, at + marker.size(), std::string::npos);
}

} // namespace talir::xlsx
