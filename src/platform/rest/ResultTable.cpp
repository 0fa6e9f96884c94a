/*
 * Turns a JSON registry answer into a ResultTable in one pass of simdjson's on-demand reader:
 * ResultTableBuilder copies each cell's bytes into the table's single text buffer and records a
 * 32-bit start offset that carries the null and string flags. parse and parseBuffer both end in
 * parsePadded, which picks the layout by the top-level value and calls finish last to pad the
 * final row, add the end offset and trim the buffers. Accessors find cell (row, field) at index
 * row × fieldCount + field, with row 0 holding the names.
 */
#include "platform/rest/ResultTable.h"

#include <simdjson.h>
#include <sys/mman.h>

#include <charconv>
#include <cstring>

namespace talir {

namespace {

// simdjson needs this many readable bytes after the input's end.
constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;

} // namespace

// Begin rounds up and end rounds down, so only whole 2 MB pages inside the buffer are advised: a 9
// MB buffer starting 1 MB past a boundary gets the 8 MB from the next boundary on. Buffers under 8
// MB are skipped, and madvise's result is ignored.
void adviseHugePages(void* data, std::size_t bytes)
{
    // Large result buffers fault in 2 MB pages instead of 4 KB ones: a 200,000-row list would
    // otherwise spend more time in page faults than in parsing.
    constexpr std::uintptr_t huge = 2 * 1024 * 1024;
    if (bytes < 4 * huge)
        return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Lays the cells out in the table's one buffer while the answer is read.
class ResultTableBuilder {
public:
    // The text buffer starts at the JSON size plus 64, which the cells seldom exceed because
    // unescaped strings, number tokens and one-byte Booleans are no longer than their JSON. The
    // cell reserve guesses one cell per 8 bytes of JSON.
    ResultTableBuilder(ResultTable& t, qsizetype capacity) : m_t(t)
    {
        m_t.m_text.resize(capacity);
        m_out = m_t.m_text.data();
        m_t.m_cells.reserve(std::size_t(capacity / 8 + 16));
        adviseHugePages(m_out, std::size_t(capacity));
        adviseHugePages(m_t.m_cells.data(), m_t.m_cells.capacity() * sizeof(std::uint32_t));
    }

    void cell(const char* s, std::size_t len, std::uint32_t flags)
    {
        // The offset is taken before the copy, so it marks where this cell starts. Past
        // kOffsetMask (about 1 GB) it would run into the flag bits, so the overflow is remembered
        // and finish makes the parse fail.
        const auto offset = std::uint32_t(m_out - m_t.m_text.data());
        if (offset > ResultTable::kOffsetMask)
            m_overflow = true;
        m_t.m_cells.push_back(offset | flags);
        if (len) {
            const qsizetype used = m_out - m_t.m_text.data();
            // Growth doubles the needed size; resize may move the data, so m_out is rebuilt from
            // the used byte count.
            if (used + qsizetype(len) > m_t.m_text.size()) {
                m_t.m_text.resize((used + qsizetype(len)) * 2);
                m_out = m_t.m_text.data() + used;
            }
            std::memcpy(m_out, s, len);
            m_out += len;
        }
    }

    // One JSON value's cell text and flags: strings unescaped, numbers as their text. The text is
    // valid until the reader's next string.
    static std::string_view read(simdjson::ondemand::value v, std::uint32_t& flags)
    {
        switch (v.type().value()) {
        case simdjson::ondemand::json_type::string:
            flags = ResultTable::kString;
            return v.get_string().value();
        case simdjson::ondemand::json_type::number: {
            // The raw token may carry the whitespace that followed the number, which is trimmed so
            // the cell keeps only the number as written, e.g. "12.50".
            std::string_view raw = v.raw_json_token();
            while (!raw.empty() &&
                   (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t'))
                raw.remove_suffix(1);
            flags = 0;
            return raw;
        }
        case simdjson::ondemand::json_type::boolean:
            flags = 0;
            return v.get_bool().value() ? "1" : "0";
        case simdjson::ondemand::json_type::null:
            if (!v.is_null())
                throw simdjson::simdjson_error(simdjson::INCORRECT_TYPE);
            flags = ResultTable::kNull;
            return {};
        default:
            throw simdjson::simdjson_error(simdjson::INCORRECT_TYPE); // nested values never come
        }
    }

    void value(simdjson::ondemand::value v)
    {
        std::uint32_t flags = 0;
        const std::string_view text = read(v, flags);
        cell(text.data(), text.size(), flags);
    }

    void expanded(simdjson::ondemand::array rows)
    {
        bool first = true;
        // The first object gives row 0 and row 1. Its keys and values arrive interleaved and
        // read's text only lives until the next string, so both are copied out, then written as
        // all names followed by all values.
        for (simdjson::ondemand::object row : rows) {
            if (first) {
                // Field names come from the first object's keys; its values wait behind them.
                std::vector<std::string> names;
                std::vector<std::pair<std::string, std::uint32_t>> values;
                for (simdjson::ondemand::field f : row) {
                    names.emplace_back(f.unescaped_key().value());
                    std::uint32_t flags = 0;
                    const std::string_view text = read(f.value(), flags);
                    values.emplace_back(std::string(text), flags);
                }
                m_fields = std::uint32_t(names.size());
                for (const auto& n : names)
                    cell(n.data(), n.size(), ResultTable::kString);
                for (const auto& v : values)
                    cell(v.first.data(), v.first.size(), v.second);
                first = false;
                continue;
            }
            // Later objects are read by position, as the framework's client does.
            std::uint32_t column = 0;
            for (simdjson::ondemand::field f : row) {
                // Keys are not compared: with names ID and Name, {"ID":2} yields "2" and a null,
                // and an extra third field is skipped.
                if (column < m_fields)
                    value(f.value());
                ++column;
            }
            for (; column < m_fields; ++column)
                cell(nullptr, 0, ResultTable::kNull);
        }
    }

    // The two keys may come in either order, since the count is only used by finish. Without
    // fieldCount the answer is rejected, and a non-integer count throws.
    bool flat(simdjson::ondemand::object top)
    {
        bool haveCount = false;
        for (simdjson::ondemand::field f : top) {
            const std::string_view key = f.unescaped_key().value();
            if (key == "fieldCount") {
                m_fields = std::uint32_t(f.value().get_uint64().value());
                haveCount = true;
            } else if (key == "values") {
                for (simdjson::ondemand::value v : f.value().get_array())
                    value(v);
            }
        }
        return haveCount;
    }

    // A short last row is filled with nulls, e.g. 3 fields and 7 cells gain 2; with 0 fields no
    // cell is kept. The entry pushed after the cells is the last cell's end, which cell() reads as
    // m_cells[i + 1].
    bool finish(std::uint32_t fields)
    {
        m_t.m_fieldCount = fields;
        if (fields == 0)
            m_t.m_cells.clear();
        else
            while (m_t.m_cells.size() % fields)
                cell(nullptr, 0, ResultTable::kNull);
        m_t.m_cellCount = std::uint32_t(m_t.m_cells.size());
        m_t.m_cells.push_back(std::uint32_t(m_out - m_t.m_text.data()));
        m_t.m_text.truncate(m_out - m_t.m_text.data());
        m_t.m_text.squeeze();
        m_t.m_cells.shrink_to_fit();
        return !m_overflow;
    }

    std::uint32_t fields() const { return m_fields; }

private:
    ResultTable& m_t;
    char* m_out;
    bool m_overflow = false;
    std::uint32_t m_fields = 0;
};

std::unique_ptr<ResultTable> ResultTable::parse(QByteArrayView json)
{
    // The reader needs padding after the text; copy only when the caller's buffer has none.
    if (json.isEmpty())
        return nullptr;
    QByteArray copy;
    copy.reserve(json.size() + qsizetype(kPadding));
    adviseHugePages(copy.data(), std::size_t(copy.capacity()));
    copy.append(json.data(), json.size());
    return parseBuffer(copy);
}

std::unique_ptr<ResultTable> ResultTable::parseBuffer(const QByteArray& json)
{
    // The room past size() that is already allocated must hold the padding; otherwise parse copies
    // into a buffer reserved with it.
    if (std::size_t(json.capacity() - json.size()) >= kPadding) {
        // Qt keeps the bytes past the end allocated; the reader only looks at them.
        return parsePadded(json.constData(), std::size_t(json.size()), std::size_t(json.capacity()));
    }
    return parse(QByteArrayView(json));
}

std::unique_ptr<ResultTable> ResultTable::parsePadded(const char* data, std::size_t size,
                                                      std::size_t capacity)
{
    thread_local simdjson::ondemand::parser parser;
    auto table = std::make_unique<ResultTable>();
    ResultTableBuilder builder(*table, qsizetype(size) + 64);
    try {
        simdjson::ondemand::document doc = parser.iterate(data, size, capacity);
        bool ok = true;
        // A top-level array is the expanded layout and an object the flat one. Any other value, a
        // missing fieldCount, or a simdjson_error from malformed JSON gives nullptr; an empty
        // array gives a table with no fields.
        switch (doc.type().value()) {
        case simdjson::ondemand::json_type::array:
            builder.expanded(doc.get_array());
            break;
        case simdjson::ondemand::json_type::object:
            ok = builder.flat(doc.get_object());
            break;
        default:
            ok = false;
        }
        if (!ok)
            return nullptr;
    } catch (const simdjson::simdjson_error&) {
        return nullptr;
    }
    if (!builder.finish(builder.fields()))
        return nullptr;
    return table;
}

ResultTable ResultTable::fromRows(const QList<QByteArray>& names, const QList<QList<QByteArray>>& rows)
{
    // Each row is cut or filled to the name count. A null QByteArray is flagged kNull; any other
    // value, even an empty one, is flagged kString.
    ResultTable t;
    t.m_fieldCount = std::uint32_t(names.size());
    auto add = [&t](const QByteArray& v) {
        t.m_cells.push_back(std::uint32_t(t.m_text.size()) | (v.isNull() ? kNull : kString));
        t.m_text.append(v);
    };
    for (const auto& n : names)
        add(n);
    for (const auto& r : rows)
        for (qsizetype i = 0; i < names.size(); ++i)
            add(i < r.size() ? r[i] : QByteArray());
    t.m_cellCount = std::uint32_t(t.m_cells.size());
    t.m_cells.push_back(std::uint32_t(t.m_text.size()));
    return t;
}

int ResultTable::fieldIndex(QStringView name) const
{
    for (int i = 0; i < fieldCount(); ++i)
        if (fieldName(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QByteArrayView ResultTable::cell(int row, int field) const
{
    // Valid rows run from 0, the names, to rowCount(), the last data row; anything else gives an
    // empty view.
    if (row < 0 || field < 0 || field >= fieldCount() || row > rowCount())
        return {};
    const std::size_t i = std::size_t(row) * m_fieldCount + std::size_t(field);
    // The flags are masked off both entries, and the next entry's start is this cell's end, so a
    // null cell has length 0.
    const std::uint32_t b = m_cells[i] & kOffsetMask, e = m_cells[i + 1] & kOffsetMask;
    return QByteArrayView(m_text.constData() + b, e - b);
}

bool ResultTable::isNull(int row, int field) const
{
    if (row < 0 || field < 0 || field >= fieldCount() || row > rowCount())
        return true;
    return m_cells[std::size_t(row) * m_fieldCount + std::size_t(field)] & kNull;
}

bool ResultTable::isString(int row, int field) const
{
    if (row < 0 || field < 0 || field >= fieldCount() || row > rowCount())
        return false;
    return m_cells[std::size_t(row) * m_fieldCount + std::size_t(field)] & kString;
}

QString ResultTable::cellString(int row, int field) const
{
    return QString::fromUtf8(cell(row, field));
}

QString ResultTable::cellString(int row, QStringView field) const
{
    return cellString(row, fieldIndex(field));
}

qint64 ResultTable::cellInt(int row, int field, qint64 fallback) const
{
    const QByteArrayView c = cell(row, field);
    qint64 v = 0;
    // The whole cell must be consumed: "12.5", " 7", an empty or null cell, or a value outside
    // qint64 all give fallback.
    const auto r = std::from_chars(c.data(), c.data() + c.size(), v);
    return (r.ec == std::errc() && r.ptr == c.data() + c.size() && !c.isEmpty()) ? v : fallback;
}

std::size_t ResultTable::memoryBytes() const
{
    return sizeof(*this) + std::size_t(m_text.capacity()) + m_cells.capacity() * sizeof(std::uint32_t);
}

} // namespace talir
