/*
 * Defines the registry's schema as data, plus a generic record that stores field values by
 * position in its table definition. CreateModel builds the ten table definitions, registryModel
 * keeps one built lazily, and each TSQLRecord points at its table there. A record turns into JSON
 * for the server and fills itself from a ResultTable row. Date-times travel as ISO text through
 * isoDateTimeText and isoDateTimeValue.
 */
#include "session/uModel.h"

#include "platform/rest/ResultTable.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace talir {

namespace {

// Group columns of Reg and RegStat, in the order the records declare them.
const char* const kGroupColumns[] = {"AG",       "NovoObr",  "BolKrOr",  "BolEnSis", "BolOrPsh", "BolKozhi",
                                     "BolKMSST", "BolMochS", "VrAnPorR", "SimtPNOS", "TravmOtr", "FactZdCh",
                                     "BolGlaza", "BolUhaSO", "BolSisKr", "BolOrgDh"};

TFieldDef f(const char* name, TFieldKind kind)
{
    return TFieldDef{QString::fromLatin1(name), kind};
}

TTableDef buildTable(const char* name, std::vector<TFieldDef> fields)
{
    return TTableDef{QString::fromLatin1(name), std::move(fields)};
}

} // namespace

// Date-times share the case-insensitive text column of plain text. Every other non-BLOB kind
// (integer, enumeration, reference) falls through to INTEGER.
QString TFieldDef::sqlType() const
{
    switch (kind) {
    case TFieldKind::fkText:
    case TFieldKind::fkDateTime:
        return QStringLiteral("TEXT COLLATE NOCASE");
    case TFieldKind::fkBlob:
        return QStringLiteral("BLOB");
    default:
        return QStringLiteral("INTEGER");
    }
}

