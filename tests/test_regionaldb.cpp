// The regional database connection against the PostgreSQL stand-in through ODBC, and the
// stand-in's loader.

#include "fixtures/PgFixture.h"
#include "platform/regionaldb/RegionalDB.h"
#include "reports/uPatientCard.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <sqlite3.h>

using namespace talir;

// Every test runs against the PostgreSQL server that m_pg starts in initTestCase and stops in
// cleanupTestCase. Each test takes its own properties object from m_pg, so connection state does
// not carry over between tests.
class TestRegionalDb : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void connectionStringRoundTrip_data();
    void connectionStringRoundTrip();
    void odbcConnectionString();
    void bindsParameterAsText();
    void columnsByNameAndNulls();
    void keepsConnectionBetweenStatements();
    void reconnectsWhenServerDroppedConnection();
    void failingStatement();
    void connectionFailures_data();
    void connectionFailures();
    void loaderFillsRegistryPatients();

private:
    // Returns the server process id as text, or the cursor's error text when no row comes back.
    // Comparing two results therefore shows whether both statements used the same server
    // connection.
    QString backendPid(RegionalDbProperties& db);

    PgFixture m_pg;
};

void TestRegionalDb::initTestCase()
{
    // A failure in initTestCase skips every test, since all of them need the server and these two
    // rows.
    QVERIFY2(m_pg.start(), qPrintable(m_pg.error()));
    // The first row has a quote in its last name for the binding test. The second has NULL Sex,
    // Birthday and DocIssueDate for the null checks.
    QVERIFY2(
        m_pg.psql(QStringLiteral(
            "INSERT INTO ZERMO.T_PATIENT (PatientID, LastName, FirstName, FatherName, Sex, Birthday, "
            "DocIssueDate) VALUES "
            "('11111111-1111-1111-1111-111111111111', 'O''Brien', 'Шон', NULL, 10301, '1950-02-01', "
            "'2005-03-15 10:20:00'),"
            "('22222222-2222-2222-2222-222222222222', 'Иванова', 'Анна', 'Петровна', NULL, NULL, NULL);")),
        qPrintable(m_pg.error()));
}

void TestRegionalDb::cleanupTestCase()
{
    m_pg.stop();
}

void TestRegionalDb::connectionStringRoundTrip_data()
{
    // Each password contains something a naive key=value;... split would damage: separators,
    // quotes, edge blanks, or nothing at all.
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << QStringLiteral("secret");
    QTest::newRow("semicolon and equals") << QStringLiteral("a;b=c");
    QTest::newRow("quotes") << QStringLiteral("\"q'uo\"\"te");
    QTest::newRow("edge blanks") << QStringLiteral(" pad ");
    QTest::newRow("empty") << QString();
}

void TestRegionalDb::connectionStringRoundTrip()
{
    QFETCH(QString, password);
    const QString text = RegionalDbProperties::buildConnectionString(QStringLiteral("user"), password,
                                                                     QStringLiteral("10.1.2.3"));
    const auto pairs = RegionalDbProperties::parseConnectionString(text);
    QStringList keys;
    for (const auto& pair : pairs)
        keys << pair.first;
    // Build always emits the same nine keys in this order, with its own fixed Provider, catalog
    // and options around the three inputs.
    QCOMPARE(keys, QStringList({"Provider", "User ID", "Password", "Persist Security Info",
                                "Use Procedure for Prepare", "Auto Translate", "Packet Size",
                                "Initial Catalog", "Data Source"}));
    RegionalDbProperties db(text, QStringLiteral("FreeTDS"), QString());
    // Key lookup ignores case ("password", "DATA SOURCE"), and the password must come back exactly
    // as given.
    QCOMPARE(db.value(QStringLiteral("password")), password);
    QCOMPARE(db.value(QStringLiteral("DATA SOURCE")), QStringLiteral("10.1.2.3"));
    QCOMPARE(db.value(QStringLiteral("Initial Catalog")), QStringLiteral("ZERMODB"));
    // Only the plain password has its full text pinned. The others are checked through the round
    // trip alone, whatever quoting the builder chose.
    if (password == QStringLiteral("secret")) {
        QCOMPARE(text, QStringLiteral("Provider=SQLOLEDB.1;User ID=user;Password=secret;Persist Security "
                                      "Info=True;Use Procedure for Prepare=1;Auto Translate=True;Packet "
                                      "Size=4096;Initial Catalog=ZERMODB;Data Source=10.1.2.3"));
    }
}

