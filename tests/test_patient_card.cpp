// The patient card's lines, read through ODBC from the PostgreSQL stand-in.

#include "fixtures/PgFixture.h"
#include "platform/regionaldb/RegionalDB.h"
#include "platform/rest/ResultTable.h"
#include "reports/uPatientCard.h"

#include <QtTest>

using namespace talir;

namespace {

// Patient ids matching the rows inserted by kPatients. Ids 1 to 5 each cover one case, and the id
// ending in ff is never inserted.
const QString kFull = QStringLiteral("00000000-0000-0000-0000-000000000001");
const QString kNoSeriesNoIssuer = QStringLiteral("00000000-0000-0000-0000-000000000002");
const QString kNoCityType = QStringLiteral("00000000-0000-0000-0000-000000000003");
const QString kAllAbsent = QStringLiteral("00000000-0000-0000-0000-000000000004");
const QString kTwoRows = QStringLiteral("00000000-0000-0000-0000-000000000005");
const QString kUnknown = QStringLiteral("00000000-0000-0000-0000-0000000000ff");

// Test data for the card. Dropping the address key lets address id 5 hold two rows, so patient 5
// joins to both. Patients 1 and 2 share address 1, patient 3 uses address 3 with no flat, and
// patient 4 has NULL in every column but Sex. Only patients 1, 2 and 5 get contacts.
const char* const kPatients = R"sql(
-- Two address rows under one id give a patient two result rows.
ALTER TABLE ZERMO.T_PATIENT_ADDRESS DROP CONSTRAINT t_patient_address_pkey;
INSERT INTO ZERMO.T_PATIENT_ADDRESS (AddressID, City, Street, House, Flat) VALUES
    (1, 1, 1, '5', '12'), (3, 8, 2, '7', NULL), (5, 2, 3, '1', '1'), (5, 4, 4, '2', NULL);
INSERT INTO ZERMO.T_PATIENT (PatientID, LastName, FirstName, FatherName, DocSeries, DocNumber, SNILS, Sex,
                             DocType, Birthday, AddressReal, DocIssueDate, DocIssueOrg, PolicyOmsNumber) VALUES
    ('00000000-0000-0000-0000-000000000001', 'Иванов', 'Иван', 'Иванович', '3704', '123456', '123-456-789 01',
     10301, 14, '1950-02-01', 1, '2005-03-15', 'ОУФМС России по Курганской обл.', '4500000000000001'),
    ('00000000-0000-0000-0000-000000000002', 'Петрова', 'Мария', NULL, NULL, '654321', '987-654-321 00',
     10302, 14, '1961-12-31', 1, '2005-03-15 10:20:00', NULL, '4500000000000002'),
    ('00000000-0000-0000-0000-000000000003', 'Сидоров', 'Олег', 'Олегович', '3705', '111222', '111-222-333 44',
     10301, 3, '2012-06-01', 3, '2012-07-01', 'Отдел ЗАГС', '4500000000000003'),
    ('00000000-0000-0000-0000-000000000004', NULL, NULL, NULL, NULL, NULL, NULL, 10303, NULL, NULL, NULL, NULL,
     NULL, NULL),
    ('00000000-0000-0000-0000-000000000005', 'Орлов', 'Павел', 'Павлович', '3706', '333444', '555-666-777 88',
     10301, 14, '1970-01-01', 5, '2000-01-01', 'УВД', '4500000000000005');
INSERT INTO ZERMO.T_PATIENT_CONTACT (PatientID, Value, Kind, SortOrder) VALUES
    ('00000000-0000-0000-0000-000000000001', '80123456789', 'мобильный', 1),
    ('00000000-0000-0000-0000-000000000001', '123456', 'домашний', 2),
    ('00000000-0000-0000-0000-000000000001', 'ivanov@mail.ru', 'email', 3),
    ('00000000-0000-0000-0000-000000000002', '+7 912 345-67-89', 'мобильный', 1),
    ('00000000-0000-0000-0000-000000000005', '8 912 000 11 22', 'мобильный', 1);
)sql";

// Collects only the text of each card line, so a whole card can be compared with one QStringList.
QStringList texts(const PatientCard& card)
{
    QStringList out;
    for (const PatientCardLine& line : card.lines)
        out << line.text;
    return out;
}

} // namespace

class TestPatientCard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void plainValueText_data();
    void plainValueText();
    void labelledValueAndCapitalize();
    void cardPatientId_data();
    void cardPatientId();

    void card_data();
    void card();
    void twoRowsGiveTwoCards();
    void statementReachesServerUnchanged();
    void failureKeepsNothingBack();

