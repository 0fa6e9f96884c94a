// The registry server end to end: the client's own code against a real talir-registry process,
// and the signature rules against the router in this process.

#include "RegistryServer.h"
#include "fixtures/RegistryFixture.h"
#include "platform/rest/HttpRestClient.h"
#include "platform/rest/Protocol.h"
#include "session/uClientAppData.h"
#include "session/uData.h"

#include <rapidjson/document.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace talir;
using namespace talir::test;

namespace {

// Password given to both user accounts in initTestCase; the wrong-password row in logOn_data must
// differ from it.
const QString kUserPassword = QStringLiteral("SECRET");

} // namespace

// Qt runs the slots in declaration order against one shared fixture, so later tests see what
// earlier ones wrote. Options gains the CurrentYear, Counter and anon rows as the tests go, while
// Reg must still hold exactly the three rows from initTestCase when writesRefused counts them.
class TestRegistryServer : public QObject {
    Q_OBJECT

    std::unique_ptr<RegistryFixture> m_fx;
    // IDs that addMO returned for the 4401 and 4402 records. The ВРАЧ account is linked to both,
    // in the order m_mo2 then m_mo1.
    qint64 m_mo1 = 0, m_mo2 = 0;

    // Each call builds a new client with no session, so a test that needs an anonymous caller or
    // its own log-on starts clean.
    std::unique_ptr<HttpRestClient> client() const
    {
        return std::make_unique<HttpRestClient>(m_fx->host(), m_fx->portText());
    }
    // A failed log-on only warns and still returns the client, so the failure shows up in the
    // calling test's own checks.
    std::unique_ptr<HttpRestClient> userClient() const
    {
        auto c = client();
        if (!c->SetUser(QStringLiteral("ВРАЧ"), kUserPassword))
            qWarning() << "user log-on failed";
        return c;
    }

private slots:
    // Runs once before every other slot. The list {m_mo2, m_mo1} is the order destList expects
    // back. The three Reg rows are the ones every later count relies on: G1's doubled quote stores
    // one apostrophe, G2 has an empty AG and G3 a NULL one.
    void initTestCase()
    {
        m_fx = std::make_unique<RegistryFixture>();
        QVERIFY(m_fx->isRunning());
        m_mo1 = m_fx->addMO(QStringLiteral("4401"), QStringLiteral("Больница № 1"));
        m_mo2 = m_fx->addMO(QStringLiteral("4402"), QStringLiteral("Больница № 2"));
        m_fx->addUser(QStringLiteral("ВРАЧ"), kUserPassword, 1, {m_mo2, m_mo1});
        m_fx->addUser(QStringLiteral("УШЕЛ"), kUserPassword, 1, {m_mo1}, QStringLiteral("2030-01-01"));
        m_fx->exec(
            QStringLiteral("INSERT INTO Options(MO, Name, Value) VALUES(0, 'version', '1');"
                           "INSERT INTO Reg(PatientId, TFOMSCode, LastName, FirstName, Sex, Birthday, AG) "
                           "VALUES('G1', '4401', 'O''NEIL', 'John', 'М', '1950-03-14', '2024-01-31'),"
                           "('G2', '4401', 'Иванов', 'Иван', 'М', '1960-01-01', ''),"
                           "('G3', '4402', 'Петрова', 'Анна', 'Ж', '', NULL);"));
    }

    void timestamp()
    {
        QVERIFY(client()->ServerTimestampSynchronize());
        // Server and test run on one machine, so the offset the client measured must stay under
        // 120 in magnitude.
        QVERIFY(qAbs(client()->serverTimeOffset()) < 120);

        // A closed port answers at once with a refusal: false, without waiting for the time-outs.
        RegistryFixture closed;
        const QString port = closed.portText();
        closed.stop();
        HttpRestClient dead(QStringLiteral("127.0.0.1"), port);
        // Every time-out is 2000 and the call must finish in under 2000 ms, which shows that the
        // false came from the refusal and not from a time-out.
        dead.setTimeouts(2000, 2000, 2000);
        QElapsedTimer t;
        t.start();
        QVERIFY(!dead.ServerTimestampSynchronize());
        QVERIFY(t.elapsed() < 2000);
    }

