// The start-up sequence run in-process against a real registry server: a second copy refused, a
// dead server, the version gate, a log-on that reaches the dashboard, and config.xml at exit.

#include "fixtures/RegistryFixture.h"
#include "session/uConnection.h"
#include "texts/uTextFormat.h"
#include "ui/fmClientMessage.h"
#include "ui/fmMain.h"
#include "ui/uGuard.h"
#include "ui/uStartup.h"

#include "UiTestHelpers.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace talir;
using namespace talir::test;

// Runs the whole start-up in this process, with the runtime and working directories in temporary
// folders, so the lock file and config.xml never touch the user's real ones.
class TestStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<RegistryFixture> m_fx;
    // Set as XDG_RUNTIME_DIR in initTestCase, so the single-instance lock file ends up inside it.
    QTemporaryDir m_runtime;
    // The working directory, from which the program reads and writes config.xml.
    QTemporaryDir m_cwd;
    // Restored in cleanupTestCase, before the temporary directory is removed.
    QString m_oldCwd;
    QStringList m_messages;

    QString configPath() const { return m_cwd.filePath(QStringLiteral("config.xml")); }
    // Replaces config.xml with a local host, the given port and organisation 77, so the tests can
    // see whether the program rewrites the organisation code.
    void writeConfig(const QString& port)
    {
        QFile f(configPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(
            QString(QStringLiteral(
                        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config><connection><ip>127.0.0.1</ip>"
                        "<port>") +
                    port + QStringLiteral("</port><mo_id>77</mo_id></connection></config>\n"))
                .toUtf8());
    }
    QString config()
    {
        QFile f(configPath());
        // An absent file reads as an empty string, which is how the refused copy is shown to write
        // nothing.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void setVersion(const QString& version)
    {
        // Deleting before inserting leaves exactly one version row, stored under organisation 0.
        m_fx->exec(QStringLiteral("DELETE FROM Options WHERE Name = 'version'; "
                                  "INSERT INTO Options(MO, Name, Value) VALUES(0, 'version', '%1');")
                       .arg(version));
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void secondCopyIsRefused();
    void deadServerShowsErrorAndWritesConfig();
    void versionGate_data();
    void versionGate();
    void logonReachesDashboard();
};

void TestStartup::initTestCase()
{
    QuietOpacityNotices();
    // Test mode keeps QStandardPaths away from the user's real folders.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_runtime.isValid() && m_cwd.isValid());
    // This must be set before any lock path is worked out; the second-copy test checks that the
    // path starts with this folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    m_oldCwd = QDir::currentPath();
    // Every config.xml access by the program and by the helpers above goes to this folder.
    QVERIFY(QDir::setCurrent(m_cwd.path()));
    m_fx = std::make_unique<RegistryFixture>();
    QVERIFY(m_fx->isRunning());
    m_fx->useForSession();
    const qint64 mo = m_fx->addMO(QStringLiteral("4401"), QStringLiteral("Больница № 1"));
    m_fx->addUser(QStringLiteral("ВРАЧ"), QStringLiteral("PASS"), 1, {mo});
    // PN = 12 is the number the log-on test expects on the dashboard's people button.
    m_fx->exec(QStringLiteral("INSERT INTO RegStat(Date, TFomsCode, BranchCode, PN, AG) "
                              "VALUES('2026-03-08', '4401', '', 12, 3);"));
    // The sink stays in place for the whole case; init only clears the gathered texts.
    SetPlainMessageSink([this](const QString& text) { m_messages << text; });
}

void TestStartup::cleanupTestCase()
{
    // Lets go of the guard that CheckSingleInstance took in the second-copy test.
    ReleaseSingleInstance();
    SetPlainMessageSink({});
    QDir::setCurrent(m_oldCwd);
    m_fx.reset();
}

void TestStartup::init()
{
    m_messages.clear();
    // Each test starts without config.xml, so a file found afterwards was written by RunProgram.
    QFile::remove(configPath());
}

void TestStartup::secondCopyIsRefused()
{
    // A real copy of the program, waiting in its error dialog, holds the guard.
    const QString program = QStringLiteral(TALIR_BINARY_DIR "/talir");
    if (!QFile::exists(program))
        QSKIP("the talir program is not built");
    // The child runs in its own folder, so it cannot write this test's config.xml; it inherits
    // XDG_RUNTIME_DIR and so uses the same lock folder.
    QTemporaryDir otherCwd;
    QProcess first;
    first.setWorkingDirectory(otherCwd.path());
    first.start(program, {});
    QVERIFY(first.waitForStarted());
    const QString lock = SingleInstanceLockPath(ProgramTitle);
    QVERIFY(lock.startsWith(m_runtime.path()));
    // The child may take a while to start, so the lock file is polled for up to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lock), 10000);

    // The refused run still returns 0, says once that the program is running, writes no config and
    // leaves the first copy alive.
    QCOMPARE(RunProgram(), 0);
    QCOMPARE(m_messages, QStringList{QStringLiteral("Внимание! Программа уже запущена.")});
    QVERIFY(!QFile::exists(configPath()));
    QCOMPARE(first.state(), QProcess::Running);

    first.kill();
    first.waitForFinished();
    // The guard of a copy that died does not keep the next one out.
    m_messages.clear();
    QVERIFY(CheckSingleInstance(ProgramTitle));
    QVERIFY(m_messages.isEmpty());
}

void TestStartup::deadServerShowsErrorAndWritesConfig()
{
    // Points the program at port 1 of the local host, where the test expects no registry server.
    writeConfig(QStringLiteral("1"));
    // Answers the next dialog with Cancel, so the error dialog closes without anyone clicking it.
    TfrmMessage::SetNextAnswer(mrCancel);
    const int before = TfrmMessage::LastShowing().count;
    QCOMPARE(RunProgram(), 0);
    // Exactly one dialog is shown, an error with the connection text.
    QCOMPARE(TfrmMessage::LastShowing().count, before + 1);
    QCOMPARE(TfrmMessage::LastShowing().msgt, msgtError);
    QCOMPARE(TfrmMessage::LastShowing().title, QStringLiteral("Ошибка!"));
    QCOMPARE(TfrmMessage::LastShowing().message, ConnectionErrorText());
    const QString written = config();
    // Even after the failure, config.xml is written back with the same port and organisation.
    QVERIFY(written.contains(QStringLiteral("<port>1</port>")));
    QVERIFY(written.contains(QStringLiteral("<mo_id>77</mo_id>")));
    QVERIFY(!frmMain);
}

void TestStartup::versionGate_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    // A version that passes leads to the log-on dialog; an empty message means only the mode and
    // title are checked.
    QTest::newRow("1.3 passes") << "1.3" << int(msgtLogin) << "Авторизация" << QString();
    // The expected text ends with the server's version written with three decimals by
    // FixedPointText.
    QTest::newRow("1.31 stops") << "1.31" << int(msgtError) << "Внимание"
                                << QStringLiteral(
                                       "Вы используйте устаревшую версию программы, скачайте с сайта "
                                       "ЛОРВАН обновление до версии: ") +
                                       FixedPointText(1.31f, 3);
    // A value that is not a number stops start-up with the general error title; its text is only
    // required to be non-empty.
    QTest::newRow("no number stops") << "новая" << int(msgtError) << "Ошибка!" << QString();
}

void TestStartup::versionGate()
{
    QFETCH(QString, version);
    QFETCH(int, mode);
    QFETCH(QString, title);
    QFETCH(QString, message);
    setVersion(version);
    writeConfig(m_fx->portText());
    // The one showing answers "closed": an error is acknowledged, a log-on abandoned.
    TfrmMessage::SetNextAnswer(mrCancel);
    const int before = TfrmMessage::LastShowing().count;
    QCOMPARE(RunProgram(), 0);
    QCOMPARE(TfrmMessage::LastShowing().count, before + 1);
    QCOMPARE(int(TfrmMessage::LastShowing().msgt), mode);
    QCOMPARE(TfrmMessage::LastShowing().title, title);
    if (!message.isEmpty())
        QCOMPARE(TfrmMessage::LastShowing().message, message);
    if (mode == msgtError)
        QVERIFY(!TfrmMessage::LastShowing().message.isEmpty());
    // Whether the gate passed or not, config.xml is written with the port it was given.
    QVERIFY(config().contains(QStringLiteral("<port>") + m_fx->portText() + QStringLiteral("</port>")));
    QVERIFY(!frmMain);
    // Puts back a version that the later log-on test has to get past.
    setVersion(QStringLiteral("1"));
}

void TestStartup::logonReachesDashboard()
{
    writeConfig(m_fx->portText());
    const TfrmMessage* logonDialog = nullptr;
    const TfrmMessage* dialogAfter = nullptr;
    QString people;
    int stage = 0;
    // RunProgram blocks in its own modal loops, so this timer drives the dialogs from inside them
    // every 20 ms.
    QTimer driver;
    connect(&driver, &QTimer::timeout, this, [&] {
        if (stage == 0) {
            auto* dialog = qobject_cast<TfrmMessage*>(QApplication::activeModalWidget());
            // Waits until the modal log-on dialog is visible and has finished animating, so the
            // typed keys reach its fields.
            if (!dialog || !dialog->isVisible() || RunningAnimation(dialog))
                return;
            logonDialog = dialog;
            // Name and password are typed in lower case although the user was added in upper case,
            // so the log-on must accept either.
            TypeText(Child<QLineEdit>(*dialog, "edtLogin"), QStringLiteral("врач"));
            TypeText(Child<QLineEdit>(*dialog, "edtPassword"), QStringLiteral("pass"));
            QTest::mouseClick(Child<QAbstractButton>(*dialog, "btnLogin"), Qt::LeftButton);
            stage = 1;
        } else if (stage == 1) {
            if (!frmMain || !frmMain->isVisible() || RunningAnimation(frmMain))
                return;
            // Taken once the main form shows, so it can be compared with the log-on dialog
            // afterwards.
            dialogAfter = frmMessage.data();
            people = Child<QAbstractButton>(*frmMain, "btnPNAll")->text();
            QTest::mouseClick(Child<QAbstractButton>(*frmMain, "btnClose"), Qt::LeftButton);
            stage = 2;
            // Stopping here makes sure no later tick runs after the close button has been clicked.
            driver.stop();
        }
    });
    driver.start(20);
    QCOMPARE(RunProgram(), 0);
    QCOMPARE(stage, 2);
    // The count comes from the PN value of 12 seeded in RegStat.
    QCOMPARE(people, QStringLiteral("12 человек"));
    // After the log-on the messages go to a second dialog.
    QVERIFY(logonDialog && dialogAfter);
    QVERIFY(dialogAfter != logonDialog);
    // Nothing is left in frmMessage once RunProgram returns.
    QVERIFY(!frmMessage);
    QCOMPARE(TfrmMessage::LastShowing().msgt, msgtLogin);
    // On exit the organisation code in config.xml is replaced by the session's 4401, in place of
    // the 77 written by writeConfig.
    QVERIFY(config().contains(QStringLiteral("<mo_id>4401</mo_id>")));
    QVERIFY(!frmMain);
}

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
