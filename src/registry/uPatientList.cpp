/*
 * Builds the SQL for the registry's patient list, loads the result through the REST client and
 * wraps it in TListTable, which adds what the list view needs: a type and display size per column,
 * display text for dates, column weights, a sort order and cached search prefixes. Column types
 * come from the fixed column table by field name, otherwise from the first non-null value. Sorting
 * never moves the table's rows: it fills m_order with 1-based data rows, and the prefix cache
 * stays indexed by data row, so a sort leaves it valid.
 */
#include "registry/uPatientList.h"

#include "platform/rest/HttpRestClient.h"
#include "platform/rest/Protocol.h"
#include "registry/uListSearch.h"
#include "registry/uQueryHelpers.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace talir {

namespace {

// Ends with a comma because each statement appends its Diff expression as the last column.
const QString kSelectedFields = QStringLiteral("SELECT ID, PatientId, SNILS, PolicyOmsNumber, LastName, "
                                               "FirstName, FatherName, Sex, Birthday, Address, Phone, "
                                               "TFomsCode, StateNumber, ");

const std::array<TListColumn, ListColumnCount>& listColumns()
{
    // Each entry gives the result field name, caption, fixed type and display size; sftUnknown
    // with -1 leaves the type to be guessed and the width to be measured. The constructor matches
    // entries to result fields by name.
    static const std::array<TListColumn, ListColumnCount> columns = {{
        {"ID", QStringLiteral("ID"), sftInteger, 0},
        {"PatientId", QStringLiteral("GUID"), sftUTF8Text, 0},
        {"SNILS", QStringLiteral("СНИЛС"), sftUTF8Text, 10},
        {"PolicyOmsNumber", QStringLiteral("Полис"), sftUTF8Text, 12},
        {"LastName", QStringLiteral("Фамилия"), sftUnknown, -1},
        {"FirstName", QStringLiteral("Имя"), sftUnknown, -1},
        {"FatherName", QStringLiteral("Отчество"), sftUnknown, -1},
        {"Sex", QStringLiteral("Пол"), sftUTF8Text, 2},
        {"Birthday", QStringLiteral("Д/р"), sftDateTime, 7},
        {"Address", QStringLiteral("Адрес"), sftUnknown, -1},
        {"Phone", QStringLiteral("Контакты"), sftUnknown, -1},
        {"TFomsCode", QStringLiteral("Код ТФОМС"), sftUTF8Text, 0},
        {"StateNumber", QStringLiteral("Номер участка"), sftInteger, 0},
        {"Diff", QStringLiteral("Критерий"), sftInteger, 0},
    }};
    return columns;
}

// The fields of an ISO date "yyyy-mm-dd[Thh:mm[:ss]]" (also with a blank before the time).
struct DateFields {
    int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
};

// Reads exactly count digits; on failure p is left at the offending character and value holds the
// digits read so far.
bool readDigits(const char*& p, const char* end, int count, int& value)
{
    value = 0;
    for (int i = 0; i < count; ++i, ++p) {
        if (p == end || *p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}

bool parseIsoDate(QByteArrayView text, DateFields& f)
{
    const char* p = text.data();
    const char* end = p + text.size();
    if (!readDigits(p, end, 4, f.y) || p == end || *p++ != '-' || !readDigits(p, end, 2, f.m) || p == end ||
        *p++ != '-' || !readDigits(p, end, 2, f.d))
        return false;
    if (p == end)
        return true;
    if (*p != 'T' && *p != ' ')
        return false;
    ++p;
    if (!readDigits(p, end, 2, f.hh) || p == end || *p++ != ':' || !readDigits(p, end, 2, f.mm))
        return false;
    if (p != end && *p == ':') {
        ++p;
        readDigits(p, end, 2, f.ss);
    }
    return true;
}

// An exact whole-text integer is tried first; otherwise a finite floating-point reading below 9e18
// in size, so it fits in int64, is rounded half away from zero, e.g. 2.5 gives 3.
std::int64_t integerKey(QByteArrayView text)
{
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    if (r.ec == std::errc() && r.ptr == end)
        return v;
    double d = 0;
    const auto rd = std::from_chars(text.data(), end, d);
    if (rd.ec == std::errc() && std::isfinite(d) && std::fabs(d) < 9e18)
        return std::llround(d);
    return std::numeric_limits<std::int64_t>::min() + 1; // not a number: before every number
}

std::int64_t dateKey(QByteArrayView text)
{
    DateFields f;
    if (!parseIsoDate(text, f))
        return std::numeric_limits<std::int64_t>::min() + 1;
    // Packs the fields as the decimal digits yyyymmddhhmmss, so comparing keys compares moments; a
    // date without a time has zeros there.
    return ((((std::int64_t(f.y) * 100 + f.m) * 100 + f.d) * 100 + f.hh) * 100 + f.mm) * 100 + f.ss;
}

// Weight of a character in the text order: letter case folded, Ё between Е and Ж; never 0.
std::uint32_t charWeight(char32_t c)
{
    // FoldCase maps Ё to ё first; then е gets 0x436, ё 0x437 and ж 0x438, and every other
    // character its folded value plus 1 or 2.
    const char32_t f = FoldCase(c);
    if (f == 0x451) // ё
        return 0x435 + 2;
    return f <= 0x435 ? f + 1 : f + 2;
}

// Characters per round of the text sort: two 64-bit keys of four 16-bit weights each.
constexpr int kChunkChars = 8;
// Tied groups of at most this many rows are finished by a direct comparison instead of another
// round.
constexpr std::size_t kSmallGroup = 16;

// Up to eight characters of a text as 16-bit weights, high to low in two keys, 0 past the end;
// `text` and `bytes` move past them. A character whose weight needs more than 16 bits reads as
// 0xFFFF (above every other weight), is not consumed and fills the rest of the chunk: rows tied
// there are put in order by an exact comparison.
void readChunk(const char*& text, std::uint32_t& bytes, std::uint64_t& hi, std::uint64_t& lo)
{
    // Example: "Ян" gives hi 0x0451043F00000000 and lo 0, and moves text past both characters,
    // four bytes.
    const char* p = text;
    const char* end = text + bytes;
    bool clamped = false;
    hi = lo = 0;
    for (int i = 0; i < kChunkChars; ++i) {
        std::uint64_t unit = 0;
        if (clamped) {
            unit = 0xFFFF;
        } else if (p != end) {
            // Decodes into a copy so that a clamped character is left unread for the exact
            // comparison.
            const char* next = p;
            const std::uint32_t w = charWeight(NextCodePoint(next, end));
            if (w < 0xFFFF) {
                unit = w;
                p = next;
            } else {
                unit = 0xFFFF;
                clamped = true;
            }
        }
        std::uint64_t& key = i < 4 ? hi : lo;
        key = (key << 16) | unit;
    }
    // bytes shrinks by exactly what was consumed, so text and bytes keep describing the unread
    // tail.
    bytes -= std::uint32_t(p - text);
    text = p;
}

// Exact order of two texts by their character weights; the shorter first when one begins the other.
int compareWeights(QByteArrayView a, QByteArrayView b)
{
    const char* pa = a.data();
    const char* ea = pa + a.size();
    const char* pb = b.data();
    const char* eb = pb + b.size();
    while (pa != ea && pb != eb) {
        const std::uint32_t wa = charWeight(NextCodePoint(pa, ea));
        const std::uint32_t wb = charWeight(NextCodePoint(pb, eb));
        if (wa != wb)
            return wa < wb ? -1 : 1;
    }
    // One text ran out: equal if both did, otherwise the shorter one, whose characters all
    // matched, comes first.
    if (pa == ea)
        return pb == eb ? 0 : -1;
    return 1;
}

// Characters of a text's first line: its bytes before the first line break, less the UTF-8
// continuation bytes (10xxxxxx), looked at eight at a time.
std::int64_t firstLineChars(QByteArrayView text)
{
    // hasByte turns bytes equal to b into zero bytes and is nonzero exactly when some byte of w
    // equals b; a block holding a line break is then finished byte by byte.
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto hasByte = [](std::uint64_t w, std::uint64_t b) {
        const std::uint64_t x = w ^ (b * ones);
        return ((x - ones) & ~x & highs) != 0;
    };
    const char* p = text.data();
    const std::size_t n = std::size_t(text.size());
    std::int64_t chars = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (hasByte(w, '\n') || hasByte(w, '\r'))
            break;
        // w & ~(w << 1) keeps bit 7 of each byte whose bit 6 is clear, that is of continuation
        // bytes; the eight bytes of "Иван" hold four, so they count as 4 characters.
        chars += 8 - std::popcount(w & ~(w << 1) & highs);
    }
    for (; i < n && p[i] != '\n' && p[i] != '\r'; ++i)
        chars += (static_cast<unsigned char>(p[i]) & 0xC0) != 0x80;
    return chars;
}

// One per data row; the sort permutes these and reads the resulting order from row.
struct SortKey {
    std::uint64_t key;  // numbers and dates biased to unsigned order; text: four character weights
    std::uint64_t key2; // text: the next four
    std::uint32_t row;
    bool present; // false for a missing value, which sorts first
};

std::uint64_t biased(std::int64_t v)
{
    // Flipping the sign bit maps int64 order onto uint64 order: the minimum becomes 0 and 0
    // becomes 0x8000000000000000.
    return std::uint64_t(v) ^ (std::uint64_t(1) << 63);
}

} // namespace

QString PensionAgeStatement()
{
    // Diff is 1 when the age in whole years is over 60 for Sex 'М' or over 55 for 'Ж': the year
    // difference, less 1 while this year's mm-dd birthday is still ahead; any other Sex gives 0.
    return kSelectedFields +
           QStringLiteral(
               "CASE WHEN Sex = 'М' AND (strftime('%Y', 'now') - strftime('%Y', Birthday)) - "
               "(strftime('%m-%d', 'now') < strftime('%m-%d', Birthday)) > 60 THEN 1 WHEN Sex = 'Ж' "
               "AND (strftime('%Y', 'now') - strftime('%Y', Birthday)) - (strftime('%m-%d', 'now') < "
               "strftime('%m-%d', Birthday)) > 55 THEN 1 ELSE 0 END as Diff FROM Reg ");
}

QString VisitStatement(TRegSegment group, qint64 days)
{
    // Diff is 1 when more than days whole days have passed since the group's date field; the count
    // goes in through FormatUTF8's ? placeholder.
    return kSelectedFields + QStringLiteral("CASE WHEN (julianday('now') - julianday(") +
           GroupFieldName(group) + QStringLiteral(")) > ") + protocol::FormatUTF8(u"?", {QVariant(days)}) +
           QStringLiteral(" THEN 1 ") + QStringLiteral("ELSE 0 ") + QStringLiteral("END as Diff ") +
           QStringLiteral("FROM Reg ");
}

QString PatientListStatement(const TListRequest& r)
{
    QString sql;
    // rsPN gets the pension statement without a segment filter; other groups get a segment filter
    // on the visit or the pension statement. The organisation code and, with onlyMarked, Diff = 1
    // follow as conditions.
    if (r.group == rsPN)
        sql = PensionAgeStatement();
    else if (r.criterion == lcVisitDate)
        sql = AddSegmentFilter(r.group, VisitStatement(r.group, r.days));
    else
        sql = AddSegmentFilter(r.group, PensionAgeStatement());
    sql = AddCondition(sql, r.extra);
    sql = AddCondition(sql, QStringLiteral(" TFOMSCode = ") + QString::number(r.moCode));
    if (r.onlyMarked)
        sql = AddCondition(sql, QStringLiteral("Diff = 1"));
    return sql;
}

std::optional<qint64> ParseDayCount(const QString& text)
{
    // One to nine digits with optional surrounding white space: " 90 " gives 90, while "-5", "1.5"
    // or an empty text give nothing; nine digits keep the value below 10^9.
    static const QRegularExpression wholeNumber(QStringLiteral("^\\s*(\\d{1,9})\\s*$"));
    const auto m = wholeNumber.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.capturedView(1).toLongLong();
}

QString DayCountErrorText()
{
    return QStringLiteral("Укажите число дней целым числом без знака, например 90.");
}

QString ListFailedText()
{
    return QStringLiteral("Не удалось получить список пациентов от сервера регистра.");
}

QString ListColumnCaption(int field)
{
    // Indexes the column table by position, not by result field name.
    return field >= 0 && field < ListColumnCount ? listColumns()[std::size_t(field)].caption : QString();
}

QString RecordCountText(int rows)
{
    return QStringLiteral("Кол-во записей: ") + QString::number(rows);
}

TListTable::TListTable(std::unique_ptr<ResultTable> table) : m_table(std::move(table))
{
    // A null table becomes an empty one, so later calls can use m_table without a check.
    if (!m_table)
        m_table = std::make_unique<ResultTable>();
    m_types.assign(std::size_t(fieldCount()), sftUnknown);
    m_sizes.assign(std::size_t(fieldCount()), -1);
    // Columns absent from the result are skipped; sftUnknown entries keep the defaults.
    for (const auto& c : listColumns()) {
        const int field = m_table->fieldIndex(QString::fromLatin1(c.name));
        if (field >= 0 && c.type != sftUnknown)
            SetFieldType(field, c.type, c.displaySize);
    }
}

void TListTable::SetFieldType(int field, TSQLFieldType type, int displaySize)
{
    if (field < 0 || field >= fieldCount())
        return;
    m_types[std::size_t(field)] = type;
    m_sizes[std::size_t(field)] = displaySize;
}

TSQLFieldType TListTable::fieldType(int field) const
{
    if (field < 0 || field >= fieldCount())
        return sftUnknown;
    if (m_types[std::size_t(field)] != sftUnknown)
        return m_types[std::size_t(field)];
    // Without a fixed type the first non-null row decides: a string means text, any other value
    // integer; an all-null column counts as text.
    for (int row = 1; row <= rowCount(); ++row)
        if (!m_table->isNull(row, field))
            return m_table->isString(row, field) ? sftUTF8Text : sftInteger;
    return sftUTF8Text;
}

int TListTable::displaySize(int field) const
{
    return field >= 0 && field < fieldCount() ? m_sizes[std::size_t(field)] : -1;
}

std::vector<int> TListTable::columnWeights() const
{
    // Fixed sizes, 0 included, are the weight as they stand; the rest get the average first-line
    // length of their cells, at least 2: rows of 10, 20 and 0 characters give 10, an empty table
    // 2.
    std::vector<int> weights(std::size_t(fieldCount()), 2);
    std::vector<int> measured;
    for (int field = 0; field < fieldCount(); ++field) {
        if (m_sizes[std::size_t(field)] >= 0)
            weights[std::size_t(field)] = m_sizes[std::size_t(field)];
        else
            measured.push_back(field);
    }
    // Row by row, so that the table's memory is read once, not once a column.
    std::vector<std::int64_t> chars(measured.size());
    const int rows = rowCount();
    for (int row = 1; row <= rows; ++row)
        for (std::size_t i = 0; i < measured.size(); ++i)
            chars[i] += firstLineChars(m_table->cell(row, measured[i]));
    for (std::size_t i = 0; i < measured.size(); ++i)
        weights[std::size_t(measured[i])] = std::max(rows ? int(chars[i] / rows) : 0, 2);
    return weights;
}

QString TListTable::displayText(int position, int field) const
{
    const QByteArrayView c = cell(position, field);
    DateFields f;
    if (fieldType(field) == sftDateTime && parseIsoDate(c, f)) {
        QString text = QString::asprintf("%02d.%02d.%04d", f.d, f.m, f.y);
        // The time is shown only when some part of it is nonzero, and seconds never; a value that
        // does not parse falls through to its raw text.
        if (f.hh || f.mm || f.ss)
            text += QString::asprintf(" %02d:%02d", f.hh, f.mm);
        return text;
    }
    return QString::fromUtf8(c);
}

int TListTable::criterion(int position) const
{
    if (fieldCount() <= DiffField || position < 0 || position >= rowCount())
        return 0;
    // DiffField is a fixed index, so a result with too few fields or a position out of range gives
    // 0.
    return int(m_table->cellInt(dataRow(position), DiffField));
}

int TListTable::positionOfId(qint64 id) const
{
    // Linear scan over shown positions comparing field 0, the ID; the first match wins.
    for (int pos = 0; pos < rowCount(); ++pos)
        if (m_table->cellInt(dataRow(pos), 0) == id)
            return pos;
    return -1;
}

std::vector<std::uint32_t> TListTable::order() const
{
    // Before any sort the order is data rows 1..rowCount as the server sent them.
    if (!m_order.empty())
        return m_order;
    std::vector<std::uint32_t> identity(static_cast<std::size_t>(rowCount()));
    for (std::size_t i = 0; i < identity.size(); ++i)
        identity[i] = std::uint32_t(i + 1);
    return identity;
}

void TListTable::sort(int field, bool descending)
{
    if (field < 0 || field >= fieldCount())
        return;
    const int rows = rowCount();
    const TSQLFieldType type = fieldType(field);
    // Every type other than integer and date, guessed text included, sorts by character weights.
    const bool text = type != sftInteger && type != sftDateTime;
    // Text: where each data row's characters not yet in its keys start, and how many bytes remain.
    std::vector<const char*> rest(text ? std::size_t(rows) : 0);
    std::vector<std::uint32_t> restBytes(text ? std::size_t(rows) : 0);
    std::vector<SortKey> keys(static_cast<std::size_t>(rows));
    for (int row = 1; row <= rows; ++row) {
        SortKey& k = keys[std::size_t(row - 1)];
        const QByteArrayView c = m_table->cell(row, field);
        k.row = std::uint32_t(row);
        k.key2 = 0;
        k.present = !m_table->isNull(row, field);
        if (text) {
            const auto r = std::size_t(row - 1);
            rest[r] = c.data();
            restBytes[r] = std::uint32_t(c.size());
            readChunk(rest[r], restBytes[r], k.key, k.key2);
        } else {
            k.key = biased(type == sftInteger ? integerKey(c) : dateKey(c));
        }
    }
    // Rows with equal values keep the server's order in both directions.
    auto byKeys = [descending](const SortKey& a, const SortKey& b) {
        // Ascending, missing values come first; descending, they come last.
        if (a.present != b.present)
            return descending ? a.present > b.present : a.present < b.present;
        if (a.key != b.key)
            return descending ? a.key > b.key : a.key < b.key;
        if (a.key2 != b.key2)
            return descending ? a.key2 > b.key2 : a.key2 < b.key2;
        return a.row < b.row;
    };
    // One sort on the first eight characters, or the whole number or date, settles most rows; text
    // ties are refined below.
    std::sort(keys.begin(), keys.end(), byKeys);

    if (text) {
        // Rows whose texts agree so far are ordered by their next eight characters, round after
        // round. A round reads the tied rows in the table's own order, so that the reads run along
        // memory instead of jumping; small groups, and groups tied on a character beyond 16 bits,
        // are finished by comparing the rest of their texts.
        auto byRest = [&rest, &restBytes, descending](const SortKey& a, const SortKey& b) {
            const int c = compareWeights(QByteArrayView(rest[a.row - 1], restBytes[a.row - 1]),
                                         QByteArrayView(rest[b.row - 1], restBytes[b.row - 1]));
            if (c != 0)
                return descending ? c > 0 : c < 0;
            return a.row < b.row;
        };
        struct Group {
            std::size_t begin, end;
        };
        std::vector<Group> groups, next;
        auto collect = [&keys, &byRest](std::size_t begin, std::size_t end, std::vector<Group>& out) {
            for (std::size_t i = begin; i < end;) {
                std::size_t j = i + 1;
                while (j < end && keys[j].key == keys[i].key && keys[j].key2 == keys[i].key2 &&
                       keys[j].present == keys[i].present)
                    ++j;
                // Weights are never 0 and 0xFFFF only comes from clamping, so the last unit of
                // key2 tells whether the texts ended or a wide character stopped the chunk.
                const std::uint64_t lastWeight = keys[i].key2 & 0xFFFF;
                // A last weight of 0: every text of the group has ended, all equal.
                if (j - i > 1 && keys[i].present && lastWeight != 0) {
                    // Small groups and clamped ones are sorted now with byRest; larger ones wait
                    // for the next round.
                    if (j - i <= kSmallGroup || lastWeight == 0xFFFF)
                        std::sort(keys.begin() + std::ptrdiff_t(i), keys.begin() + std::ptrdiff_t(j), byRest);
                    else
                        out.push_back({i, j});
                }
                i = j;
            }
        };
        collect(0, keys.size(), groups);
        // tied marks rows by data row so the next chunks are read in table order; nextKey holds
        // two keys per data row.
        std::vector<std::uint8_t> tied(static_cast<std::size_t>(rows));
        std::vector<std::uint64_t> nextKey(std::size_t(rows) * 2);
        while (!groups.empty()) {
            for (const Group& g : groups)
                for (std::size_t i = g.begin; i < g.end; ++i)
                    tied[keys[i].row - 1] = 1;
            for (std::size_t r = 0; r < tied.size(); ++r)
                if (tied[r]) {
                    // Each round consumes up to eight more characters of every tied row, so groups
                    // shrink until their texts differ or end.
                    readChunk(rest[r], restBytes[r], nextKey[2 * r], nextKey[2 * r + 1]);
                    tied[r] = 0;
                }
            next.clear();
            for (const Group& g : groups) {
                for (std::size_t i = g.begin; i < g.end; ++i) {
                    keys[i].key = nextKey[2 * (keys[i].row - 1)];
                    keys[i].key2 = nextKey[2 * (keys[i].row - 1) + 1];
                }
                std::sort(keys.begin() + std::ptrdiff_t(g.begin), keys.begin() + std::ptrdiff_t(g.end),
                          byKeys);
                // Only the runs still tied inside this group go on to the next round.
                collect(g.begin, g.end, next);
            }
            groups.swap(next);
        }
    }
    // m_order[i] is the data row at sorted position i.
    m_order.resize(std::size_t(rows));
    for (std::size_t i = 0; i < keys.size(); ++i)
        m_order[i] = keys[i].row;
    m_sortField = field;
    m_descending = descending;
}

const std::vector<std::uint64_t>& TListTable::searchPrefixes(int field) const
{
    // Built once per field on first use and kept; indexed by data row, so sorting leaves it valid.
    const auto [it, added] = m_prefixes.try_emplace(field);
    if (added) {
        it->second.resize(static_cast<std::size_t>(rowCount()));
        for (int row = 1; row <= rowCount(); ++row)
            it->second[std::size_t(row - 1)] = SearchPrefixKey(m_table->cell(row, field));
    }
    return it->second;
}

std::unique_ptr<TListTable> LoadPatientList(HttpRestClient* client, const TListRequest& request)
{
    // No client and a failed request both give null, so the caller sees the two cases alike.
    if (!client)
        return nullptr;
    auto table = client->ExecuteList(PatientListStatement(request).toUtf8());
    if (!table)
        return nullptr;
    return std::make_unique<TListTable>(std::move(table));
}

} // namespace talir