private:
    // PostgreSQL server started in initTestCase and stopped in cleanupTestCase.
    PgFixture m_pg;
    // Connection properties taken from the running server; ReadPatientCard reads through them.
    std::unique_ptr<RegionalDbProperties> m_db;
};

void TestPatientCard::initTestCase()
{
    // A failed start stops the whole run and shows the fixture's error text.
    QVERIFY2(m_pg.start(), qPrintable(m_pg.error()));
    QVERIFY2(m_pg.psql(QString::fromUtf8(kPatients)), qPrintable(m_pg.error()));
    m_db = m_pg.properties();
}

void TestPatientCard::cleanupTestCase()
{
    // The properties are released before the server stops.
    m_db.reset();
    m_pg.stop();
}

// Each row gives a value and the text PlainValueText must produce. Invalid and typed null values
// give an empty string. Text is kept with its blanks. Numbers appear in full without an exponent,
// so 1e20 becomes 21 digits. A date-time at midnight shows the date alone, other times show ISO
// with seconds, and the "zero date" value gives an empty string.
void TestPatientCard::plainValueText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("invalid") << QVariant() << QString();
    QTest::newRow("typed null int") << QVariant(QMetaType::fromType<int>()) << QString();
    QTest::newRow("typed null text") << QVariant(QMetaType::fromType<QString>()) << QString();
    QTest::newRow("text") << QVariant(QStringLiteral(" как есть ")) << QStringLiteral(" как есть ");
    QTest::newRow("int") << QVariant(-42) << QStringLiteral("-42");
    QTest::newRow("bigint") << QVariant(qlonglong(4500000000000001)) << QStringLiteral("4500000000000001");
    QTest::newRow("fraction") << QVariant(1.5) << QStringLiteral("1.5");
    QTest::newRow("large double") << QVariant(1e20) << QStringLiteral("100000000000000000000");
    QTest::newRow("small double") << QVariant(0.0001) << QStringLiteral("0.0001");
    QTest::newRow("date") << QVariant(QDate(2005, 3, 15)) << QStringLiteral("2005-03-15");
    QTest::newRow("midnight") << QVariant(QDateTime(QDate(2005, 3, 15), QTime(0, 0)))
                              << QStringLiteral("2005-03-15");
    QTest::newRow("time of day") << QVariant(QDateTime(QDate(2005, 3, 15), QTime(10, 20)))
                                 << QStringLiteral("2005-03-15T10:20:00");
    QTest::newRow("zero date") << QVariant(QDateTime(QDate(1899, 12, 30), QTime(0, 0))) << QString();
}

void TestPatientCard::plainValueText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(PlainValueText(value), text);
}

// LabelledValueText puts the label in front of any non-null value, so an empty string still yields
// ", ", while a typed null yields nothing. CapitalizeFirst makes the first letter upper case and
// the rest lower case whatever the input case.
void TestPatientCard::labelledValueAndCapitalize()
{
    QCOMPARE(LabelledValueText(QVariant(QStringLiteral("3704")), QStringLiteral(", ")),
             QStringLiteral(", 3704"));
    QCOMPARE(LabelledValueText(QVariant(QStringLiteral("")), QStringLiteral(", ")), QStringLiteral(", "));
    QCOMPARE(LabelledValueText(QVariant(QMetaType::fromType<int>()), QStringLiteral(" кв. ")), QString());
    QCOMPARE(CapitalizeFirst(QStringLiteral("РОССИЯ")), QStringLiteral("Россия"));
    QCOMPARE(CapitalizeFirst(QStringLiteral("россия")), QStringLiteral("Россия"));
    QCOMPARE(CapitalizeFirst(QString()), QString());
}

// The table has a heading row 0 and data rows 1 and 2. The id is found by the column name
// PatientId: a table naming that column Guid gives an empty id, as do row 0, a row past the end
// and -1.
void TestPatientCard::cardPatientId_data()
{
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("id");
    const QList<QByteArray> names{"ID", "PatientId", "SNILS"};
    QTest::newRow("first row") << names << 1 << kFull;
    QTest::newRow("last row") << names << 2 << kTwoRows;
    QTest::newRow("heading") << names << 0 << QString();
    QTest::newRow("past the end") << names << 3 << QString();
    QTest::newRow("no selection") << names << -1 << QString();
    QTest::newRow("no PatientId column") << QList<QByteArray>{"ID", "Guid", "SNILS"} << 1 << QString();
}

void TestPatientCard::cardPatientId()
{
    QFETCH(QList<QByteArray>, names);
    QFETCH(int, row);
    QFETCH(QString, id);
    const ResultTable table =
        ResultTable::fromRows(names, {{"1", kFull.toUtf8(), "1"}, {"2", kTwoRows.toUtf8(), "2"}});
    QCOMPARE(CardPatientId(&table, row), id);
    // With no table at all, an empty id comes back.
    QCOMPARE(CardPatientId(nullptr, 1), QString());
}

