#include "platform/rest/ResultTable.h"

#include <rapidjson/reader.h>

#include <charconv>
#include <cstring>

namespace talir {

// Receives the reader's events and lays the cells out; one instance per parse.
class ResultTableBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ResultTableBuilder> {
public:
    ResultTableBuilder(ResultTable& t, qsizetype capacity) : m_t(t)
    {
        m_t.m_text.resize(capacity);
        m_out = m_t.m_text.data();
        m_t.m_cells.reserve(std::size_t(capacity / 8 + 16));
    }

    bool StartArray()
    {
        ++m_depth;
        if (m_depth == 1) {
            m_layout = Expanded;
            return true;
        }
        return m_depth == 2 && m_layout == Flat && m_inValues;
    }
    bool EndArray(rapidjson::SizeType)
    {
        if (m_depth == 2)
            m_inValues = false;
        --m_depth;
        return true;
    }
    bool StartObject()
    {
        ++m_depth;
        if (m_depth == 1) {
            m_layout = Flat;
            return true;
        }
        if (m_depth == 2 && m_layout == Expanded) {
            m_column = 0;
            return true;
        }
        return false;
    }
    bool EndObject(rapidjson::SizeType)
    {
        if (m_depth == 2 && m_layout == Expanded) {
            if (m_firstRow) {
                m_firstRow = false;
                m_fields = std::uint32_t(m_names.size());
                for (const auto& n : m_names)
                    cell(n.data(), n.size(), ResultTable::kString);
                for (const auto& v : m_firstValues)
                    cell(v.text.data(), v.text.size(), v.flags);
            } else {
                for (; m_column < m_fields; ++m_column)
                    cell(nullptr, 0, ResultTable::kNull);
            }
        }
        --m_depth;
        return true;
    }
    bool Key(const char* s, rapidjson::SizeType len, bool)
    {
        if (m_layout == Flat && m_depth == 1) {
            m_key.assign(s, len);
            m_inValues = m_key == "values";
            return true;
        }
        if (m_layout == Expanded && m_firstRow)
            m_names.emplace_back(s, len);
        return true;
    }
    bool String(const char* s, rapidjson::SizeType len, bool) { return value(s, len, ResultTable::kString); }
    bool RawNumber(const char* s, rapidjson::SizeType len, bool)
    {
        if (m_layout == Flat && m_depth == 1) {
            if (m_key == "fieldCount") {
                std::from_chars(s, s + len, m_fields);
                m_haveFieldCount = true;
            }
            return true;
        }
        return value(s, len, 0);
    }
    bool Null() { return value(nullptr, 0, ResultTable::kNull); }
    bool Bool(bool b) { return value(b ? "1" : "0", 1, 0); }

    bool finish()
    {
        if (m_layout == Flat) {
            if (!m_haveFieldCount)
                return false;
            m_t.m_fieldCount = m_fields;
            if (m_fields == 0) {
                m_t.m_cells.clear();
            } else {
                while (m_t.m_cells.size() % m_fields)
                    cell(nullptr, 0, ResultTable::kNull);
            }
        } else {
            m_t.m_fieldCount = m_fields;
        }
        m_t.m_cellCount = std::uint32_t(m_t.m_cells.size());
        m_t.m_cells.push_back(std::uint32_t(m_out - m_t.m_text.data()));
        m_t.m_text.truncate(m_out - m_t.m_text.data());
        m_t.m_text.squeeze();
        m_t.m_cells.shrink_to_fit();
        return !m_overflow;
    }

private:
    struct Pending {
        std::string text;
        std::uint32_t flags;
    };
    enum Layout { Unknown, Expanded, Flat };

    bool value(const char* s, std::size_t len, std::uint32_t flags)
    {
        if (m_layout == Flat) {
            if (m_depth != 2 || !m_inValues)
                return m_depth == 1; // other top-level members such as rowCount
            cell(s, len, flags);
            return true;
        }
        if (m_layout != Expanded || m_depth != 2)
            return false;
        if (m_firstRow) {
            m_firstValues.push_back(Pending{s ? std::string(s, len) : std::string(), flags});
        } else if (m_column < m_fields) {
            cell(s, len, flags);
            ++m_column;
        }
        return true;
    }

    void cell(const char* s, std::size_t len, std::uint32_t flags)
    {
        const auto offset = std::uint32_t(m_out - m_t.m_text.data());
        if (offset > ResultTable::kOffsetMask)
            m_overflow = true;
        m_t.m_cells.push_back(offset | flags);
        if (len) {
            // Cells are never longer than their JSON text; a names-only expansion can be.
            const qsizetype used = m_out - m_t.m_text.data();
            if (used + qsizetype(len) > m_t.m_text.size()) {
                m_t.m_text.resize((used + qsizetype(len)) * 2);
                m_out = m_t.m_text.data() + used;
            }
            std::memcpy(m_out, s, len);
            m_out += len;
        }
    }

    ResultTable& m_t;
    char* m_out;
    Layout m_layout = Unknown;
    int m_depth = 0;
    bool m_firstRow = true;
    bool m_inValues = false;
    bool m_haveFieldCount = false;
    bool m_overflow = false;
    std::uint32_t m_fields = 0;
    std::uint32_t m_column = 0;
    std::string m_key;
    std::vector<std::string> m_names;
    std::vector<Pending> m_firstValues;
};

std::unique_ptr<ResultTable> ResultTable::parse(QByteArrayView json)
{
    auto table = std::make_unique<ResultTable>();
    ResultTableBuilder builder(*table, json.size() + 64);
    rapidjson::Reader reader;
    rapidjson::MemoryStream ms(json.data(), std::size_t(json.size()));
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
    const auto ok =
        reader.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag>(is, builder);
    if (ok.IsError() || !builder.finish())
        return nullptr;
    return table;
}

ResultTable ResultTable::fromRows(const QList<QByteArray>& names, const QList<QList<QByteArray>>& rows)
{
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
    if (row < 0 || field < 0 || field >= fieldCount() || row > rowCount())
        return {};
    const std::size_t i = std::size_t(row) * m_fieldCount + std::size_t(field);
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
    const auto r = std::from_chars(c.data(), c.data() + c.size(), v);
    return (r.ec == std::errc() && r.ptr == c.data() + c.size() && !c.isEmpty()) ? v : fallback;
}

std::size_t ResultTable::memoryBytes() const
{
    return sizeof(*this) + std::size_t(m_text.capacity()) + m_cells.capacity() * sizeof(std::uint32_t);
}

} // namespace talir
