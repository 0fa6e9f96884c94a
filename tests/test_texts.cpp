/*
 * Tests the text helpers from texts/uTextFormat.h with Qt Test. The helpers cover Russian plural
 * counts, phone and contact text, code pattern expansion, OLE date conversion, date display and
 * parsing, two-digit years and fixed-point numbers. Most checks are a pair of slots: the _data
 * slot builds a table of named rows, and the matching slot fetches one row and compares a single
 * call with the expected text. Rows whose result depends on QLocale's default run inside a
 * DefaultLocale, so they see a known locale and the previous default comes back when the row ends.
 */
#include "texts/uTextFormat.h"

#include <QLocale>
#include <QTest>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace talir;

// Sets the default locale for one test and puts the previous one back.
class DefaultLocale {
public:
    // m_saved is default-constructed before this body runs, and a default QLocale copies the
    // current default, so the old locale is captured before setDefault replaces it.
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    // QCOMPARE and QFAIL leave the test function by returning, so the destructor still runs and
    // restores the locale when a row fails.
    ~DefaultLocale() { QLocale::setDefault(m_saved); }

private:
    // The default locale as it was when the object was built.
    QLocale m_saved;
};

class TestTexts : public QObject {
    Q_OBJECT

private slots:
    void peopleCount_data();
    void peopleCount();
    void phoneGroups();
    void normalizePhone_data();
    void normalizePhone();
    void contactList_data();
    void contactList();
    void codePatterns_data();
    void codePatterns();
    void oleDateTime();
    void dateTimeText();
    void currentDateText();
    void storedDate_data();
    void storedDate();
    void storedDateErrors_data();
    void storedDateErrors();
    void twoDigitYears_data();
    void twoDigitYears();
    void localeOrder_data();
    void localeOrder();
    void fixedPoint_data();
    void fixedPoint();
};

void TestTexts::peopleCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");
    // Every number here takes the plain form. These are numbers ending in 0, 1 or 5 to 9, and
    // numbers whose last two digits are 11 to 14 (for example 112 and 214), even though their last
    // digit is 2 to 4.
    const int plain[] = {0,  1,   5,   11,  12,  13,  14,  19,  20,  21,
                         25, 100, 101, 111, 112, 113, 114, 211, 214, 1011};
    for (int n : plain)
        QTest::addRow("%d", n) << n << QString(QString::number(n) + " человек");
    // Numbers ending in 2, 3 or 4 take the other form, unless the last two digits are 12 to 14.
    // Both 122 and 2000004 qualify: 2000004 ends in 04.
    const int few[] = {2, 3, 4, 22, 23, 24, 32, 102, 103, 104, 122, 1002, 2000004};
    for (int n : few)
        QTest::addRow("%d", n) << n << QString(QString::number(n) + " человека");
    // Negative counts get the plain form even when they end in 2.
    QTest::newRow("-2") << -2 << "-2 человек";
    QTest::newRow("-22") << -22 << "-22 человек";
    // The qint32 extremes are printed in full, with no wrap of the sign.
    QTest::newRow("min") << std::numeric_limits<qint32>::min() << "-2147483648 человек";
    QTest::newRow("max") << std::numeric_limits<qint32>::max() << "2147483647 человек";
}

void TestTexts::peopleCount()
{
    QFETCH(int, count);
    QFETCH(QString, expected);
    QCOMPARE(PeopleCountText(count), expected);
}

