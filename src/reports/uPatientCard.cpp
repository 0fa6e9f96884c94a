/*
 * Formats database values as text and builds the patient card for one patient from the regional
 * database. ReadPatientCard sends PatientCardSQL with the id and steps through the cursor, and
 * PatientCardRowLines turns each row into eight card lines. PlainValueText and LabelledValueText
 * turn column values into text for those lines: NULL becomes empty text, and dates are written as
 * ISO text. CardPatientId reads the id to look up from a row of a list table.
 */
#include "reports/uPatientCard.h"

#include "platform/regionaldb/RegionalDB.h"
#include "platform/rest/ResultTable.h"
#include "texts/uTextFormat.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

namespace talir {

// Sent as it stands: the same text runs on the region's SQL Server and on our stand-in.
const QString PatientCardSQL = QStringLiteral(
    "SELECT    LastName   ,FirstName   ,FatherName   ,DocSeries   ,DocNumber   ,SNILS   ,CASE Sex      "
    "WHEN 10301 THEN 'М'      WHEN 10302 THEN 'Ж'    END as Sex   ,e.ShortName as DocType   ,Birthday   "
    ",UniqueId   ,AddressReal   ,DocIssueDate   ,DocIssueOrg   ,PolicyOmsNumber   ,ctr.Name as CtrName   "
    ",rg.Name as RgName   ,rg.RegionType   ,rj.Name as RjName   ,ct.Name as CtName   ,ct.CityType   "
    ",st.Name as StName   ,pa.House   ,pa.Flat   ,dbo.fn_GetPatientPhoneNumbers(p.PatientID) as Phone "
    "FROM ZERMO.T_PATIENT p   LEFT JOIN ZERMO.T_PATIENT_ADDRESS pa ON pa.AddressID = p.AddressReal   "
    "LEFT JOIN ZERMO.T_CITY ct ON ct.CityID = pa.City   LEFT JOIN ZERMO.T_RAJON rj ON rj.RajonID = ct.Rajon  "
    " "
    "LEFT JOIN ZERMO.T_REGION rg ON rg.RegionID = ct.Region   LEFT JOIN ZERMO.T_COUNTRY ctr ON "
    "ctr.CountryID = ct.Country   LEFT JOIN ZERMO.T_STREET st ON st.StreetID = pa.Street   LEFT JOIN "
    "ZARiz.T_ENUMS e ON e.EnumID = p.DocType WHERE PatientID = ?");

namespace {

// Dates equal to this day count as "no date": PlainValueText leaves them out, and a birthday on
// this day reads as not given.
const QDate kZeroDate(1899, 12, 30);

bool isNull(const QVariant& value)
{
    // An invalid variant, such as a column the cursor does not have, is treated the same as an SQL
    // NULL.
    return !value.isValid() || value.isNull();
}

QString isoDateTimeText(const QDate& date, const QTime& time)
{
    // Midnight counts as no time of day, so a date-time at 00:00:00 prints as a date alone.
    const bool hasTime = time.isValid() && time != QTime(0, 0);
    // A zero date with no time gives empty text. A zero date with a time gives only the time part,
    // for example "T10:30:00".
    if (date == kZeroDate && !hasTime)
        return QString();
    QString text;
    if (date != kZeroDate)
        text = date.toString(QStringLiteral("yyyy-MM-dd"));
    if (hasTime)
        text += u'T' + time.toString(QStringLiteral("HH:mm:ss"));
    return text;
}

// For example, 2.5 gives "2.5" and 1e20 gives "100000000000000000000", whatever the locale.
QString numberText(double value)
{
    // shortest exact form, never an exponent, always a point
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

// The birth date in the program's date form; nothing when the column holds no date.
std::optional<QDate> dateOf(const QVariant& value)
{
    // Dates and date-times give their date. Strings are parsed as ISO date-time text, and a string
    // that cannot be parsed gives nothing, as does any other type.
    switch (value.typeId()) {
    case QMetaType::QDate:
        return value.toDate();
    case QMetaType::QDateTime:
        return value.toDateTime().date();
    case QMetaType::QString:
        if (const std::optional<QDateTime> read = ReadIsoDateTime(value.toString()))
            return read->date();
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

QString PlainValueText(const QVariant& value)
{
    if (isNull(value))
        return QString();
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        // Byte arrays are read as UTF-8.
        return QString::fromUtf8(value.toByteArray());
    case QMetaType::QDate:
        return isoDateTimeText(value.toDate(), QTime());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        return isoDateTimeText(dt.date(), dt.time());
    }
    case QMetaType::QTime:
        // A bare time is passed with the zero date, so only the "T" part is written, or nothing at
        // midnight.
        return isoDateTimeText(kZeroDate, value.toTime());
    case QMetaType::Bool:
        // Booleans are written as "True" and "False", not in Qt's lower-case form.
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        return numberText(value.toDouble());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toString();
    default:
        return value.toString();
    }
}

QString LabelledValueText(const QVariant& value, const QString& label)
{
    if (isNull(value))
        return QString();
    // The label is added only when the value is not NULL. A non-NULL value that gives empty text
    // still produces the label alone.
    return label + PlainValueText(value);
}

QString CapitalizeFirst(const QString& t)
{
    if (t.isEmpty())
        return t;
    // a letter outside the basic plane takes two units: both go up together
    const qsizetype first = t.front().isHighSurrogate() && t.size() > 1 ? 2 : 1;
    // For example, "мОСКВА" gives "Москва". Upper-casing one character can give more than one, so
    // the result may be longer than the input.
    return t.left(first).toUpper() + t.mid(first).toLower();
}

QString CardPatientId(const ResultTable* table, int row)
{
    if (!table)
        return QString();
    const int field = table->fieldIndex(u"PatientId");
    // Data rows count from 1, so row 0 and any row past rowCount() give empty text.
    if (field < 0 || row < 1 || row > table->rowCount())
        return QString();
    return table->cellString(row, field);
}

QList<PatientCardLine> PatientCardRowLines(const RegionalCursor& row)
{
    const auto col = [&row](const char16_t* name) { return row.ColumnVariant(name); };
    const auto plain = [&col](const char16_t* name) { return PlainValueText(col(name)); };
    const auto labelled = [&col](const char16_t* name, const char16_t* label) {
        return LabelledValueText(col(name), QString::fromUtf16(label));
    };

    // A name part that is absent leaves no doubled or stray space.
    QStringList nameParts;
    for (const char16_t* part : {u"LastName", u"FirstName", u"FatherName"}) {
        const QString text = plain(part).trimmed();
        if (!text.isEmpty())
            nameParts << text;
    }
    // When all three name parts are missing or blank, the line says "ФИО не указаны".
    const QString name = nameParts.isEmpty() ? QStringLiteral("ФИО не указаны") : nameParts.join(u' ');

    const QVariant sexValue = col(u"Sex");
    const QString sex = isNull(sexValue) ? QStringLiteral("не указан") : PlainValueText(sexValue);

    const std::optional<QDate> birthday = dateOf(col(u"Birthday"));
    // The date passes only if it could be read, is valid and is not the zero date. Otherwise the
    // line says "не указана".
    const QString birth = birthday && *birthday != kZeroDate && birthday->isValid()
                              ? DateTimeText(QDateTime(*birthday, QTime(0, 0), Qt::UTC), false)
                              : QStringLiteral("не указана");

    QList<PatientCardLine> lines;
    lines.reserve(8);
    lines.append({QString(u"СНИЛС: " + plain(u"SNILS"))});
    lines.append({name});
    lines.append({QString(u"Пол: " + sex)});
    lines.append({QString(u"Дата рождения: " + birth)});
    // Only the labelled parts disappear when NULL, and the space before the issue date is always
    // there. Example: "Документ: Паспорт, 1234 567890, выдан ОВД 2010-01-01".
    lines.append({QString(u"Документ: " + plain(u"DocType") + labelled(u"DocSeries", u", ") +
                          labelled(u"DocNumber", u" ") + labelled(u"DocIssueOrg", u", выдан ") + u' ' +
                          plain(u"DocIssueDate"))});
    lines.append({QString(u"Полис ОМС: " + plain(u"PolicyOmsNumber"))});
    // The country name is capitalised. Each later part brings its own separator, so a NULL city
    // type drops its ", " as well.
    lines.append(
        {QString(u"Адрес: " + CapitalizeFirst(plain(u"CtrName")) + labelled(u"CityType", u", ") +
                 labelled(u"CtName", u". ") + labelled(u"RgName", u", ") + labelled(u"RegionType", u" ") +
                 labelled(u"StName", u", ") + labelled(u"House", u" д. ") + labelled(u"Flat", u" кв. "))});
    // NULL contacts read like an empty contact text: "отсутствуют"
    lines.append({QString(u"Контактные данные: " + ContactListText(plain(u"Phone"))), true});
    // The contact line is the only one flagged as contacts, and the line order here is the order
    // the card shows.
    return lines;
}

PatientCard ReadPatientCard(RegionalDbProperties& db, const QString& patientId)
{
    PatientCard card;
    // The region's PatientID is a GUID: an empty text cannot name a patient, and sending it would
    // only earn a conversion error.
    if (patientId.isEmpty())
        return card;
    RegionalCursor cursor = db.Execute(PatientCardSQL, {patientId});
    // Every row the statement returns adds its eight lines, so a repeated id gives several cards
    // one after another.
    while (cursor.Step())
        card.lines += PatientCardRowLines(cursor);
    // A failure partway through keeps the lines read so far, and the error is stored next to them.
    if (cursor.failed())
        card.error = cursor.errorText();
    return card;
}

} // namespace talir
