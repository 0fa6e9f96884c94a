// The list page against a real registry server: opening a group, the selectors, the criterion
// filter bar, failures, the typing search and opening a card.

#include "fixtures/RegistryFixture.h"
#include "session/uConnection.h"
#include "ui/uListGrid.h"
#include "ui/uPatientListPage.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace talir;
using namespace talir::test;

namespace {

// The seeded visit dates are counted back from this UTC day, so the day-count criterion gives the
// same rows whatever day the test runs.
QDate today()
{
    return QDateTime::currentDateTimeUtc().date();
}

// The widgets of the list page, as the main window's form holds them.
struct Form {
    // Top-level window; it is the one window shown and waited on in init.
    QWidget window;
    // Parent of every selector and of the list area; the page must re-enable its updates after
    // each load.
    QWidget* holder = new QWidget(&window);
    QComboBox* cbbMO = new QComboBox(holder);
    QComboBox* cbbBranch = new QComboBox(holder);
    QComboBox* cbbUch = new QComboBox(holder);
    QComboBox* cbbFilter = new QComboBox(holder);
    QLabel* lblDay = new QLabel(holder);
    QLineEdit* edtDay = new QLineEdit(holder);
    QToolButton* btnApply = new QToolButton(holder);
    QToolButton* btnFilter = new QToolButton(holder);
    QLabel* lblInfo = new QLabel(holder);
    QLabel* lblCountInfo = new QLabel(holder);
    // The grid and the search panel are both children of this fixed-size area, so the panel lies
    // over the grid and slides within it.
    QWidget* page = new QWidget(holder);
    TListGrid* dgList = new TListGrid(page);
    QWidget* pnlSearch = new QWidget(page);
    QLineEdit* edtSearch = new QLineEdit(pnlSearch);

    Form()
    {
        auto* outer = new QVBoxLayout(&window);
        outer->addWidget(holder);
        auto* layout = new QVBoxLayout(holder);
        for (QWidget* w : std::initializer_list<QWidget*>{cbbMO, cbbBranch, cbbUch, cbbFilter, lblDay, edtDay,
                                                          btnApply, btnFilter, lblInfo, lblCountInfo})
            layout->addWidget(w);
        // The fixed 800×300 size fixes the grid height that the search test uses as the panel's
        // hidden position.
        page->setFixedSize(800, 300);
        layout->addWidget(page);
        dgList->setGeometry(0, 0, 800, 300);
        // Panel 64 high with the edit box 32 pixels down; it slides up by this height when
        // searching starts.
        pnlSearch->resize(312, 64);
        edtSearch->setGeometry(8, 32, 296, 24);
        // Starts hidden; the page has to show it once a list is open.
        lblCountInfo->hide();
    }
    // The aggregate is filled by position, so this order must follow TPatientListWidgets; it
    // differs from the declaration order above, with branch and district before the organisation
    // selector.
    TPatientListWidgets widgets()
    {
        return {cbbBranch, cbbUch,  cbbMO,        cbbFilter, lblDay,    edtDay,    btnApply,
                btnFilter, lblInfo, lblCountInfo, dgList,    pnlSearch, edtSearch, holder};
    }
};

// Texts of all entries of a selector in order, so whole lists can be compared.
QStringList items(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Typing as the keyboard does it, Cyrillic included.
void type(QWidget* w, const QString& text)
{
    // The key code is the code of the upper-case letter, which is how Qt numbers letter keys,
    // while the event text keeps the letter as typed; this is how Cyrillic letters reach the
    // widget.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
}

// setCurrentIndex does not emit activated, since only user choices do, so the signal is emitted
// here to run the page's handlers.
void choose(QComboBox* box, int index)
{
    box->setCurrentIndex(index);
    emit box->activated(index);
}

} // namespace

// Each test gets a fresh form and page; the registry server, its seed data and the logged-on
// client are made once in initTestCase.
class TestPatientListPage : public QObject {
    Q_OBJECT

    std::unique_ptr<RegistryFixture> m_fx;
    // Recreated in init; cleanup destroys the page first because it points into these widgets.
    std::unique_ptr<Form> m_form;
    std::unique_ptr<TPatientListPage> m_page;
    // Codes passed to the navigate hook, in order; a list opening records 9 and each card opening
    // records 7.
    QList<int> m_navigation;
    // Texts passed to the showError hook.
    QStringList m_errors;

