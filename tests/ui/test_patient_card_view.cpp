// The card in its rich text box and the card's copies, under the offscreen platform.

#include "fixtures/PgFixture.h"
#include "platform/regionaldb/RegionalDB.h"
#include "ui/uGuard.h"
#include "ui/uPatientCardView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

using namespace talir;

namespace {

// Id of the one patient that initTestCase inserts, both as T_PATIENT.PatientID and as the
// contact's PatientID; the card tests ask for it by this text.
const QString kId = QStringLiteral("00000000-0000-0000-0000-00000000000a");

// The eight lines ShowPatientCard is expected to write, in order; joined with '\n' they equal the
// box's plain text. They show the stored contact value 80123456789 regrouped as +7 012 345 67 89,
// and the stored ISO birthday in day.month.year form.
const QStringList kCard{
    "СНИЛС: 123-456-789 01",
    "Иванов Иван Иванович",
    "Пол: М",
    "Дата рождения: 01.02.1950",
    "Документ: Паспорт РФ, 3704 123456, выдан УВД 2005-03-15",
    "Полис ОМС: 4500000000000001",
    "Адрес: Россия, г. Курган, Курганская обл, ул. Ленина д. 5 кв. 12",
    "Контактные данные: +7 012 345 67 89 (мобильный)",
};

} // namespace

// Runs the card tests against one PostgreSQL fixture started once for the whole case, so every
// test sees the same seeded patient. Each test gathers whatever ShowPatientCard reports through
// the plain message sink.
class TestPatientCardView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void showsCard();
    void failedCardIsReportedAndLaterCardsShow();
    void copyAllAndSelected();
    void contextMenu();

private:
    PgFixture m_pg;
    // Properties taken from the fixture after seeding; the failure test also uses them to compare
    // against properties that lead nowhere.
    std::unique_ptr<RegionalDbProperties> m_db;
    // Texts that reach the message sink during one test; init clears them, so counts start at
    // zero.
    QStringList m_messages;
};

void TestPatientCardView::initTestCase()
{
    QVERIFY2(m_pg.start(), qPrintable(m_pg.error()));
    // The address row gets id 1, which the patient's AddressReal refers to. Both %1 placeholders
    // are filled with kId by the single arg() call.
    QVERIFY2(
        m_pg.psql(
            QStringLiteral(
                "INSERT INTO ZERMO.T_PATIENT_ADDRESS (AddressID, City, Street, House, Flat) VALUES (1, 1, 1, "
                "'5', "
                "'12');"
                "INSERT INTO ZERMO.T_PATIENT (PatientID, LastName, FirstName, FatherName, DocSeries, "
                "DocNumber, "
                "SNILS, Sex, DocType, Birthday, AddressReal, DocIssueDate, DocIssueOrg, PolicyOmsNumber) "
                "VALUES "
                "('%1', 'Иванов', 'Иван', 'Иванович', '3704', '123456', '123-456-789 01', 10301, 14, "
                "'1950-02-01', 1, '2005-03-15', 'УВД', '4500000000000001');"
                "INSERT INTO ZERMO.T_PATIENT_CONTACT (PatientID, Value, Kind) VALUES ('%1', '80123456789', "
                "'мобильный');")
                .arg(kId)),
        qPrintable(m_pg.error()));
    m_db = m_pg.properties();
}

void TestPatientCardView::cleanupTestCase()
{
    // Drops the properties before the server stops, in the reverse of the order they were made.
    m_db.reset();
    m_pg.stop();
}

void TestPatientCardView::init()
{
    m_messages.clear();
    // Every test checks this list: empty on a good card, one more entry for each failed one.
    SetPlainMessageSink([this](const QString& text) { m_messages << text; });
}

void TestPatientCardView::cleanup()
{
    // An empty sink, so the lambda that captures this object is no longer held once the test ends.
    SetPlainMessageSink({});
}

void TestPatientCardView::showsCard()
{
    // The box starts hidden inside a shown page and already holds text, so the checks below prove
    // that ShowPatientCard replaces the text and shows the box.
    QWidget page;
    auto* mInfo = new QTextEdit(&page);
    mInfo->setReadOnly(true);
    mInfo->hide();
    page.show();
    mInfo->setPlainText(QStringLiteral("the previous card"));

    ShowPatientCard(mInfo, m_db.get(), kId);

    QCOMPARE(mInfo->toPlainText(), kCard.join(u'\n'));
    QVERIFY(m_messages.isEmpty());
    // After filling, the cursor is back at the top of the card.
    QCOMPARE(mInfo->textCursor().position(), 0);
    // Updates are enabled again once the card is written.
    QVERIFY(mInfo->updatesEnabled());
    QVERIFY(mInfo->isVisible());
    const QTextDocument* doc = mInfo->document();
    // One block per card line, so block i matches kCard[i].
    QCOMPARE(doc->blockCount(), 8);
    for (int i = 0; i < 8; ++i) {
        const QTextBlock block = doc->findBlockByNumber(i);
        // Only the first fragment of each block is checked; that is enough to tell the coloured
        // contact line from the plain ones.
        const QTextCharFormat format = block.begin().fragment().charFormat();
        // Block 7, the contact line, is the only one with its own foreground colour (142, 35, 35).
        if (i == 7)
            QCOMPARE(format.foreground().color(), QColor(142, 35, 35));
        else
            QCOMPARE(format.foreground().style(), Qt::NoBrush); // the box's own colour
    }

    // An id the region does not hold, or no id at all: an empty card, nothing to report.
    ShowPatientCard(mInfo, m_db.get(), QStringLiteral("00000000-0000-0000-0000-0000000000ff"));
    // An id the region does not hold still clears the card that was there.
    QCOMPARE(mInfo->toPlainText(), QString());
    ShowPatientCard(mInfo, m_db.get(), QString());
    QCOMPARE(mInfo->toPlainText(), QString());
    QVERIFY(m_messages.isEmpty());
}