void TestTexts::phoneGroups()
{
    // A local number is cut to its first six characters and joined as 2-2-2 with hyphens.
    // "12345678" loses its last two characters. Short input keeps both hyphens: "123" gives
    // "12-3-" and "" gives "--".
    QCOMPARE(FormatLocalPhone("123456"), "12-34-56");
    QCOMPARE(FormatLocalPhone("12345678"), "12-34-56");
    QCOMPARE(FormatLocalPhone("123"), "12-3-");
    QCOMPARE(FormatLocalPhone(""), "--");
    // The second argument is the count of leading characters to skip: 0 for ten digits, 1 for a
    // leading 8, 2 for "+7". The next ten characters are grouped 3, 3, 2, 2 after "+7 ", and
    // anything past them is dropped.
    QCOMPARE(FormatFederalPhone("0123456789", 0), "+7 012 345 67 89");
    QCOMPARE(FormatFederalPhone("80123456789", 1), "+7 012 345 67 89");
    QCOMPARE(FormatFederalPhone("+70123456789", 2), "+7 012 345 67 89");
    QCOMPARE(FormatFederalPhone("+701234567890000", 2), "+7 012 345 67 89");
    // Missing groups stay as empty places, so the spaces between them remain. A skip beyond the
    // input's length leaves only the separators.
    QCOMPARE(FormatFederalPhone("0123", 0), "+7 012 3  ");
    QCOMPARE(FormatFederalPhone("01", 200), "+7    ");
}

void TestTexts::normalizePhone_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    const char* federal = "+7 012 345 67 89";
    // An eleven-digit number with a leading 8, a "+7" number and a bare ten-digit number all give
    // the same federal text. Spaces and hyphens inside are ignored.
    QTest::newRow("8 bare") << "80123456789" << federal;
    QTest::newRow("8 spaced") << "8 012 345 67 89" << federal;
    QTest::newRow("+7 mixed") << "+7 012 345-67-89" << federal;
    QTest::newRow("ten digits") << "0123456789" << federal;
    // Characters up to code 32 are trimmed at both ends, including tab, CR, LF and code 1.
    QTest::newRow("controls trimmed") << "\t 80123456789\r\n\x01" << federal;
    QTest::newRow("local bare") << "123456"
                                << "12-34-56";
    QTest::newRow("local spaced") << "12 34 56"
                                  << "12-34-56";
    QTest::newRow("local hyphens") << "12-34-56"
                                   << "12-34-56";
    QTest::newRow("local trimmed") << "  123456 "
                                   << "12-34-56";
    // Neither seven digits nor eleven digits starting with 7 without the plus matches a known
    // shape, so both come back as typed.
    QTest::newRow("seven digits") << "1234567"
                                  << "1234567";
    QTest::newRow("leading 7") << "70123456789"
                               << "70123456789";
    QTest::newRow("empty") << ""
                           << "";
    // The expected text shows that parentheses are kept as characters. After "+7", the characters
    // "(012)3456789" fill the groups 3, 3, 2, 2 as "(01", "2)3", "45", "67".
    QTest::newRow("parentheses") << "+7 (012) 345-67-89"
                                 << "+7 (01 2)3 45 67";
    // Eight characters that are not six digits with two separators keep every character.
    QTest::newRow("eight digits") << "12345678"
                                  << "12345678";
    QTest::newRow("eight, one separator") << "1234-567"
                                          << "1234-567";
    QTest::newRow("eight, letters") << "12 34 5x"
                                    << "12 34 5x";
    // A no-break space is above code 32: not trimmed.
    QTest::newRow("no-break space") << QString(QChar(0x00A0) + QString("123456"))
                                    << QString(QChar(0x00A0) + QString("123456"));
}

void TestTexts::normalizePhone()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(NormalizePhone(input), expected);
}

