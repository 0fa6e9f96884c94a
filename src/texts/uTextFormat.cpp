/*
 * Formats and parses the texts shown to users: Russian people counts, phone numbers, contact
 * lists, code patterns, dates and fixed-point numbers. Dates are read by two readers, one for ISO
 * 8601 text and one for numeric or locale-spelled dates. Both return date-times marked UTC,
 * unshifted unless an offset is given. DateTimeText writes them day first and treats day zero at
 * midnight as absent. Two-digit years expand through ExpandTwoDigitYear.
 */
#include "texts/uTextFormat.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace talir {

namespace {

const QDate kOleEpoch(1899, 12, 30);

bool isSeparator(QChar c)
{
    return c == u',' || c == u' ';
}

// Removes only trailing commas and blanks: "a, b, " becomes "a, b".
QString stripTrailingSeparators(QString s)
{
    qsizetype n = s.size();
    while (n > 0 && isSeparator(s.at(n - 1)))
        --n;
    s.truncate(n);
    return s;
}

QString withoutBlanksAndHyphens(QString s)
{
    s.remove(u' ');
    s.remove(u'-');
    return s;
}

bool allAsciiDigits(QStringView s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The character between hours and minutes in the locale's short time format; ":" when none shows.
QString timeSeparator()
{
    const QString format = QLocale().timeFormat(QLocale::ShortFormat);
    qsizetype i = format.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    if (i < 0)
        return QStringLiteral(":");
    // Skips the hour letters; the next character is the separator unless it is a letter, digit,
    // quote or blank. "HH.mm" gives ".".
    while (i < format.size() && (format.at(i) == u'h' || format.at(i) == u'H'))
        ++i;
    if (i >= format.size() || format.at(i).isLetterOrNumber() || format.at(i) == u'\'' ||
        format.at(i).isSpace())
        return QStringLiteral(":");
    return QString(format.at(i));
}

// Milliseconds from the digits of a decimal fraction of a second ("5" is 500, "123456" is 123).
int fractionMs(QStringView digits)
{
    if (digits.isEmpty())
        return 0;
    QString ms = digits.left(3).toString();
    while (ms.size() < 3)
        ms += u'0';
    return ms.toInt();
}

// Marking the value UTC keeps any local time zone from shifting it or rejecting a time in a
// daylight-saving gap. An invalid date or time gives an invalid result.
QDateTime naive(QDate date, QTime time)
{
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

std::runtime_error invalidDate(const QString& text)
{
    return std::runtime_error(QString(QStringLiteral("Неверная дата: «") + text + u'»').toStdString());
}

} // namespace

// For example, 3 gives "3 человека". With 13, r stays 13 and is not 2 to 4, giving "13 человек".
// With 122, r is 22, then 2, giving "122 человека".
QString PeopleCountText(qint32 count)
{
    // C++ '%' truncates, so a negative count keeps a negative remainder and never takes the suffix.
    int r = count % 100;
    if (r > 19)
        r %= 10;
    const bool few = r >= 2 && r <= 4;
    return QString::number(count) + QStringLiteral(" человек") + (few ? QStringLiteral("а") : QString());
}

// Expects six characters: "123456" becomes "12-34-56", and shorter text yields shorter pieces.
QString FormatLocalPhone(const QString& t)
{
    return t.mid(0, 2) + u'-' + t.mid(2, 2) + u'-' + t.mid(4, 2);
}

// skip is the length of the prefix before the ten digits: 2 for "+7", 1 for "8", 0 for none.
// "89123456789" with skip 1 gives "+7 912 345 67 89".
QString FormatFederalPhone(const QString& t, quint8 skip)
{
    return QStringLiteral("+7 ") + t.mid(skip, 3) + u' ' + t.mid(skip + 3, 3) + u' ' + t.mid(skip + 6, 2) +
           u' ' + t.mid(skip + 8, 2);
}

// Each test sees the result of the previous step. A formatted federal number starts with "+7 " and
// has 16 characters, so it passes the later tests unchanged. A longer text matching none of the
// forms comes back with its blanks and hyphens removed.
QString NormalizePhone(const QString& s)
{
    QString t = TrimControls(s);
    if (t.size() == 6) {
        t = FormatLocalPhone(withoutBlanksAndHyphens(t));
    } else if (t.size() == 8) {
        // Only six digits written with two separators are a local number; eight digits and the like
        // would lose their last characters, so they stay as they are.
        const QString bare = withoutBlanksAndHyphens(t);
        if (bare.size() == 6 && allAsciiDigits(bare))
            t = FormatLocalPhone(bare);
    }
    if (t.size() > 9) {
        t = withoutBlanksAndHyphens(t);
        if (t.startsWith(QStringLiteral("+7")))
            t = FormatFederalPhone(t, 2);
        if (t.startsWith(u'8'))
            t = FormatFederalPhone(t, 1);
        if (t.size() == 10)
            t = FormatFederalPhone(t, 0);
    }
    return t;
}

// Pieces are split at commas. Those containing "email" or "прочее" pass through as they are.
// Others are split at " (" into a number, which is normalised, and an annotation, which is kept. A
// piece without " (" has an empty number and stays whole, only trimmed.
QString ContactListText(const QString& s)
{
    if (s.isEmpty())
        return QStringLiteral("отсутствуют");
    QString out;
    const QStringList pieces = s.split(u',');
    for (const QString& piece : pieces) {
        if (piece.isEmpty())
            continue;
        if (piece.contains(QStringLiteral("email")) || piece.contains(QStringLiteral("прочее"))) {
            out += piece + QStringLiteral(", ");
            continue;
        }
        const QString t = TrimControls(piece);
        const qsizetype p = t.indexOf(QStringLiteral(" ("));
        const QString number = p < 0 ? QString() : t.left(p);
        const QString rest = p < 0 ? t : t.mid(p);
        out += NormalizePhone(number) + rest + QStringLiteral(", ");
    }
    return stripTrailingSeparators(out);
}

// Percent signs are dropped, then one bracketed '|' list expands around its prefix and suffix:
// "C1[5|6]" gives "C15, C16". Only the first bracket pair expands.
QString ExpandCodePatterns(const QStringList& items)
{
    QString out;
    for (const QString& item : items) {
        QString t = item;
        t.remove(u'%');
        const qsizetype open = t.indexOf(u'[');
        if (open < 0) {
            out += t + QStringLiteral(", ");
            continue;
        }
        // The closing bracket is looked for after the opening one; without it the list runs to the end.
        const qsizetype close = t.indexOf(u']', open + 1);
        const QString prefix = t.left(open);
        const QString inner = close < 0 ? t.mid(open + 1) : t.mid(open + 1, close - open - 1);
        const QString suffix = close < 0 ? QString() : t.mid(close + 1);
        const QStringList alternatives = inner.split(u'|');
        for (const QString& alt : alternatives)
            out += prefix + alt + suffix + QStringLiteral(", ");
    }
    return stripTrailingSeparators(out);
}

// Strips every code unit up to 32 (controls and the blank) from both ends; other whitespace, such
// as a no-break space, stays.
QString TrimControls(const QString& s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

// Days count from kOleEpoch, so 1.5 is 31 December 1899 at 12:00 UTC. Rounding to the millisecond
// can carry a fraction close to 1 into the next midnight.
QDateTime OleDateTime(double days)
{
    // The platform's range: 1 January 0001 to 31 December 9999.
    if (!std::isfinite(days) || days < -693594.0 || days >= 2958466.0)
        return QDateTime();
    const double whole = std::trunc(days);
    // Before the epoch the fraction still counts forward from midnight: -1.25 is 29.12.1899 06:00.
    const double fraction = std::fabs(days - whole);
    const qint64 ms = std::llround(fraction * 86400000.0);
    const QDateTime midnight(kOleEpoch.addDays(qint64(whole)), QTime(0, 0), Qt::UTC);
    return midnight.addMSecs(ms);
}

// This is also the value OleDateTime(0) gives.
bool IsAbsentDate(const QDateTime& v)
{
    return !v.isValid() || (v.date() == kOleEpoch && v.time() == QTime(0, 0));
}

// With the time, a 14:05 value gives "dd.MM.yyyy 14:05", using the locale's time separator.
QString DateTimeText(const QDateTime& v, bool withTime)
{
    if (IsAbsentDate(v))
        return QStringLiteral("отсутствует");
    QString text = v.date().toString(QStringLiteral("dd.MM.yyyy"));
    if (withTime)
        text += u' ' + v.time().toString(QStringLiteral("HH")) + timeSeparator() +
                v.time().toString(QStringLiteral("mm"));
    return text;
}

QString CurrentDateText(bool withTime)
{
    return DateTimeText(QDateTime::currentDateTime(), withTime);
}

// Text containing 'T' is read as ISO and any other as a locale date. Unreadable text throws
// instead of returning empty.
QString StoredDateText(const QString& s, bool withTime)
{
    if (s.isEmpty())
        return QString();
    const std::optional<QDateTime> value = s.contains(u'T') ? ReadIsoDateTime(s) : ReadLocaleDateTime(s);
    if (!value)
        throw invalidDate(s);
    return DateTimeText(*value, withTime);
}

// Writes a float with at most precision significant digits, clamped to 1 to 18. More whole digits
// than that gives scientific form. When two decimals fit, the value is rounded to two decimals;
// otherwise the significant digits are padded to two decimals. Zeros of either sign give "0.00".
QString FixedPointText(float v, quint8 precision)
{
    const double d = v;
    if (std::isnan(d))
        return QStringLiteral("NAN");
    if (std::isinf(d))
        return d < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (d == 0)
        return QStringLiteral("0.00");
    const int p = std::clamp(int(precision), 1, 18);

    // QString::number never uses the regional decimal mark.
    const QString sci = QString::number(d, 'e', p - 1); // "-1.23e+03"
    const bool negative = sci.startsWith(u'-');
    const qsizetype e = sci.indexOf(u'e');
    const int exponent = sci.mid(e + 1).toInt();
    QString digits = sci.mid(negative ? 1 : 0, e - (negative ? 1 : 0));
    digits.remove(u'.');
    const QString sign = negative ? QStringLiteral("-") : QString();
    const int whole = exponent + 1; // digits before the point

    // At precision 3, 12345 gives "1.23e+04": digits "123", exponent 4, five whole digits, so the
    // result is "1.23E4". Trailing zeros are dropped first, so 10000 gives "1E4".
    if (whole > p) {
        while (digits.size() > 1 && digits.endsWith(u'0'))
            digits.chop(1);
        QString mantissa = digits.left(1);
        if (digits.size() > 1)
            mantissa += u'.' + digits.mid(1);
        return sign + mantissa + u'E' + QString::number(exponent);
    }
    // At precision 3, 1.3f has one whole digit and room for two decimals, giving "1.30". At that
    // precision, values below one land here, so 0.001234 gives "0.00".
    if (whole + 2 <= p) {
        // Two decimals are the coarser rounding: round once, there.
        QString fixed = QString::number(d, 'f', 2);
        if (fixed == QStringLiteral("-0.00"))
            fixed = QStringLiteral("0.00");
        return fixed;
    }
    // The significant digits end before the second decimal: write them and fill with zeros.
    QString fraction = digits.mid(whole);
    while (fraction.size() < 2)
        fraction += u'0';
    return sign + (whole > 0 ? digits.left(whole) : QStringLiteral("0")) + u'.' + fraction;
}

// The result is the first year at or after base that ends in the two digits. With a base of 1950,
// 49 gives 2049 and 50 gives 1950.
int ExpandTwoDigitYear(int twoDigits, int currentYear)
{
    const int base = currentYear - TwoDigitYearCenturyWindow;
    int year = twoDigits + base / 100 * 100;
    if (year < base)
        year += 100;
    return year;
}

// Accepts the basic and extended forms: hyphens and colons are optional, and the fraction may
// follow '.' or ','. A 'Z' or numeric offset converts the result to UTC; without one the fields
// are kept as UTC unchanged.
std::optional<QDateTime> ReadIsoDateTime(QStringView text)
{
    static const QRegularExpression datePattern(QStringLiteral("^(\\d{4})-?(\\d{2})-?(\\d{2})$"));
    static const QRegularExpression timePattern(QStringLiteral(
        "^(\\d{2})(?::?(\\d{2})(?::?(\\d{2})(?:[.,](\\d+))?)?)?(Z|([+-])(\\d{2})(?::?(\\d{2}))?)?$"));

    const qsizetype t = text.indexOf(u'T');
    const QStringView datePart = t < 0 ? text : text.left(t);
    const QStringView timePart = t < 0 ? QStringView() : text.sliced(t + 1);

    if (datePart.isEmpty() && timePart.isEmpty())
        return std::nullopt;
    QDate date = kOleEpoch; // "Thh:mm:ss" is a time on day 0
    // Text without 'T' must be a whole date; text with nothing before 'T' is a time on day zero.
    if (!datePart.isEmpty() || t < 0) {
        const QRegularExpressionMatch m = datePattern.match(datePart);
        if (!m.hasMatch())
            return std::nullopt;
        date = QDate(m.capturedView(1).toInt(), m.capturedView(2).toInt(), m.capturedView(3).toInt());
    }
    QTime time(0, 0);
    int offsetSeconds = 0;
    bool hasOffset = false;
    if (!timePart.isEmpty()) {
        const QRegularExpressionMatch m = timePattern.match(timePart);
        if (!m.hasMatch())
            return std::nullopt;
        time = QTime(m.capturedView(1).toInt(), m.capturedView(2).toInt(), m.capturedView(3).toInt(),
                     fractionMs(m.capturedView(4)));
        if (m.hasCaptured(5)) {
            hasOffset = true;
            if (m.capturedView(5) != u"Z") {
                const int hours = m.capturedView(7).toInt();
                const int minutes = m.capturedView(8).toInt();
                // Only the offset is range-checked here. Bad date or time fields make QDate or
                // QTime invalid, and naive() then returns invalid.
                if (hours > 23 || minutes > 59)
                    return std::nullopt;
                offsetSeconds = (hours * 3600 + minutes * 60) * (m.capturedView(6) == u"-" ? -1 : 1);
            }
        }
    }
    const QDateTime value = naive(date, time);
    if (!value.isValid())
        return std::nullopt;
    if (!hasOffset)
        return value;
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
}

// Numeric dates take '.', '/' or '-', the same separator both times, optionally followed by a
// time. Their parts are ordered by the locale's short pattern. Anything else is tried against the
// locale's short and long date patterns, then its date-time patterns.
std::optional<QDateTime> ReadLocaleDateTime(QStringView text)
{
    static const QRegularExpression numeric(QStringLiteral(
        "^(\\d{1,4})([./"
        "-])(\\d{1,2})\\2(\\d{1,4})(?:\\s+(\\d{1,2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?)?$"));
    const QString trimmed = TrimControls(text.toString());
    const QLocale locale;

    const QRegularExpressionMatch m = numeric.match(trimmed);
    if (m.hasMatch()) {
        // The order of day, month and year in the locale's short pattern ("dd.MM.yyyy", "M/d/yy").
        const QString pattern = locale.dateFormat(QLocale::ShortFormat);
        const qsizetype dPos = pattern.indexOf(u'd');
        const qsizetype mPos = pattern.indexOf(u'M');
        const qsizetype yPos = pattern.indexOf(u'y');
        QStringView first = m.capturedView(1), second = m.capturedView(3), third = m.capturedView(4);
        QStringView dayText, monthText, yearText;
        // A first part of three or four digits is always a year. Otherwise the locale decides:
        // under "dd.MM.yyyy", "05.03.24" is day 5 and month 3, with year 24 expanded.
        if (first.size() > 2 || (yPos >= 0 && yPos < dPos && yPos < mPos)) {
            yearText = first;
            monthText = second;
            dayText = third;
        } else if (mPos >= 0 && dPos >= 0 && mPos < dPos) {
            monthText = first;
            dayText = second;
            yearText = third;
        } else {
            dayText = first;
            monthText = second;
            yearText = third;
        }
        // In year-first order the day is the third part, which the pattern lets run to four
        // digits.
        if (dayText.size() > 2)
            return std::nullopt;
        int year = yearText.toInt();
        if (yearText.size() <= 2)
            year = ExpandTwoDigitYear(year);
        const QDate date(year, monthText.toInt(), dayText.toInt());
        QTime time(0, 0);
        if (m.hasCaptured(5))
            time = QTime(m.capturedView(5).toInt(), m.capturedView(6).toInt(), m.capturedView(7).toInt(),
                         fractionMs(m.capturedView(8)));
        const QDateTime value = naive(date, time);
        if (value.isValid())
            return value;
        return std::nullopt;
    }

    // The locale's own patterns, which may spell the month.
    for (const QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat}) {
        for (const bool withTime : {false, true}) {
            const QString format = withTime ? locale.dateTimeFormat(type) : locale.dateFormat(type);
            const QDateTime read = withTime ? locale.toDateTime(trimmed, format)
                                            : QDateTime(locale.toDate(trimmed, format), QTime(0, 0), Qt::UTC);
            if (!read.isValid())
                continue;
            QDate date = read.date();
            // A pattern with fewer than three y's gives a two-digit year. Those two digits are
            // re-expanded with the program's window instead of the century QLocale chose.
            if (!format.contains(QStringLiteral("yyy")))
                date = QDate(ExpandTwoDigitYear(date.year() % 100), date.month(), date.day());
            const QDateTime value = naive(date, read.time());
            if (value.isValid())
                return value;
        }
    }
    return std::nullopt;
}

} // namespace talir