// Each row gives an id and the eight card lines expected, in order. Phones are rewritten, so
// 80123456789 becomes "+7 012 345 67 89" and a six-digit number becomes "12-34-56". The birthday
// shows as day.month.year, the issue date as PlainValueText gives it, and the country is
// capitalized.
void TestPatientCard::card_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("every value")
        << kFull
        << QStringList{
               "СНИЛС: 123-456-789 01",
               "Иванов Иван Иванович",
               "Пол: М",
               "Дата рождения: 01.02.1950",
               "Документ: Паспорт РФ, 3704 123456, выдан ОУФМС России по Курганской обл. "
               "2005-03-15",
               "Полис ОМС: 4500000000000001",
               "Адрес: Россия, г. Курган, Курганская обл, ул. Ленина д. 5 кв. 12",
               "Контактные данные: +7 012 345 67 89 (мобильный), 12-34-56 (домашний), "
               "ivanov@mail.ru (email)",
           };
    // No series, no issuer, an issue date with its time; no patronymic.
    QTest::newRow("no series, no issuer")
        << kNoSeriesNoIssuer
        << QStringList{
               "СНИЛС: 987-654-321 00",
               "Петрова Мария",
               "Пол: Ж",
               "Дата рождения: 31.12.1961",
               "Документ: Паспорт РФ 654321 2005-03-15T10:20:00",
               "Полис ОМС: 4500000000000002",
               "Адрес: Россия, г. Курган, Курганская обл, ул. Ленина д. 5 кв. 12",
               "Контактные данные: +7 912 345 67 89 (мобильный)",
           };
    // A place without its type: the name's ". " follows the country; no flat, no contacts.
    QTest::newRow("no city type")
        << kNoCityType
        << QStringList{
               "СНИЛС: 111-222-333 44",
               "Сидоров Олег Олегович",
               "Пол: М",
               "Дата рождения: 01.06.2012",
               "Документ: Св-во о рождении, 3705 111222, выдан Отдел ЗАГС 2012-07-01",
               "Полис ОМС: 4500000000000003",
               "Адрес: Россия. Чистое, Курганская обл, ул. Советская д. 7",
               "Контактные данные: отсутствуют",
           };
    // Labels stay even with empty values. The name line becomes a fixed text, and the document
    // line keeps both of its separating blanks.
    QTest::newRow("every value absent")
        << kAllAbsent
        << QStringList{
               "СНИЛС: ",     "ФИО не указаны", "Пол: не указан", "Дата рождения: не указана",
               "Документ:  ", "Полис ОМС: ",    "Адрес: ",        "Контактные данные: отсутствуют",
           };
    // The id with braces and in upper case still finds patient 3. A one-line expectation means
    // card() checks only the line count and the first line.
    QTest::newRow("braced upper-case id")
        << QString(u'{' + kNoCityType.toUpper() + u'}') << QStringList{"СНИЛС: 111-222-333 44"};
    // An unknown id and an empty id both give no lines and no failure.
    QTest::newRow("unknown id") << kUnknown << QStringList();
    QTest::newRow("empty id") << QString() << QStringList();
}

void TestPatientCard::card()
{
    QFETCH(QString, id);
    QFETCH(QStringList, lines);
    const PatientCard card = ReadPatientCard(*m_db, id);
    QVERIFY2(!card.failed(), qPrintable(card.error));
    // A single expected line is the short form used by the braced-id row.
    if (lines.size() == 1) {
        QCOMPARE(card.lines.size(), 8);
        QCOMPARE(card.lines.first().text, lines.first());
        return;
    }
    QCOMPARE(texts(card), lines);
    for (int i = 0; i < card.lines.size(); ++i)
        QCOMPARE(card.lines[i].contacts, i == 7);
}

// Patient 5 joins to two address rows, so the card repeats its eight lines once per row, 16 in
// all. The two address lines, at 6 and 14, are sorted before comparing because the server's row
// order is not fixed. Every other line of the second block equals its twin in the first block.
void TestPatientCard::twoRowsGiveTwoCards()
{
    const PatientCard card = ReadPatientCard(*m_db, kTwoRows);
    QVERIFY2(!card.failed(), qPrintable(card.error));
    QCOMPARE(card.lines.size(), 16);
    QStringList addresses{card.lines[6].text, card.lines[14].text};
    addresses.sort();
    QCOMPARE(addresses, QStringList({"Адрес: Россия, г. Шадринск, Курганская обл, ул. Гоголя д. 1 кв. 1",
                                     "Адрес: Россия, с. Кетово, Курганская обл, ул. Пушкина д. 2"}));
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(card.lines[i].contacts, i % 8 == 7);
        if (i % 8 != 6)
            QCOMPARE(card.lines[i].text, card.lines[i % 8].text);
    }
}