void TestTexts::contactList_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // Empty input gives the word for absent. Input made only of blanks and commas gives an empty
    // result instead.
    QTest::newRow("empty") << ""
                           << "отсутствуют";
    QTest::newRow("blank pieces") << " , "
                                  << "";
    QTest::newRow("commas only") << ",,,"
                                 << "";
    // Pieces are split at commas and joined again with ", ". In each "number (kind)" piece only
    // the number is normalized.
    QTest::newRow("two numbers") << "80123456789 (мобильный),123456 (домашний)"
                                 << "+7 012 345 67 89 (мобильный), 12-34-56 (домашний)";
    // A piece without a kind in parentheses is not normalized.
    QTest::newRow("without kind") << "80123456789"
                                  << "80123456789";
    QTest::newRow("email kept") << "80123456789 (мобильный),почта (email),123456 (домашний)"
                                << "+7 012 345 67 89 (мобильный), почта (email), 12-34-56 (домашний)";
    // A kept piece is not even trimmed; only the trailing separators of the whole go.
    QTest::newRow("other kept whole") << " a@b.ru (прочее) ,123456 (домашний)"
                                      << " a@b.ru (прочее) , 12-34-56 (домашний)";
    // The kind "email" is matched case-sensitively, so "(Email)" is treated as a phone and
    // normalized.
    QTest::newRow("case-sensitive") << "8 012 345 67 89 (Email)"
                                    << "+7 012 345 67 89 (Email)";
    QTest::newRow("trailing comma") << "123456 (домашний), "
                                    << "12-34-56 (домашний)";
}

void TestTexts::contactList()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(ContactListText(input), expected);
}

void TestTexts::codePatterns_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QStringList() << "";
    // The text before the first "[" is repeated once for each "|"-separated alternative inside it,
    // followed by the text after "]". Any "%" is dropped, and all results are joined with ", ".
    // Example: "T9[2|3].4%" gives "T92.4, T93.4".
    QTest::newRow("plain") << QStringList{"M42.1"} << "M42.1";
    QTest::newRow("two alternatives") << QStringList{"I1[0|1]%"} << "I10, I11";
    QTest::newRow("three items") << QStringList{"C7[1|2]%", "C91%", "D25%"} << "C71, C72, C91, D25";
    QTest::newRow("suffix repeats") << QStringList{"T9[2|3].4%"} << "T92.4, T93.4";
    QTest::newRow("no percent") << QStringList{"M0[5|6|7]"} << "M05, M06, M07";
    // Brackets without "|" hold a single alternative, so a dot inside is copied as is.
    QTest::newRow("dot inside") << QStringList{"M06.[0.9]%"} << "M06.0.9";
    QTest::newRow("letter and digit repeat") << QStringList{"J[2|4|7]0"} << "J20, J40, J70";
    // Only the first bracket pair expands; later ones stay literal in every result.
    QTest::newRow("only first pair") << QStringList{"A[1|2]B[3|4]"} << "A1B[3|4], A2B[3|4]";
    // An unclosed bracket runs to the end of the item.
    QTest::newRow("unclosed") << QStringList{"A[1|2"} << "A1, A2";
    // "[]" gives one empty alternative, and "[|]" gives two, so "K" appears twice.
    QTest::newRow("empty alternatives") << QStringList{"J[]0", "K[|]"} << "J0, K, K";
    // Items that are empty after dropping "%" and blanks add nothing, not even a separator.
    QTest::newRow("blank items dropped at end") << QStringList{"A", "%", " "} << "A";
}

void TestTexts::codePatterns()
{
    QFETCH(QStringList, items);
    QFETCH(QString, expected);
    QCOMPARE(ExpandCodePatterns(items), expected);
}

void TestTexts::oleDateTime()
{
    // Whole days count from 1899-12-30 00:00 UTC, and the fraction is the time of day. Example:
    // 43448.5 is that many days later, at noon.
    QCOMPARE(OleDateTime(43448.5), QDateTime(QDate(2018, 12, 14), QTime(12, 0), Qt::UTC));
    QCOMPARE(OleDateTime(18336), QDateTime(QDate(1950, 3, 14), QTime(0, 0), Qt::UTC));
    // For negatives the whole part moves back in days while the fraction still moves forward in
    // time. So -1.25 is 1899-12-29 06:00, not 1899-12-28 18:00.
    QCOMPARE(OleDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0), Qt::UTC));
    QCOMPARE(OleDateTime(2.0 / 86400), QDateTime(QDate(1899, 12, 30), QTime(0, 0, 2), Qt::UTC));
    // Only the zero instant counts as absent; one second after it does not.
    QVERIFY(IsAbsentDate(OleDateTime(0)));
    QVERIFY(!IsAbsentDate(OleDateTime(1.0 / 86400)));
    // NaN, infinity and out-of-range days give an invalid QDateTime rather than an arbitrary date.
    QVERIFY(!OleDateTime(std::nan("")).isValid());
    QVERIFY(!OleDateTime(std::numeric_limits<double>::infinity()).isValid());
    QVERIFY(!OleDateTime(1e10).isValid());
}

