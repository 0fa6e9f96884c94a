// The main window against a real registry server: the dashboard tiles, navigation and the title
// bar's looks, "Отмена" and "Сохранить", the slide-out menu, the keys, the fade-out, the title.

#include "fixtures/RegistryFixture.h"
#include "registry/uProjectConst.h"
#include "reports/uClipboardTexts.h"
#include "session/uConnection.h"
#include "session/uLogon.h"
#include "texts/uTextFormat.h"
#include "ui/fmClientMessage.h"
#include "ui/fmMain.h"
#include "ui/uClientApp.h"
#include "ui/uControls.h"
#include "ui/uDashboardView.h"
#include "ui/uGrayOut.h"
#include "ui/uGuard.h"
#include "ui/uPageControl.h"

#include "UiTestHelpers.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>

using namespace talir;
using namespace talir::test;

namespace {

// Title-bar background expected on the dashboard; cancelGoesBackToOpenList and
// escapeOnDashboardClosesMenu compare against it once the animations finish.
const QColor kHomeBar(240, 240, 240);
// Title-bar background the sub-pages fade to, compared with QTRY in navigationTabs because it
// arrives animated.
const QColor kSubBar(255, 255, 225);
// Background of a dashboard tile whose group has at least one patient; dashboardTiles expects such
// a tile's button enabled.
const QColor kLit(100, 250, 100);
// Background of a tile whose count is zero; its button is expected disabled.
const QColor kUnlit(250, 250, 250);

// Keeps the order of the input, so comparing the result checks both which tabs are shown and their
// order in the strip; an empty list gives an empty list.
QStringList Names(const QList<QWidget*>& widgets)
{
    QStringList names;
    for (const QWidget* w : widgets)
        names << w->objectName();
    return names;
}

} // namespace

// Each test function gets a fresh main window, built in init and destroyed in cleanup, while one
// registry fixture server, its data and the logged-on session are shared by the whole test case.
// Tests drive the window by object name through the Child lookup and compare global session state
// such as CurrentPanel and CurrentGroup.
class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<RegistryFixture> m_fx;
    // Recreated by init for every test; init checks that the global frmMain points at it, and
    // cleanup checks that destroying it clears frmMain again.
    std::unique_ptr<TfrmMain> m_window;
    // Collects the texts sent to the plain message sink installed in initTestCase; init clears it
    // so each test counts only its own messages.
    QStringList m_messages;

    TfrmMain& w() { return *m_window; }
    // Looked up by name on every call, so it always refers to the current window's page control.
    TPageControl* pages() { return Child<TPageControl>(w(), "pcMain"); }
    QWidget* page() { return pages()->currentWidget(); }
    // Names of the tabs the page control shows, in strip order, for comparison with QStringList
    // literals.
    QStringList tabs() { return Names(pages()->visibleTabs()); }
    QWidget* menu() { return Child<QWidget>(w(), "pnlMenu"); }
    // Reads the background of a named child, used for the title bar, the close-button holder and
    // the tiles.
    QColor colour(const char* name) { return BackgroundColor(Child<QWidget>(w(), name)); }
    // Goes through QTest's mouse click, so the button reacts as to a user's click rather than to a
    // direct call.
    void click(const char* name) { QTest::mouseClick(Child<QAbstractButton>(w(), name), Qt::LeftButton); }
    // Finds which of the values "0" to "4" is stored as CurrentYear in Options by counting
    // matching rows, returning the first that matches or a null QString. The year combo's indexes
    // 0 to 4 are compared directly against these values in saveStoresReportingPeriod.
    QString option()
    {
        for (const QString& v : {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                                 QStringLiteral("3"), QStringLiteral("4")})
            if (m_fx->count(QStringLiteral("Options"),
                            QStringLiteral("Name = 'CurrentYear' AND Value = '%1'").arg(v)))
                return v;
        return QString();
    }
    // The count button on the AG tile opens that group's patient list, as
    // countButtonOpensGroupList checks.
    void openList() { click("btnAg"); }
    // Waits until neither the menu slide nor the title-bar animation is running, so a later colour
    // check reads the end state rather than a frame mid-fade.
    void settle()
    {
        QTRY_VERIFY(!RunningAnimation(menu()) && !RunningAnimation(Child<QWidget>(w(), "pnlTitle")));
    }