    // Each row gives a log-on name, a password and whether the server should accept them. The
    // ended-account row uses the user that initTestCase created with the extra end argument.
    void logOn_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("service account")
            << RegistryFixture::serviceUser() << RegistryFixture::servicePassword() << true;
        QTest::newRow("user") << "ВРАЧ" << kUserPassword << true;
        QTest::newRow("wrong password") << "ВРАЧ"
                                        << "SECRET2" << false;
        QTest::newRow("unknown user") << "НИКТО" << kUserPassword << false;
        QTest::newRow("ended account") << "УШЕЛ" << kUserPassword << false;
        QTest::newRow("empty name") << "" << kUserPassword << false;
    }
    // A session must exist exactly when log-on succeeded. For accepted rows the session is pinged
    // and then closed, and hasSession must turn false once it is closed.
    void logOn()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        auto c = client();
        QCOMPARE(c->SetUser(user, password), accepted);
        QCOMPARE(c->hasSession(), accepted);
        if (accepted) {
            QVERIFY(c->ping());
            c->SessionClose();
            QVERIFY(!c->hasSession());
        }
    }

    // Values travel as bound parameters. The name with an apostrophe is found both by '=' and by
    // like, while the injection text is compared as one whole name and matches nothing.
    void retrievalWithQuote()
    {
        auto c = userClient();
        TSQLReg reg;
        QVERIFY(c->Retrieve(QStringLiteral("LastName = ?"), {QStringLiteral("O'NEIL")}, reg));
        QCOMPARE(reg.text(u"PatientId"), QStringLiteral("G1"));
        QCOMPARE(reg.dateTime(u"Birthday").date(), QDate(1950, 3, 14));
        QVERIFY(c->Retrieve(QStringLiteral("LastName like ?"), {QStringLiteral("O'NE%")}, reg));
        QVERIFY(!c->Retrieve(QStringLiteral("LastName = ?"), {QStringLiteral("O'NEIL' OR 1=1 --")}, reg));
        // A failed retrieval also clears the record it was given: its ID goes back to 0 and its
        // fields read as null.
        QCOMPARE(reg.ID, 0);
        QCOMPARE(reg.text(u"PatientId"), QString());
        // By ID, and a missing ID.
        TSQLMO mo;
        // Lookup by ID: m_mo2 is the record with code 4402, and ID 99999 is not in the fixture.
        QVERIFY(c->Retrieve(m_mo2, mo));
        QCOMPARE(mo.TFOMSCode(), QStringLiteral("4402"));
        QVERIFY(!c->Retrieve(99999, mo));
    }

    void unsetDatesAreNull()
    {
        auto c = userClient();
        // In SQLite, Date('') and Date(NULL) are both null, so G2 and G3 match and G1 does not.
        // The ordering puts G2 first, and result rows count from 1.
        const auto t = c->ExecuteList("SELECT PatientId FROM Reg WHERE Date(AG) is Null ORDER BY PatientId");
        QVERIFY(t);
        QCOMPARE(t->rowCount(), 2);
        QCOMPARE(t->cellString(1, 0), QStringLiteral("G2"));
    }

    // Update must change the row that Add created rather than add a second one. Reading back by
    // name and MO must therefore give the ID that Add returned, together with the new value.
    void addThenUpdateKeepsId()
    {
        auto c = userClient();
        TSQLOptions o;
        o.setValue(u"MO", 4401);
        o.setValue(u"Name", QStringLiteral("CurrentYear"));
        o.setValue(u"Value", QStringLiteral("2"));
        const qint64 id = c->Add(o);
        QVERIFY(id > 0);
        o.setValue(u"Value", QStringLiteral("5"));
        QVERIFY(c->Update(o));
        TSQLOptions back;
        QVERIFY(
            c->Retrieve(QStringLiteral("Name = ? and MO = ?"), {QStringLiteral("CurrentYear"), 4401}, back));
        QCOMPARE(back.ID, id);
        QCOMPARE(back.Value(), QStringLiteral("5"));
    }

    // Readers share a snapshot the server keeps open; it must not keep the log from starting over.
    void writesKeepTheLogSmall()
    {
        // Runs 300 rounds of an update followed by a read, and each read must already see the new
        // value. Afterwards the SQLite -wal file beside the database must be smaller than 256 KiB;
        // on failure the message prints its actual size.
        auto c = userClient();
        TSQLOptions o;
        o.setValue(u"MO", 4402);
        o.setValue(u"Name", QStringLiteral("Counter"));
        o.setValue(u"Value", QStringLiteral("0"));
        QVERIFY(c->Add(o) > 0);
        for (int i = 1; i <= 300; ++i) {
            o.setValue(u"Value", QString::number(i));
            QVERIFY(c->Update(o));
            TSQLOptions back;
            QVERIFY(
                c->Retrieve(QStringLiteral("Name = ? and MO = ?"), {QStringLiteral("Counter"), 4402}, back));
            QCOMPARE(back.Value(), QString::number(i));
        }
        QVERIFY2(QFileInfo(m_fx->dbFile() + QStringLiteral("-wal")).size() < 256 * 1024,
                 qPrintable(QString::number(QFileInfo(m_fx->dbFile() + QStringLiteral("-wal")).size())));
    }

    void destList()
    {
        auto c = client();
        // The service account is used because it may read the log-on tables. The user record is
        // fetched with LogonName as its only listed field, which is enough to get its ID.
        QVERIFY(c->SetUser(RegistryFixture::serviceUser(), RegistryFixture::servicePassword()));
        TSQLUser u;
        QVERIFY(c->Retrieve(QStringLiteral("LogonName = ?"), {QStringLiteral("ВРАЧ")}, u,
                            {QStringLiteral("LogonName")}));
        // Links come back in the order addUser received them. An unknown user ID gives an empty
        // list, not an error.
        QCOMPARE(c->DestGet(u"UserMO", u.ID), (QList<qint64>{m_mo2, m_mo1}));
        QVERIFY(c->DestGet(u"UserMO", 424242).isEmpty());
    }

    void statements()
    {
        auto c = userClient();
        // Code 4401 has two Reg rows and 4402 has one. ORDER BY 1 puts 4401 first, so row 1,
        // column 1 holds 2.
        const auto good =
            c->ExecuteList("SELECT TFOMSCode, Count(*) AS N FROM Reg GROUP BY TFOMSCode ORDER BY 1");
        QVERIFY(good);
        QCOMPARE(good->rowCount(), 2);
        QCOMPARE(good->fieldName(0), QStringLiteral("TFOMSCode"));
        QCOMPARE(good->cellInt(1, 1), 2);
        // The statistics statement's double-quoted text is a literal.
        const auto literal = c->ExecuteList("SELECT \"Участок № \" || 5 AS T FROM Reg LIMIT 1");
        QVERIFY(literal);
        QCOMPARE(literal->cellString(1, 0), QStringLiteral("Участок № 5"));
        // An unquoted number finds a text code; names ignore case.
        const auto loose = c->ExecuteList("select id from reg where tfomscode = 4401");
        QVERIFY(loose);
        QCOMPARE(loose->rowCount(), 2);
        // The field name comes back as ID even though the statement typed it in lower case.
        QCOMPARE(loose->fieldName(0), QStringLiteral("ID"));
        // Zero rows keep the field names.
        const auto none = c->ExecuteList("SELECT ID, LastName FROM Reg WHERE ID < 0");
        QVERIFY(none);
        QCOMPARE(none->rowCount(), 0);
        QCOMPARE(none->fieldCount(), 2);
        // An unknown column and a misspelt keyword both make ExecuteList return null.
        QVERIFY(!c->ExecuteList("SELECT NoSuchColumn FROM Reg"));
        QVERIFY(!c->ExecuteList("SELEC 1"));
    }

    void cyrillicLikeIgnoresCase()
    {
        auto c = userClient();
        // The value inside :( ): is a quoted literal. The upper-case pattern must match the stored
        // mixed-case G2 name and nothing else.
        const auto t = c->ExecuteList("SELECT PatientId FROM Reg WHERE LastName like :('ИВАН%'):");
        QVERIFY(t);
        QCOMPARE(t->rowCount(), 1);
        QCOMPARE(t->cellString(1, 0), QStringLiteral("G2"));
    }

    // Each row is a statement that would write, reach the schema or smuggle in a second statement.
    // Every one of them must leave the data unchanged.
    void writesRefused_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::newRow("delete") << QByteArray("DELETE FROM Reg");
        QTest::newRow("update") << QByteArray("UPDATE Reg SET LastName = 'X'");
        QTest::newRow("insert") << QByteArray("INSERT INTO Options(MO, Name, Value) VALUES(0, 'x', 'y')");
        QTest::newRow("drop") << QByteArray("DROP TABLE Reg");
        QTest::newRow("attach") << QByteArray("ATTACH DATABASE '/tmp/x.sqlite' AS x");
        QTest::newRow("pragma") << QByteArray("PRAGMA writable_schema = 1");
        QTest::newRow("second statement") << QByteArray("SELECT 1 FROM Reg; DELETE FROM Reg");
        QTest::newRow("schema table") << QByteArray("SELECT sql FROM sqlite_master");
        QTest::newRow("cte write") << QByteArray("WITH x AS (SELECT 1) DELETE FROM Reg");
        QTest::newRow("injection in a value")
            << QByteArray("SELECT ID FROM Reg WHERE LastName = :('x''; DELETE FROM Reg; --'):");
    }
    void writesRefused()
    {
        QFETCH(QByteArray, sql);
        auto c = userClient();
        // A refused statement may come back as null. The injection row runs as a plain SELECT
        // whose value is the whole quoted text. Either way Reg keeps its three rows, no Options
        // row named x appears, and the server keeps answering.
        const auto t = c->ExecuteList(sql);
        if (t)
            QCOMPARE(t->rowCount(), 0); // only the injection runs, finding nothing
        QCOMPARE(m_fx->count(QStringLiteral("Reg")), 3);
        QCOMPARE(m_fx->count(QStringLiteral("Options"), QStringLiteral("Name = 'x'")), 0);
        QVERIFY(c->ping()); // the server is still there
    }

    void accessRights()
    {
        // Without a session: the Options read of the version gate, nothing else.
        auto anon = client();
        QVERIFY(anon->ExecuteList("SELECT ID, Value FROM Options WHERE Name = :('version'):"));
        QVERIFY(!anon->ExecuteList("SELECT ID FROM Reg"));
        QVERIFY(!anon->ExecuteList("SELECT ID FROM User"));
        // REST record reads follow the same rule: Options is readable without a session, and User
        // gets 403.
        QCOMPARE(anon->request("GET", "root/Options/1").status, 200);
        QCOMPARE(anon->request("GET", "root/User/1").status, 403);
        TSQLOptions o;
        o.setValue(u"Name", QStringLiteral("anon"));
        // Add returns 0 when the write is refused.
        QCOMPARE(anon->Add(o), 0);

        // The service account reads the log-on tables and writes the journal only.
        auto service = client();
        QVERIFY(service->SetUser(RegistryFixture::serviceUser(), RegistryFixture::servicePassword()));
        QVERIFY(service->ExecuteList("SELECT ID FROM UserMO"));
        QVERIFY(!service->ExecuteList("SELECT ID FROM Reg"));
        QCOMPARE(service->Add(o), 0);
        TSQLUserLog log;
        log.setValue(u"User", qint64(1));
        // The journal accepts the service account's row, while the anon Options record from above
        // is refused to it.
        QVERIFY(service->Add(log) > 0);

        // A user reads everything but password hashes, and writes Options only.
        auto user = userClient();
        // The hash column is asked for by name, yet every row returns it as null. The REST record
        // for user 1 shows the same thing as a JSON null.
        const auto users = user->ExecuteList("SELECT LogonName, PasswordHashHexa FROM User");
        QVERIFY(users);
        QVERIFY(users->rowCount() >= 2);
        for (int r = 1; r <= users->rowCount(); ++r)
            QVERIFY(users->isNull(r, 1));
        const auto record = user->request("GET", "root/User/1");
        QCOMPARE(record.status, 200);
        QVERIFY(record.body.contains("\"PasswordHashHexa\":null"));
        // The anon Options record that the other two callers could not add succeeds for the user.
        // The journal row is refused to the user, and deleting an Options record gets 403.
        QVERIFY(user->Add(o) > 0);
        QCOMPARE(user->Add(log), 0);
        QCOMPARE(user->request("DELETE", "root/Options/1").status, 403);
    }

    void malformedRequests()
    {
        auto c = userClient();
        // Each kind of fault has its own status. An unknown path root gives 404, and an unknown
        // table or field gives 400. Bad JSON or a non-object body gives 400, and a missing record
        // gives 404. A 5 MiB body gives 413. The final ping shows that none of these stopped the
        // server.
        QCOMPARE(c->request("GET", "other/Timestamp").status, 404);
        QCOMPARE(c->request("GET", "root/NoSuchTable/1").status, 400);
        QCOMPARE(c->request("POST", "root/Options", "{not json").status, 400);
        QCOMPARE(c->request("POST", "root/Options", "{\"NoSuchField\":1}").status, 400);
        QCOMPARE(c->request("PUT", "root/Options/1", "[1,2]").status, 400);
        QCOMPARE(c->request("GET", "root/Options/424242").status, 404);
        QCOMPARE(c->request("GET", "root", QByteArray(5 * 1024 * 1024, ' ')).status, 413);
        QVERIFY(c->ping());
    }

    void compactLayout()
    {
        // A second server started with --compact-lists, on its own database. Its raw answer begins
        // with a fieldCount object, and ExecuteList must still read it, including the NULL value
        // in row b.
        RegistryFixture compact(-1, {QStringLiteral("--compact-lists")});
        compact.exec(
            QStringLiteral("INSERT INTO Options(MO, Name, Value) VALUES(0, 'a', '1'), (0, 'b', NULL)"));
        HttpRestClient c(compact.host(), compact.portText());
        const auto raw = c.request("GET", "root", "SELECT Name, Value FROM Options ORDER BY Name");
        QVERIFY(raw.body.startsWith("{\"fieldCount\":2,"));
        const auto t = c.ExecuteList("SELECT Name, Value FROM Options ORDER BY Name");
        QVERIFY(t);
        QCOMPARE(t->rowCount(), 2);
        QCOMPARE(t->cellString(1, 0), QStringLiteral("a"));
        QVERIFY(t->isNull(2, 1));
    }

    void largeAnswerStreams()
    {
        // The recursive CTE writes 20000 Diagnose rows, each with double quotes inside its
        // description. This makes the answer large and forces its strings to be escaped; the last
        // row must arrive intact.
        m_fx->exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
            "INSERT INTO Diagnose(Code, Desc) SELECT 'C' || i, 'Описание \"' || i || '\"' FROM n"));
        auto c = userClient();
        const auto t = c->ExecuteList("SELECT ID, Code, Desc FROM Diagnose ORDER BY ID");
        QVERIFY(t);
        QCOMPARE(t->rowCount(), 20000);
        QCOMPARE(t->cellString(20000, 2), QStringLiteral("Описание \"20000\""));
    }
};

