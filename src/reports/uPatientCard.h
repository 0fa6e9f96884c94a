#pragma once

// The patient card: the lines about one patient, read live from the regional medical information
// system's database. The window side (ui/uPatientCardView) puts them into the card's text box.

#include <QList>
#include <QString>
#include <QVariant>

namespace talir {

class RegionalCursor;
class RegionalDbProperties;
class ResultTable;

// The card statement, sent to the regional database as it stands; "?" is the patient id.
extern const QString PatientCardSQL;

struct PatientCardLine {
    QString text;
    bool contacts = false; // the contact line, which the card shows in its own colour
};

struct PatientCard {
    QList<PatientCardLine> lines; // eight per row the statement gave
    QString error;                // the failure's text; the lines read before it stay
    bool failed() const { return !error.isEmpty(); }
};

// A column's value as plain text: empty for NULL; text as it is; numbers in decimal notation with
// a point; dates as "yyyy-mm-dd", with "Thh:mm:ss" only when there is a time of day; the zero date
// (30.12.1899) as empty text.
QString PlainValueText(const QVariant& value);
// The label and the plain value; empty text, label included, when the value is NULL.
QString LabelledValueText(const QVariant& value, const QString& label);
// The first character in upper case, the rest in lower case.
QString CapitalizeFirst(const QString& t);

// The patient id of a list row: the "PatientId" text of data row `row` (rows count from 1); empty
// when there is no table, no such column or no such data row.
QString CardPatientId(const ResultTable* table, int row);

// The eight lines of the cursor's current row.
QList<PatientCardLine> PatientCardRowLines(const RegionalCursor& row);

// Runs PatientCardSQL for the id and gives the lines of every row it returns. An empty id names
// no patient: the card is empty and the database is not asked.
PatientCard ReadPatientCard(RegionalDbProperties& db, const QString& patientId);

} // namespace talir