void TestPatientCardView::failedCardIsReportedAndLaterCardsShow()
{
    // A bare box that is never shown; the card calls do not need a visible widget.
    QTextEdit mInfo;
    ShowPatientCard(&mInfo, m_db.get(), kId);
    // A malformed id clears the card written just before and reports exactly one message that
    // names the uuid problem.
    ShowPatientCard(&mInfo, m_db.get(), QStringLiteral("not-a-guid"));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages[0].contains(QStringLiteral("uuid")), qPrintable(m_messages[0]));
    QCOMPARE(mInfo.toPlainText(), QString());
    QVERIFY(mInfo.updatesEnabled());

    // Properties built from the fixture's connection string with different arguments; the card
    // call on them must fail and report a message that does not give away the fixture's password.
    RegionalDbProperties nowhere(m_pg.connectionString(), QStringLiteral("PostgreSQL Unicode"),
                                 QStringLiteral("1"));
    ShowPatientCard(&mInfo, &nowhere, kId);
    QCOMPARE(m_messages.size(), 2);
    QVERIFY(!m_messages[1].contains(PgFixture::password()));
    QVERIFY(mInfo.updatesEnabled());

    // Null properties are reported as a failure instead of being dereferenced.
    ShowPatientCard(&mInfo, nullptr, kId);
    QCOMPARE(m_messages.size(), 3);

    // After three failures a good call reports nothing new and shows the full card, so a failure
    // leaves no state behind.
    ShowPatientCard(&mInfo, m_db.get(), kId);
    QCOMPARE(m_messages.size(), 3);
    QCOMPARE(mInfo.toPlainText(), kCard.join(u'\n'));
}

void TestPatientCardView::copyAllAndSelected()
{
    QTextEdit mInfo;
    mInfo.setReadOnly(true);
    ShowPatientCard(&mInfo, m_db.get(), kId);
    QClipboard* clipboard = QApplication::clipboard();

    // Seeding the clipboard with other text proves the next call overwrites it.
    clipboard->setText(QStringLiteral("before"));
    // Copy-all sets both plain text and HTML; the HTML keeps the contact colour as #8e2323, the
    // hex form of (142, 35, 35).
    miCopyAllClick(&mInfo);
    QCOMPARE(clipboard->text(), kCard.join(u'\n'));
    const QMimeData* mime = clipboard->mimeData();
    QVERIFY(mime->hasHtml());
    QVERIFY2(mime->html().contains(QStringLiteral("#8e2323")), qPrintable(mime->html()));
    QVERIFY(mime->html().contains(QStringLiteral("Иванов Иван Иванович")));
    // Sizes are compared rather than texts because selectedText() writes U+2029 where the plain
    // text has '\n', one character for one.
    QCOMPARE(mInfo.textCursor().selectedText().size(), kCard.join(u'\n').size()); // the card stays selected

    // The second line alone.
    QTextCursor line(mInfo.document()->findBlockByNumber(1));
    // Selects from the start of block 1 to its end, which is the second line without its line
    // break.
    line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    mInfo.setTextCursor(line);
    miCopySelectedClick(&mInfo);
    QCOMPARE(clipboard->text(), kCard[1]);
    QVERIFY(clipboard->mimeData()->hasHtml());

    // Nothing selected: the clipboard keeps what it had.
    QTextCursor none = mInfo.textCursor();
    // With the selection cleared, copy-selected has nothing to copy, so the clipboard must still
    // hold the line copied above.
    none.clearSelection();
    mInfo.setTextCursor(none);
    miCopySelectedClick(&mInfo);
    QCOMPARE(clipboard->text(), kCard[1]);
}

void TestPatientCardView::contextMenu()
{
    QTextEdit mInfo;
    ShowPatientCard(&mInfo, m_db.get(), kId);
    // The menu is created as a child of the box under the object name pmContex, spelled that way.
    QMenu* menu = InstallPatientCardMenu(&mInfo);
    QCOMPARE(menu, mInfo.findChild<QMenu*>(QStringLiteral("pmContex")));
    // The actions are found by object name as children of the menu.
    auto* copyAll = menu->findChild<QAction*>(QStringLiteral("miCopyAll"));
    auto* copySelected = menu->findChild<QAction*>(QStringLiteral("miCopySelected"));
    QVERIFY(copyAll && copySelected);
    QCOMPARE(copyAll->text(), QStringLiteral("Копировать все"));
    QCOMPARE(copySelected->text(), QStringLiteral("Копировать"));
    // Cleared first, so the text compared below can only come from the triggered action.
    QApplication::clipboard()->clear();
    copyAll->trigger();
    QCOMPARE(QApplication::clipboard()->text(), kCard.join(u'\n'));
}

// QTEST_MAIN builds the QApplication that the clipboard and the widgets need.
QTEST_MAIN(TestPatientCardView)
#include "test_patient_card_view.moc"