void TestTexts::dateTimeText()
{
    const QDateTime v(QDate(2018, 12, 4), QTime(9, 5, 59), Qt::UTC);
    // Seconds are cut, not rounded: 09:05:59 prints as 09:05.
    QCOMPARE(DateTimeText(v, false), "04.12.2018");
    QCOMPARE(DateTimeText(v, true), "04.12.2018 09:05");
    // Local and UTC values print their own clock time with no conversion.
    QCOMPARE(DateTimeText(QDateTime(QDate(2018, 12, 4), QTime(21, 0), Qt::LocalTime), true),
             "04.12.2018 21:00");
    // Both an invalid value and the OLE zero instant print the word for absent.
    QCOMPARE(DateTimeText(QDateTime(), false), "отсутствует");
    QCOMPARE(DateTimeText(OleDateTime(0), true), "отсутствует");
    QCOMPARE(DateTimeText(OleDateTime(1), false), "31.12.1899");
    {
        // The dots stay whatever the locale; the time separator is the locale's.
        DefaultLocale finnish{QLocale(QLocale::Finnish)};
        QCOMPARE(DateTimeText(v, true), "04.12.2018 09.05");
    }
    {
        DefaultLocale us{QLocale(QLocale::English, QLocale::UnitedStates)};
        // The US locale still gives a 24-hour, zero-padded time.
        QCOMPARE(DateTimeText(v, true), "04.12.2018 09:05");
    }
}

void TestTexts::currentDateText()
{
    // The date is read before and after the call so the check holds across midnight.
    const QString before = QDate::currentDate().toString("dd.MM.yyyy");
    const QString text = CurrentDateText(false);
    const QString after = QDate::currentDate().toString("dd.MM.yyyy");
    QVERIFY2(text == before || text == after, qPrintable(text));
    QVERIFY(CurrentDateText(true).startsWith(text) || CurrentDateText(true).startsWith(after));
    // The length is 16: ten characters of date, a space and five of time.
    QCOMPARE(CurrentDateText(true).size(), 16);
}

void TestTexts::storedDate_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("withTime");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << "" << true << "";
    // ISO input in extended or basic form, with or without seconds or milliseconds, shows only the
    // date, or the date and the time to the minute.
    QTest::newRow("iso") << "2018-12-14T10:20:30" << false << "14.12.2018";
    QTest::newRow("iso with time") << "2018-12-14T10:20:30" << true << "14.12.2018 10:20";
    QTest::newRow("iso ms") << "2018-12-14T10:20:30.789" << true << "14.12.2018 10:20";
    QTest::newRow("iso basic") << "20181214T102030" << true << "14.12.2018 10:20";
    QTest::newRow("iso no seconds") << "2018-12-14T10:20" << true << "14.12.2018 10:20";
    // Values with an offset are converted to UTC. 23:30+03:00 becomes 20:30, and 01:30+03:00 falls
    // back into the previous day.
    QTest::newRow("offset to utc") << "2018-12-14T23:30:00+03:00" << true << "14.12.2018 20:30";
    QTest::newRow("offset crosses day") << "2018-12-14T01:30:00+03:00" << false << "13.12.2018";
    // A negative offset adds time: 22:00 at -05:30 becomes 03:30 the next day, crossing into the
    // next year.
    QTest::newRow("negative offset") << "2018-12-31T22:00:00-0530" << true << "01.01.2019 03:30";
    QTest::newRow("zulu") << "2018-12-14T01:30:00Z" << true << "14.12.2018 01:30";
    // A time without a date takes the OLE zero date, 30.12.1899. At midnight that is the absent
    // instant, so the row prints the absent word.
    QTest::newRow("time only, midnight") << "T00:00:00" << false << "отсутствует";
    QTest::newRow("time only") << "T10:00:00" << true << "30.12.1899 10:00";
    QTest::newRow("date only, iso order") << "1950-03-14" << false << "14.03.1950";
    // A date equal to the OLE zero is also shown as absent.
    QTest::newRow("zero date") << "1899-12-30" << false << "отсутствует";
    QTest::newRow("dotted") << "14.03.1950" << false << "14.03.1950";
    QTest::newRow("dotted with time") << "14.03.1950 7:05" << true << "14.03.1950 07:05";
    // Day.month.year input may use single digits and surrounding blanks; the output is always
    // zero-padded.
    QTest::newRow("short numbers") << "1.3.1950" << false << "01.03.1950";
    QTest::newRow("blanks around") << " 14.03.1950 " << false << "14.03.1950";
}