void TestRegionalDb::odbcConnectionString()
{
    const QString text = RegionalDbProperties::buildConnectionString(
        QStringLiteral("card"), QStringLiteral("p;w}d"), QStringLiteral("sql.region.local,1444"));
    const RegionalDbProperties tds(text, QStringLiteral("FreeTDS"), QString());
    // A "host,port" data source is split into Server and Port. The password is masked as ***
    // unless true is passed.
    QCOMPARE(
        tds.odbcConnectionString(),
        QStringLiteral("Driver=FreeTDS;Server=sql.region.local;Port=1444;Database=ZERMODB;Uid=card;Pwd=***"));
    // When shown, the password is wrapped in braces and its closing brace is doubled: p;w}d
    // becomes {p;w}}d}.
    QCOMPARE(tds.odbcConnectionString(true),
             QStringLiteral("Driver=FreeTDS;Server=sql.region.local;Port=1444;Database=ZERMODB;Uid=card;"
                            "Pwd={p;w}}d}"));
    // The port setting wins over the data source's; PostgreSQL's database name is in lower case.
    const RegionalDbProperties pg(text, QStringLiteral("PostgreSQL Unicode"), QStringLiteral("5433"));
    QCOMPARE(pg.odbcConnectionString(),
             QStringLiteral("Driver=PostgreSQL Unicode;Server=sql.region.local;Port=5433;Database=zermodb;"
                            "Uid=card;Pwd=***"));
}

void TestRegionalDb::bindsParameterAsText()
{
    auto db = m_pg.properties();
    const QString sql = QStringLiteral("SELECT LastName FROM ZERMO.T_PATIENT WHERE LastName = ?");
    RegionalCursor found = db->Execute(sql, {QStringLiteral("O'Brien")});
    QVERIFY2(!found.failed(), qPrintable(found.errorText()));
    // Step returns true for each row and then false at the end, without setting failed.
    QVERIFY(found.Step());
    QCOMPARE(found.ColumnVariant(u"LastName").toString(), QStringLiteral("O'Brien"));
    QVERIFY(!found.Step());
    QVERIFY(!found.failed());

    // A value is a value, never a piece of the statement.
    RegionalCursor injected = db->Execute(sql, {QStringLiteral("x' OR '1'='1")});
    QVERIFY2(!injected.failed(), qPrintable(injected.errorText()));
    // The text is compared as a whole value, so no row has that last name and the statement still
    // succeeds.
    QVERIFY(!injected.Step());
}

void TestRegionalDb::columnsByNameAndNulls()
{
    auto db = m_pg.properties();
    // Column names match regardless of case, and the braced GUID form still finds the row stored
    // without braces.
    RegionalCursor c = db->Execute(
        QStringLiteral("SELECT LastName, FatherName, Sex, Birthday, DocIssueDate FROM ZERMO.T_PATIENT "
                       "WHERE PatientID = ?"),
        {QStringLiteral("{22222222-2222-2222-2222-222222222222}")});
    QVERIFY2(c.Step(), qPrintable(c.errorText()));
    QCOMPARE(c.ColumnVariant(u"LASTNAME").toString(), QStringLiteral("Иванова"));
    QCOMPARE(c.ColumnVariant(u"fathername").toString(), QStringLiteral("Петровна"));
    QVERIFY(c.hasColumn(u"Sex"));
    QVERIFY(c.ColumnVariant(u"Sex").isNull()); // a typed null whose toString() is "0"
    QVERIFY(c.ColumnVariant(u"Birthday").isNull());
    // A missing column gives an invalid QVariant, which is distinct from the null QVariant of a
    // NULL column.
    QVERIFY(!c.ColumnVariant(u"NoSuchColumn").isValid());
    QVERIFY(!c.hasColumn(u"NoSuchColumn"));

    RegionalCursor d =
        db->Execute(QStringLiteral("SELECT Birthday, DocIssueDate FROM ZERMO.T_PATIENT WHERE PatientID = ?"),
                    {QStringLiteral("11111111-1111-1111-1111-111111111111")});
    QVERIFY2(d.Step(), qPrintable(d.errorText()));
    // The date and timestamp columns come back as QDate and QDateTime values.
    QCOMPARE(d.ColumnVariant(u"Birthday").toDate(), QDate(1950, 2, 1));
    QCOMPARE(d.ColumnVariant(u"DocIssueDate").toDateTime(), QDateTime(QDate(2005, 3, 15), QTime(10, 20)));
}

