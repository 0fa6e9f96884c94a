// The list grid: row colours as drawn, captions, hidden columns and widths, header-click sort,
// Left/Right moving the sort, cell hints and keys.

#include "ui/uListGrid.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

using namespace talir;

namespace {

// These are fourteen field names, in the order row() fills them. The column numbers used in the
// tests follow this order: 0 ID, 4 last name, 8 birthday, 12 district, 13 criterion.
const QList<QByteArray> kNames = {
    "ID",  "PatientId", "SNILS",   "PolicyOmsNumber", "LastName",  "FirstName",   "FatherName",
    "Sex", "Birthday",  "Address", "Phone",           "TFomsCode", "StateNumber", "Diff"};

// Builds one record. District and criterion are numbers stored as text, and the phone field is
// left empty.
QList<QByteArray> row(int id, const QByteArray& last, const QByteArray& birthday, int district, int diff)
{
    return {QByteArray::number(id),
            "G" + QByteArray::number(id),
            "111-222-333 0" + QByteArray::number(id),
            "P" + QByteArray::number(id),
            last,
            "Имя",
            "Отчество",
            "М",
            birthday,
            "Кострома",
            "",
            "4401",
            QByteArray::number(district),
            QByteArray::number(diff)};
}

// Five rows; the second meets the criterion.
std::unique_ptr<TListTable> sample()
{
    // The data is chosen to make the sort order clear. By last name, ids come out 2, 4, 5, 1, 3,
    // with the lowercase name last. Districts 10, 2, 1, 2, 3 sort numerically to 3, 2, 4, 5, 1,
    // whereas as text "10" would come first. Row 4 has an empty birthday.
    const QList<QList<QByteArray>> rows = {row(1, "Петров", "1960-05-12", 10, 0),
                                           row(2, "Андреев", "1950-01-02", 2, 1),
                                           row(3, "яковлев", "1990-07-30", 1, 0), row(4, "Борисов", "", 2, 0),
                                           row(5, "Волков", "1949-12-31", 3, 0)};
    // The result table is moved into the list table, which owns it from then on.
    return std::make_unique<TListTable>(std::make_unique<ResultTable>(ResultTable::fromRows(kNames, rows)));
}

// The ids are read from the list itself, so the result reflects sorts that reorder the list and
// not just the view.
QStringList ids(const TListGrid& grid)
{
    QStringList out;
    for (int pos = 0; pos < grid.list()->rowCount(); ++pos)
        out << QString::fromUtf8(grid.list()->cell(pos, 0));
    return out;
}

QPoint titleCentre(TListGrid& grid, int field)
{
    QHeaderView* h = grid.horizontalHeader();
    // The returned point is in the header viewport's coordinates, so it is where the header's
    // mouse clicks below are aimed.
    return QPoint(h->sectionViewportPosition(field) + h->sectionSize(field) / 2, h->height() / 2);
}

} // namespace

class TestListGrid : public QObject {
    Q_OBJECT

    std::unique_ptr<TListGrid> m_grid;

    // QVERIFY expands to a bare return, which cannot be used in a function that returns a
    // reference, so a failed exposure only logs a warning. Each call replaces the previous grid.
    TListGrid& shownGrid()
    {
        m_grid = std::make_unique<TListGrid>();
        m_grid->resize(1000, 300);
        m_grid->setList(sample());
        m_grid->show();
        if (!QTest::qWaitForWindowExposed(m_grid.get()))
            qWarning("grid not exposed");
        return *m_grid;
    }

private slots:
    void cleanup()
    {
        m_grid.reset();
        // Hiding the hint keeps one test's tooltip text from satisfying the next test's
        // QTRY_COMPARE on QToolTip::text.
        QToolTip::hideText();
    }

