#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace talir {

// Asks the kernel for huge pages over a large buffer's interior (Linux; ignored elsewhere).
void adviseHugePages(void* data, std::size_t bytes);

// A statement's result as the registry server answers it: row 0 holds the field names, data rows
// count from 1, every cell is UTF-8 text or null. Cells live in one buffer with one 32-bit offset
// each, so a table takes little more memory than its text.
class ResultTable {
public:
    ResultTable() = default;

    // Parses either list layout of the protocol (expanded objects or fieldCount/values); nullptr
    // when the text is not such a list.
    static std::unique_ptr<ResultTable> parse(QByteArrayView json);
    // The same, reading in place when the array has spare capacity for the reader's padding.
    static std::unique_ptr<ResultTable> parseBuffer(const QByteArray& json);
    // Builds a table from names and rows of cells (for tests and the server's own checks).
    static ResultTable fromRows(const QList<QByteArray>& names, const QList<QList<QByteArray>>& rows);

    int rowCount() const { return m_fieldCount ? int(m_cellCount / m_fieldCount) - 1 : 0; }
    int fieldCount() const { return int(m_fieldCount); }
    QString fieldName(int field) const { return cellString(0, field); }
    // Field index by name, without regard to letter case; -1 when absent.
    int fieldIndex(QStringView name) const;

    QByteArrayView cell(int row, int field) const;
    bool isNull(int row, int field) const;
    // True when the answer carried the cell as a JSON string (not a number).
    bool isString(int row, int field) const;
    QString cellString(int row, int field) const;
    QString cellString(int row, QStringView field) const;
    qint64 cellInt(int row, int field, qint64 fallback = 0) const;

    // Bytes held by the table, for memory figures.
    std::size_t memoryBytes() const;

private:
    friend class ResultTableBuilder;
    static std::unique_ptr<ResultTable> parsePadded(const char* data, std::size_t size, std::size_t capacity);
    static constexpr std::uint32_t kNull = 0x80000000u;
    static constexpr std::uint32_t kString = 0x40000000u;
    static constexpr std::uint32_t kOffsetMask = 0x3fffffffu;

    std::uint32_t m_fieldCount = 0;
    std::uint32_t m_cellCount = 0;
    QByteArray m_text;                  // every cell's bytes, back to back
    std::vector<std::uint32_t> m_cells; // start offset | flags, one per cell, plus an end entry
};

} // namespace talir
