// The message and log-on dialog: modes and pages, sizes, keys, the log-on against a real
// registry server, the shake and the keyboard-layout indicator.

#include "fixtures/RegistryFixture.h"
#include "session/uConnection.h"
#include "ui/fmClientMessage.h"
#include "ui/uAnimationModule.h"
#include "ui/uGrayOut.h"
#include "ui/uGuard.h"
#include "ui/uLocale.h"

#include "UiTestHelpers.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

using namespace talir;
using namespace talir::test;

namespace {

// Expected on-screen dialog size: the base is scaled for the physical DPI, the logical DPI times
// the device pixel ratio rounded, then divided by that ratio back to logical pixels. At ratio 1
// and 96 DPI the base comes back unchanged.
QSize DesignedSize(QSize base)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return ScaledDialogSize(base, qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio())) /
           screen->devicePixelRatio();
}

} // namespace

// One fixture server with two users is shared by all tests; each test builds its own dialog and
// drives it from inside its modal loop through WhenShown.
class TestMessageDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<RegistryFixture> m_fx;
    // Texts sent to the plain message sink; cleared in init so a test counts only its own.
    QStringList m_messages;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void sizeRule_data();
    void sizeRule();
    void modes_data();
    void modes();
    void errorTextLineBreak();
    void closingKeys_data();
    void closingKeys();
    void rejectedLogonShakesAndKeepsTexts();
    void logonWithEnterReturnsOk();
    void logonErrorIsShownAndDialogStays();
    void layoutIndicatorFollowsFocus();
};

void TestMessageDialog::initTestCase()
{
    QuietOpacityNotices();
    m_fx = std::make_unique<RegistryFixture>();
    QVERIFY(m_fx->isRunning());
    m_fx->useForSession();
    RestClient = std::make_unique<HttpRestClient>(m_fx->host(), m_fx->portText());
    const qint64 mo = m_fx->addMO(QStringLiteral("4401"), QStringLiteral("Больница № 1"));
    // An MO whose code contains a hyphen, bound to the second user;
    // logonErrorIsShownAndDialogStays expects a message naming "44-01".
    const qint64 bad = m_fx->addMO(QStringLiteral("44-01"), QStringLiteral("Кривая"));
    m_fx->addUser(QStringLiteral("ВРАЧ"), QStringLiteral("PASS"), 1, {mo});
    m_fx->addUser(QStringLiteral("КРИВОЙ"), QStringLiteral("PASS"), 1, {bad});
    SetPlainMessageSink([this](const QString& text) { m_messages.append(text); });
}

void TestMessageDialog::cleanupTestCase()
{
    SetPlainMessageSink({});
    RestClient.reset();
    m_fx.reset();
}

void TestMessageDialog::init()
{
    m_messages.clear();
    // Zero marks "not logged on", so closingKeys can check Esc tried nothing and
    // logonWithEnterReturnsOk can see 4401.
    SessionMOCode = 0;
}

void TestMessageDialog::cleanup()
{
    // Every test must leave no gray-out window behind.
    QVERIFY(GrayOutWindows().isEmpty());
}

// The base is scaled by dpi/96 and truncated, not rounded: 550×120/96 = 687.5 gives 687 and
// 210×120/96 = 262.5 gives 262, while 144 simply gives 1.5 times the base.
void TestMessageDialog::sizeRule_data()
{
    QTest::addColumn<QSize>("base");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QSize>("size");
    QTest::newRow("log-on 96") << QSize(500, 360) << 96 << QSize(500, 360);
    QTest::newRow("log-on 120") << QSize(500, 360) << 120 << QSize(625, 450);
    QTest::newRow("log-on 144") << QSize(500, 360) << 144 << QSize(750, 540);
    QTest::newRow("error 96") << QSize(550, 210) << 96 << QSize(550, 210);
    QTest::newRow("error 120 truncates") << QSize(550, 210) << 120 << QSize(687, 262);
    QTest::newRow("error 144") << QSize(550, 210) << 144 << QSize(825, 315);
}