private slots:
    // initTestCase and cleanupTestCase run once around the whole class; init and cleanup run
    // around every test function and every data row.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void dashboardTiles();
    void choosersAndHints();
    // Each row of this table runs navigationTabs once with a fresh window.
    void navigationTabs_data();
    void navigationTabs();
    void visibleTabSwitchesPage();
    void countButtonOpensGroupList();
    void cancelGoesBackToOpenList();
    void saveStoresReportingPeriod();
    void menuToggleIgnoredMidSlide();
    void menuStaysOpenOverItsButtons();
    void menuFollowsNewWidth();
    void activationRefitsWindow();
    void keys_data();
    void keys();
    void escapeOnDashboardClosesMenu();
    void escapeInSearchBoxFocusesGrid();
    void closeFadesOut();
    void titleText();
    void copyCommands();
};

// Sets up, once, the server data every test reads, then logs on, so the session globals exist
// before any window is built.
void TestMainWindow::initTestCase()
{
    QuietOpacityNotices();
    // Test mode sends QStandardPaths locations, and with them the stored settings, to test
    // directories instead of the user's own.
    QStandardPaths::setTestModeEnabled(true);
    // The card has no regional database here: its message goes to the list, not a box.
    SetPlainMessageSink([this](const QString& text) { m_messages << text; });
    m_fx = std::make_unique<RegistryFixture>();
    // Without a running server nothing later can pass, so the whole case stops here.
    QVERIFY(m_fx->isRunning());
    m_fx->useForSession();
    // The global REST client is pointed at the fixture's host and port, so the window's requests
    // reach this server.
    RestClient = std::make_unique<HttpRestClient>(m_fx->host(), m_fx->portText());
    // The returned id binds the user created next to this MO.
    const qint64 mo = m_fx->addMO(QStringLiteral("4401"), QStringLiteral("Больница № 1"));
    m_fx->addUser(QStringLiteral("ВРАЧ"), QStringLiteral("PASS"), 1, {mo});
    // One statistics row for MO 4401. Its counts are the ones dashboardTiles expects on the
    // buttons: PN 1002, AG 1, NovoObr 0, SimtPNOS 22 and BolEnSis 7. Its date gives the "08.03"
    // stamp checked in several tests.
    m_fx->exec(QStringLiteral(
        "INSERT INTO RegStat(Date, TFomsCode, BranchCode, PN, AG, NovoObr, SimtPNOS, BolEnSis) "
        "VALUES('2026-03-08', '4401', '', 1002, 1, 0, 22, 7);"));
    // One patient in the AG group, so the AG list later shows exactly one row and "Кол-во записей:
    // 1".
    QVERIFY(m_fx->exec(QStringLiteral("INSERT INTO Reg(PatientId, TFOMSCode, BranchCode, StateNumber, SNILS, "
                                      "LastName, FirstName, FatherName, "
                                      "Sex, Birthday, AG) VALUES('P1', '4401', '05', 2, '123-456-789 01', "
                                      "'Иванов', 'Иван', 'Петрович', 'М', "
                                      "'1950-01-01', '2026-01-10');")));
    // Logs on as the user bound to "Больница № 1"; titleText and activationRefitsWindow rely on
    // the MO name this sets.
    QVERIFY(CheckLogon(QStringLiteral("ВРАЧ"), QStringLiteral("PASS")));
}

// Undoes initTestCase: the sink is removed and the client released before the fixture server it
// points at.
void TestMainWindow::cleanupTestCase()
{
    SetPlainMessageSink({});
    RestClient.reset();
    m_fx.reset();
}

void TestMainWindow::init()
{
    m_messages.clear();
    // Built before StartDashboard, because the constructor is what registers the window as
    // frmMain.
    m_window = std::make_unique<TfrmMain>();
    QCOMPARE(frmMain.data(), m_window.get());
    StartDashboard();
    w().show();
    // Waits until the window is on screen, so geometry checks and mouse clicks use real positions.
    QVERIFY(QTest::qWaitForWindowExposed(&w()));
}