// The signature rules against the router, where a test can forge what no client sends.
class TestSignatures : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Members are destroyed in reverse order. The server, which is given *m_store, therefore goes
    // before the store, and the store goes before its directory.
    std::unique_ptr<server::RegistryStore> m_store;
    std::unique_ptr<server::RegistryServer> m_server;
    // Session number and key obtained by the handshake in initTestCase; every signed request uses
    // them.
    std::uint32_t m_session = 0, m_key = 0;

    // Sends a GET straight into the router in this process, with no HTTP between, and returns its
    // response.
    server::HttpResponse get(const QByteArray& target)
    {
        return m_server->handle(server::HttpRequest{"GET", target, {}, false});
    }
    // The checksum covers the URL without its leading slash. The parameter is added with '&' if
    // the URL already has a query, and with '?' otherwise. Its value is the session, the tick text
    // and the checksum, each passed through hex8. A key of 0 selects m_key, so no caller can sign
    // with 0 itself.
    QByteArray signedUrl(const QByteArray& url, std::uint32_t tick, std::uint32_t key = 0)
    {
        const QByteArray t8 = protocol::hex8(tick);
        const std::uint32_t crc = protocol::signature(key ? key : m_key, t8, url);
        return '/' + url + (url.contains('?') ? '&' : '?') +
               "session_signature=" + protocol::hex8(m_session) + t8 + protocol::hex8(crc);
    }