void TestTexts::storedDate()
{
    QFETCH(QString, input);
    QFETCH(bool, withTime);
    QFETCH(QString, expected);
    DefaultLocale russian{QLocale(QLocale::Russian)};
    QCOMPARE(StoredDateText(input, withTime), expected);
}

void TestTexts::storedDateErrors_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("word") << "вчера";
    // A single blank throws, although empty input returns empty text.
    QTest::newRow("blank") << " ";
    QTest::newRow("month 13") << "2018-13-01T00:00:00";
    QTest::newRow("hour 24") << "2018-12-01T24:00:00";
    QTest::newRow("garbage time") << "2018-12-14Tnoon";
    QTest::newRow("lone T") << "T";
    QTest::newRow("30 February") << "30.02.2018";
    QTest::newRow("mixed separators") << "14.03-1950";
    QTest::newRow("bad offset") << "2018-12-14T10:00:00+25:00";
}

void TestTexts::storedDateErrors()
{
    QFETCH(QString, input);
    DefaultLocale russian{QLocale(QLocale::Russian)};
    // Only std::runtime_error passes. Any other exception leaves the slot and fails the row, and a
    // normal return reaches QFAIL.
    try {
        StoredDateText(input, false);
        QFAIL("no error");
    } catch (const std::runtime_error& e) {
        // The message names the text that could not be read.
        QVERIFY2(QString::fromUtf8(e.what()).contains(input), e.what());
    }
}

void TestTexts::twoDigitYears_data()
{
    QTest::addColumn<int>("twoDigits");
    QTest::addColumn<int>("currentYear");
    QTest::addColumn<int>("year");
    // The rows fit one rule. Two digits up to the current year's last two go into the current
    // century, and larger ones go a century back. Example: 45 in 2018 is above 18, so the result
    // is 1945.
    QTest::newRow("18 in 2018") << 18 << 2018 << 2018;
    QTest::newRow("19 in 2018") << 19 << 2018 << 1919;
    QTest::newRow("45 in 2018") << 45 << 2018 << 1945;
    QTest::newRow("00 in 2018") << 0 << 2018 << 2000;
    QTest::newRow("99 in 2018") << 99 << 2018 << 1999;
    QTest::newRow("00 in 2000") << 0 << 2000 << 2000;
    QTest::newRow("01 in 2000") << 1 << 2000 << 1901;
    QTest::newRow("99 in 2099") << 99 << 2099 << 2099;
}

void TestTexts::twoDigitYears()
{
    QFETCH(int, twoDigits);
    QFETCH(int, currentYear);
    QFETCH(int, year);
    QCOMPARE(ExpandTwoDigitYear(twoDigits, currentYear), year);
}