    // The PatientIds of the list, in the shown order.
    QStringList listed() const
    {
        QStringList out;
        // Column 1 of the current list table holds the PatientId as UTF-8 bytes; with no list open
        // the result is empty.
        const TListTable* list = m_page->currentList();
        for (int pos = 0; list && pos < list->rowCount(); ++pos)
            out << QString::fromUtf8(list->cell(pos, 1));
        return out;
    }
    // For comparisons where the test does not depend on row order.
    QStringList listedSorted() const
    {
        QStringList out = listed();
        out.sort();
        return out;
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void openFromDashboard();
    void branchThenDistrict();
    void criterionButtonKeptAcrossGroups();
    void visitCriterionAndDays();
    void emptyResult();
    void failures();
    void search();
    void openCard();
};

void TestPatientListPage::initTestCase()
{
    m_fx = std::make_unique<RegistryFixture>();
    QVERIFY(m_fx->isRunning());
    // The organisation id returned here binds the user created on the next line to this
    // organisation.
    const qint64 mo = m_fx->addMO(QStringLiteral("4401"), QStringLiteral("Больница № 1"));
    m_fx->addUser(QStringLiteral("ВРАЧ"), QStringLiteral("PASS"), 1, {mo});
    const QDate t = today();
    // Quotes the ISO date that lies daysBack days before today, ready to be pasted into the SQL.
    auto d = [&t](int daysBack) -> QString {
        return QStringLiteral("'") + t.addDays(-daysBack).toString(Qt::ISODate) + u'\'';
    };
    // Branch codes "05" and "5" are kept as different branches. P4 has a NULL AG date and P5
    // belongs to organisation 4402, so P5 never shows while the session organisation is 4401. The
    // AG dates lie 100, 10, 95 and 1 days back.
    QVERIFY(m_fx->exec(
        QStringLiteral(
            "INSERT INTO Branch(TFOMSCode, BranchCode, Name) VALUES('4401', '05', 'Южный'), "
            "('4401', '5', 'Северный'), ('4401', '1', 'Центральный');"
            "INSERT INTO Reg(PatientId, TFOMSCode, BranchCode, StateNumber, SNILS, LastName, FirstName, "
            "FatherName, Sex, Birthday, AG) VALUES"
            "('P1', '4401', '05', 2, '123-456-789 01', 'Иванов', 'Иван', 'Петрович', 'Ж', '1950-01-01', "
            "%1),"
            "('P2', '4401', '5', 10, '222-456-789 01', 'Петров', 'Пётр', 'Ильич', 'М', '1990-01-01', %2),"
            "('P3', '4401', '1', 1, '123-999-789 01', 'ивАнова', 'Мария', 'Ивановна', 'Ж', '1990-01-01', "
            "%3),"
            "('P4', '4401', '1', 2, '444-456-789 01', 'Сидоров', 'Олег', 'Олегович', 'М', '1940-01-01', "
            "NULL),"
            "('P6', '4401', '1', 2, '666-456-789 01', 'Козлов', 'Иван', 'Ильич', 'М', '1991-01-01', %4),"
            "('P5', '4402', '1', 2, '555-456-789 01', 'Смирнов', 'Иван', 'Иванович', 'М', '1950-01-01', "
            "%4);")
            .arg(d(100), d(10), d(95), d(1))));

    // The global client logged on here is what the page uses for every statement; the failure test
    // swaps it out for a while.
    RestClient = std::make_unique<HttpRestClient>(m_fx->host(), m_fx->portText());
    QVERIFY(RestClient->SetUser(QStringLiteral("ВРАЧ"), QStringLiteral("PASS")));
    // The organisation whose patients every list is drawn from.
    SessionMOCode = 4401;
}

void TestPatientListPage::init()
{
    m_navigation.clear();
    m_errors.clear();
    m_form = std::make_unique<Form>();
    TPatientListHooks hooks;
    hooks.navigate = [this](int code) { m_navigation << code; };
    hooks.showError = [this](const QString& text) { m_errors << text; };
    // The hooks are set before the page is built, so every navigation and error is recorded from
    // the start.
    m_page = std::make_unique<TPatientListPage>(m_form->widgets(), hooks);
    m_form->window.show();
    // Focus checks later need the window to be active.
    QVERIFY(QTest::qWaitForWindowActive(&m_form->window));
}

void TestPatientListPage::cleanup()
{
    m_page.reset();
    m_form.reset();
}

void TestPatientListPage::openFromDashboard()
{
    Form& f = *m_form;
    // Before any list is opened, the organisation selector is hidden, the branch selector holds
    // only its "all" entry and is disabled, and there is no group (-1).
    QVERIFY(f.cbbMO->isHidden());
    QCOMPARE(items(f.cbbBranch), QStringList({"ВСЕ ФИЛИАЛЫ"}));
    QVERIFY(!f.cbbBranch->isEnabled());
    QCOMPARE(m_page->currentGroup(), -1);

    m_page->OpenPatientList(rsAg, QString(), true);
    QCOMPARE(m_navigation, QList<int>({9}));
    QCOMPARE(m_page->currentGroup(), int(rsAg));
    // Of the six patients, P4 has no AG date and P5 is outside the organisation, which leaves
    // four.
    QCOMPARE(listedSorted(), QStringList({"P1", "P2", "P3", "P6"}));
    QCOMPARE(f.lblInfo->text(), "Артериальная гипертония");
    QCOMPARE(f.lblCountInfo->text(), "Кол-во записей: 4");
    QVERIFY(f.lblCountInfo->isVisible());
    // Branch names are upper-cased and sorted by name after the "all" entry.
    QCOMPARE(items(f.cbbBranch), QStringList({"ВСЕ ФИЛИАЛЫ", "СЕВЕРНЫЙ", "ЦЕНТРАЛЬНЫЙ", "ЮЖНЫЙ"}));
    QVERIFY(f.cbbBranch->isEnabled());
    // Districts come from the listed rows (2, 10, 1, 2) and are sorted by number, giving 1, 2, 10
    // rather than the text order 1, 10, 2.
    QCOMPARE(items(f.cbbUch), QStringList({"ВСЕ УЧАСТКИ", "УЧАСТОК №1", "УЧАСТОК №2", "УЧАСТОК №10"}));
    QVERIFY(f.cbbUch->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY(f.holder->updatesEnabled());
    // Focus can arrive after the call returns, so it is polled.
    QTRY_VERIFY(f.dgList->hasFocus());
    QCOMPARE(m_page->currentPatientId(), listed().first());
}

void TestPatientListPage::branchThenDistrict()
{
    Form& f = *m_form;
    m_page->OpenPatientList(rsAg, QString(), true);
    // "05" keeps its leading zero: branch "5" is another one.
    choose(f.cbbBranch, 3);
    QCOMPARE(listed(), QStringList({"P1"}));
    QCOMPARE(items(f.cbbUch), QStringList({"ВСЕ УЧАСТКИ", "УЧАСТОК №2"}));
    QVERIFY(f.cbbUch->isEnabled());
    // The district applies to the whole organisation, whatever the branch shows.
    choose(f.cbbUch, 1);
    // District 2 brings in P6 from branch 1 even though ЮЖНЫЙ stays chosen.
    QCOMPARE(listedSorted(), QStringList({"P1", "P6"}));
    QCOMPARE(f.cbbBranch->currentIndex(), 3);
    choose(f.cbbUch, 0);
    QCOMPARE(listed().size(), 4);
    choose(f.cbbBranch, 0);
    QCOMPARE(listed().size(), 4);
    // Going back to all branches restores the four district entries: all, 1, 2 and 10.
    QCOMPARE(items(f.cbbUch).size(), 4);
    QCOMPARE(m_page->currentGroup(), int(rsAg));
}

void TestPatientListPage::criterionButtonKeptAcrossGroups()
{
    Form& f = *m_form;
    m_page->OpenPatientList(rsAg, QString(), true);
    // Clicking checks the criterion button; with the criterion that is chosen at first, only P1 of
    // the four remains.
    QTest::mouseClick(f.btnFilter, Qt::LeftButton);
    QVERIFY(f.btnFilter->isChecked());
    QCOMPARE(listed(), QStringList({"P1"}));
    // Another group from the dashboard: still only the marked rows.
    m_page->OpenPatientList(rsPN, QString(), true);
    // The checked state carries over to the newly opened group and filters it at once.
    QCOMPARE(listedSorted(), QStringList({"P1", "P4"}));
    QTest::mouseClick(f.btnFilter, Qt::LeftButton);
    QVERIFY(!f.btnFilter->isChecked());
    // Unchecked, the PN group shows all five patients of the organisation.
    QCOMPARE(listed().size(), 5);
    // Called as the handler with the button as sender, it flips the latch too.
    m_page->cbbUchChange(f.btnFilter);
    QVERIFY(f.btnFilter->isChecked());
    QCOMPARE(listed().size(), 2);
}

void TestPatientListPage::visitCriterionAndDays()
{
    Form& f = *m_form;
    m_page->OpenPatientList(rsAg, QString(), true);
    // Changing the index alone does not reveal the day box; the popup being shown and then hidden
    // does, and that may happen later, hence the polling.
    f.cbbFilter->setCurrentIndex(1);
    QVERIFY(f.edtDay->isHidden());
    f.cbbFilter->showPopup();
    f.cbbFilter->hidePopup();
    QTRY_VERIFY(f.edtDay->isVisible());
    QVERIFY(f.lblDay->isVisible());
    QCOMPARE(f.lblDay->text(), "Не посещал, дней");
    // The day count starts at 90.
    QCOMPARE(f.edtDay->text(), "90");

    QTest::mouseClick(f.btnApply, Qt::LeftButton);
    QTest::mouseClick(f.btnFilter, Qt::LeftButton);
    // With 90 days, P1 (100 days back) and P3 (95) pass, while P2 (10) and P6 (1) are too recent.
    QCOMPARE(listedSorted(), QStringList({"P1", "P3"}));

    const int navigations = m_navigation.size();
    // A non-numeric count is reported once through showError; the list and the navigation record
    // stay as they were.
    f.edtDay->setText("9x");
    QTest::mouseClick(f.btnApply, Qt::LeftButton);
    QCOMPARE(m_errors, QStringList({DayCountErrorText()}));
    QCOMPARE(listedSorted(), QStringList({"P1", "P3"}));
    QCOMPARE(m_navigation.size(), navigations);

    f.cbbFilter->setCurrentIndex(0);
    f.cbbFilter->showPopup();
    f.cbbFilter->hidePopup();
    QTRY_VERIFY(f.edtDay->isHidden());
    QVERIFY(f.lblDay->isHidden());
    QTest::mouseClick(f.btnFilter, Qt::LeftButton);
}

void TestPatientListPage::emptyResult()
{
    // No seeded patient falls in this group, so an empty result must not be reported as an error.
    m_page->OpenPatientList(rsNovoObr, QString(), true);
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(m_form->lblCountInfo->text(), "Кол-во записей: 0");
    QCOMPARE(m_form->dgList->listModel()->rowCount(), 0);
    // The header keeps every list column even with no rows.
    QCOMPARE(m_form->dgList->horizontalHeader()->count(), ListColumnCount);
    // With no rows there is nothing to pick a branch from, so the selector stays disabled.
    QVERIFY(!m_form->cbbBranch->isEnabled());
    QCOMPARE(m_page->currentPatientId(), QString());
}

void TestPatientListPage::failures()
{
    Form& f = *m_form;
    m_page->OpenPatientList(rsAg, QString(), true);
    const QStringList before = listed();
    // A new client that never logged on replaces the global one, so the server refuses what
    // follows; the scope guard puts the logged-on client back even when a QCOMPARE returns early.
    auto loggedOn =
        std::exchange(RestClient, std::make_unique<HttpRestClient>(m_fx->host(), m_fx->portText()));
    const auto restore = qScopeGuard([&loggedOn] { RestClient = std::move(loggedOn); });

    // The list on show stays, with its group, title and count; the cursor and the painting come back.
    m_page->OpenPatientList(rsPN, QString(), true);
    QCOMPARE(m_errors, QStringList({ListFailedText()}));
    QCOMPARE(listed(), before);
    QCOMPARE(m_page->currentGroup(), int(rsAg));
    QCOMPARE(f.lblInfo->text(), "Артериальная гипертония");
    QCOMPARE(f.lblCountInfo->text(), "Кол-во записей: 4");
    // Only the 9 recorded by the successful open; a failed open records nothing.
    QCOMPARE(m_navigation, QList<int>({9}));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY(f.holder->updatesEnabled());

    // A selector whose statement fails keeps its items, disabled.
    m_page->FillBranchSelector("4401");
    QCOMPARE(items(f.cbbBranch).size(), 4);
    QVERIFY(!f.cbbBranch->isEnabled());
}

void TestPatientListPage::search()
{
    Form& f = *m_form;
    m_page->OpenPatientList(rsAg, QString(), true);
    // Sorts by column 4, giving the order noted; the search then moves the cursor within this
    // order.
    f.dgList->titleClick(4); // Иванов, ивАнова, Козлов, Петров
    QTRY_VERIFY(f.dgList->hasFocus());
    // When hidden, the panel sits right at the grid's lower edge, y = 300.
    const int hidden = f.dgList->height();
    QCOMPARE(f.pnlSearch->y(), hidden);

    // The first letter opens the box holding it.
    type(f.dgList, "и");
    QTRY_VERIFY(f.edtSearch->hasFocus());
    QCOMPARE(f.edtSearch->text(), "И");
    QTRY_COMPARE(f.pnlSearch->y(), hidden - f.pnlSearch->height());

    // Typed text is upper-cased, and "ИВАНОВА" matches the last name stored as "ивАнова"
    // regardless of case; "Иванов" is too short to match.
    type(f.edtSearch, "вановА");
    QCOMPARE(f.edtSearch->text(), "ИВАНОВА");
    QCOMPARE(m_page->currentPatientId(), "P3");
    f.edtSearch->clear();
    // Two words match last name then first name, so Иванов Иван (P1) wins over Козлов Иван and
    // ивАнова Мария.
    type(f.edtSearch, "ИВАН ИВАН");
    QCOMPARE(m_page->currentPatientId(), "P1");
    f.edtSearch->clear();
    // The SNILS prefix 123-999 finds P3, and the second word does not stop the match.
    type(f.edtSearch, "123-999 ИГНОР");
    QCOMPARE(m_page->currentPatientId(), "P3");
    // A patient of another organisation is not in the list: the cursor stays.
    f.edtSearch->clear();
    type(f.edtSearch, "СМИРНОВ");
    QCOMPARE(m_page->currentPatientId(), "P3");
    f.edtSearch->clear();
    // Blanks alone match nothing, so the cursor stays on P3.
    type(f.edtSearch, "   ");
    QCOMPARE(m_page->currentPatientId(), "P3");

    // Escape hands focus back to the grid, slides the panel back to 300 and turns the box's text
    // colour to (192, 192, 192).
    QTest::keyClick(f.edtSearch, Qt::Key_Escape);
    QTRY_VERIFY(f.dgList->hasFocus());
    QTRY_COMPARE(f.pnlSearch->y(), hidden);
    QCOMPARE(f.edtSearch->palette().color(QPalette::Text), QColor(192, 192, 192));
    // Searching never navigates; only the opening 9 is recorded.
    QCOMPARE(m_navigation, QList<int>({9}));
}

void TestPatientListPage::openCard()
{
    Form& f = *m_form;
    m_page->OpenPatientList(rsAg, QString(), true);
    // Down then Return opens the card of the second row.
    QTest::keyClick(f.dgList, Qt::Key_Down);
    QTest::keyClick(f.dgList, Qt::Key_Return);
    QCOMPARE(m_navigation, QList<int>({9, 7}));
    QCOMPARE(m_page->currentPatientId(), listed().at(1));
    // A double-click anywhere in row 2 opens the third row's card, adding another 7.
    const QRect cell = f.dgList->visualRect(f.dgList->listModel()->index(2, 4));
    QTest::mouseDClick(f.dgList->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(m_navigation, QList<int>({9, 7, 7}));
    QCOMPARE(m_page->currentPatientId(), listed().at(2));
    // Enter in the search box opens the card too.
    type(f.dgList, "П");
    QTRY_VERIFY(f.edtSearch->hasFocus());
    QTest::keyClick(f.edtSearch, Qt::Key_Return);
    QCOMPARE(m_navigation, QList<int>({9, 7, 7, 7}));
}

QTEST_MAIN(TestPatientListPage)

#include "test_patient_list_page.moc"