private slots:
    void initTestCase()
    {
        m_store = std::make_unique<server::RegistryStore>(m_dir.filePath(QStringLiteral("r.sqlite")));
        QVERIFY(m_store->isOpen());
        QVERIFY(m_store->exec(
            QString(QStringLiteral("INSERT INTO User(LogonName, PasswordHashHexa, GroupRights, Role) "
                                   "VALUES('doctor', '") +
                    QString::fromLatin1(protocol::passwordHash(QStringLiteral("secret"))) +
                    QStringLiteral("', 2, 1)"))
                .toUtf8()));
        m_server = std::make_unique<server::RegistryServer>(*m_store);
        const QByteArray hash = protocol::passwordHash(QStringLiteral("secret"));
        // Step one sends only a user name. The result field of the answer is the server nonce, 64
        // characters long.
        const auto first = get("/root/Auth?UserName=doctor");
        QCOMPARE(first.status, 200);
        rapidjson::Document d;
        d.Parse(first.body.constData());
        const QByteArray nonce = d["result"].GetString();
        QCOMPARE(nonce.size(), 64);
        const QByteArray cn = protocol::randomHex(32);
        // The proof hashes the stored name: typing it in other letter case fails.
        const QByteArray wrongCase = protocol::handshakeProof("root", nonce, cn, "DOCTOR", hash);
        QCOMPARE(get("/root/Auth?UserName=DOCTOR&Password=" + wrongCase + "&ClientNonce=" + cn).status, 403);
        // Step two sends a proof built over root, both nonces, the stored name and the password
        // hash. In the answer, the session number is the text before '+', and sessionKey derives
        // the key from the whole result and the same hash.
        const QByteArray proof = protocol::handshakeProof("root", nonce, cn, "doctor", hash);
        const auto second = get("/root/Auth?UserName=doctor&Password=" + proof + "&ClientNonce=" + cn);
        QCOMPARE(second.status, 200);
        d.Parse(second.body.constData());
        const QByteArray result = d["result"].GetString();
        QCOMPARE(d["logonname"].GetString(), "doctor");
        QCOMPARE(d["timeout"].GetInt(), 60);
        m_session = result.left(result.indexOf('+')).toUInt();
        QVERIFY(m_session > 1);
        m_key = protocol::sessionKey(result, hash);
    }

    void signatures()
    {
        // Ticks 0x1000 to 0x1002 stay below those used by replayWindow, which runs next.
        QCOMPARE(get(signedUrl("root/CacheFlush/_ping_", 0x1000)).status, 200);
        // Upper-case hex is accepted.
        QCOMPARE(get(signedUrl("root/CacheFlush/_ping_", 0x1001)
                         .toUpper()
                         .replace("/ROOT/CACHEFLUSH/_PING_?SESSION_SIGNATURE=",
                                  "/root/CacheFlush/_ping_?session_signature="))
                     .status,
                 200);
        // A tampered signature, a tampered URL, another key, no signature at all.
        QByteArray tampered = signedUrl("root/CacheFlush/_ping_", 0x1002);
        // Flips the last checksum character between '0' and '1', so only the checksum changes.
        tampered[tampered.size() - 1] = tampered.endsWith('0') ? '1' : '0';
        QCOMPARE(get(tampered).status, 403);
        // First the same signature on a URL with _ping_ changed to _pong_, then a key that differs
        // from m_key only in its lowest bit, then no signature at all.
        QCOMPARE(get(signedUrl("root/CacheFlush/_ping_", 0x1002).replace("_ping_", "_pong_")).status, 403);
        QCOMPARE(get(signedUrl("root/CacheFlush/_ping_", 0x1002, m_key ^ 1)).status, 403);
        QCOMPARE(get("/root/CacheFlush/_ping_").status, 403);
        // The body of the refusal names the reason.
        QVERIFY(get(tampered).body.contains("Invalid signature (0)"));
    }

    void replayWindow()
    {
        // Each accepted tick moves the window. After 0x2000, a tick 19 lower still passes but one
        // 21 lower fails. Once 0x3000 is accepted, 0x2000 lies 4096 behind and is refused.
        QCOMPARE(get(signedUrl("root/CacheFlush/_ping_", 0x2000)).status, 200);
        QCOMPARE(get(signedUrl("root/CacheFlush/_ping_", 0x2000 - 19)).status, 200);
        // Replayed after the clock moved on: refused.
        QCOMPARE(get(signedUrl("root/CacheFlush/_ping_", 0x2000 - 21)).status, 403);
        QCOMPARE(get(signedUrl("root/CacheFlush/_ping_", 0x3000)).status, 200);
        QCOMPARE(get(signedUrl("root/CacheFlush/_ping_", 0x2000)).status, 403);
    }

    void closing()
    {
        // A close signed with the wrong key gets 400, and the ping after it shows the session
        // survived. The real close gets 200, after which even a new tick is refused because the
        // session is gone. This slot ends the session, so it must come after the signing tests.
        const QByteArray close = "root/Auth?UserName=doctor&Session=" + QByteArray::number(m_session);
        // A forged close does nothing.
        QCOMPARE(get(signedUrl(close, 0x4000, m_key ^ 1)).status, 400);
        QCOMPARE(get(signedUrl("root/CacheFlush/_ping_", 0x4000)).status, 200);
        QCOMPARE(get(signedUrl(close, 0x4001)).status, 200);
        QCOMPARE(get(signedUrl("root/CacheFlush/_ping_", 0x4002)).status, 403);
    }

    void anonymousAndErrors()
    {
        // An empty path gives 400, and an unknown one gives 404 with no body. The timestamp route
        // also matches ROOT in upper case and answers as plain UTF-8 text.
        QCOMPARE(get("/").status, 400);
        QCOMPARE(get("/nothere").status, 404);
        QVERIFY(get("/nothere").body.isEmpty());
        const auto ts = get("/ROOT/timestamp");
        QCOMPARE(ts.status, 200);
        QCOMPARE(ts.contentType, QByteArray("text/plain; charset=UTF-8"));
        QCOMPARE(get("/root/Auth").status, 400);
        // An unknown user is refused even when the proof and the nonce have plausible lengths.
        QCOMPARE(get("/root/Auth?UserName=nobody&Password=" + QByteArray(64, 'a') +
                     "&ClientNonce=" + QByteArray(40, 'b'))
                     .status,
                 403);
        // A short client nonce is the first step again.
        QCOMPARE(
            get("/root/Auth?UserName=doctor&Password=" + QByteArray(64, 'a') + "&ClientNonce=short").status,
            200);
    }
};

// Runs both test classes in one process. Each object lives in its own block, so the first, with
// its server fixture, is destroyed before the second starts. A failure in either class leaves
// status nonzero.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        TestRegistryServer t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        TestSignatures t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

#include "test_registry_server.moc"