void TestTexts::localeOrder_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QDate>("date");
    const int thisYear = QDate::currentDate().year();
    // rightJustified pads single digits, so a year ending in 5 gives "05" as the input needs.
    const QString yy = QString::number(thisYear % 100).rightJustified(2, u'0');
    const QString nextYy = QString::number((thisYear + 1) % 100).rightJustified(2, u'0');
    const QLocale ru(QLocale::Russian), us(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("ru dotted") << ru << "04.12.2018" << QDate(2018, 12, 4);
    QTest::newRow("ru slashes") << ru << "04/12/2018" << QDate(2018, 12, 4);
    QTest::newRow("ru this year") << ru << QString("04.12." + yy) << QDate(thisYear, 12, 4);
    // yy+1 lies above the current two digits, so it reads one century back: thisYear + 1 - 100,
    // which is thisYear - 99.
    QTest::newRow("ru next two digits") << ru << QString("04.12." + nextYy) << QDate(thisYear - 99, 12, 4);
    QTest::newRow("us month first") << us << "12/4/2018" << QDate(2018, 12, 4);
    QTest::newRow("us iso order") << us << "2018-12-04" << QDate(2018, 12, 4);
    QTest::newRow("us two digits") << us << QString("12/4/" + nextYy) << QDate(thisYear - 99, 12, 4);
    // The C locale reads day first.
    QTest::newRow("c day first") << QLocale::c() << "4.12.2018" << QDate(2018, 12, 4);
    // Read day first, the Russian locale finds month 31, so nothing is returned.
    QTest::newRow("ru not a date") << ru << "12/31/2018" << QDate();
}

void TestTexts::localeOrder()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, input);
    QFETCH(QDate, date);
    DefaultLocale set{locale};
    const std::optional<QDateTime> read = ReadLocaleDateTime(input);
    // An invalid expected QDate marks a row where no value must come back.
    QCOMPARE(read.has_value(), date.isValid());
    if (read)
        QCOMPARE(read->date(), date);
}

void TestTexts::fixedPoint_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QString>("expected");
    // The value is rounded to `precision` significant digits and shown with two decimals. Example:
    // 1.456 at precision 2 is 1.5, shown as "1.50".
    QTest::newRow("1.4") << 1.4f << 3 << "1.40";
    QTest::newRow("0.5") << 0.5f << 3 << "0.50";
    QTest::newRow("1.3") << 1.3f << 3 << "1.30";
    QTest::newRow("1.25") << 1.25f << 3 << "1.25";
    QTest::newRow("negative") << -1.4f << 3 << "-1.40";
    QTest::newRow("zero") << 0.0f << 3 << "0.00";
    // A value that rounds to zero loses its minus sign.
    QTest::newRow("tiny negative") << -0.001f << 3 << "0.00";
    // Rounding to two decimals also applies, so 0.006 gives "0.01" rather than a third significant
    // place.
    QTest::newRow("rounds at two decimals") << 0.006f << 3 << "0.01";
    // Precision 3 leaves 123.456 at 123, and 99.999 rounds up to 100.
    QTest::newRow("three significant") << 123.456f << 3 << "123.00";
    QTest::newRow("rounds up a place") << 99.999f << 3 << "100.00";
    QTest::newRow("precision 2") << 1.456f << 2 << "1.50";
    QTest::newRow("precision 1") << 0.46f << 1 << "0.50";
    // Large values switch to an E form with no padding of decimals: 100000 gives "1E5".
    QTest::newRow("scientific") << 1234.5f << 3 << "1.23E3";
    QTest::newRow("scientific round") << 100000.0f << 3 << "1E5";
}

void TestTexts::fixedPoint()
{
    QFETCH(float, value);
    QFETCH(int, precision);
    QFETCH(QString, expected);
    DefaultLocale russian{QLocale(QLocale::Russian)};
    // The Russian decimal point is a comma, so the dots expected above show the output does not
    // use the locale's separator.
    QCOMPARE(QLocale().decimalPoint(), ",");
    QCOMPARE(FixedPointText(value, quint8(precision)), expected);
}

// The moc include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestTexts)
#include "test_texts.moc"
