// Log-on and journal, options and the version gate, and the dashboard counts, against a real
// registry server.

#include "fixtures/RegistryFixture.h"
#include "registry/uDashboard.h"
#include "session/uConnection.h"
#include "session/uLogon.h"
#include "session/uOptions.h"

#include <QTest>

#include <stdexcept>

using namespace talir;
using namespace talir::test;

// Test cases that share one registry server for the whole run and also share the global RestClient
// and the Session* values that CheckLogon sets. Later slots depend on what earlier ones leave
// behind. versionErrors deletes every Options row. options and groupCounts call userSession again
// so that they have a user session of their own.
class TestLogonOptions : public QObject {
    Q_OBJECT

    std::unique_ptr<RegistryFixture> m_fx;
    // Record ids returned by addMO for the four organisations. addUser links users through these
    // ids, while SessionMOCode and the journal are checked against the organisations' codes, such
    // as 4401.
    qint64 m_mo1 = 0, m_mo2 = 0, m_moZero = 0, m_moBad = 0;

    // Counts UserLog rows. With an empty code the filter passed on is a null string; otherwise
    // only rows with that TFOMSCode are counted. Callers compare a count taken before a call with
    // one taken after it, so rows left by earlier tests cancel out.
    qint64 journal(const QString& code = QString())
    {
        return m_fx->count(QStringLiteral("UserLog"),
                           code.isEmpty() ? QString() : QStringLiteral("TFOMSCode = '%1'").arg(code));
    }
    // Logs on as the user linked to organisation 4401 to open a user session. QVERIFY inside this
    // helper returns only from the helper, so the calling test reports the failure and carries on.
    void userSession() { QVERIFY(CheckLogon(QStringLiteral("ВРАЧ"), QStringLiteral("PASS"))); }

private slots:
    void initTestCase()
    {
        // The fixture must exist and be running before useForSession and before the global client
        // is built from its host and port.
        m_fx = std::make_unique<RegistryFixture>();
        QVERIFY(m_fx->isRunning());
        m_fx->useForSession();
        // RestClient is the global client that CheckLogon, GetServerVersion and the option calls
        // use, and it is not owned by this test object.
        RestClient = std::make_unique<HttpRestClient>(m_fx->host(), m_fx->portText());
        m_mo1 = m_fx->addMO(QStringLiteral("4401"), QStringLiteral("Больница № 1"));
        m_mo2 = m_fx->addMO(QStringLiteral("4402"), QStringLiteral("Больница № 2"));
        m_moZero = m_fx->addMO(QStringLiteral("0000"), QStringLiteral("Нулевая"));
        // A code that is not a number; nonNumericCode expects CheckLogon to throw for the user
        // linked to it.
        m_moBad = m_fx->addMO(QStringLiteral("44-01"), QStringLiteral("Кривая"));
        m_fx->addUser(QStringLiteral("ВРАЧ"), QStringLiteral("PASS"), 1, {m_mo1});
        // Linked to 4402 first and 4401 second; successfulLogOns expects the session to take 4402.
        m_fx->addUser(QStringLiteral("ДВАЖДЫ"), QStringLiteral("PASS"), 1, {m_mo2, m_mo1});
        // Created with no organisation at all.
        m_fx->addUser(QStringLiteral("БЕЗСВЯЗИ"), QStringLiteral("PASS"), 1);
        m_fx->addUser(QStringLiteral("УВОЛЕН"), QStringLiteral("PASS"), 1, {m_mo1},
                      QStringLiteral("2099-01-01"));
        // Users with role numbers 2, 3 and 4, linked to 4401 like the plain user; refusedLogOns
        // expects every one of them to be refused.
        m_fx->addUser(QStringLiteral("АДМИН"), QStringLiteral("PASS"), 2, {m_mo1});
        m_fx->addUser(QStringLiteral("АУДИТОР"), QStringLiteral("PASS"), 3, {m_mo1});
        m_fx->addUser(QStringLiteral("ПРОВИЗОР"), QStringLiteral("PASS"), 4, {m_mo1});
        // Linked to the organisation with code 0000. This is the only refused case that still
        // writes a journal row.
        m_fx->addUser(QStringLiteral("НОЛЬ"), QStringLiteral("PASS"), 1, {m_moZero});
        m_fx->addUser(QStringLiteral("КРИВОЙ"), QStringLiteral("PASS"), 1, {m_moBad});
    }
    // Releases the global client at the end of the run. The fixture goes away later, with the test
    // object.
    void cleanupTestCase() { RestClient.reset(); }

