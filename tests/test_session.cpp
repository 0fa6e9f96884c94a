// The settings file, the working folders and the connection of a run.

#include "fixtures/RegistryFixture.h"
#include "session/uConnection.h"
#include "session/uDeployment.h"
#include "session/uInitializePaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace talir;
using namespace talir::test;

namespace {

// QVERIFY inside this void helper returns only from the helper on failure. The calling test still
// records the failure.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Builds the layout that SaveConfig is checked to write: the declaration, then config/connection
// with ip, port and mo_id. Values are pasted in unescaped, so they must not contain markup
// characters.
QByteArray configFor(const QString& ip, const QString& port, const QString& mo)
{
    return QString(QStringLiteral(
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n  <connection>\n    <ip>") +
                   ip + QStringLiteral("</ip>\n    <port>") + port + QStringLiteral("</port>\n    <mo_id>") +
                   mo + QStringLiteral("</mo_id>\n  </connection>\n</config>\n"))
        .toUtf8();
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The directory that was current at start. The temporary directory becomes current for the
    // run, so config.xml is read and written there, and cleanupTestCase restores this one.
    QString m_home;

private slots:
    void initTestCase()
    {
        m_home = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        DeploymentSettings d;
        d.DefaultServerAddress = QStringLiteral("10.11.12.13");
        d.RegionalDBUserID = QStringLiteral("zermo");
        d.RegionalDBPassword = QStringLiteral("pw;x");
        d.RegionalDBDataSource = QStringLiteral("sql.region.local");
        d.RegionalDBDriver = QStringLiteral("FreeTDS");
        // DefaultServerAddress is the fallback the loadConfig rows expect when the file gives no
        // address. The password containing ';' is used by connectionTexts to check quoting.
        setDeployment(d);
    }
    void cleanupTestCase() { QDir::setCurrent(m_home); }
    // QtTest calls init before every test function and before every data row, so each row starts
    // with no config.xml.
    void init() { QFile::remove(QStringLiteral("config.xml")); }

    void loadConfig_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("mo");
        // Matches the SessionMOCode that loadConfig sets before loading. Rows expecting this value
        // show that the organisation code was left unchanged.
        const int before = 777;
        // With no file at all, the address falls back to the deployment default and the port to
        // 8058.
        QTest::newRow("missing file") << QByteArray() << "10.11.12.13"
                                      << "8058" << before;
        QTest::newRow("plain") << configFor(QStringLiteral("192.168.5.7"), QStringLiteral("9000"),
                                            QStringLiteral("440101"))
                               << "192.168.5.7"
                               << "9000" << 440101;
        // Element names are matched regardless of case.
        QTest::newRow("capitals") << QByteArray(
                                         "<CONFIG><CONNECTION><IP>h1</IP><Port>81</Port><MO_ID>12</MO_ID>"
                                         "</CONNECTION></CONFIG>")
                                  << "h1"
                                  << "81" << 12;
        // The root element's name is not checked, and a negative organisation code is accepted.
        QTest::newRow("other root") << QByteArray(
                                           "<settings><connection><ip>h2</ip><port>82</port><mo_id>-5</mo_id>"
                                           "</connection></settings>")
                                    << "h2"
                                    << "82" << -5;
        // When a name repeats, the first element wins: "a", not "b".
        QTest::newRow("first of a name counts")
            << QByteArray(
                   "<config><connection><ip>a</ip><ip>b</ip><port>1</port><mo_id>2</mo_id></connection>"
                   "</config>")
            << "a"
            << "1" << 2;
        // A bad organisation code costs neither the address nor the port.
        QTest::newRow("letters in mo_id")
            << configFor(QStringLiteral("h3"), QStringLiteral("83"), QStringLiteral("12a")) << "h3"
            << "83" << before;
        // A missing port alone falls back to 8058, while the address and organisation code from
        // the file are kept.
        QTest::newRow("missing port")
            << QByteArray("<config><connection><ip>h4</ip><mo_id>4</mo_id></connection>"
                          "</config>")
            << "h4"
            << "8058" << 4;
        // The ip element read before the parse error is thrown away. Malformed, connection-less
        // and non-XML files all end with the defaults and an unchanged organisation code.
        QTest::newRow("malformed") << QByteArray("<config><connection><ip>h5</ip>") << "10.11.12.13"
                                   << "8058" << before;
        QTest::newRow("no connection") << QByteArray("<config><other/></config>") << "10.11.12.13"
                                       << "8058" << before;
        QTest::newRow("not xml at all") << QByteArray("\x01\x02 binary") << "10.11.12.13"
                                        << "8058" << before;
        QTest::newRow("cyrillic host")
            << configFor(QStringLiteral("сервер"), QStringLiteral("8058"), QStringLiteral("1")) << "сервер"
            << "8058" << 1;
    }
    void loadConfig()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, ip);
        QFETCH(QString, port);
        QFETCH(int, mo);
        // Empty content writes nothing, which together with init produces the missing-file case.
        if (!content.isEmpty())
            writeFile(QStringLiteral("config.xml"), content);
        // Placing stale values first proves that LoadConfig always overwrites the address and
        // port, even when it falls back to defaults, while it may keep the organisation code.
        ServerAddress = QStringLiteral("stale");
        ServerPort = QStringLiteral("1");
        SessionMOCode = 777;
        LoadConfig();
        QCOMPARE(ServerAddress, ip);
        QCOMPARE(ServerPort, port);
        QCOMPARE(SessionMOCode, mo);
    }

    void saveConfig()
    {
        ServerAddress = QStringLiteral("сервер.local");
        ServerPort = QStringLiteral("8060");
        SessionMOCode = 440101;
        QVERIFY(SaveConfig());
        QFile f(QStringLiteral("config.xml"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY(text.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>"));
        QVERIFY(text.contains("<config>\n  <connection>\n    <ip>"));
        // The ip, port and mo_id elements must appear in that order, and mo_id must hold 440101 as
        // plain digits.
        const qsizetype ip = text.indexOf("<ip>"), port = text.indexOf("<port>"),
                        mo = text.indexOf("<mo_id>440101<");
        QVERIFY(ip > 0 && port > ip && mo > port);
        // The values are cleared so that the reload shows the Cyrillic address and the code
        // surviving a round trip through the file.
        ServerAddress.clear();
        SessionMOCode = 0;
        LoadConfig();
        QCOMPARE(ServerAddress, QStringLiteral("сервер.local"));
        QCOMPARE(SessionMOCode, 440101);
        // A folder that cannot be written reports false and breaks nothing.
        QVERIFY(!SaveConfig(QStringLiteral("/proc/no-such-dir/config.xml")));
    }

    void workingFolders()
    {
        // The current directory is elsewhere: the folders go beside the program file.
        InitPaths({pdData, pdExport});
        const QString program = QCoreApplication::applicationDirPath() + u'/';
        // ProgramFolder ends with '/', so the data and export folders are built by simple
        // concatenation.
        QCOMPARE(ProgramFolder, program);
        QCOMPARE(DataFolder, program + QStringLiteral("data/"));
        QCOMPARE(ExportFolder, program + QStringLiteral("export/"));
        QVERIFY(QDir(DataFolder).exists());
        QVERIFY(QDir(ExportFolder).exists());
        // Nothing is created relative to the current (temporary) directory.
        QVERIFY(!QDir(QStringLiteral("data")).exists());
        InitPaths({pdData}); // again: nothing changes
        QVERIFY(QDir(DataFolder).exists());
        // PathDirName gives the lower-case folder names, even for kinds this run never creates.
        QCOMPARE(PathDirName(pdBackUp), QStringLiteral("backup"));
        QCOMPARE(PathDirName(pdImport), QStringLiteral("import"));
        QCOMPARE(PathDirName(pdInstall), QStringLiteral("install"));
    }

    void connectionTexts()
    {
        // The message is compared exactly, including its "\n\r" separator, so a single '\n' is
        // expected on the next line.
        QCOMPARE(ConnectionErrorText(),
                 QString::fromUtf8(
                     "Удаленный сервер не отвечает. \n\rПроверьте поключение к ведомственной сети."));
        QCOMPARE(ConnectionErrorText().count(u'\n'), 1);
        // Builds the regional database from the deployment settings: user, password and data
        // source are taken from it, and the catalog is fixed in the composed text.
        CreateRegionalDB();
        QVERIFY(RegionalDB);
        // A password holding ';' is quoted, so it cannot cut the text short.
        QCOMPARE(
            RegionalDB->connectionString(),
            QStringLiteral("Provider=SQLOLEDB.1;User ID=zermo;Password=\"pw;x\";Persist Security Info=True;"
                           "Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;"
                           "Initial Catalog=ZERMODB;Data Source=sql.region.local"));
        // A password without ';' is written bare, and the driver is passed through unchanged.
        DeploymentSettings plain = deployment();
        plain.RegionalDBPassword = QStringLiteral("secret");
        setDeployment(plain);
        CreateRegionalDB();
        QVERIFY(RegionalDB->connectionString().contains(QStringLiteral(";Password=secret;Persist")));
        QCOMPARE(RegionalDB->driver(), QStringLiteral("FreeTDS"));
    }

    void connectLiveAndDead()
    {
        RegistryFixture fx;
        QVERIFY(fx.isRunning());
        DeploymentSettings d = deployment();
        d.ServiceUserName = RegistryFixture::serviceUser();
        d.ServicePassword = RegistryFixture::servicePassword();
        // Service credentials that the fixture accepts, so Connect can open its service session.
        setDeployment(d);

        writeFile(QStringLiteral("config.xml"), configFor(fx.host(), fx.portText(), QStringLiteral("5")));
        RegionalDB.reset();
        QVERIFY(Connect());
        QVERIFY(RestClient && RegistryModel && RegionalDB);
        QVERIFY(!RestClient->hasSession()); // the service session was opened and closed
        QVERIFY(QDir(ExportFolder).exists());
        FinalizeConnectionModule();
        // FinalizeConnectionModule releases the REST client.
        QVERIFY(!RestClient);

        const QString port = fx.portText();
        // Once stopped, the fixture's port refuses connections, so the second Connect must fail.
        fx.stop();
        writeFile(QStringLiteral("config.xml"),
                  configFor(QStringLiteral("127.0.0.1"), port, QStringLiteral("6")));
        RegionalDB.reset();
        QVERIFY(!Connect());
        QVERIFY(RegionalDB);
        FinalizeConnectionModule();
        QFile f(QStringLiteral("config.xml"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // After the failed Connect, config.xml still holds the port that was written to it.
        QVERIFY(f.readAll().contains(QByteArray("<port>" + port.toUtf8() + "</port>")));
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "test_session.moc"