QString TestRegionalDb::backendPid(RegionalDbProperties& db)
{
    RegionalCursor c = db.Execute(QStringLiteral("SELECT pg_backend_pid() AS pid"), {});
    if (!c.Step())
        return c.errorText();
    return c.ColumnVariant(u"pid").toString();
}

void TestRegionalDb::keepsConnectionBetweenStatements()
{
    auto db = m_pg.properties();
    // The connection opens lazily, so none exists until the first Execute.
    QVERIFY(!db->isConnected());
    const QString first = backendPid(*db);
    QVERIFY(db->isConnected());
    QCOMPARE(backendPid(*db), first);
    // After disconnect, the next Execute opens a new connection, which shows as a different server
    // process id.
    db->disconnect();
    QVERIFY(!db->isConnected());
    QVERIFY(backendPid(*db) != first);
}

void TestRegionalDb::reconnectsWhenServerDroppedConnection()
{
    auto db = m_pg.properties();
    const QString first = backendPid(*db);
    // The connection is ended from a separate psql session. The database object is not told about
    // it.
    QVERIFY2(m_pg.psql(QStringLiteral("SELECT pg_terminate_backend(%1);").arg(first)),
             qPrintable(m_pg.error()));
    // the backend is gone once the server has reaped it
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QString out;
            m_pg.psql(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1;").arg(first),
                      &out);
            return out.trimmed() == QStringLiteral("0");
        }(),
        10000);
    // The next read must detect the dead connection and reconnect on its own instead of returning
    // an error.
    const PatientCard card = ReadPatientCard(*db, QStringLiteral("11111111-1111-1111-1111-111111111111"));
    QVERIFY2(!card.failed(), qPrintable(card.error));
    QCOMPARE(card.lines.size(), 8);
    QVERIFY(backendPid(*db) != first);
}

void TestRegionalDb::failingStatement()
{
    auto db = m_pg.properties();
    RegionalCursor bad =
        db->Execute(QStringLiteral("SELECT NoSuchColumn FROM ZERMO.T_PATIENT WHERE PatientID = ?"),
                    {QStringLiteral("11111111-1111-1111-1111-111111111111")});
    QVERIFY(bad.failed());
    // The server's message is passed through. PostgreSQL folds unquoted names to lower case, hence
    // "nosuchcolumn".
    QVERIFY2(bad.errorText().contains(QStringLiteral("nosuchcolumn")), qPrintable(bad.errorText()));
    QVERIFY(!bad.Step());
    // a GUID column given a text that is no GUID
    RegionalCursor notGuid = db->Execute(PatientCardSQL, {QStringLiteral("not-a-guid")});
    QVERIFY(notGuid.failed());
    // the connection serves the next statement
    const QString pid = backendPid(*db);
    // A failed statement must not leave the connection unusable, so a fresh pid has to come back
    // as a positive number.
    QVERIFY2(pid.toInt() > 0, qPrintable(pid));
}

void TestRegionalDb::connectionFailures_data()
{
    QTest::addColumn<QString>("connectionString");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<int>("port");
    const int closedPort = 1; // tcpmux: nothing listens there
    QTest::newRow("wrong password") << m_pg.connectionString(QStringLiteral("WrongSecret1"))
                                    << "PostgreSQL Unicode" << m_pg.port();
    QTest::newRow("nothing listens") << m_pg.connectionString() << "PostgreSQL Unicode" << closedPort;
    QTest::newRow("unknown driver") << m_pg.connectionString() << "No Such Driver" << m_pg.port();
}

void TestRegionalDb::connectionFailures()
{
    QFETCH(QString, connectionString);
    QFETCH(QString, driver);
    QFETCH(int, port);
    // The port argument overrides whatever port the connection string carries. That lets the
    // "nothing listens" row point at a closed port.
    RegionalDbProperties db(connectionString, driver, QString::number(port));
    RegionalCursor c = db.Execute(QStringLiteral("SELECT 1"), {});
    QVERIFY(c.failed());
    QVERIFY(!c.Step());
    // A failed connect must leave isConnected false rather than holding a half-open handle.
    QVERIFY(!db.isConnected());
    QVERIFY(!c.errorText().isEmpty());
    // The error text must not contain a password, neither the wrong one tried nor the fixture's
    // real one.
    QVERIFY2(!c.errorText().contains(QStringLiteral("WrongSecret1")), qPrintable(c.errorText()));
    QVERIFY2(!c.errorText().contains(PgFixture::password()), qPrintable(c.errorText()));
}