void TestMainWindow::cleanup()
{
    m_window.reset();
    QVERIFY(!frmMain);
    // Removes any gray-out overlay a test left behind, so the next test starts without one.
    HideGrayOut();
}

// Checks the tile layout, the tile texts and lit states, and the date stamp.
void TestMainWindow::dashboardTiles()
{
    // The window fills the screen's available area rather than keeping a designed size.
    QCOMPARE(w().geometry(), w().screen()->availableGeometry());
    QWidget* flow = Child<QWidget>(w(), "fpDashboard");
    // Reading order of the tiles is the dashboard order.
    QList<QWidget*> tiles;
    // Each tile is found as "pnl" plus the group's shortName, taken in DashboardOrder; a missing
    // tile leaves a null entry that QVERIFY below catches.
    for (TRegSegment value : DashboardOrder())
        tiles << FindComponent(flow, QStringLiteral("pnl") + RegGroup(value).shortName);
    // Sixteen groups, one tile each.
    QCOMPARE(tiles.size(), 16);
    for (int i = 0; i < tiles.size(); ++i) {
        QVERIFY(tiles[i]);
        QCOMPARE(tiles[i]->size(), QSize(215, 100));
        // Every tile fits inside the flow panel's width, so tiles wrap to new rows instead of
        // overflowing.
        QVERIFY(tiles[i]->geometry().right() < flow->width());
        if (i > 0) {
            const QPoint a = tiles[i - 1]->pos();
            const QPoint b = tiles[i]->pos();
            // Reading order: each tile is either on a lower row or on the same row further to the
            // right than the one before it.
            QVERIFY(b.y() > a.y() || (b.y() == a.y() && b.x() > a.x()));
        }
    }
    // The tiles take more than one row.
    QVERIFY(tiles.last()->y() > tiles.first()->y());
    // "Ag" finds pnlAG and lblAG.
    QCOMPARE(tiles.first()->objectName(), QStringLiteral("pnlAG"));

    struct Expect {
        const char* tile;
        const char* button;
        QString text;
        bool lit;
    };
    // Expected texts follow the RegStat counts with Russian plural endings: 1 and 7 give
    // "человек", 22 and 1002 give "человека". A tile is lit, and its button enabled, exactly when
    // its count is nonzero.
    const QList<Expect> expected = {
        {"pnlAG", "btnAg", QStringLiteral("1 человек"), true},
        {"pnlNovoObr", "btnNovoObr", QStringLiteral("0 человек"), false},
        {"pnlSimtPNOS", "btnSimtPNOS", QStringLiteral("22 человека"), true},
        {"pnlBolEnSis", "btnBolEnSis", QStringLiteral("7 человек"), true},
        {"pnlBolGlaza", "btnBolGlaza", QStringLiteral("0 человек"), false},
    };
    for (const Expect& e : expected) {
        auto* button = Child<QAbstractButton>(w(), e.button);
        QCOMPARE(button->text(), e.text);
        QCOMPARE(button->isEnabled(), e.lit);
        QCOMPARE(colour(e.tile), e.lit ? kLit : kUnlit);
    }
    // The button's tag carries the numeric value of its group, rsSimtPNOS here.
    QCOMPARE(Tag(Child<QObject>(w(), "btnSimtPNOS")), int(rsSimtPNOS));
    QCOMPARE(Child<QAbstractButton>(w(), "btnPNAll")->text(), QStringLiteral("1002 человека"));
    // The stamp comes from the RegStat row's date, as day.month.
    QCOMPARE(StatDateText, QStringLiteral("08.03"));
    QVERIFY(Child<QWidget>(w(), "cbbMO")->isHidden());
}