    void colours_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("selected");
        // The rows here are counted from 1. Plain odd rows keep the grid's colour, plain even rows
        // are light gray, selected rows are darker gray, and a selected criterion row is deep
        // amber.
        QTest::addColumn<QColor>("expected"); // invalid: the grid's own
        // Row 2 of sample() meets the criterion.
        QTest::newRow("1 plain") << 1 << false << QColor();
        QTest::newRow("2 criterion") << 2 << false << QColor(255, 220, 125);
        QTest::newRow("3 plain odd") << 3 << false << QColor();
        QTest::newRow("4 plain even") << 4 << false << QColor(240, 240, 240);
        QTest::newRow("1 selected") << 1 << true << QColor(192, 192, 192);
        QTest::newRow("2 selected criterion") << 2 << true << QColor(242, 175, 0);
        // A row past the end of the list counts as criterion 0, so it gets the plain selected
        // colour.
        QTest::newRow("beyond the rows") << 9 << true << QColor(192, 192, 192);
    }
    void colours()
    {
        QFETCH(int, row);
        QFETCH(bool, selected);
        QFETCH(QColor, expected);
        const auto list = sample();
        QCOMPARE(OnDrawCellBackgroundGrid(list.get(), row, selected), expected);
        // Without a list every row counts as criterion 0.
        if (row != 2)
            QCOMPARE(OnDrawCellBackgroundGrid(nullptr, row, selected), expected);
    }

    void drawnColours()
    {
        TListGrid& grid = shownGrid();
        auto colourAt = [&grid](int position) {
            const QRect r = grid.visualRect(grid.listModel()->index(position, 4));
            // The pixel is taken three pixels inside the right edge of the last-name cell, at its
            // vertical centre.
            return grid.viewport()->grab().toImage().pixelColor(r.right() - 3, r.center().y());
        };
        const QColor base = grid.palette().color(QPalette::Base);
        // The cursor starts on row 1.
        QCOMPARE(colourAt(0), QColor(192, 192, 192));
        QCOMPARE(colourAt(1), QColor(255, 220, 125));
        QCOMPARE(colourAt(2), base);
        // Positions start at 0, so position 1 is row 2 of the colour table. Moving the cursor
        // there turns position 0 back to the base colour and position 1 to the selected criterion
        // colour.
        grid.setCurrentPosition(1);
        QCOMPARE(colourAt(0), base);
        QCOMPARE(colourAt(1), QColor(242, 175, 0));
        grid.setCurrentPosition(2);
        QCOMPARE(colourAt(1), QColor(255, 220, 125));
        // Position 3 is row 4, an even plain row.
        QCOMPARE(colourAt(3), QColor(240, 240, 240));
    }

    void modelInvariants()
    {
        TListGridModel model;
        // The tester checks the model's signals and structure through each setList and sort that
        // follows.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setList(sample());
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(model.columnCount(), ListColumnCount);
        model.sort(4, Qt::DescendingOrder);
        // In descending order the lowercase surname comes first. Dates are shown as
        // day.month.year.
        QCOMPARE(model.data(model.index(0, 4)).toString(), "яковлев");
        QCOMPARE(model.data(model.index(0, 8)).toString(), "30.07.1990");
        model.setList(nullptr);
        QCOMPARE(model.rowCount(), 0);
    }

    void captionsAndWidths()
    {
        TListGrid& grid = shownGrid();
        const QStringList captions = {"ID",       "GUID",      "СНИЛС",         "Полис",   "Фамилия",
                                      "Имя",      "Отчество",  "Пол",           "Д/р",     "Адрес",
                                      "Контакты", "Код ТФОМС", "Номер участка", "Критерий"};
        int visibleWidth = 0;
        for (int f = 0; f < ListColumnCount; ++f) {
            QCOMPARE(grid.listModel()->headerData(f, Qt::Horizontal).toString(), captions[f]);
            // ID, GUID, TFOMS code, district and criterion are hidden.
            const bool hidden = f == 0 || f == 1 || f == 11 || f == 12 || f == 13;
            QCOMPARE(grid.isColumnHidden(f), hidden);
            if (!hidden)
                visibleWidth += grid.columnWidth(f);
        }
        // The visible columns share out exactly the viewport's width.
        QCOMPARE(visibleWidth, grid.viewport()->width());
        // SNILS weighs 10, Sex 2.
        QVERIFY(qAbs(grid.columnWidth(2) - 5 * grid.columnWidth(7)) <= 5);
        QVERIFY(!grid.horizontalHeader()->font().bold());
    }

    void titleClickSorts()
    {
        TListGrid& grid = shownGrid();
        // Patient 3 starts at position 2; after the first sort it stands last.
        grid.setCurrentPosition(2); // patient 3
        QHeaderView* header = grid.horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, titleCentre(grid, 4));
        QCOMPARE(ids(grid), QStringList({"2", "4", "5", "1", "3"}));
        QCOMPARE(header->sortIndicatorSection(), 4);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        // The cursor stays on its patient.
        QCOMPARE(grid.list()->cell(grid.currentPosition(), 0), "3");
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, titleCentre(grid, 4));
        QCOMPARE(ids(grid), QStringList({"3", "1", "5", "4", "2"}));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        // Dates as dates, the empty one first.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, titleCentre(grid, 8));
        // Compared as dates, 1949-12-31 comes before 1950-01-02, giving ids 4, 5, 2, 1, 3.
        QCOMPARE(ids(grid), QStringList({"4", "5", "2", "1", "3"}));
    }

    void leftRightMoveTheSort()
    {
        TListGrid& grid = shownGrid();
        // The grid starts unsorted, with a sort field of -1, as the hints test shows.
        QTest::keyClick(&grid, Qt::Key_Left); // before the first column comes the last
        QCOMPARE(grid.list()->sortField(), 13);
        QTest::keyClick(&grid, Qt::Key_Left); // a hidden column
        QCOMPARE(grid.list()->sortField(), 12);
        QCOMPARE(ids(grid), QStringList({"3", "2", "4", "5", "1"})); // numbers as numbers
        QTest::keyClick(&grid, Qt::Key_Right);
        // From 12, the first Right goes to 13 and the second wraps round to 0.
        QTest::keyClick(&grid, Qt::Key_Right);
        QCOMPARE(grid.list()->sortField(), 0);
        QCOMPARE(grid.horizontalHeader()->sortIndicatorSection(), 0);
        // With a modifier the key is the view's own.
        QTest::keyClick(&grid, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(grid.list()->sortField(), 0);
    }

    void hints()
    {
        TListGrid& grid = shownGrid();
        const QRect cell = grid.visualRect(grid.listModel()->index(3, 4));
        // Position 3 is patient 4, so the hint shows that patient's surname.
        QTest::mouseClick(grid.viewport(), Qt::RightButton, {}, cell.center());
        QTRY_COMPARE(QToolTip::text(), "Борисов");
        QCOMPARE(grid.currentPosition(), 0); // a hint does not move the cursor
        // Ctrl with the left button also shows a hint. The birthday appears in its displayed form.
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::ControlModifier,
                          grid.visualRect(grid.listModel()->index(1, 8)).center());
        QTRY_COMPARE(QToolTip::text(), "02.01.1950");
        QCOMPARE(grid.currentPosition(), 0);
        // On the title row: the caption, and no sort.
        QTest::mouseClick(grid.horizontalHeader()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          titleCentre(grid, 2));
        QTRY_COMPARE(QToolTip::text(), "СНИЛС");
        // A sort field of -1 means no sort was started by the Ctrl-click on the title.
        QCOMPARE(grid.list()->sortField(), -1);
    }

    void keysAndDoubleClick()
    {
        TListGrid& grid = shownGrid();
        QSignalSpy typed(&grid, &TListGrid::keyTyped);
        QSignalSpy enter(&grid, &TListGrid::enterPressed);
        QSignalSpy dbl(&grid, &TListGrid::rowDoubleClicked);
        QTest::keyClick(&grid, Qt::Key_Down);
        QCOMPARE(grid.currentPosition(), 1);
        // A printable letter is reported through keyTyped with its text; Escape and Backspace are
        // not reported.
        QTest::sendKeyEvent(QTest::Click, &grid, Qt::Key(0x418), QStringLiteral("и"), Qt::NoModifier);
        QTest::keyClick(&grid, Qt::Key_Escape);
        QTest::keyClick(&grid, Qt::Key_Backspace);
        QCOMPARE(typed.size(), 1);
        QCOMPARE(typed.at(0).at(0).toString(), "и");
        QTest::keyClick(&grid, Qt::Key_Return);
        QCOMPARE(enter.size(), 1);
        // Double-clicking position 4 emits rowDoubleClicked and also moves the cursor to that row.
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {},
                           grid.visualRect(grid.listModel()->index(4, 4)).center());
        QCOMPARE(dbl.size(), 1);
        QCOMPARE(grid.currentPosition(), 4);
    }
};

QTEST_MAIN(TestListGrid)

#include "test_list_grid.moc"
