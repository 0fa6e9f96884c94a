#pragma once

// Text formatting: counts, phone numbers, contact lists, diagnosis-code patterns, dates and the
// version number, as the program shows them. Pure functions; positions count in UTF-16 units.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace talir {

// "21 человек", "22 человека", "112 человек"; a negative count never takes the suffix.
QString PeopleCountText(qint32 count);

// "12-34-56" from the first six characters; shorter input gives shorter groups.
QString FormatLocalPhone(const QString& t);
// "+7 012 345 67 89" from the ten characters after the first `skip`.
QString FormatFederalPhone(const QString& t, quint8 skip);
// A six-digit local number or a federal number written in one of the usual ways, in one form;
// anything else comes back trimmed and otherwise unchanged.
QString NormalizePhone(const QString& s);
// The contact line of the card: numbers normalised, "email" and "прочее" entries kept as they are;
// "отсутствуют" for empty input.
QString ContactListText(const QString& s);

// Diagnosis-code patterns as a comma-separated list: "%" dropped, the first "[a|b]" expanded.
QString ExpandCodePatterns(const QStringList& items);

// Removes leading and trailing characters with codes 32 and below.
QString TrimControls(const QString& s);

// The OLE day count (days since 30 December 1899, time as the fraction) as a date and time. The
// fields are carried as UTC so that no daylight-saving gap can shift them. 0 gives 30.12.1899 00:00,
// which the date texts treat as the absent date; a value that is not finite or out of range gives
// an invalid QDateTime.
QDateTime OleDateTime(double days);
// The absent date: an invalid QDateTime, or the OLE day 0 (30.12.1899 00:00:00.000).
bool IsAbsentDate(const QDateTime& v);

// "dd.mm.yyyy" or "dd.mm.yyyy hh:mm" (regional time separator) of v's own fields; "отсутствует"
// for the absent date.
QString DateTimeText(const QDateTime& v, bool withTime);
// DateTimeText of the current local date and time.
QString CurrentDateText(bool withTime);
// A date as the registry server returns it: ISO 8601 when it holds "T" (an offset is converted to
// UTC), otherwise read as the user's locale writes dates (ReadLocaleDateTime). Empty text gives
// empty text. Throws std::runtime_error (UTF-8 message in Russian) when the text is not a date.
QString StoredDateText(const QString& s, bool withTime);

// The single value fixed to precision significant digits, two decimals, always "." as the mark;
// scientific notation when the whole part has more digits than precision. 1.4 -> "1.40".
QString FixedPointText(float v, quint8 precision);

// Two-digit years are read with a century window of 99 years, set when this module loads (before
// the entry runs) and never changed: the year with those last two digits that lies between the
// current year minus 99 and the current year. In 2018 "18" is 2018, "19" is 1919, "45" is 1945.
inline constexpr int TwoDigitYearCenturyWindow = 99;
int ExpandTwoDigitYear(int twoDigits, int currentYear = QDate::currentDate().year());

// Reads an ISO 8601 text (date, optional "T" and time, optional "Z" or offset, which is converted to
// UTC); nothing when it is not one. "T10:20:30" alone is a time on the OLE day 0.
std::optional<QDateTime> ReadIsoDateTime(QStringView text);
// Reads a date, with an optional time "hh:mm[:ss]", as the user's default locale writes it (its
// day-month-year order, separators ".", "/" or "-"), or as "yyyy-mm-dd", or in the locale's own
// short and long formats. Two-digit years go through the century window. Nothing when no reading
// fits. The result's fields are those written, carried as UTC.
std::optional<QDateTime> ReadLocaleDateTime(QStringView text);

} // namespace talir
