#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace talir {

class ResultTable;

// How a field is stored on the server; see the storage rules of the registry tables.
enum class TFieldKind {
    fkText,      // UTF-8 text
    fkInteger,   // 32-bit signed
    fkEnum,      // ordinal
    fkDateTime,  // ISO 8601 text, "" when unset
    fkReference, // ID of a row of another table
    fkBlob,      // never sent in record JSON
};

struct TFieldDef {
    QString name;
    TFieldKind kind;
    QString sqlType() const; // column type in the server's SQLite schema
};

struct TTableDef {
    QString name;
    std::vector<TFieldDef> fields;

    // Field index by name, without regard to letter case; -1 when there is none.
    int fieldIndex(QStringView field) const;
    // Every field except BLOBs, in declaration order: what record JSON carries.
    QStringList simpleFields() const;
};

class TSQLModel {
public:
    QString root;
    std::vector<TTableDef> tables;

    const TTableDef* table(QStringView name) const; // case-insensitive
    int tableIndex(QStringView name) const;         // -1 when unknown
};

// The registry's model: root "root", the ten tables in their order.
std::unique_ptr<TSQLModel> CreateModel();
// The one model every process shares; built on first use.
const TSQLModel& registryModel();

// A record of one table: the ID and the field values in declaration order. Values are kept as
// QVariant: text as QString, integers, enumerations and references as qint64, date-times as
// QDateTime (invalid for an unset date-time), BLOBs as QByteArray.
class TSQLRecord {
public:
    explicit TSQLRecord(QStringView table);
    virtual ~TSQLRecord() = default;

    qint64 ID = 0;

    const TTableDef& table() const { return *m_table; }
    QVariant value(QStringView field) const;
    void setValue(QStringView field, const QVariant& value);
    QString text(QStringView field) const { return value(field).toString(); }
    qint64 integer(QStringView field) const { return value(field).toLongLong(); }
    QDateTime dateTime(QStringView field) const { return value(field).toDateTime(); }

    void clear(); // ID 0 and every field empty

    // The body of an add or update: every simple field (or the listed ones), without ID.
    QByteArray toJson(const QStringList& onlyFields = {}) const;
    // Fills the record from a row of a result table; fields missing from the table are left empty.
    void fillFrom(const ResultTable& table, int row);

private:
    const TTableDef* m_table;
    QList<QVariant> m_values;
};

// A date-time as the framework writes it: "YYYY-MM-DDThh:mm:ss", the date alone at midnight, "" for unset.
QString isoDateTimeText(const QDateTime& value);
// Reads "", "YYYY-MM-DD", "YYYY-MM-DDThh:mm:ss[.sss]", "Thh:mm:ss"; invalid for "" or unreadable text.
QDateTime isoDateTimeValue(QStringView text);

} // namespace talir
