#include "registry/uPatientList.h"

#include "platform/rest/HttpRestClient.h"
#include "platform/rest/Protocol.h"
#include "registry/uListSearch.h"
#include "registry/uQueryHelpers.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace talir {

namespace {

const QString kSelectedFields = QStringLiteral("SELECT ID, PatientId, SNILS, PolicyOmsNumber, LastName, "
                                               "FirstName, FatherName, Sex, Birthday, Address, Phone, "
                                               "TFomsCode, StateNumber, ");

const std::array<TListColumn, ListColumnCount>& listColumns()
{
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
    return ((((std::int64_t(f.y) * 100 + f.m) * 100 + f.d) * 100 + f.hh) * 100 + f.mm) * 100 + f.ss;
}

// Weight of a character in the text order: folded case, Ё right after Е.
std::uint32_t charWeight(char32_t c)
{
    const char32_t f = FoldCase(c);
    if (f == 0x451) // ё
        return (0x435u << 1) | 1u;
    return std::uint32_t(f) << 1;
}

// The first four character weights packed high to low; a weight that does not fit ends the prefix
// with the largest value so that the full comparison decides.
std::uint64_t textPrefixKey(QByteArrayView text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    std::uint64_t key = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint64_t w = 0;
        if (p != end) {
            const std::uint32_t full = charWeight(NextCodePoint(p, end));
            w = full < 0xFFFF ? full : 0xFFFF;
            if (w == 0xFFFF) {
                for (; i < 4; ++i)
                    key = (key << 16) | 0xFFFF;
                break;
            }
        }
        key = (key << 16) | w;
    }
    return key;
}

int compareText(QByteArrayView a, QByteArrayView b)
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
    if (pa == ea)
        return pb == eb ? 0 : -1;
    return 1;
}

struct SortKey {
    std::uint64_t key; // numbers and dates biased to unsigned order; text prefixes as they are
    std::uint32_t row;
    std::uint32_t present; // 0 for a missing value, which sorts before every value
};

std::uint64_t biased(std::int64_t v)
{
    return std::uint64_t(v) ^ (std::uint64_t(1) << 63);
}

} // namespace

QString PensionAgeStatement()
{
    return kSelectedFields +
           QStringLiteral(
               "CASE WHEN Sex = 'М' AND (strftime('%Y', 'now') - strftime('%Y', Birthday)) - "
               "(strftime('%m-%d', 'now') < strftime('%m-%d', Birthday)) > 60 THEN 1 WHEN Sex = 'Ж' "
               "AND (strftime('%Y', 'now') - strftime('%Y', Birthday)) - (strftime('%m-%d', 'now') < "
               "strftime('%m-%d', Birthday)) > 55 THEN 1 ELSE 0 END as Diff FROM Reg ");
}

QString VisitStatement(TRegSegment group, qint64 days)
{
    return kSelectedFields + QStringLiteral("CASE WHEN (julianday('now') - julianday(") +
           GroupFieldName(group) + QStringLiteral(")) > ") + protocol::FormatUTF8(u"?", {QVariant(days)}) +
           QStringLiteral(" THEN 1 ") + QStringLiteral("ELSE 0 ") + QStringLiteral("END as Diff ") +
           QStringLiteral("FROM Reg ");
}

QString PatientListStatement(const TListRequest& r)
{
    QString sql;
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
    return QStringLiteral(
        "Не удалось получить список пациентов от сервера регистра. Показан прежний список.");
}

const TListColumn& ListColumn(int field)
{
    return listColumns()[std::size_t(std::clamp(field, 0, ListColumnCount - 1))];
}

QString ListColumnCaption(int field)
{
    return field >= 0 && field < ListColumnCount ? listColumns()[std::size_t(field)].caption : QString();
}

QString RecordCountText(int rows)
{
    return QStringLiteral("Кол-во записей: ") + QString::number(rows);
}

TListTable::TListTable(std::unique_ptr<ResultTable> table) : m_table(std::move(table))
{
    if (!m_table)
        m_table = std::make_unique<ResultTable>();
    m_types.assign(std::size_t(fieldCount()), sftUnknown);
    m_sizes.assign(std::size_t(fieldCount()), -1);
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
    std::vector<int> weights(std::size_t(fieldCount()), 2);
    const int rows = rowCount();
    for (int field = 0; field < fieldCount(); ++field) {
        if (m_sizes[std::size_t(field)] >= 0) {
            weights[std::size_t(field)] = m_sizes[std::size_t(field)];
            continue;
        }
        std::int64_t chars = 0;
        for (int row = 1; row <= rows; ++row) {
            const QByteArrayView c = m_table->cell(row, field);
            for (const char ch : c) {
                if (ch == '\n' || ch == '\r')
                    break;
                chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
            }
        }
        const int mean = rows ? int(chars / rows) : 0;
        weights[std::size_t(field)] = std::max(mean, 2);
    }
    return weights;
}

QString TListTable::displayText(int position, int field) const
{
    const QByteArrayView c = cell(position, field);
    DateFields f;
    if (fieldType(field) == sftDateTime && parseIsoDate(c, f)) {
        QString text = QString::asprintf("%02d.%02d.%04d", f.d, f.m, f.y);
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
    return int(m_table->cellInt(dataRow(position), DiffField));
}

int TListTable::positionOfId(qint64 id) const
{
    for (int pos = 0; pos < rowCount(); ++pos)
        if (m_table->cellInt(dataRow(pos), 0) == id)
            return pos;
    return -1;
}

std::vector<std::uint32_t> TListTable::order() const
{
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
    std::vector<SortKey> keys(static_cast<std::size_t>(rows));
    for (int row = 1; row <= rows; ++row) {
        SortKey& k = keys[std::size_t(row - 1)];
        k.row = std::uint32_t(row);
        k.present = m_table->isNull(row, field) ? 0 : 1;
        const QByteArrayView c = m_table->cell(row, field);
        switch (type) {
        case sftInteger:
            k.key = biased(integerKey(c));
            break;
        case sftDateTime:
            k.key = biased(dateKey(c));
            break;
        default:
            k.key = textPrefixKey(c);
            break;
        }
    }
    const bool text = type != sftInteger && type != sftDateTime;
    const ResultTable& t = *m_table;
    // Equal values keep the server's order in both directions.
    auto less = [&](const SortKey& a, const SortKey& b) {
        if (a.present != b.present)
            return descending ? a.present > b.present : a.present < b.present;
        if (a.key != b.key)
            return descending ? a.key > b.key : a.key < b.key;
        if (text) {
            const int c = compareText(t.cell(int(a.row), field), t.cell(int(b.row), field));
            if (c != 0)
                return descending ? c > 0 : c < 0;
        }
        return a.row < b.row;
    };
    std::sort(keys.begin(), keys.end(), less);
    m_order.resize(std::size_t(rows));
    for (std::size_t i = 0; i < keys.size(); ++i)
        m_order[i] = keys[i].row;
    m_sortField = field;
    m_descending = descending;
}

std::unique_ptr<TListTable> LoadPatientList(HttpRestClient* client, const TListRequest& request)
{
    if (!client)
        return nullptr;
    auto table = client->ExecuteList(PatientListStatement(request).toUtf8());
    if (!table)
        return nullptr;
    return std::make_unique<TListTable>(std::move(table));
}

} // namespace talir
