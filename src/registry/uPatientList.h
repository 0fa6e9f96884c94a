#pragma once

// The patient list: its statement (the group, the criterion, the selectors' condition, the
// organisation and the criterion button), its columns, and the list table the grid shows, with its
// client-side sort order.

#include "platform/rest/ResultTable.h"
#include "registry/uProjectConst.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace talir {

class HttpRestClient;

// The criterion chooser's items.
enum TListCriterion {
    lcPensionAge = 0, // "ПЕНСИОНЕРЫ"
    lcVisitDate = 1,  // "ДАТА ПОСЕЩЕНИЯ"
};

// The base statement whose criterion marks men older than 60 full years and women older than 55.
QString PensionAgeStatement();
// The base statement whose criterion marks patients whose group date lies more than `days` days back.
QString VisitStatement(TRegSegment group, qint64 days);

struct TListRequest {
    TRegSegment group = rsPN;
    QString extra; // the selectors' condition; may be empty
    TListCriterion criterion = lcPensionAge;
    qint64 days = 90;        // used by lcVisitDate
    bool onlyMarked = false; // the criterion button is pressed
    qint32 moCode = 0;
};
// The whole list statement. The attached population always takes the pension-age criterion.
QString PatientListStatement(const TListRequest& request);

// The days box read as a whole number of days (blanks around it allowed); nothing otherwise.
std::optional<qint64> ParseDayCount(const QString& text);
// What the user is told when the days box holds anything else.
QString DayCountErrorText();
// What the user is told when the server gave no list.
QString ListFailedText();

// The grid binding's field types.
enum TSQLFieldType { sftUnknown, sftInteger, sftUTF8Text, sftDateTime };

struct TListColumn {
    const char* name;
    QString caption;
    TSQLFieldType type; // sftUnknown: the list keeps what the result carries
    int displaySize;    // -1: not set
};
inline constexpr int ListColumnCount = 14;
inline constexpr int DiffField = 13;
// The header caption of a field; empty outside the list's columns.
QString ListColumnCaption(int field);
// "Кол-во записей: N"
QString RecordCountText(int rows);

// The current list table and the order the grid shows it in. Positions count the shown rows from
// 0; the table's own data rows count from 1.
class TListTable {
public:
    // Field types and display sizes are set by column name from the list's columns.
    explicit TListTable(std::unique_ptr<ResultTable> table);

    const ResultTable& table() const { return *m_table; }
    int rowCount() const { return m_table->rowCount(); }
    int fieldCount() const { return m_table->fieldCount(); }

    void SetFieldType(int field, TSQLFieldType type, int displaySize);
    // The type set for the field, or the one the result carries: integer when its first present
    // cell came as a number, text otherwise.
    TSQLFieldType fieldType(int field) const;
    int displaySize(int field) const; // -1 when none is set
    // Column width weights: the display size where set, else the mean number of characters of the
    // first lines of the values, at least 2. A weight of 0 hides the column.
    std::vector<int> columnWeights() const;

    int dataRow(int position) const
    {
        return m_order.empty() ? position + 1 : int(m_order[std::size_t(position)]);
    }
    QByteArrayView cell(int position, int field) const { return m_table->cell(dataRow(position), field); }
    bool isNull(int position, int field) const { return m_table->isNull(dataRow(position), field); }
    // The cell as the grid shows it: dates as "dd.mm.yyyy" (with the time when it is not midnight).
    QString displayText(int position, int field) const;
    // The row's criterion (field 13 read as an integer); 0 when absent.
    int criterion(int position) const;
    // The position of the row with this ID (field 0); -1 when none has it.
    int positionOfId(qint64 id) const;

    // Sorting by a field: numbers as numbers, dates as dates, text without regard to letter case.
    // Rows with equal values keep their order from the server.
    void sort(int field, bool descending);
    int sortField() const { return m_sortField; }
    bool sortDescending() const { return m_descending; }
    // The data row of every position, in the shown order.
    std::vector<std::uint32_t> order() const;
    // For the typing search: the first four characters of the field in every data row, case
    // folded, 16 bits each (SearchPrefixKey); built on first use and kept with the table.
    const std::vector<std::uint64_t>& searchPrefixes(int field) const;

private:
    std::unique_ptr<ResultTable> m_table;
    std::vector<TSQLFieldType> m_types;
    std::vector<int> m_sizes;
    std::vector<std::uint32_t> m_order; // empty while the server's order stands
    int m_sortField = -1;
    bool m_descending = false;
    mutable std::map<int, std::vector<std::uint64_t>> m_prefixes; // stable references
};

// Runs the list statement; nothing when the server gave no table or there is no client.
std::unique_ptr<TListTable> LoadPatientList(HttpRestClient* client, const TListRequest& request);

} // namespace talir