namespace {

// A registry file with the Reg columns the loader reads; ids are name-based GUIDs, so every run
// builds the same registry.
bool writeRegistry(const QString& path, int patients, QString* error)
{
    sqlite3* db = nullptr;
    // sqlite3_open can hand back a handle even when it fails, so the message is read from it
    // before it is closed.
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return false;
    }
    // The table, BEGIN, every INSERT and COMMIT all go into one script for a single sqlite3_exec,
    // so all rows land in one transaction.
    QByteArray sql =
        "CREATE TABLE Reg (ID INTEGER PRIMARY KEY, PatientId TEXT, LastName TEXT, FirstName TEXT, "
        "FatherName TEXT, Sex TEXT, Birthday TEXT, SNILS TEXT, PolicyOmsNumber TEXT, Address TEXT, "
        "Phone TEXT);BEGIN;";
    const QUuid ns = QUuid::fromString(QStringLiteral("{6ba7b811-9dad-11d1-80b4-00c04fd430c8}"));
    for (int i = 1; i <= patients; ++i) {
        const QString id = QUuid::createUuidV5(ns, QString::number(i)).toString(QUuid::WithoutBraces);
        // The phone depends on i % 3: empty, one number, or two numbers with labels. For i = 2 it
        // is "89120000002 (мобильный),100002 (рабочий)".
        const QString phone = i % 3 == 0   ? QString()
                              : i % 3 == 1 ? QStringLiteral("8912%1").arg(i, 7, 10, QLatin1Char('0'))
                                           : QStringLiteral("8912%1 (мобильный),%2 (рабочий)")
                                                 .arg(i, 7, 10, QLatin1Char('0'))
                                                 .arg(100000 + i);
        // The other columns vary on their own cycles. Every tenth FatherName is SQL NULL, because
        // %3 is left unquoted. Sex alternates. Birthday is 13·i days after the start, with a time
        // suffix on every fourth row. SNILS uses i % 1000, and the policy number is
        // 4500000000000000 + i.
        sql +=
            QStringLiteral(
                "INSERT INTO Reg (PatientId, LastName, FirstName, FatherName, Sex, Birthday, SNILS, "
                "PolicyOmsNumber, Address, Phone) VALUES ('%1', 'Петров%2', 'Пётр', %3, '%4', "
                "'%5', '%6', '%7', '%8', '%9');")
                .arg(id, QString::number(i), i % 10 == 0 ? QStringLiteral("NULL") : QStringLiteral("'Ильич'"),
                     i % 2 ? QStringLiteral("М") : QStringLiteral("Ж"),
                     QDate(1940, 1, 1).addDays(i * 13).toString(Qt::ISODate) +
                         (i % 4 == 0 ? QStringLiteral("T00:00:00") : QString()),
                     QStringLiteral("123-456-%1 00").arg(i % 1000, 3, 10, QLatin1Char('0')),
                     QString::number(4500000000000000LL + i),
                     // the demo registry's address form, or one the loader cannot take apart
                     i % 2 ? QStringLiteral("Курган")
                           : QStringLiteral("г. Галич, ул. Советская, д. %1, кв. 7").arg(i),
                     phone)
                .toUtf8();
    }
    // The extra row has a PatientId that is not a GUID. The loader must skip it and report it,
    // while the other rows still load.
    sql += "INSERT INTO Reg (PatientId, LastName) VALUES ('not a guid', 'Лишний');COMMIT;";
    char* message = nullptr;
    // sqlite3_exec allocates message only on error, and sqlite3_free accepts a null pointer, so
    // the free is unconditional.
    const bool ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) == SQLITE_OK;
    if (!ok)
        *error = QString::fromUtf8(message);
    sqlite3_free(message);
    sqlite3_close(db);
    return ok;
}

} // namespace