void TestMessageDialog::sizeRule()
{
    QFETCH(QSize, base);
    QFETCH(int, dpi);
    QFETCH(QSize, size);
    QCOMPARE(ScaledDialogSize(base, dpi), size);
}

// For each mode: the page shown, the base size, whether the layout indicator is visible and
// whether the log-on fields are emptied on showing.
void TestMessageDialog::modes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QSize>("base");
    QTest::addColumn<bool>("localeShown");
    QTest::addColumn<bool>("fieldsEmptied");
    QTest::newRow("error") << int(msgtError) << "tsError" << QSize(550, 210) << false << false;
    QTest::newRow("log-on") << int(msgtLogin) << "tsLogin" << QSize(500, 360) << true << true;
}

void TestMessageDialog::modes()
{
    QFETCH(int, mode);
    QFETCH(QString, page);
    QFETCH(QSize, base);
    QFETCH(bool, localeShown);
    QFETCH(bool, fieldsEmptied);
    TfrmMessage dialog;
    // The title is set at construction, before any showing.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Авторизация. ") + ProgramTitle);
    // The fields are filled first, so the check below can tell whether showing clears them.
    Child<QLineEdit>(dialog, "edtLogin")->setText(QStringLiteral("ВРАЧ"));
    Child<QLineEdit>(dialog, "edtPassword")->setText(QStringLiteral("PASS"));
    // The preset answer is the value ShowModalForm is expected to return here.
    TfrmMessage::SetNextAnswer(mrCancel);
    QCOMPARE(dialog.ShowModalForm(TMsgType(mode), QStringLiteral("Заголовок"), QStringLiteral("Текст")),
             mrCancel);
    QCOMPARE(int(dialog.MsgType()), mode);
    QCOMPARE(Child<QStackedWidget>(dialog, "pcMessage")->currentWidget()->objectName(), page);
    QCOMPARE(Child<QLabel>(dialog, "lblInfo")->text(), QStringLiteral("Заголовок"));
    // The error text appears only on the error page; in log-on mode the label stays empty.
    QCOMPARE(Child<QLabel>(dialog, "lblError")->text(),
             mode == msgtError ? QStringLiteral("Текст") : QString());
    QCOMPARE(!Child<QLabel>(dialog, "lblLocale")->isHidden(), localeShown);
    QCOMPARE(Child<QLineEdit>(dialog, "edtLogin")->text().isEmpty(), fieldsEmptied);
    QCOMPARE(Child<QLineEdit>(dialog, "edtPassword")->text().isEmpty(), fieldsEmptied);
    QCOMPARE(dialog.size(), DesignedSize(base));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centred on the primary screen's geometry using integer halves.
    QCOMPARE(dialog.pos(),
             QPoint((screen.width() - dialog.width()) / 2, (screen.height() - dialog.height()) / 2));
}

void TestMessageDialog::errorTextLineBreak()
{
    TfrmMessage dialog;
    TfrmMessage::SetNextAnswer(mrCancel);
    dialog.ShowModalForm(msgtError, QStringLiteral("Ошибка!"), ConnectionErrorText());
    const QString shown = Child<QLabel>(dialog, "lblError")->text();
    // The connection error text is shown with exactly one line break and no carriage return.
    QCOMPARE(shown.count(QLatin1Char('\n')), 1);
    QVERIFY(!shown.contains(QLatin1Char('\r')));
}

void TestMessageDialog::closingKeys_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("key");
    // Esc, Return and keypad Enter close the error page; only Esc is tried on the log-on page.
    QTest::newRow("Esc on the error page") << int(msgtError) << int(Qt::Key_Escape);
    QTest::newRow("Enter on the error page") << int(msgtError) << int(Qt::Key_Return);
    QTest::newRow("keypad Enter on the error page") << int(msgtError) << int(Qt::Key_Enter);
    QTest::newRow("Esc on the log-on page") << int(msgtLogin) << int(Qt::Key_Escape);
}