void TestMainWindow::choosersAndHints()
{
    for (const char* name : {"cbbStatReg", "cbbExportReg"}) {
        auto* box = Child<QComboBox>(w(), name);
        // Seventeen items: the attached-population entry at index 0 and one more than the 16
        // dashboard groups in all.
        QCOMPARE(box->count(), 17);
        QCOMPARE(box->currentIndex(), 0);
        QCOMPARE(box->itemText(0), QStringLiteral("ПРИКРЕПЛЕННОЕ НАСЕЛЕНИЕ"));
        QCOMPARE(box->itemText(4), QStringLiteral("СИМПТОМЫ, ПРИЗНАКИ И НЕТОЧНО ОБОЗНАЧЕННЫЕ СОСТОЯНИЯ"));
    }
    QCOMPARE(Child<QComboBox>(w(), "cbbFilter")->currentIndex(), 0);
    auto* label = Child<QLabel>(w(), "lblAG");
    QCOMPARE(label->toolTip(), QStringLiteral("I10, I11"));
    // Right-clicking the label raises customContextMenuRequested, which copyCommands emits
    // directly to open the copy menu.
    QCOMPARE(label->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(Child<QLabel>(w(), "lblBolEnSis")->toolTip(), GroupCodesText(rsBolEnSis));
    auto* years = Child<QComboBox>(w(), "cbbCurrentYear");
    QStringList items;
    for (int i = 0; i < years->count(); ++i)
        items << years->itemText(i);
    // The whole list is compared in order, the repeated "Все года" entry included.
    QCOMPARE(items, QStringList({QStringLiteral("Все года"), QStringLiteral("2015"), QStringLiteral("2016"),
                                 QStringLiteral("Все года"), QStringLiteral("2017")}));
    // The language chosen for the translations, stored for the user under the program's name.
    const QSettings i18n(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("i18n"));
    // The key is the executable's file name in lower case.
    QCOMPARE(i18n.value(QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLower()).toString(),
             QStringLiteral("ru"));
}

// fromList opens the AG list first; the menu button is pressed, then the resulting page, the
// visible tabs in strip order, the title text and whether Save shows are checked. "О программе"
// keeps the dashboard tab beside it, and from the list the list tab stays beside the target.
void TestMainWindow::navigationTabs_data()
{
    QTest::addColumn<bool>("fromList");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("visibleTabs");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("save");
    QTest::newRow("statistics from the dashboard")
        << false << "btnStatistics"
        << "tsStatistics" << QStringList{"tsStatistics"} << "Статистика" << false;
    QTest::newRow("export from the dashboard") << false << "btnExport"
                                               << "tsExport" << QStringList{"tsExport"} << "Экспорт" << false;
    QTest::newRow("about from the dashboard")
        << false << "btnAbout"
        << "tsAbout" << QStringList{"tsDashboard", "tsAbout"} << "О программе" << false;
    QTest::newRow("settings from the dashboard")
        << false << "btnSetting"
        << "tsSetting" << QStringList{"tsSetting"} << "Настройки" << true;
    QTest::newRow("settings from the list")
        << true << "btnSetting"
        << "tsSetting" << QStringList{"tsList", "tsSetting"} << "Настройки" << true;
    QTest::newRow("statistics from the list")
        << true << "btnStatistics"
        << "tsStatistics" << QStringList{"tsList", "tsStatistics"} << "Статистика" << false;
}

void TestMainWindow::navigationTabs()
{
    QFETCH(bool, fromList);
    QFETCH(QString, button);
    QFETCH(QString, target);
    QFETCH(QStringList, visibleTabs);
    QFETCH(QString, title);
    QFETCH(bool, save);
    if (fromList) {
        openList();
        QCOMPARE(page(), Child<QWidget>(w(), "tsList"));
        QVERIFY(!Child<QWidget>(w(), "pnlFilters")->isHidden());
        // While the list is shown, the button bar stack shows its tsClient page.
        QCOMPARE(Child<QStackedWidget>(w(), "pcButtons")->currentWidget()->objectName(),
                 QStringLiteral("tsClient"));
        QCOMPARE(Child<QLabel>(w(), "lblInfo")->text(), GroupCaptions().at(rsAg));
    }
    // The menu's buttons are pressed in the open menu, as a user would.
    click(fromList ? "btnMenu" : "btnMenuDashboard");
    // The click waits for the slide to end at the open position, so it lands on a button that is
    // on screen.
    QTRY_COMPARE(menu()->x(), MenuOpenLeft());
    // click takes a const char*, so the QString column is converted first.
    click(button.toLatin1().constData());
    QCOMPARE(page()->objectName(), target);
    QCOMPARE(tabs(), visibleTabs);
    QCOMPARE(Child<QLabel>(w(), "lblInfo")->text(), title);
    // On any sub-page the close button reads "Отмена"; the dashboard's "Закрыть" comes back only
    // on return.
    QCOMPARE(Child<QAbstractButton>(w(), "btnClose")->text(), QStringLiteral("Отмена"));
    QCOMPARE(!Child<QWidget>(w(), "pnlSaveHolder")->isHidden(), save);
    // Sub-pages hide both the button bar and the filter panel, whether or not they were opened
    // from the list.
    QVERIFY(Child<QWidget>(w(), "pcButtons")->isHidden());
    QVERIFY(Child<QWidget>(w(), "pnlFilters")->isHidden());
    // The sub-page look arrives animated, and the menu slides back out.
    QTRY_COMPARE(colour("pnlTitle"), kSubBar);
    // The close holder turns orange on sub-pages; cancelGoesBackToOpenList expects red on the
    // dashboard.
    QTRY_COMPARE(colour("pnlCloseHolder"), QColor(255, 128, 0));
    QTRY_COMPARE(menu()->x(), MenuRestLeft());
    // The list's menu button ends unchecked once the menu has slid away.
    QVERIFY(!Child<QAbstractButton>(w(), "btnMenu")->isChecked());
}

void TestMainWindow::visibleTabSwitchesPage()
{
    // Shows "О программе", which leaves both the dashboard tab and the about tab visible.
    ClientNavigate(ncAbout);
    const QRect tab = pages()->tabRect(Child<QWidget>(w(), "tsDashboard"));
    QVERIFY(!tab.isEmpty());
    // A hidden tab has an empty rect, so only the dashboard tab can be clicked.
    QVERIFY(pages()->tabRect(Child<QWidget>(w(), "tsList")).isEmpty());
    // The pages leave the strip its room, whatever page is on show.
    QVERIFY(page()->geometry().bottom() < tab.top());
    // The child at the tab's centre is the strip itself; the click is mapped into its own
    // coordinates.
    QWidget* strip = pages()->childAt(tab.center());
    QVERIFY(strip);
    QTest::mouseClick(strip, Qt::LeftButton, {}, strip->mapFrom(pages(), tab.center()));
    QCOMPARE(page()->objectName(), QStringLiteral("tsDashboard"));
    // No handler runs: the title bar keeps the sub-page look.
    QCOMPARE(Child<QLabel>(w(), "lblInfo")->text(), QStringLiteral("О программе"));
    // CurrentPanel still says ncAbout even though the dashboard page is showing.
    QCOMPARE(CurrentPanel, quint8(ncAbout));
}

void TestMainWindow::countButtonOpensGroupList()
{
    openList();
    QCOMPARE(page()->objectName(), QStringLiteral("tsList"));
    QCOMPARE(CurrentPanel, quint8(ncList));
    // Opening the list records its group in the global CurrentGroup.
    QCOMPARE(CurrentGroup, int(rsAg));
    QCOMPARE(tabs(), QStringList{"tsList"});
    QCOMPARE(Child<QLabel>(w(), "lblInfo")->text(), GroupCaptions().at(rsAg));
    // One record, the patient inserted in initTestCase.
    QCOMPARE(Child<QLabel>(w(), "lblCountInfo")->text(), QStringLiteral("Кол-во записей: 1"));
    QVERIFY(!Child<QWidget>(w(), "lblCountInfo")->isHidden());
    QCOMPARE(Child<QTableView>(w(), "dgList")->model()->rowCount(), 1);
    // Focus reaches the grid through the event loop, so the check retries.
    QTRY_VERIFY(Child<QTableView>(w(), "dgList")->hasFocus());
    // Back on the dashboard no group is open.
    click("btnClose");
    QCOMPARE(page()->objectName(), QStringLiteral("tsDashboard"));
    // -1 marks that no group is open.
    QCOMPARE(CurrentGroup, -1);
    QVERIFY(Child<QWidget>(w(), "lblCountInfo")->isHidden());
}

void TestMainWindow::cancelGoesBackToOpenList()
{
    openList();
    // Settings opened over an open list must come back to that list on cancel.
    ClientNavigate(ncSetting);
    QCOMPARE(CurrentPanel, quint8(ncSetting));
    click("btnClose");
    QCOMPARE(page()->objectName(), QStringLiteral("tsList"));
    QCOMPARE(CurrentGroup, int(rsAg));
    // The sub-page look stays on the list, Save included, and a click on Save does nothing.
    QVERIFY(!Child<QWidget>(w(), "pnlSaveHolder")->isHidden());
    QCOMPARE(Child<QAbstractButton>(w(), "btnClose")->text(), QStringLiteral("Отмена"));
    // The stored period is read before Save and compared after, to show the click changed nothing.
    const QString stored = option();
    click("btnSave");
    QCOMPARE(page()->objectName(), QStringLiteral("tsList"));
    QCOMPARE(option(), stored);

    // The second "Отмена" leaves the list for the dashboard and brings back the home look:
    // "Закрыть", the red close holder, the home bar colour and the application title.
    click("btnClose");
    QCOMPARE(page()->objectName(), QStringLiteral("tsDashboard"));
    QCOMPARE(tabs(), QStringList{"tsDashboard"});
    QCOMPARE(CurrentGroup, -1);
    QCOMPARE(Child<QAbstractButton>(w(), "btnClose")->text(), QStringLiteral("Закрыть"));
    // Save is disabled at once, while its holder is hidden only when the animation ends, hence
    // QTRY.
    QVERIFY(!Child<QAbstractButton>(w(), "btnSave")->isEnabled());
    QTRY_VERIFY(Child<QWidget>(w(), "pnlSaveHolder")->isHidden());
    QTRY_COMPARE(colour("pnlTitle"), kHomeBar);
    QCOMPARE(colour("pnlCloseHolder"), QColor(255, 21, 21));
    QCOMPARE(Child<QLabel>(w(), "lblInfo")->text(), ApplicationTitle);
}

void TestMainWindow::saveStoresReportingPeriod()
{
    ClientNavigate(ncSetting);
    auto* years = Child<QComboBox>(w(), "cbbCurrentYear");
    // The stored value equals the combo index, so index 4 stores "4".
    years->setCurrentIndex(4);
    click("btnSave");
    QCOMPARE(option(), QStringLiteral("4"));
    QCOMPARE(page()->objectName(), QStringLiteral("tsDashboard"));
    QCOMPARE(tabs(), QStringList{"tsDashboard"});
    QTRY_VERIFY(Child<QWidget>(w(), "pnlSaveHolder")->isHidden());

    // Opening the page again reads the stored period; "Отмена" stores nothing.
    years->setCurrentIndex(0);
    ClientNavigate(ncSetting);
    QCOMPARE(years->currentIndex(), 4);
    // Changed and then cancelled: the stored value stays "4".
    years->setCurrentIndex(2);
    click("btnClose");
    QCOMPARE(option(), QStringLiteral("4"));
    QCOMPARE(page()->objectName(), QStringLiteral("tsDashboard"));
}

void TestMainWindow::menuToggleIgnoredMidSlide()
{
    QCOMPARE(menu()->x(), MenuRestLeft());
    // The menu's height is the page control's plus the button bar's plus 5.
    QCOMPARE(menu()->height(), pages()->height() + Child<QWidget>(w(), "pcButtons")->height() + 5);
    click("btnMenuDashboard");
    // The close toggle is checked as soon as the slide starts, before the menu reaches the open
    // position.
    QVERIFY(Child<QAbstractButton>(w(), "btnMenuClose")->isChecked());
    // Mid-slide: the menu has moved from rest but has not reached the open position.
    QTRY_VERIFY(menu()->x() != MenuRestLeft());
    QVERIFY(menu()->x() != MenuOpenLeft());
    // A second click during the slide is ignored: the slide still ends open and the toggle stays
    // checked.
    click("btnMenuDashboard");
    QTRY_VERIFY(!RunningAnimation(menu()));
    QCOMPARE(menu()->x(), MenuOpenLeft());
    QVERIFY(Child<QAbstractButton>(w(), "btnMenuClose")->isChecked());
    click("btnMenuClose");
    QVERIFY(!Child<QAbstractButton>(w(), "btnMenuClose")->isChecked());
    QTRY_COMPARE(menu()->x(), MenuRestLeft());
}

void TestMainWindow::menuStaysOpenOverItsButtons()
{
    click("btnMenuDashboard");
    QTRY_COMPARE(menu()->x(), MenuOpenLeft());
    auto* about = Child<QWidget>(w(), "btnAbout");
    // The cursor sits over a button inside the menu while a Leave event is sent.
    QCursor::setPos(about->mapToGlobal(about->rect().center()));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(menu(), &leave);
    // A whole animation period passes, and the menu has not moved.
    QTest::qWait(AnimationDuration);
    QCOMPARE(menu()->x(), MenuOpenLeft());
    // Twenty pixels left of the menu's edge the cursor is outside it, so the same Leave now slides
    // the menu to rest.
    QCursor::setPos(menu()->mapToGlobal(QPoint(-20, 10)));
    QApplication::sendEvent(menu(), &leave);
    QTRY_COMPARE(menu()->x(), MenuRestLeft());
}

// Rest and open positions must be taken from the current width, both before opening and while
// open.
void TestMainWindow::menuFollowsNewWidth()
{
    // A new work area changes the window's width; the menu must still open and close.
    w().resize(w().width() - 100, w().height());
    QCOMPARE(menu()->x(), MenuRestLeft());
    click("btnMenuDashboard");
    QTRY_COMPARE(menu()->x(), MenuOpenLeft());
    w().resize(w().width() + 60, w().height());
    QCOMPARE(menu()->x(), MenuOpenLeft());
    click("btnMenuClose");
    QTRY_COMPARE(menu()->x(), MenuRestLeft());
}

void TestMainWindow::activationRefitsWindow()
{
    // Moves the window in from the available area: 50 left, 40 top, 200 right and 100 bottom.
    w().setGeometry(w().screen()->availableGeometry().adjusted(50, 40, -200, -100));
    // Cleared so that the activation has to rebuild the title.
    ApplicationTitle.clear();
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(&w(), &activation);
    QCOMPARE(w().geometry(), w().screen()->availableGeometry());
    // The title is the session MO name, ", база на " and the statistics stamp.
    QCOMPARE(w().windowTitle(), QStringLiteral("Больница № 1, база на 08.03"));
    QCOMPARE(menu()->x(), MenuRestLeft());
}

// On the dashboard Enter, F1 and F3 leave the page unchanged; on the list Enter and F3 open the
// patient card, F1 opens help and Esc stays on the list.
void TestMainWindow::keys_data()
{
    QTest::addColumn<bool>("onList");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("target");
    QTest::newRow("Enter on the dashboard") << false << int(Qt::Key_Return) << "tsDashboard";
    QTest::newRow("F1 on the dashboard") << false << int(Qt::Key_F1) << "tsDashboard";
    QTest::newRow("F3 on the dashboard") << false << int(Qt::Key_F3) << "tsDashboard";
    QTest::newRow("Enter on the list") << true << int(Qt::Key_Return) << "tsInfo";
    QTest::newRow("F3 on the list") << true << int(Qt::Key_F3) << "tsInfo";
    QTest::newRow("F1 on the list") << true << int(Qt::Key_F1) << "tsHelp";
    QTest::newRow("Esc on the list") << true << int(Qt::Key_Escape) << "tsList";
}

void TestMainWindow::keys()
{
    QFETCH(bool, onList);
    QFETCH(int, key);
    QFETCH(QString, target);
    if (onList)
        openList();
    // Recorded so the rows that stay on a page can check the panel did not change either.
    const quint8 before = CurrentPanel;
    PressKey(w(), Qt::Key(key));
    QCOMPARE(page()->objectName(), target);
    if (target == QLatin1String("tsDashboard") || target == QLatin1String("tsList"))
        QCOMPARE(CurrentPanel, before);
    // The card of the list's patient opens once (it can only report the missing regional database here).
    if (target == QLatin1String("tsInfo"))
        QCOMPARE(m_messages.size(), 1);
    if (target == QLatin1String("tsHelp")) {
        // Help disables its own button while it is shown, and only the help tab is visible.
        QVERIFY(!Child<QWidget>(w(), "btnHelp")->isEnabled());
        QCOMPARE(Child<QLabel>(w(), "lblInfo")->text(), QStringLiteral("Помощь по программе"));
        QCOMPARE(tabs(), QStringList{"tsHelp"});
    }
}

void TestMainWindow::escapeOnDashboardClosesMenu()
{
    click("btnMenuDashboard");
    QTRY_COMPARE(menu()->x(), MenuOpenLeft());
    PressKey(w(), Qt::Key_Escape);
    QTRY_COMPARE(menu()->x(), MenuRestLeft());
    QCOMPARE(page()->objectName(), QStringLiteral("tsDashboard"));
    QCOMPARE(Child<QAbstractButton>(w(), "btnClose")->text(), QStringLiteral("Закрыть"));
    // Waits for both animations to end, so the colour is the final one.
    settle();
    QCOMPARE(colour("pnlTitle"), kHomeBar);
}

void TestMainWindow::escapeInSearchBoxFocusesGrid()
{
    openList();
    click("btnMenu");
    QTRY_COMPARE(menu()->x(), MenuOpenLeft());
    // Esc with focus in the search box sends focus to the grid instead of leaving the list, and
    // the menu slides away.
    auto* search = Child<QLineEdit>(w(), "edtSearch");
    search->setFocus();
    QTRY_VERIFY(search->hasFocus());
    PressKey(w(), Qt::Key_Escape);
    QTRY_VERIFY(Child<QTableView>(w(), "dgList")->hasFocus());
    QCOMPARE(page()->objectName(), QStringLiteral("tsList"));
    QTRY_COMPARE(menu()->x(), MenuRestLeft());
}

void TestMainWindow::closeFadesOut()
{
    // On the dashboard the close button closes the window.
    click("btnClose");
    // The window fades over the animation's time before it closes.
    QVERIFY(w().isVisible());
    // The fade runs on the window itself, so the window is still visible right after the click.
    QVERIFY(RunningAnimation(&w()));
    QTRY_VERIFY(!w().isVisible());
    // When it hides, opacity is within one 8-bit step of zero.
    QVERIFY(w().windowOpacity() <= 1.0 / 255);
}

void TestMainWindow::titleText()
{
    // The dialog lives on the stack and is set as frmMessage so UpdateTitleText retitles it too;
    // the pointer is cleared before the dialog goes out of scope.
    TfrmMessage dialog;
    frmMessage = &dialog;
    ApplicationTitle.clear();
    UpdateTitleText();
    const QString text = QStringLiteral("Больница № 1, база на 08.03");
    // The expected text is built from the session's parts, so the literal and the globals must
    // agree.
    QCOMPARE(SessionMOName + QStringLiteral(", база на ") + StatDateText, text);
    QCOMPARE(w().windowTitle(), text);
    QCOMPARE(Child<QLabel>(w(), "lblInfo")->text(), text);
    QCOMPARE(Child<QLabel>(w(), "lblPO")->text(), text);
    QCOMPARE(dialog.windowTitle(), text);
    // The tooltip is checked only when the label is wider than 580.
    if (Child<QLabel>(w(), "lblInfo")->width() > 580)
        QCOMPARE(Child<QLabel>(w(), "lblInfo")->toolTip(), text);
    frmMessage = nullptr;
}

void TestMainWindow::copyCommands()
{
    auto* label = Child<QLabel>(w(), "lblAG");
    // Emits the label's signal directly, in place of a right-click, to open the copy menu.
    emit label->customContextMenuRequested(QPoint(5, 5));
    QMenu* pmDS = w().pmDS();
    QTRY_VERIFY(pmDS->isVisible());
    pmDS->findChild<QAction*>(QStringLiteral("mniDSCopy"))->trigger();
    // Closes the menu after the copy, so it does not stay open.
    pmDS->close();
    // The copied text is the group caption, ": " and its codes.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Артериальная гипертония: I10, I11"));
    ClientNavigate(ncSetting);
    // On the settings page Button2 copies the summary of all groups.
    click("Button2");
    QCOMPARE(QGuiApplication::clipboard()->text(), AllGroupsSummaryText());
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