    // Each row gives the user, the number of journal rows the refusal must add, and the
    // SessionMOCode expected afterwards. Every row expects 0 for the code, and only the
    // organisation-code-0 row expects a journal row.
    void refusedLogOns_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<int>("journalRows");
        QTest::addColumn<qint32>("moCode");
        QTest::newRow("unknown") << "НИКТО" << 0 << 0;
        QTest::newRow("ended account") << "УВОЛЕН" << 0 << 0;
        QTest::newRow("admin") << "АДМИН" << 0 << 0;
        QTest::newRow("auditor") << "АУДИТОР" << 0 << 0;
        QTest::newRow("provizor") << "ПРОВИЗОР" << 0 << 0;
        QTest::newRow("no organisation") << "БЕЗСВЯЗИ" << 0 << 0;
        QTest::newRow("organisation code 0") << "НОЛЬ" << 1 << 0;
    }
    void refusedLogOns()
    {
        QFETCH(QString, user);
        QFETCH(int, journalRows);
        QFETCH(qint32, moCode);
        // Preset to a value no row expects, so the comparison proves CheckLogon wrote the code and
        // did not just leave it alone.
        SessionMOCode = 999;
        const qint64 before = journal();
        QVERIFY(!CheckLogon(user, QStringLiteral("PASS")));
        QCOMPARE(journal() - before, journalRows);
        QCOMPARE(SessionMOCode, moCode);
        // User or organisation not found: the service session is left open.
        QCOMPARE(RestClient->sessionUser(), RegistryFixture::serviceUser());
    }

    // Three wrong passwords add three journal rows under 4401, one per attempt. Unlike the
    // refusals above, no session is left open afterwards.
    void wrongPasswords()
    {
        const qint64 before = journal(QStringLiteral("4401"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!CheckLogon(QStringLiteral("ВРАЧ"), QStringLiteral("WRONG")));
        QCOMPARE(journal(QStringLiteral("4401")) - before, 3);
        QCOMPARE(SessionMOCode, 4401); // kept, so config.xml carries it
        QVERIFY(!RestClient->hasSession());
    }

    // The code "44-01" cannot be read as a number, and CheckLogon reports this with
    // std::runtime_error rather than a false result.
    void nonNumericCode()
    {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 CheckLogon(QStringLiteral("КРИВОЙ"), QStringLiteral("PASS")));
    }

    // A good log-on sets the session's organisation code and name, switches the client to the
    // user, and writes exactly one journal row. That row is then read back directly.
    void successfulLogOns()
    {
        const qint64 before = journal();
        QVERIFY(CheckLogon(QStringLiteral("ВРАЧ"), QStringLiteral("PASS")));
        QCOMPARE(SessionMOCode, 4401);
        QCOMPARE(SessionMOName, QStringLiteral("Больница № 1"));
        QCOMPARE(RestClient->sessionUser(), QStringLiteral("ВРАЧ"));
        QCOMPARE(journal() - before, 1);
        const auto row =
            RestClient->ExecuteList("SELECT User, TFOMSCode, DateTime FROM UserLog ORDER BY ID DESC LIMIT 1");
        QVERIFY(row);
        // In the row just selected, column index 1 holds TFOMSCode, so columns count from 0 and
        // the one data row is row 1.
        QCOMPARE(row->cellString(1, 1), QStringLiteral("4401"));
        // The stored DateTime must begin with today's local date in yyyy-MM-dd form.
        QVERIFY(row->cellString(1, 2).startsWith(QDate::currentDate().toString(Qt::ISODate)));
        // Two links: the first one the server lists.
        QVERIFY(CheckLogon(QStringLiteral("ДВАЖДЫ"), QStringLiteral("PASS")));
        QCOMPARE(SessionMOCode, 4402);
    }

    // Each row gives the stored text, whether the client accepts it, and the version shown to the
    // user with two decimals. "1.3" passes and "1.31" stops, so the gate lies between them. "1,4"
    // reads as 1.40, with the comma taken as the decimal sign, and is refused.
    void versionGate_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1") << "1" << true << "1.00";
        QTest::newRow("1.3 passes") << "1.3" << true << "1.30";
        QTest::newRow("1.31 stops") << "1.31" << false << "1.31";
        QTest::newRow("comma") << "1,4" << false << "1.40";
        QTest::newRow("2") << "2" << false << "2.00";
    }
    void versionGate()
    {
        QFETCH(QString, stored);
        QFETCH(bool, accepted);
        QFETCH(QString, shown);
        // Replaces whatever version row exists with a single row for MO 0.
        m_fx->exec(QStringLiteral("DELETE FROM Options WHERE Name = 'version';"
                                  "INSERT INTO Options(MO, Name, Value) VALUES(0, 'version', '%1')")
                       .arg(stored));
        RestClient->SessionClose(); // the start-up reads it before any log-on
        const float version = GetServerVersion();
        // The outdated-version message ends with the version formatted as in the shown column.
        QCOMPARE(ClientVersionAccepted(version), accepted);
        QVERIFY(OutdatedVersionText(version).endsWith(QStringLiteral("обновление до версии: ") + shown));
    }

    // A version that is not a number throws. An empty Options table yields 1.0, and the default
    // row is written only once a user session exists.
    void versionErrors()
    {
        m_fx->exec(QStringLiteral("UPDATE Options SET Value = 'бета' WHERE Name = 'version'"));
        RestClient->SessionClose();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, GetServerVersion());
        // An empty table: version 1; without a session the default row cannot be added.
        m_fx->exec(QStringLiteral("DELETE FROM Options"));
        QCOMPARE(GetServerVersion(), 1.0f);
        QCOMPARE(m_fx->count(QStringLiteral("Options")), 0);
        userSession();
        QCOMPARE(GetServerVersion(), 1.0f);
        QCOMPARE(m_fx->count(QStringLiteral("Options"),
                             QStringLiteral("MO = 0 AND Name = 'version' AND Value = '1'")),
                 1);
    }

    // Checks option reads and writes against the Options table. A read of a missing option returns
    // its default and stores it. Writing the same option twice leaves one row. A bool default
    // returns a bool-typed QVariant.
    void options()
    {
        userSession();
        // A row for another organisation (4402); the read for 4401 below must not see its value 3.
        m_fx->exec(QStringLiteral("INSERT INTO Options(MO, Name, Value) VALUES(4402, 'CurrentYear', '3')"));
        // The option is missing for 4401, so the default 0 comes back and is written as a 4401 row
        // with value '0'.
        QCOMPARE(GetOption(QStringLiteral("CurrentYear"), 4401, 0).toInt(), 0);
        QCOMPARE(m_fx->count(QStringLiteral("Options"),
                             QStringLiteral("MO = 4401 AND Name = 'CurrentYear' AND Value = '0'")),
                 1);
        // GetMOOption finds the row just written for 4401, the organisation of the session opened
        // by userSession.
        QCOMPARE(GetMOOption(QStringLiteral("CurrentYear"), 0).toString(), QStringLiteral("0"));

        // Two writes followed by a count of 1 show that the second write updates the row rather
        // than adding one; the value read back is the later one, 5.
        SetMOOption(QStringLiteral("CurrentYear"), 2);
        SetMOOption(QStringLiteral("CurrentYear"), 5);
        QCOMPARE(m_fx->count(QStringLiteral("Options"), QStringLiteral("MO = 4401 AND Name = 'CurrentYear'")),
                 1);
        QCOMPARE(GetMOOption(QStringLiteral("CurrentYear"), 0).toInt(), 5);
        SetOption(QStringLiteral("NewOne"), QStringLiteral("x"), 4401);
        QCOMPARE(m_fx->count(QStringLiteral("Options"), QStringLiteral("Name = 'NewOne'")), 1);

        // A bool is stored as the text 'True'. Reading it with a bool default turns it back into a
        // bool QVariant.
        SetOption(QStringLiteral("Flag"), true, 0);
        QCOMPARE(m_fx->count(QStringLiteral("Options"), QStringLiteral("Name = 'Flag' AND Value = 'True'")),
                 1);
        const QVariant flag = GetOption(QStringLiteral("Flag"), 0, false);
        QCOMPARE(flag.typeId(), int(QMetaType::Bool));
        QCOMPARE(flag.toBool(), true);
        // A missing option with default true returns true and stores 'True'.
        QCOMPARE(GetOption(QStringLiteral("Unset"), 0, true).toBool(), true);
        QCOMPARE(m_fx->count(QStringLiteral("Options"), QStringLiteral("Name = 'Unset' AND Value = 'True'")),
                 1);
    }

    // LoadGroupCounts fills 18 strings for an organisation code. The chosen RegStat row supplies
    // the counts by position, and the last entry is that row's date as day.month.
    void groupCounts()
    {
        userSession();
        QStringList counts;
        LoadGroupCounts(counts, QStringLiteral("4401"));
        QCOMPARE(counts.size(), 18);
        // Before any RegStat row exists for 4401, the counts read "0".
        QCOMPARE(counts.first(), QStringLiteral("0"));
        QCOMPARE(counts.last(), QStringLiteral("30.12"));

        // The row with the higher ID wins, though its date is older.
        m_fx->exec(
            QStringLiteral("INSERT INTO RegStat(Date, TFomsCode, BranchCode, PN, AG, NovoObr, BolEnSis) "
                           "VALUES('2026-12-14', '4401', '', 100, 10, 2, 7);"
                           "INSERT INTO RegStat(Date, TFomsCode, BranchCode, PN, AG, NovoObr, BolEnSis) "
                           "VALUES('2026-03-08T10:00:00', '4401', '2', 90, 9, 0, 16);"
                           "INSERT INTO RegStat(Date, TFomsCode, PN) VALUES('2026-12-15', '4402', 5);"));
        LoadGroupCounts(counts, QStringLiteral("4401"));
        // From the winning row: PN goes to index 0, AG to 1, NovoObr to 2, and the 4402 row plays
        // no part.
        QCOMPARE(counts[0], QStringLiteral("90"));
        QCOMPARE(counts[1], QStringLiteral("9"));
        QCOMPARE(counts[2], QStringLiteral("0"));
        QCOMPARE(counts[16], QStringLiteral("16")); // rsBolEnSis is the last ordinal, the fourth column
        // The winning row's Date, stored with a time of day, is shown as day.month, giving
        // "08.03".
        QCOMPARE(counts[17], QStringLiteral("08.03"));
        // A code containing a quote loads without throwing, matches no row and gives zeros.
        LoadGroupCounts(counts, QStringLiteral("44'01"));
        QCOMPARE(counts[0], QStringLiteral("0"));
    }
};

// Runs the slots without a GUI application; the .moc include is needed because Q_OBJECT is
// declared in a .cpp file.
QTEST_GUILESS_MAIN(TestLogonOptions)
#include "test_logon_options.moc"