void TestMessageDialog::closingKeys()
{
    QFETCH(int, mode);
    QFETCH(int, key);
    TfrmMessage dialog;
    bool dimmed = false;
    bool opaque = false;
    QSize shownSize;
    // The lambda runs once the dialog is on screen inside ShowModalForm's loop, so the values are
    // caught while it is showing.
    WhenShown(dialog, [&] {
        shownSize = dialog.size();
        dimmed = !GrayOutWindows().isEmpty();
        // Shown fully opaque, within one 8-bit step of 1.
        opaque = qAbs(dialog.windowOpacity() - 1.0) <= 1.0 / 255;
        if (mode == msgtLogin)
            TypeText(QApplication::focusWidget(), QStringLiteral("врач"));
        PressKey(dialog, Qt::Key(key));
    });
    QCOMPARE(dialog.ShowModalForm(TMsgType(mode), QStringLiteral("Заголовок"), QStringLiteral("Текст")),
             mrCancel);
    QVERIFY(dimmed);
    QVERIFY(opaque);
    // The window keeps the mode's size on screen, however much room the other page would want.
    QCOMPARE(shownSize, DesignedSize(mode == msgtError ? QSize(550, 210) : QSize(500, 360)));
    // The result comes after the fade-out, with the overlay gone.
    QVERIFY(dialog.windowOpacity() <= 1.0 / 255);
    QVERIFY(!dialog.isVisible());
    QVERIFY(GrayOutWindows().isEmpty());
    // Esc on the log-on page does not try the typed name.
    QCOMPARE(SessionMOCode, 0);
}

void TestMessageDialog::rejectedLogonShakesAndKeepsTexts()
{
    TfrmMessage dialog;
    QPoint start;
    bool shook = false;
    bool stillOpen = false;
    QString login;
    QString password;
    QPoint endPos;
    QWidget* focus = nullptr;
    WhenShown(dialog, [&] {
        start = dialog.pos();
        TypeText(Child<QLineEdit>(dialog, "edtLogin"), QStringLiteral("врач"));
        Child<QLineEdit>(dialog, "edtPassword")->setFocus();
        TypeText(Child<QLineEdit>(dialog, "edtPassword"), QStringLiteral("wrong"));
        PressKey(dialog, Qt::Key_Return);
        // Right after a rejected Enter the shake animation is already running.
        shook = RunningAnimation(&dialog) != nullptr;
        // The timer polls every 10 ms until the shake ends, then records the state and presses Esc
        // to end the modal loop; it is parented to the dialog so it goes with it.
        auto* wait = new QTimer(&dialog);
        connect(wait, &QTimer::timeout, &dialog, [&, wait] {
            if (RunningAnimation(&dialog))
                return;
            wait->stop();
            stillOpen = dialog.isVisible();
            login = Child<QLineEdit>(dialog, "edtLogin")->text();
            password = Child<QLineEdit>(dialog, "edtPassword")->text();
            endPos = dialog.pos();
            focus = QApplication::focusWidget();
            PressKey(dialog, Qt::Key_Escape);
        });
        wait->start(10);
    });
    QCOMPARE(dialog.ShowModalForm(msgtLogin, QStringLiteral("Авторизация"), QString()), mrCancel);
    QVERIFY(shook);
    QVERIFY(stillOpen);
    // Typed in lower case, both fields read back in upper case.
    QCOMPARE(login, QStringLiteral("ВРАЧ"));
    QCOMPARE(password, QStringLiteral("WRONG"));
    // The shake ends where the dialog started.
    QCOMPARE(endPos, start);
    QCOMPARE(focus, Child<QLineEdit>(dialog, "edtPassword"));
    // A wrong password sends nothing to the message sink.
    QVERIFY(m_messages.isEmpty());

    // A second showing in log-on mode starts with empty fields.
    TfrmMessage::SetNextAnswer(mrCancel);
    dialog.ShowModalForm(msgtLogin, QStringLiteral("Авторизация"), QString());
    QVERIFY(Child<QLineEdit>(dialog, "edtLogin")->text().isEmpty());
    QVERIFY(Child<QLineEdit>(dialog, "edtPassword")->text().isEmpty());
}