void TestPatientCard::statementReachesServerUnchanged()
{
    // The text as the regional system's schema expects it, kept apart from the code's copy.
    const QString expected = QStringLiteral(
        "SELECT    LastName   ,FirstName   ,FatherName   ,DocSeries   ,DocNumber   ,SNILS   ,CASE Sex      "
        "WHEN "
        "10301 THEN 'М'      WHEN 10302 THEN 'Ж'    END as Sex   ,e.ShortName as DocType   ,Birthday   "
        ",UniqueId   "
        ",AddressReal   ,DocIssueDate   ,DocIssueOrg   ,PolicyOmsNumber   ,ctr.Name as CtrName   ,rg.Name as "
        "RgName   ,rg.RegionType   ,rj.Name as RjName   ,ct.Name as CtName   ,ct.CityType   ,st.Name as "
        "StName   "
        ",pa.House   ,pa.Flat   ,dbo.fn_GetPatientPhoneNumbers(p.PatientID) as Phone FROM ZERMO.T_PATIENT p  "
        " LEFT "
        "JOIN ZERMO.T_PATIENT_ADDRESS pa ON pa.AddressID = p.AddressReal   LEFT JOIN ZERMO.T_CITY ct ON "
        "ct.CityID = "
        "pa.City   LEFT JOIN ZERMO.T_RAJON rj ON rj.RajonID = ct.Rajon   LEFT JOIN ZERMO.T_REGION rg ON "
        "rg.RegionID "
        "= ct.Region   LEFT JOIN ZERMO.T_COUNTRY ctr ON ctr.CountryID = ct.Country   LEFT JOIN "
        "ZERMO.T_STREET st ON "
        "st.StreetID = pa.Street   LEFT JOIN ZARiz.T_ENUMS e ON e.EnumID = p.DocType WHERE PatientID = ?");
    // The code's statement text must match the copy above character for character.
    QCOMPARE(PatientCardSQL, expected);

    // What the server received, from its log of the card log-in's statements (the driver numbers
    // the parameter).
    QVERIFY(m_pg.psql(QStringLiteral("ALTER ROLE %1 SET log_statement = 'all';").arg(PgFixture::user())));
    // New properties so that a new session starts. PostgreSQL applies a role's settings only when
    // a session begins, so statement logging covers this read alone.
    auto logged = m_pg.properties();
    QCOMPARE(ReadPatientCard(*logged, kFull).lines.size(), 8);
    QVERIFY(m_pg.psql(QStringLiteral("ALTER ROLE %1 RESET log_statement;").arg(PgFixture::user())));
    QFile log(m_pg.dir() + QStringLiteral("/postgres.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The last occurrence is the statement this read produced, since logging was turned off again
    // right after it.
    const qsizetype at = text.lastIndexOf(QStringLiteral("SELECT    LastName"));
    QVERIFY2(at >= 0, qPrintable(text.right(2000)));
    QString ran = text.mid(at, text.indexOf(u'\n', at) - at);
    // The server log shows the parameter as $1; turning it back into ? lets the logged text be
    // compared with the same expected string.
    ran.replace(QStringLiteral("$1"), QStringLiteral("?"));
    QCOMPARE(ran, expected);
}

void TestPatientCard::failureKeepsNothingBack()
{
    // A server that is not there: the error is told, no line is made up.
    RegionalDbProperties nowhere(m_pg.connectionString(), QStringLiteral("PostgreSQL Unicode"),
                                 QStringLiteral("1"));
    // The failed read returns an error and an empty card.
    const PatientCard lost = ReadPatientCard(nowhere, kFull);
    QVERIFY(lost.failed());
    QVERIFY(lost.lines.isEmpty());
    // An id that is no GUID fails on the server; the same connection serves the next card.
    const PatientCard bad = ReadPatientCard(*m_db, QStringLiteral("not-a-guid"));
    QVERIFY(bad.failed());
    // The server's message names the uuid type. The next read on the same properties still yields
    // all eight lines.
    QVERIFY2(bad.error.contains(QStringLiteral("uuid")), qPrintable(bad.error));
    QCOMPARE(ReadPatientCard(*m_db, kFull).lines.size(), 8);
}

QTEST_GUILESS_MAIN(TestPatientCard)
#include "test_patient_card.moc"