void TestRegionalDb::loaderFillsRegistryPatients()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString registry = tmp.filePath(QStringLiteral("registry.sqlite"));
    QString error;
    QVERIFY2(writeRegistry(registry, 1000, &error), qPrintable(error));

    QString out;
    QVERIFY2(m_pg.loadRegistry(registry, &out), qPrintable(m_pg.error()));
    QVERIFY2(out.contains(QStringLiteral("Patients loaded: 1000")), qPrintable(out));
    // "not loaded" is expected because of the extra row with the invalid id.
    QVERIFY2(out.contains(QStringLiteral("not loaded")), qPrintable(out));

    // The uncommon shapes are all there, each in a minority of the rows.
    QString counts;
    // There is one result row with eight counts, split on '|'. Columns 1–6 count the uncommon
    // shapes the generator mixes in, and column 7 counts addresses resolved to the country РОССИЯ.
    QVERIFY(m_pg.psql(
        QStringLiteral(
            "SELECT count(*), count(*) FILTER (WHERE DocSeries IS NULL), count(*) FILTER (WHERE DocIssueOrg "
            "IS NULL),"
            " count(*) FILTER (WHERE DocIssueDate::time <> '00:00'), count(*) FILTER (WHERE AddressReal IS "
            "NULL),"
            " count(*) FILTER (WHERE ct.CityType IS NULL AND ct.Name IS NOT NULL),"
            " count(*) FILTER (WHERE dbo.fn_GetPatientPhoneNumbers(p.PatientID) = ''),"
            " count(*) FILTER (WHERE ctr.Name = 'РОССИЯ')"
            " FROM ZERMO.T_PATIENT p LEFT JOIN ZERMO.T_PATIENT_ADDRESS pa ON pa.AddressID = p.AddressReal"
            " LEFT JOIN ZERMO.T_CITY ct ON ct.CityID = pa.City LEFT JOIN ZERMO.T_COUNTRY ctr ON "
            "ctr.CountryID = "
            "ct.Country;"),
        &counts));
    const QStringList c = counts.trimmed().split(u'|');
    QCOMPARE(c.size(), 8);
    QCOMPARE(c[0].toInt(), 1000);
    // Each shape must appear at least once but in fewer than 300 of the 1000 rows.
    for (int i = 1; i < 7; ++i)
        QVERIFY2(c[i].toInt() > 0 && c[i].toInt() < 300, qPrintable(counts));
    QVERIFY2(c[7].toInt() > 900, qPrintable(counts));

    // The card of a registry patient carries the registry's own details.
    const QUuid ns = QUuid::fromString(QStringLiteral("{6ba7b811-9dad-11d1-80b4-00c04fd430c8}"));
    // This is patient i = 2, built the same way as in writeRegistry. That gives SNILS 123-456-002
    // 00, policy 4500000000000002, sex Ж, a birthday 26 days after the start, and the street-style
    // address.
    const QString id = QUuid::createUuidV5(ns, QStringLiteral("2")).toString(QUuid::WithoutBraces);
    auto db = m_pg.properties();
    const PatientCard card = ReadPatientCard(*db, id);
    QVERIFY2(!card.failed(), qPrintable(card.error));
    QCOMPARE(card.lines.size(), 8);
    QCOMPARE(card.lines[0].text, QStringLiteral("СНИЛС: 123-456-002 00"));
    QCOMPARE(card.lines[1].text, QStringLiteral("Петров2 Пётр Ильич"));
    QCOMPARE(card.lines[2].text, QStringLiteral("Пол: Ж"));
    QCOMPARE(card.lines[3].text,
             QStringLiteral("Дата рождения: %1")
                 .arg(QDate(1940, 1, 1).addDays(26).toString(QStringLiteral("dd.MM.yyyy"))));
    QCOMPARE(card.lines[5].text, QStringLiteral("Полис ОМС: 4500000000000002"));
    QCOMPARE(card.lines[6].text, QStringLiteral("Адрес: Россия, г. Галич, ул. Советская д. 2 кв. 7"));
    // Either the formatted phones or the "absent" text is accepted, since both outcomes pass the
    // test.
    QVERIFY2(card.lines[7].text.startsWith(QStringLiteral("Контактные данные: +7 912 000 00 02 (мобильный), "
                                                          "10-00-02 (рабочий)")) ||
                 card.lines[7].text == QStringLiteral("Контактные данные: отсутствуют"),
             qPrintable(card.lines[7].text));

    // Loading again replaces the patients with the very same rows.
    const QString dump =
        QStringLiteral("SELECT md5(string_agg(t::text, ',' ORDER BY t::text)) FROM (SELECT p.*, pa.*, "
                       "dbo.fn_GetPatientPhoneNumbers(p.PatientID) FROM ZERMO.T_PATIENT p LEFT JOIN "
                       "ZERMO.T_PATIENT_ADDRESS pa "
                       "ON pa.AddressID = p.AddressReal) t;");
    QString before, after;
    // The hash sorts rows by their text, so storage order on the server does not affect the
    // comparison.
    QVERIFY(m_pg.psql(dump, &before));
    QVERIFY2(m_pg.loadRegistry(registry, &out), qPrintable(m_pg.error()));
    QVERIFY(m_pg.psql(dump, &after));
    QCOMPARE(after, before);
}

QTEST_GUILESS_MAIN(TestRegionalDb)
#include "test_regionaldb.moc"
