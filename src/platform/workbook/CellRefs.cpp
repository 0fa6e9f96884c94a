/*
 * Maps column numbers to letter names and back, parses cell names, and rewrites formulas and range
 * lists after a column is deleted. The formula rewrite is a one-pass scanner that copies text
 * literals, quoted sheet names and bracketed parts verbatim and hands each name-like token to
 * copyRef. copyRef parses the token with parseRef and parsePart, moves it with shiftRef when it
 * belongs to the sheet, and writes it back with writePart. A token that is no reference, such as a
 * function or a defined name, is copied as it stands.
 */
#include "platform/workbook/CellRefs.h"

#include <QString>

#include <algorithm>

namespace talir::xlsx {

namespace {

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Characters that may continue a name, a function or a reference token.
bool isNameChar(char c)
{
    return isLetter(c) || isDigit(c) || c == '_' || c == '.' || c == '\\' || c == '?' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Unlike isNameChar, '.' and '?' cannot start a token.
bool isNameStart(char c)
{
    return isLetter(c) || isDigit(c) || c == '_' || c == '\\' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// One side of a reference: "$B$7", "B7", "$B" (column only) or "7" (row only).
struct RefPart {
    bool columnAbsolute = false;
    int column = 0; // 0: no column
    bool rowAbsolute = false;
    int row = 0; // 0: no row
    // Position just past the part in the scanned text.
    std::size_t end = 0;

    bool isCell() const { return column && row; }
    bool isColumn() const { return column && !row; }
    bool isRow() const { return !column && row; }
};

std::optional<RefPart> parsePart(std::string_view s, std::size_t i)
{
    RefPart p;
    std::size_t j = i;
    if (j < s.size() && s[j] == '$') {
        p.columnAbsolute = true;
        ++j;
    }
    const std::size_t lettersStart = j;
    // At most 4 letters are taken, so a run of 4 or more makes ColumnNumber fail instead of being
    // split into a column and a name.
    while (j < s.size() && isLetter(s[j]) && j - lettersStart < 4)
        ++j;
    if (j > lettersStart) {
        p.column = ColumnNumber(s.substr(lettersStart, j - lettersStart));
        if (!p.column)
            return std::nullopt;
    } else if (p.columnAbsolute) {
        // "$7": an absolute row alone
        p.columnAbsolute = false;
        p.rowAbsolute = true;
    }
    if (p.column && j < s.size() && s[j] == '$') {
        p.rowAbsolute = true;
        ++j;
    }
    const std::size_t digitsStart = j;
    long row = 0;
    // The loop stops once the value passes MaxRows, so long digit runs cannot overflow and then
    // fail the range check, as "B0" does.
    while (j < s.size() && isDigit(s[j]) && row <= MaxRows) {
        row = row * 10 + (s[j] - '0');
        ++j;
    }
    if (j > digitsStart) {
        if (row < 1 || row > MaxRows)
            return std::nullopt;
        p.row = int(row);
    } else if (p.rowAbsolute && !p.column) {
        return std::nullopt;
    } else if (p.rowAbsolute) {
        return std::nullopt; // "B$" without digits
    }
    if (!p.column && !p.row)
        return std::nullopt;
    // A reference ends where a name could not go on, and is no function or sheet name.
    if (j < s.size() && (isNameChar(s[j]) || s[j] == '(' || s[j] == '!' || s[j] == '['))
        return std::nullopt;
    p.end = j;
    return p;
}

struct Ref {
    RefPart first;
    std::optional<RefPart> second;
    std::size_t end = 0;
};

std::optional<Ref> parseRef(std::string_view s, std::size_t i)
{
    auto first = parsePart(s, i);
    if (!first)
        return std::nullopt;
    Ref r{*first, std::nullopt, first->end};
    if (first->end < s.size() && s[first->end] == ':') {
        auto second = parsePart(s, first->end + 1);
        // Both sides must be of one kind: cells (B2:D5), columns (B:D) or rows (3:5). Otherwise
        // the first side stands alone and the colon is copied later as plain text.
        if (second && second->isCell() == first->isCell() && second->isColumn() == first->isColumn()) {
            r.second = second;
            r.end = second->end;
            return r;
        }
    }
    if (!first->isCell())
        return std::nullopt; // a lone column or row is a name or a number
    return r;
}

// Keeps each side's '$' marks; the letters come out upper-case whatever case they were read in.
void writePart(std::string& out, const RefPart& p)
{
    if (p.column) {
        if (p.columnAbsolute)
            out += '$';
        out += ColumnName(p.column);
    }
    if (p.row) {
        if (p.rowAbsolute)
            out += '$';
        out += std::to_string(p.row);
    }
}

// Moves the reference; false when it pointed into the deleted column only.
bool shiftRef(Ref& r, int column)
{
    if (!r.second) {
        if (r.first.column == column)
            return false;
        if (r.first.column > column)
            --r.first.column;
        return true;
    }
    // Row ranges such as 3:5 span every column and stay as they are.
    if (r.first.isRow())
        return true;
    RefPart& a = r.first;
    RefPart& b = *r.second;
    // Sides are ordered by column, so D1:B3 is handled like B1:D3, each side keeping its own row
    // and '$' marks.
    RefPart& lo = a.column <= b.column ? a : b;
    RefPart& hi = a.column <= b.column ? b : a;
    if (hi.column < column)
        return true;
    // Deleting column C (3): D1:F1 becomes C1:E1. A side at XFD stays there, so B:XFD becomes
    // A:XFD when A is deleted.
    if (lo.column > column) {
        --lo.column;
        if (hi.column < MaxColumns)
            --hi.column;
        return true;
    }
    // The range reaches the column: a one-column range on it is lost, otherwise only the right
    // side moves, so with C deleted B2:D5 becomes B2:C5 and C1:E1 becomes C1:D1.
    if (lo.column == hi.column)
        return false;
    if (hi.column < MaxColumns)
        --hi.column;
    return true;
}

bool sameSheetName(std::string_view a, std::string_view b)
{
    // Names are compared as Unicode text without regard to letter case.
    return QString::fromUtf8(a.data(), qsizetype(a.size()))
               .compare(QString::fromUtf8(b.data(), qsizetype(b.size())), Qt::CaseInsensitive) == 0;
}

// Copies a reference (shifted when it belongs to the sheet) and returns the position after it, or
// npos when no reference starts at i.
std::size_t copyRef(std::string_view s, std::size_t i, bool belongs, int column, std::string& out)
{
    auto ref = parseRef(s, i);
    if (!ref)
        return std::string_view::npos;
    if (!belongs) {
        // Another sheet's references keep their bytes, '$' marks and letter case.
        out.append(s.substr(i, ref->end - i));
        return ref->end;
    }
    if (!shiftRef(*ref, column)) {
        out += "#REF!";
        return ref->end;
    }
    writePart(out, ref->first);
    if (ref->second) {
        out += ':';
        writePart(out, *ref->second);
    }
    return ref->end;
}

} // namespace

std::string ColumnName(int column)
{
    if (column < 1 || column > MaxColumns)
        return {};
    std::string name;
    // Bijective base 26 with no zero digit, hence the minus ones: 28 gives rest 1, 'B', then
    // column 1 gives 'A', so "AB".
    while (column > 0) {
        const int rest = (column - 1) % 26;
        name.insert(name.begin(), char('A' + rest));
        column = (column - 1) / 26;
    }
    return name;
}

int ColumnNumber(std::string_view letters)
{
    if (letters.empty() || letters.size() > 3)
        return 0;
    int n = 0;
    for (char c : letters) {
        if (!isLetter(c))
            return 0;
        // Clearing bit 0x20 upper-cases an ASCII letter: "ab" gives 1 × 26 + 2 = 28, while "XFE"
        // gives 16385, past MaxColumns, so 0.
        n = n * 26 + ((c & ~0x20) - 'A' + 1);
    }
    return n <= MaxColumns ? n : 0;
}

std::string CellName(int row, int column)
{
    if (row < 1 || row > MaxRows || column < 1 || column > MaxColumns)
        return {};
    return ColumnName(column) + std::to_string(row);
}

std::optional<CellPos> ParseCellName(std::string_view text)
{
    // The whole text must be one cell part, so "B7:C8", "B" and "B7x" give nullopt.
    auto p = parsePart(text, 0);
    if (!p || !p->isCell() || p->end != text.size())
        return std::nullopt;
    return CellPos{p->row, p->column};
}

std::string ShiftFormulaForColumnDelete(std::string_view s, int column, std::string_view sheetName,
                                        bool unqualifiedIsSheet)
{
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        // Each token is classified by its first character; operators, commas and spaces fall
        // through to a copy of one character.
        const char c = s[i];
        if (c == '"') { // text literal, "" inside
            // An unterminated literal is copied to the end of the formula.
            std::size_t j = i + 1;
            while (j < s.size()) {
                if (s[j] == '"') {
                    if (j + 1 < s.size() && s[j + 1] == '"') {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            out.append(s.substr(i, j - i));
            i = j;
        } else if (c == '\'') { // quoted sheet name, '' inside
            // The name has '' turned into ' for the comparison, while the output keeps the quoted
            // form.
            std::string name;
            std::size_t j = i + 1;
            while (j < s.size()) {
                if (s[j] == '\'') {
                    if (j + 1 < s.size() && s[j + 1] == '\'') {
                        name += '\'';
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                name += s[j++];
            }
            out.append(s.substr(i, j - i));
            i = j;
            if (i < s.size() && s[i] == '!') {
                out += '!';
                ++i;
                const std::size_t next = copyRef(s, i, sameSheetName(name, sheetName), column, out);
                if (next != std::string_view::npos)
                    i = next;
            }
        } else if (c == '[') { // structured reference or external book index
            // Brackets nest, as in Table1[[#Headers],[Col B]], and all up to the matching ']' is
            // copied, so names inside are never read as references.
            int depth = 0;
            std::size_t j = i;
            while (j < s.size()) {
                if (s[j] == '[')
                    ++depth;
                else if (s[j] == ']' && --depth == 0) {
                    ++j;
                    break;
                }
                ++j;
            }
            out.append(s.substr(i, j - i));
            i = j;
        } else if (isNameStart(c)) {
            std::size_t j = i;
            while (j < s.size() && isNameChar(s[j]))
                ++j;
            // A name before '!' is an unquoted sheet qualifier; when no reference follows, i stays
            // after the '!' and the rest is scanned as ordinary tokens.
            if (j < s.size() && s[j] == '!') {
                const std::string_view name = s.substr(i, j - i);
                out.append(name);
                out += '!';
                i = j + 1;
                const std::size_t next = copyRef(s, i, sameSheetName(name, sheetName), column, out);
                if (next != std::string_view::npos)
                    i = next;
                continue;
            }
            // copyRef may read past the token: for A1:B2 the token stops at the colon but the
            // range is taken whole. Tokens that are no reference, such as Total or 3.5, are copied
            // unchanged.
            const std::size_t next = (j < s.size() && s[j] == '(')
                                         ? std::string_view::npos
                                         : copyRef(s, i, unqualifiedIsSheet, column, out);
            if (next != std::string_view::npos) {
                i = next;
            } else {
                out.append(s.substr(i, j - i));
                i = j;
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::string ShiftRangeListForColumnDelete(std::string_view ranges, int column)
{
    std::string out;
    std::size_t i = 0;
    while (i < ranges.size()) {
        // Runs of spaces separate items; each item must be one whole reference, and the survivors
        // are joined with single spaces.
        while (i < ranges.size() && ranges[i] == ' ')
            ++i;
        std::size_t j = i;
        while (j < ranges.size() && ranges[j] != ' ')
            ++j;
        if (j > i) {
            const std::string_view one = ranges.substr(i, j - i);
            std::string shifted;
            const std::size_t end = copyRef(one, 0, true, column, shifted);
            if (end == std::string_view::npos || end != one.size())
                shifted = std::string(one); // not a range we understand: keep it
            // Deleting column B (2), "A1:C3 B5 E5" becomes "A1:B3 D5", B5 being dropped.
            if (shifted != "#REF!") {
                if (!out.empty())
                    out += ' ';
                out += shifted;
            }
        }
        i = j;
    }
    return out;
}

} // namespace talir::xlsx