// A linear search; the first field whose name matches, ignoring case, wins.
int TTableDef::fieldIndex(QStringView field) const
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(field, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QStringList TTableDef::simpleFields() const
{
    QStringList names;
    for (const auto& fd : fields)
        if (fd.kind != TFieldKind::fkBlob)
            names << fd.name;
    return names;
}

// The pointer refers into tables and stays valid only while that vector is not changed in size.
const TTableDef* TSQLModel::table(QStringView name) const
{
    const int i = tableIndex(name);
    return i < 0 ? nullptr : &tables[std::size_t(i)];
}

int TSQLModel::tableIndex(QStringView name) const
{
    for (std::size_t i = 0; i < tables.size(); ++i)
        if (tables[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

std::unique_ptr<TSQLModel> CreateModel()
{
    using K = TFieldKind;
    auto model = std::make_unique<TSQLModel>();
    model->root = QStringLiteral("root");

    // The group columns are appended after the fixed fields, so both tables end with the same
    // sixteen names in kGroupColumns order: date-times in Reg, integers in RegStat.
    std::vector<TFieldDef> reg = {f("PatientId", K::fkText),    f("TFOMSCode", K::fkText),
                                  f("BranchCode", K::fkText),   f("StateNumber", K::fkInteger),
                                  f("SNILS", K::fkText),        f("PolicyOmsNumber", K::fkText),
                                  f("LastName", K::fkText),     f("FirstName", K::fkText),
                                  f("FatherName", K::fkText),   f("Sex", K::fkText),
                                  f("Birthday", K::fkDateTime), f("Address", K::fkText),
                                  f("Phone", K::fkText)};
    std::vector<TFieldDef> stat = {f("Date", K::fkDateTime), f("TFomsCode", K::fkText),
                                   f("BranchCode", K::fkText), f("PN", K::fkInteger)};
    for (const char* g : kGroupColumns) {
        reg.push_back(f(g, K::fkDateTime));
        stat.push_back(f(g, K::fkInteger));
    }

    // This order is the one tableIndex reports. No table lists ID, because every record holds it
    // apart from the field values.
    model->tables = {
        buildTable("AuthGroup",
                   {f("Ident", K::fkText), f("SessionTimeout", K::fkInteger), f("AccessRights", K::fkText)}),
        buildTable("User",
                   {f("LogonName", K::fkText), f("DisplayName", K::fkText), f("PasswordHashHexa", K::fkText),
                    f("GroupRights", K::fkReference), f("Data", K::fkBlob), f("MO", K::fkReference),
                    f("Role", K::fkEnum), f("MOReadOnly", K::fkInteger), f("DateB", K::fkDateTime),
                    f("DateE", K::fkDateTime)}),
        buildTable("MO", {f("TFOMSCode", K::fkText), f("Name", K::fkText), f("DateB", K::fkDateTime),
                          f("DateE", K::fkDateTime)}),
        buildTable("Branch", {f("TFOMSCode", K::fkText), f("BranchCode", K::fkText), f("Name", K::fkText),
                              f("DateB", K::fkDateTime), f("DateE", K::fkDateTime)}),
        buildTable("Options", {f("MO", K::fkInteger), f("Name", K::fkText), f("Value", K::fkText)}),
        buildTable("Reg", std::move(reg)),
        buildTable("RegStat", std::move(stat)),
        buildTable("Diagnose", {f("Code", K::fkText), f("Desc", K::fkText)}),
        buildTable("UserLog",
                   {f("DateTime", K::fkDateTime), f("User", K::fkReference), f("TFOMSCode", K::fkText)}),
        buildTable("UserMO", {f("Source", K::fkReference), f("Dest", K::fkReference)}),
    };
    return model;
}

const TSQLModel& registryModel()
{
    // Built once, on the first call; the model then lives until the program exits.
    static const std::unique_ptr<TSQLModel> model = CreateModel();
    return *model;
}

// The name must match one of the model's tables, ignoring case. The values list is sized to the
// field count, then clear() gives each slot the empty value of its kind.
TSQLRecord::TSQLRecord(QStringView table) : m_table(registryModel().table(table))
{
    Q_ASSERT(m_table);
    m_values.resize(qsizetype(m_table->fields.size()));
    clear();
}

// An unknown field gives an invalid QVariant, which text(), integer() and dateTime() turn into an
// empty string, 0 or an invalid date-time.
QVariant TSQLRecord::value(QStringView field) const
{
    const int i = m_table->fieldIndex(field);
    return i < 0 ? QVariant() : m_values[i];
}

// An unknown field asserts in debug builds and is otherwise ignored.
void TSQLRecord::setValue(QStringView field, const QVariant& value)
{
    const int i = m_table->fieldIndex(field);
    Q_ASSERT(i >= 0);
    if (i >= 0)
        m_values[i] = value;
}

// After clearing, text holds an empty QString, date-times an invalid QDateTime, BLOBs an empty
// QByteArray, and every other kind qint64 0.
void TSQLRecord::clear()
{
    ID = 0;
    for (std::size_t i = 0; i < m_table->fields.size(); ++i) {
        switch (m_table->fields[i].kind) {
        case TFieldKind::fkText:
            m_values[qsizetype(i)] = QString();
            break;
        case TFieldKind::fkDateTime:
            m_values[qsizetype(i)] = QDateTime();
            break;
        case TFieldKind::fkBlob:
            m_values[qsizetype(i)] = QByteArray();
            break;
        default:
            m_values[qsizetype(i)] = qint64(0);
        }
    }
}

// BLOBs are skipped even when listed. Names in onlyFields match ignoring case, and the key written
// is the declared name: onlyFields {"logonname"} on a User record gives {"LogonName":"..."}. The
// record's ID is never written.
QByteArray TSQLRecord::toJson(const QStringList& onlyFields) const
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    for (std::size_t i = 0; i < m_table->fields.size(); ++i) {
        const TFieldDef& fd = m_table->fields[i];
        if (fd.kind == TFieldKind::fkBlob)
            continue;
        if (!onlyFields.isEmpty() && !onlyFields.contains(fd.name, Qt::CaseInsensitive))
            continue;
        const QByteArray key = fd.name.toUtf8();
        w.Key(key.constData(), rapidjson::SizeType(key.size()));
        const QVariant& v = m_values[qsizetype(i)];
        switch (fd.kind) {
        case TFieldKind::fkText: {
            const QByteArray s = v.toString().toUtf8();
            w.String(s.constData(), rapidjson::SizeType(s.size()));
            break;
        }
        case TFieldKind::fkDateTime: {
            // An unset date-time is written as an empty string.
            const QByteArray s = isoDateTimeText(v.toDateTime()).toUtf8();
            w.String(s.constData(), rapidjson::SizeType(s.size()));
            break;
        }
        default:
            // Integers, enumerations and references go out as 64-bit numbers.
            w.Int64(v.toLongLong());
        }
    }
    w.EndObject();
    return QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));
}

// Columns are matched by name. A missing ID column leaves ID at 0, missing or null columns keep
// the empty value clear() set, and BLOB columns are never read.
void TSQLRecord::fillFrom(const ResultTable& table, int row)
{
    clear();
    const int idField = table.fieldIndex(u"ID");
    if (idField >= 0)
        ID = table.cellInt(row, idField);
    for (std::size_t i = 0; i < m_table->fields.size(); ++i) {
        const TFieldDef& fd = m_table->fields[i];
        const int col = table.fieldIndex(fd.name);
        if (col < 0 || table.isNull(row, col))
            continue;
        switch (fd.kind) {
        case TFieldKind::fkText:
            m_values[qsizetype(i)] = table.cellString(row, col);
            break;
        case TFieldKind::fkDateTime:
            m_values[qsizetype(i)] = isoDateTimeValue(table.cellString(row, col));
            break;
        case TFieldKind::fkBlob:
            break;
        default:
            m_values[qsizetype(i)] = table.cellInt(row, col);
        }
    }
}

// A value at exactly midnight gives "YYYY-MM-DD" alone, while one second later gives the full
// form; milliseconds are never written.
QString isoDateTimeText(const QDateTime& value)
{
    if (!value.isValid())
        return QString();
    if (value.time() == QTime(0, 0))
        return value.date().toString(Qt::ISODate);
    return value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Chosen by shape: a leading 'T' reads a time on the day-zero date, ten characters read a date at
// midnight, and anything else reads only its first 19 characters. A fraction or zone suffix is
// therefore dropped, and "T00:00:00" gives the value IsAbsentDate treats as absent.
QDateTime isoDateTimeValue(QStringView text)
{
    if (text.isEmpty())
        return QDateTime();
    if (text.front() == u'T') {
        const QTime t = QTime::fromString(text.mid(1).left(8).toString(), QStringLiteral("HH:mm:ss"));
        return t.isValid() ? QDateTime(QDate(1899, 12, 30), t) : QDateTime();
    }
    if (text.size() == 10) {
        const QDate d = QDate::fromString(text.toString(), Qt::ISODate);
        return d.isValid() ? QDateTime(d, QTime(0, 0)) : QDateTime();
    }
    // A shorter or malformed text gives an invalid QDateTime.
    return QDateTime::fromString(text.left(19).toString(), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

} // namespace talir