void TestMessageDialog::logonWithEnterReturnsOk()
{
    TfrmMessage dialog;
    WhenShown(dialog, [&] {
        TypeText(Child<QLineEdit>(dialog, "edtLogin"), QStringLiteral("врач"));
        Child<QLineEdit>(dialog, "edtPassword")->setFocus();
        TypeText(Child<QLineEdit>(dialog, "edtPassword"), QStringLiteral("pass"));
        // Keypad Enter logs on.
        PressKey(dialog, Qt::Key_Enter);
        // A second Enter while the dialog fades out does not log on again.
        PressKey(dialog, Qt::Key_Return);
    });
    // UserLog is counted before and after, so exactly one new row shows exactly one log-on.
    const qint64 journal = m_fx->count(QStringLiteral("UserLog"));
    QCOMPARE(dialog.ShowModalForm(msgtLogin, QStringLiteral("Авторизация"), QString()), mrOk);
    QCOMPARE(m_fx->count(QStringLiteral("UserLog")), journal + 1);
    // The session takes the code of the user's MO.
    QCOMPARE(SessionMOCode, 4401);
    QVERIFY(GrayOutWindows().isEmpty());
}

void TestMessageDialog::logonErrorIsShownAndDialogStays()
{
    TfrmMessage dialog;
    bool stillOpen = false;
    WhenShown(dialog, [&] {
        TypeText(Child<QLineEdit>(dialog, "edtLogin"), QStringLiteral("кривой"));
        Child<QLineEdit>(dialog, "edtPassword")->setFocus();
        TypeText(Child<QLineEdit>(dialog, "edtPassword"), QStringLiteral("pass"));
        QTest::mouseClick(Child<QToolButton>(dialog, "btnLogin"), Qt::LeftButton);
        // After this failure the dialog stays open without a running animation.
        stillOpen = dialog.isVisible() && !RunningAnimation(&dialog);
        PressKey(dialog, Qt::Key_Escape);
    });
    QCOMPARE(dialog.ShowModalForm(msgtLogin, QStringLiteral("Авторизация"), QString()), mrCancel);
    QVERIFY(stillOpen);
    // One message, naming the MO code.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages.first().contains(QStringLiteral("44-01")));
}

void TestMessageDialog::layoutIndicatorFollowsFocus()
{
    // SetKeyboardLayout returns the indicator text; an id other than the two named ones gives
    // "EN".
    QCOMPARE(SetKeyboardLayout(LangRussian), QStringLiteral("РУ"));
    QCOMPARE(SetKeyboardLayout(LangEnglishUS), QStringLiteral("EN"));
    QCOMPARE(SetKeyboardLayout(1031), QStringLiteral("EN"));
    QCOMPARE(KeyboardLayoutName(LangRussian), QStringLiteral("00000419"));
    QCOMPARE(KeyboardLayoutName(LangEnglishUS), QStringLiteral("00000409"));
    // XkbGroupIndex gives the position of a layout in the comma list: "ru" in "us,ru" is 1, and an
    // absent layout gives -1.
    QCOMPARE(XkbGroupIndex(QStringLiteral("us,ru"), QStringLiteral("ru")), 1);
    QCOMPARE(XkbGroupIndex(QStringLiteral("ru"), QStringLiteral("us")), -1);

    TfrmMessage dialog;
    QStringList seen;
    // The indicator reads "РУ" on the login field when shown, "EN" on the password field and "РУ"
    // again back on login.
    WhenShown(dialog, [&] {
        seen << Child<QLabel>(dialog, "lblLocale")->text();
        Child<QLineEdit>(dialog, "edtPassword")->setFocus();
        seen << Child<QLabel>(dialog, "lblLocale")->text();
        Child<QLineEdit>(dialog, "edtLogin")->setFocus();
        seen << Child<QLabel>(dialog, "lblLocale")->text();
        PressKey(dialog, Qt::Key_Escape);
    });
    dialog.ShowModalForm(msgtLogin, QStringLiteral("Авторизация"), QString());
    QCOMPARE(seen, QStringList({QStringLiteral("РУ"), QStringLiteral("EN"), QStringLiteral("РУ")}));
}

QTEST_MAIN(TestMessageDialog)
#include "test_message_dialog.moc"
