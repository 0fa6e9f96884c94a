// The xlsx layer, read back with an independent reader (openpyxl).

#include "platform/workbook/CellRefs.h"
#include "platform/workbook/Workbook.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace talir::xlsx;

// The Python scripts stand at the end of the file.
extern const char kReader[];
// A namespace-scope const has internal linkage, so these extern declarations give the definitions
// below external linkage and let the class use them before they appear.
extern const char kMaker[];

namespace {

// Runs the system python3 with the script passed through -c, so args become sys.argv[1:]. A
// timeout after 120 s or a non-zero exit logs stderr and returns an empty object. Output that is
// not valid JSON also gives an empty object, so later lookups find undefined values and
// comparisons fail.
QJsonObject runPython(const char* script, const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning().noquote() << "python failed:" << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// A SHA-256 of the whole file, used to compare a template before and after a save. A file that
// cannot be opened gives an empty array.
QByteArray fileHash(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

} // namespace

class TestWorkbook : public QObject {
    Q_OBJECT

private:
    // One temporary folder for all slots. initTestCase fills it with templates, and files saved by
    // one slot remain for the slots after it.
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QJsonObject readBack(const QString& file) const { return runPython(kReader, {file}); }
    // A cell the reader did not list comes back as an empty object. Its "v" is then undefined
    // rather than null, toBool gives false and isEmpty gives true.
    static QJsonObject cell(const QJsonObject& book, const char* ref)
    {
        return book[QLatin1String("cells")].toObject()[QLatin1String(ref)].toObject();
    }

private slots:
    // Qt Test runs this once before the other slots. Setting TALIR_KEEP_TEST_FILES keeps the
    // folder after the run and prints its path.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        if (qEnvironmentVariableIsSet("TALIR_KEEP_TEST_FILES")) {
            m_dir.setAutoRemove(false);
            qInfo() << "files in" << m_dir.path();
        }
        QProcess p;
        // If the template script fails or hangs, every later slot would open missing files, so the
        // whole run stops here.
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QString::fromUtf8(kMaker), m_dir.path()});
        QVERIFY(p.waitForFinished(120000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }

    void columnNames_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("name");
        // Names work like base 26 with no zero digit: 27 is AA, 702 = 26 * 27 is ZZ and 703 is
        // AAA. XFD is column 16384; anything outside 1 to 16384 gives an empty name.
        QTest::newRow("first") << 1 << "A";
        QTest::newRow("26") << 26 << "Z";
        QTest::newRow("27") << 27 << "AA";
        QTest::newRow("702") << 702 << "ZZ";
        QTest::newRow("703") << 703 << "AAA";
        QTest::newRow("last") << 16384 << "XFD";
        QTest::newRow("past the last") << 16385 << "";
        QTest::newRow("zero") << 0 << "";
    }
    void columnNames()
    {
        QFETCH(int, column);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(ColumnName(column)), name);
        // An empty name has no number to round-trip, so only valid columns are converted back.
        if (!name.isEmpty())
            QCOMPARE(ColumnNumber(name.toStdString()), column);
    }

    void formulaShift_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("shifted"); // after deleting column B of sheet "Лист1"
        // References right of B move one column left. A range spanning B shrinks, and a range or
        // cell lying wholly in B becomes #REF!.
        QTest::newRow("range across") << "SUM(A1:D4)"
                                      << "SUM(A1:C4)";
        QTest::newRow("range right") << "SUM(D1:D4)"
                                     << "SUM(C1:C4)";
        QTest::newRow("range starting at it") << "SUM(B1:D1)"
                                              << "SUM(B1:C1)";
        QTest::newRow("range on it") << "SUM(B1:B9)"
                                     << "SUM(#REF!)";
        QTest::newRow("cell on it") << "B2*2"
                                    << "#REF!*2";
        QTest::newRow("left untouched") << "A1+A2"
                                        << "A1+A2";
        // Dollar signs are kept, and only the column letter changes.
        QTest::newRow("absolute") << "$C$1+C$2+$C3"
                                  << "$B$1+B$2+$B3";
        QTest::newRow("columns") << "SUM(C:E)"
                                 << "SUM(B:D)";
        QTest::newRow("rows") << "SUM(2:3)"
                              << "SUM(2:3)";
        // Sheet-qualified references shift only when the sheet is the one named in the call,
        // whether its name is quoted or not.
        QTest::newRow("own sheet") << "Лист1!C1+'Лист1'!D1"
                                   << "Лист1!B1+'Лист1'!C1";
        QTest::newRow("other sheet") << "Other!C1+'My Sheet'!C1"
                                     << "Other!C1+'My Sheet'!C1";
        // Text inside double quotes is not treated as a reference.
        QTest::newRow("text literal") << "\"C1\"&C1"
                                      << "\"C1\"&B1";
        // Names followed by "(" are functions, even when they look like a column and a row.
        QTest::newRow("function like a cell") << "LOG10(C1)+ATAN2(C1,1)"
                                              << "LOG10(B1)+ATAN2(B1,1)";
        // TRUE, numbers in E notation, names with letters past three and names whose letters lie
        // beyond XFD stay untouched.
        QTest::newRow("names and numbers") << "TRUE+1.5E3+Total1+ABCD1"
                                           << "TRUE+1.5E3+Total1+ABCD1";
        // A range that ends at the last column keeps its end.
        QTest::newRow("whole row range") << "SUM(A1:XFD1)"
                                         << "SUM(A1:XFD1)";
    }
    void formulaShift()
    {
        QFETCH(QString, formula);
        QFETCH(QString, shifted);
        // The arguments are the formula, the deleted column's number (2, so B) and the sheet the
        // formula belongs to.
        QCOMPARE(QString::fromStdString(ShiftFormulaForColumnDelete(formula.toStdString(), 2, "Лист1")),
                 shifted);
    }

    void rangeListShift()
    {
        // The list is separated by spaces. B5 lies wholly in the deleted column and is dropped, so
        // a list made only of such ranges becomes empty.
        QCOMPARE(ShiftRangeListForColumnDelete("A1:C3 B5 D7:E8", 2), std::string("A1:B3 C7:D8"));
        QCOMPARE(ShiftRangeListForColumnDelete("B1:B4", 2), std::string());
    }

    void writesCellsThatReadBack()
    {
        const QString tpl = path(QStringLiteral("simple.xlsx"));
        // The hash taken here is compared after the save to show the opened file is left
        // untouched.
        const QByteArray before = fileHash(tpl);
        Workbook book;
        QCOMPARE(book.open(tpl), 0);
        Worksheet* ws = book.sheet(1);
        QVERIFY(ws);
        QCOMPARE(ws->name(), QStringLiteral("Лист1"));
        // Arguments are row, then column: this writes A2.
        ws->setNumber(2, 1, 1);
        ws->setText(2, 2, QStringLiteral("Поликлиника «Заря» & <ко>"));
        ws->setNumber(2, 4, 2.5);
        ws->setText(2, 3, QStringLiteral("=1+1"));         // data, never a formula
        ws->setValue(3, 4, QStringLiteral("=SUM(D1:D2)")); // typed: a formula
        ws->setValue(3, 2, QStringLiteral("  с пробелами  "));
        // The control character, the CR and a literal text shaped like an Office escape check how
        // the writer escapes text; the assertions below show each as stored.
        ws->setText(3, 3,
                    QStringLiteral("a\x01"
                                   "b_x0041_c\r\nd"));
        // 40000 characters exceed the 32767-character cell text limit, and the read-back shows the
        // text cut to that limit.
        ws->setText(4, 2, QString(40000, QChar(u'я')));
        ws->setNumber(5, 1, 7); // out of order, then overwritten
        ws->setNumber(4, 1, 3);
        ws->setNumber(5, 1, 8);
        // An empty text clears the value but the cell keeps its template style, so the reader
        // still lists E1 with a null value.
        ws->setText(1, 5, QString()); // clearing a heading
        const QString out = path(QStringLiteral("cells.xlsx"));
        QVERIFY2(book.saveAs(out), qPrintable(book.errorString()));
        QCOMPARE(fileHash(tpl), before);

        const QJsonObject r = readBack(out);
        QCOMPARE(cell(r, "A1")[QLatin1String("v")].toString(), QStringLiteral("№"));
        QCOMPARE(cell(r, "B1")[QLatin1String("font")].toString(), QStringLiteral("Arial"));
        QVERIFY(cell(r, "E1")[QLatin1String("v")].isNull());
        QCOMPARE(cell(r, "A2")[QLatin1String("v")].toDouble(), 1.0);
        QCOMPARE(cell(r, "A2")[QLatin1String("t")].toString(), QStringLiteral("n"));
        QCOMPARE(cell(r, "B2")[QLatin1String("v")].toString(), QStringLiteral("Поликлиника «Заря» & <ко>"));
        QCOMPARE(cell(r, "C2")[QLatin1String("v")].toString(), QStringLiteral("=1+1"));
        QCOMPARE(cell(r, "C2")[QLatin1String("t")].toString(), QStringLiteral("s"));
        QCOMPARE(cell(r, "D2")[QLatin1String("v")].toDouble(), 2.5);
        QCOMPARE(cell(r, "D3")[QLatin1String("v")].toString(), QStringLiteral("=SUM(D1:D2)"));
        QCOMPARE(cell(r, "D3")[QLatin1String("t")].toString(), QStringLiteral("f"));
        QCOMPARE(cell(r, "B3")[QLatin1String("v")].toString(), QStringLiteral("  с пробелами  "));
        // openpyxl leaves the Office escapes of inline text as they are stored
        QCOMPARE(cell(r, "C3")[QLatin1String("v")].toString(),
                 QStringLiteral("a_x0001_b_x005F_x0041_c_x000D_\nd"));
        // 32767 is the cell text limit, so the longer text was cut to it.
        QCOMPARE(cell(r, "B4")[QLatin1String("v")].toString().size(), 32767);
        QCOMPARE(cell(r, "A4")[QLatin1String("v")].toDouble(), 3.0);
        QCOMPARE(cell(r, "A5")[QLatin1String("v")].toDouble(), 8.0);
        // fullCalcOnLoad is checked because the written formulas carry no cached results.
        QVERIFY(r[QLatin1String("fullCalcOnLoad")].toBool());
        QCOMPARE(r[QLatin1String("dimension")].toString(), QStringLiteral("A1:E5")); // E1 keeps its style
        const QJsonObject widths = r[QLatin1String("widths")].toObject();
        // Entries are [min, max, width], so index 2 is the template's width for B.
        QCOMPARE(widths[QLatin1String("B")].toArray()[2].toDouble(), 40.0);
    }

    void usedRangeFollowsWrites()
    {
        Workbook book;
        QCOMPARE(book.open(path(QStringLiteral("simple.xlsx"))), 0);
        Worksheet* ws = book.sheet(1);
        // The template holds only its heading row, which spans A to E.
        QCOMPARE(ws->usedRowCount(), 1);
        QCOMPARE(ws->usedColumnCount(), 5);
        ws->setNumber(4, 2, 1);
        QCOMPARE(ws->usedRowCount(), 4);
        ws->setText(3, 7, QStringLiteral("x"));
        QCOMPARE(ws->usedColumnCount(), 7);
        // Deleting the only column that reached G brings the used count back to the template's
        // five.
        QVERIFY(ws->deleteColumn(7));
        QCOMPARE(ws->usedColumnCount(), 5);
        // Arguments are first row, row count and column count, so this reserves rows 10 to 14.
        // Those rows count as used even though the callback writes nothing.
        QVERIFY(ws->appendRows(10, 5, 3, [](int, RowWriter&) {}));
        QCOMPARE(ws->usedRowCount(), 14);
    }

    void stylesOnTemplateAndNewCells()
    {
        Workbook book;
        QCOMPARE(book.open(path(QStringLiteral("simple.xlsx"))), 0);
        Worksheet* ws = book.sheet(1);
        ws->setNumber(2, 1, 5);
        ws->setFormula(2, 4, QStringLiteral("SUM(D1:D1)"));
        CellRange heading = ws->range(1, 1, 1, 5);
        // Making the heading bold keeps its Arial 12 font from the template.
        heading.setBold(true);
        CellRange row = ws->range(2, 1, 2, 4);
        // Styling a range also creates cells that have no value, such as B2 and C2. E2 lies
        // outside the range and is not created.
        row.setFillColor(QColor(255, 255, 225));
        row.setBold(true);
        ws->setFormulaHidden(2, 4);
        QVERIFY(book.saveAs(path(QStringLiteral("styles.xlsx"))));

        const QJsonObject r = readBack(path(QStringLiteral("styles.xlsx")));
        const QJsonObject h = cell(r, "C1");
        QVERIFY(h[QLatin1String("bold")].toBool());
        QCOMPARE(h[QLatin1String("font")].toString(),
                 QStringLiteral("Arial")); // the heading's font, made bold
        QCOMPARE(h[QLatin1String("size")].toDouble(), 12.0);
        QVERIFY(h[QLatin1String("fill")].isNull());
        for (const char* ref : {"A2", "B2", "C2", "D2"}) {
            QVERIFY2(cell(r, ref)[QLatin1String("bold")].toBool(), ref);
            // FFFFFFE1 is the ARGB form of QColor(255, 255, 225), with full alpha.
            QCOMPARE(cell(r, ref)[QLatin1String("fill")].toString(), QStringLiteral("FFFFFFE1"));
        }
        QVERIFY(cell(r, "B2")[QLatin1String("v")].isNull());
        QVERIFY(cell(r, "D2")[QLatin1String("hidden")].toBool());
        QVERIFY(!cell(r, "A2")[QLatin1String("hidden")].toBool());
        QVERIFY(!r[QLatin1String("cells")].toObject().contains(QLatin1String("E2")));
    }

    void deletingColumnMovesEverything()
    {
        Workbook book;
        // chain.xlsx is features.xlsx with a calculation chain part added.
        QCOMPARE(book.open(path(QStringLiteral("chain.xlsx"))), 0);
        Worksheet* ws = book.sheet(1);
        ws->setFormula(4, 5, QStringLiteral("SUM(C3:D3)")); // written before the delete
        // The formula written before the delete shifts like the template's own formula in E3. The
        // text written afterwards lands in the new column B.
        QVERIFY(ws->deleteColumn(2));
        ws->setText(5, 2, QStringLiteral("после")); // written after it
        QVERIFY(book.saveAs(path(QStringLiteral("deleted.xlsx"))));

        const QJsonObject r = readBack(path(QStringLiteral("deleted.xlsx")));
        // B1 now holds what was in C1, and D1 what was in E1.
        QCOMPARE(cell(r, "B1")[QLatin1String("v")].toString(), QStringLiteral("Подразделение"));
        QCOMPARE(cell(r, "D1")[QLatin1String("v")].toString(), QStringLiteral("Количество"));
        QVERIFY(cell(r, "E1").isEmpty());
        QCOMPARE(cell(r, "D3")[QLatin1String("v")].toString(), QStringLiteral("=SUM(B3:C3)"));
        QCOMPARE(cell(r, "D4")[QLatin1String("v")].toString(), QStringLiteral("=SUM(B3:C3)"));
        QCOMPARE(cell(r, "B5")[QLatin1String("v")].toString(), QStringLiteral("после"));
        const QJsonObject widths = r[QLatin1String("widths")].toObject();
        // Template widths were 6, 40, 30, 12 and 14 for A to E. After the delete, B has C's 30 and
        // D has E's 14.
        QCOMPARE(widths[QLatin1String("B")].toArray()[2].toDouble(), 30.0);
        QCOMPARE(widths[QLatin1String("D")].toArray()[2].toDouble(), 14.0);
        QVERIFY(!widths.contains(QLatin1String("E")));
        // B2:C2 contained the deleted column and does not remain; D2:E2 becomes C2:D2.
        QCOMPARE(r[QLatin1String("merged")].toArray(), QJsonArray{QStringLiteral("C2:D2")});
        QCOMPARE(r[QLatin1String("filter")].toString(), QStringLiteral("A1:D1"));
        // Filter column ids count from 0 at the filter's first column. The filter on id 1 (column
        // B) is removed, and the one on id 2 moves to 1.
        QCOMPARE(r[QLatin1String("filterColumns")].toArray(), QJsonArray{1});
        QCOMPARE(r[QLatin1String("validations")].toArray(), QJsonArray{QStringLiteral("B2:B5")});
        // Both the conditional format's range and its formula D2 move one column left.
        const QJsonArray cf = r[QLatin1String("conditional")].toArray()[0].toArray();
        QCOMPARE(cf[0].toString(), QStringLiteral("D2:D5"));
        QCOMPARE(cf[1].toArray()[0].toString(), QStringLiteral("C2"));
        const QJsonObject names = r[QLatin1String("names")].toObject();
        QCOMPARE(names[QStringLiteral("Итог")].toString(), QStringLiteral("'Лист1'!$B$1:$D$3"));
        QCOMPARE(names[QLatin1String("_xlnm.Print_Area")].toString(), QStringLiteral("'Лист1'!$A$1:$D$10"));
        // The calculation chain is removed along with its content type.
        QVERIFY(!r[QLatin1String("parts")].toArray().contains(QStringLiteral("xl/calcChain.xml")));
        QVERIFY(!r[QLatin1String("contentTypes")].toString().contains(QLatin1String("calcChain")));
        QCOMPARE(r[QLatin1String("dimension")].toString(), QStringLiteral("A1:D5"));
    }

    // Rows produced at save time, cells written one by one, a column deleted afterwards and a
    // styled total row: the way the reports use the layer.
    void producedRowsWithCellsAndDelete()
    {
        Workbook book;
        QCOMPARE(book.open(path(QStringLiteral("simple.xlsx"))), 0);
        Worksheet* ws = book.sheet(1);
        const QByteArray org = QByteArrayLiteral("ГБУЗ «Поликлиника»");
        // row is the sheet row, so A2 holds 1 and the formula in row r refers to D of the same
        // row.
        QVERIFY(ws->appendRows(2, 1000, 5, [&](int row, RowWriter& w) {
            w.number(1, row - 1);
            w.utf8Text(2, org);
            w.text(3, QStringLiteral("Отделение %1").arg(row));
            w.number(4, row);
            w.formula(5, QStringLiteral("D%1*2").arg(row));
        }));
        // Rows 500 to 509 fall inside the rows already reserved, so the call is refused.
        QVERIFY(!ws->appendRows(500, 10, 2, [](int, RowWriter&) {})); // overlaps
        QCOMPARE(ws->usedRowCount(), 1001);
        // The total goes one row below the produced rows, so t is 1002.
        const int t = ws->usedRowCount() + 1;
        ws->setFormula(t, 4, QStringLiteral("SUM(D1:D%1)").arg(t - 1));
        ws->setText(t, 1, QStringLiteral("Итого"));
        CellRange total = ws->range(t, 1, t, ws->usedColumnCount());
        total.setFillColor(QColor(255, 255, 225));
        total.setBold(true);
        // The delete comes after appendRows yet still applies to the produced rows: the text
        // column moves to B and D*2 becomes C*2.
        QVERIFY(ws->deleteColumn(2));
        QVERIFY(book.saveAs(path(QStringLiteral("produced.xlsx"))));

        const QJsonObject r = readBack(path(QStringLiteral("produced.xlsx")));
        QCOMPARE(r[QLatin1String("maxRow")].toInt(), 1002);
        QCOMPARE(r[QLatin1String("maxColumn")].toInt(), 4);
        QCOMPARE(cell(r, "A2")[QLatin1String("v")].toDouble(), 1.0);
        QCOMPARE(cell(r, "B2")[QLatin1String("v")].toString(), QStringLiteral("Отделение 2"));
        QCOMPARE(cell(r, "D2")[QLatin1String("v")].toString(), QStringLiteral("=C2*2"));
        QCOMPARE(cell(r, "B1001")[QLatin1String("v")].toString(), QStringLiteral("Отделение 1001"));
        QCOMPARE(cell(r, "A1002")[QLatin1String("v")].toString(), QStringLiteral("Итого"));
        QCOMPARE(cell(r, "C1002")[QLatin1String("v")].toString(), QStringLiteral("=SUM(C1:C1001)"));
        for (const char* ref : {"A1002", "B1002", "C1002", "D1002"}) {
            QVERIFY2(cell(r, ref)[QLatin1String("bold")].toBool(), ref);
            QCOMPARE(cell(r, ref)[QLatin1String("fill")].toString(), QStringLiteral("FFFFFFE1"));
        }
        // The total row's style does not spread to the produced row above it.
        QVERIFY(!cell(r, "A1001")[QLatin1String("bold")].toBool());
        QCOMPARE(r[QLatin1String("dimension")].toString(), QStringLiteral("A1:D1002"));
    }

    // Produced rows that the template already has keep the template's other cells.
    void producedRowsOverTemplateRows()
    {
        Workbook book;
        QCOMPARE(book.open(path(QStringLiteral("features.xlsx"))), 0);
        Worksheet* ws = book.sheet(1);
        // The callback writes only column A, so the template's merged text in B2 and its formula
        // in E3 remain.
        QVERIFY(ws->appendRows(2, 3, 1, [](int row, RowWriter& w) { w.number(1, row * 10); }));
        QVERIFY(book.saveAs(path(QStringLiteral("overlap.xlsx"))));
        const QJsonObject r = readBack(path(QStringLiteral("overlap.xlsx")));
        QCOMPARE(cell(r, "A2")[QLatin1String("v")].toDouble(), 20.0);
        QCOMPARE(cell(r, "A3")[QLatin1String("v")].toDouble(), 30.0);
        QCOMPARE(cell(r, "A4")[QLatin1String("v")].toDouble(), 40.0);
        QCOMPARE(cell(r, "B2")[QLatin1String("v")].toString(), QStringLiteral("объединено"));
        QCOMPARE(cell(r, "E3")[QLatin1String("v")].toString(), QStringLiteral("=SUM(C3:D3)"));
    }

    void findsFirstSheetThroughRelationships()
    {
        Workbook book;
        // In odd.xlsx the first sheet's part is stored second and is reached through a target with
        // "./" and ".." steps.
        QCOMPARE(book.open(path(QStringLiteral("odd.xlsx"))), 0);
        QCOMPARE(book.sheetCount(), 2);
        Worksheet* ws = book.sheet(1);
        QCOMPARE(ws->name(), QStringLiteral("Первый"));
        ws->setNumber(2, 2, 42);
        // With no style part in the package, bold must create one for the saved file.
        ws->range(2, 2, 2, 2).setBold(true); // the package has no style part yet
        QVERIFY2(book.saveAs(path(QStringLiteral("odd-out.xlsx"))), qPrintable(book.errorString()));

        const QJsonObject r = readBack(path(QStringLiteral("odd-out.xlsx")));
        QCOMPARE(r[QLatin1String("title")].toString(), QStringLiteral("Первый"));
        QCOMPARE(cell(r, "A1")[QLatin1String("v")].toString(), QStringLiteral("первый"));
        QCOMPARE(cell(r, "B2")[QLatin1String("v")].toDouble(), 42.0);
        QVERIFY(cell(r, "B2")[QLatin1String("bold")].toBool());
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << "nothing-here.xlsx";
        QTest::newRow("a folder") << "folder.xlsx";
        QTest::newRow("not a zip") << "garbage.xlsx";
        QTest::newRow("zip without a workbook") << "notabook.xlsx";
    }
    void openFailures()
    {
        QFETCH(QString, name);
        // The setup runs for every row. mkdir on a folder that already exists returns false, which
        // is ignored.
        QDir(m_dir.path()).mkdir(QStringLiteral("folder.xlsx"));
        QFile garbage(path(QStringLiteral("garbage.xlsx")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // The bytes begin like a zip entry but are not a readable archive.
        garbage.write("PK\x03\x04 this is not an archive");
        garbage.close();

        Workbook book;
        // Each failure makes open return -1, set an error text and refuse sheet access and saving.
        QCOMPARE(book.open(path(name)), -1);
        QVERIFY(!book.isOpen());
        QVERIFY(!book.errorString().isEmpty());
        QVERIFY(!book.sheet(1));
        QVERIFY(!book.saveAs(path(QStringLiteral("never.xlsx"))));
        // A failed open writes nothing to disk.
        QVERIFY(!QFile::exists(path(QStringLiteral("never.xlsx"))));
    }

    void saveReplacesOrFailsCleanly()
    {
        const QByteArray before = fileHash(path(QStringLiteral("simple.xlsx")));
        Workbook book;
        QCOMPARE(book.open(path(QStringLiteral("simple.xlsx"))), 0);
        book.sheet(1)->setNumber(2, 1, 1);
        const QString out = path(QStringLiteral("twice.xlsx"));
        QFile old(out);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older file of that name");
        old.close();
        // saveAs replaces an unrelated file of the same name, and a second save writes the later
        // values.
        QVERIFY(book.saveAs(out));
        book.sheet(1)->setNumber(2, 1, 2);
        QVERIFY(book.saveAs(out));
        QCOMPARE(cell(readBack(out), "A2")[QLatin1String("v")].toDouble(), 2.0);

        // Saving onto the opened template is refused and leaves it byte for byte as it was.
        QVERIFY(!book.saveAs(path(QStringLiteral("simple.xlsx")))); // the template stays as it is
        QCOMPARE(fileHash(path(QStringLiteral("simple.xlsx"))), before);

        const QString nowhere = path(QStringLiteral("no/such/folder/out.xlsx"));
        // A folder that does not exist makes saveAs fail with an error text and leaves no file.
        QVERIFY(!book.saveAs(nowhere));
        QVERIFY(!book.errorString().isEmpty());
        QVERIFY(!QFile::exists(nowhere));
    }
};

// QTEST_GUILESS_MAIN builds a main on QCoreApplication. The moc include follows because the
// Q_OBJECT class lives in this .cpp.
QTEST_GUILESS_MAIN(TestWorkbook)
#include "test_workbook.moc"

// Dumps the first sheet of a workbook as JSON: cells with their look, widths, merges, filter,
// validations, conditional formats, the workbook's names, the package's parts.
const char kReader[] = R"PY(
import sys, json, zipfile, re
import xml.etree.ElementTree as ET
import openpyxl
path = sys.argv[1]
wb = openpyxl.load_workbook(path)
ws = wb.worksheets[0]
def val(v):
    return v if v is None or isinstance(v, (int, float, str, bool)) else str(v)
cells = {}
for row in ws.iter_rows():
    for c in row:
        if c.value is None and not c.has_style:
            continue
        fill = c.fill.fgColor.rgb if c.fill is not None and c.fill.fill_type == 'solid' else None
        cells[c.coordinate] = {"v": val(c.value), "t": c.data_type, "bold": bool(c.font.b),
                               "font": c.font.name, "size": c.font.sz, "fill": fill,
                               "hidden": bool(c.protection.hidden)}
z = zipfile.ZipFile(path)
P = '{http://schemas.openxmlformats.org/package/2006/relationships}'
M = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
rels = ET.fromstring(z.read('_rels/.rels'))
book = [r.get('Target') for r in rels.iter(P + 'Relationship') if r.get('Type').endswith('/officeDocument')][0].lstrip('/')
root = ET.fromstring(z.read(book))
names = {n.get('name'): n.text for n in root.iter(M + 'definedName')}
calc = root.find(M + 'calcPr')
widths = {}
for key, d in ws.column_dimensions.items():
    if d.customWidth:
        widths[key] = [d.min, d.max, d.width]
out = {"title": ws.title, "sheets": wb.sheetnames, "cells": cells, "widths": widths,
       "merged": sorted(str(r) for r in ws.merged_cells.ranges),
       "filter": ws.auto_filter.ref, "filterColumns": [f.colId for f in ws.auto_filter.filterColumn],
       "validations": [str(v.sqref) for v in ws.data_validations.dataValidation],
       "conditional": [[str(cf.sqref), [f for r in cf.rules for f in r.formula]] for cf in ws.conditional_formatting],
       "names": names, "fullCalcOnLoad": calc is not None and calc.get('fullCalcOnLoad') in ('1', 'true'),
       "parts": z.namelist(), "contentTypes": z.read('[Content_Types].xml').decode(),
       "maxRow": ws.max_row, "maxColumn": ws.max_column}
for name in z.namelist():
    m = re.search(rb'<dimension ref="([^"]+)"', z.read(name)) if name.endswith('.xml') else None
    if m:
        out["dimension"] = m.group(1).decode()
        break
print(json.dumps(out, ensure_ascii=False))
)PY";

// Templates made by another writer: openpyxl's own, and a package laid out by hand with unusual
// part names, its first sheet stored second and no style part.
const char kMaker[] = R"PY(
import sys, zipfile, openpyxl
from openpyxl.styles import Font, PatternFill
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.formatting.rule import CellIsRule
from openpyxl.workbook.defined_name import DefinedName
folder = sys.argv[1]

wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Лист1'
for i, h in enumerate(['№', 'Организация', 'Подразделение', 'Участок', 'Количество'], 1):
    ws.cell(1, i, h).font = Font(name='Arial', size=12)
for letter, width in zip('ABCDE', [6, 40, 30, 12, 14]):
    ws.column_dimensions[letter].width = width
wb.save(folder + '/simple.xlsx')

ws['B2'] = 'объединено'
ws.merge_cells('B2:C2')
ws.merge_cells('D2:E2')
ws['C3'] = 2
ws['D3'] = 3
ws['E3'] = '=SUM(C3:D3)'
ws.auto_filter.ref = 'A1:E1'
ws.auto_filter.add_filter_column(1, ['x'])
ws.auto_filter.add_filter_column(2, ['y'])
wb.defined_names.append(DefinedName('Итог', attr_text="'Лист1'!$C$1:$E$3"))
ws.print_area = 'A1:E10'
dv = DataValidation(type='whole', sqref='C2:C5')
ws.add_data_validation(dv)
ws.conditional_formatting.add('E2:E5', CellIsRule(operator='greaterThan', formula=['D2'],
                              fill=PatternFill('solid', fgColor='FFFF0000')))
wb.save(folder + '/features.xlsx')

# A calculation chain, as the spreadsheet application leaves one behind.
src = zipfile.ZipFile(folder + '/features.xlsx')
dst = zipfile.ZipFile(folder + '/chain.xlsx', 'w', zipfile.ZIP_DEFLATED)
for item in src.infolist():
    data = src.read(item.filename)
    if item.filename == '[Content_Types].xml':
        data = data.replace(b'</Types>', b'<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/></Types>')
    if item.filename == 'xl/_rels/workbook.xml.rels':
        data = data.replace(b'</Relationships>', b'<Relationship Id="rIdChain" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/></Relationships>')
    dst.writestr(item, data)
dst.writestr('xl/calcChain.xml', '<?xml version="1.0" encoding="UTF-8"?><calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><c r="E3" i="1"/></calcChain>')
dst.close()

MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
def sheet(text):
    return ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="%s"><sheetData>'
            '<row r="1"><c r="A1" t="inlineStr"><is><t>%s</t></is></c></row></sheetData></worksheet>' % (MAIN, text))
odd = zipfile.ZipFile(folder + '/odd.xlsx', 'w', zipfile.ZIP_DEFLATED)
odd.writestr('[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/data/first.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/data/second.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
odd.writestr('_rels/.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="/xl/workbook.xml"/></Relationships>')
odd.writestr('xl/data/second.xml', sheet('второй'))
odd.writestr('xl/workbook.xml', '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="%s" xmlns:rel="%s"><sheets>'
    '<sheet name="Первый" sheetId="5" rel:id="rIdB"/><sheet name="Второй" sheetId="2" rel:id="rIdA"/></sheets></workbook>' % (MAIN, REL))
odd.writestr('xl/_rels/workbook.xml.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rIdA" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="data/second.xml"/>'
    '<Relationship Id="rIdB" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="./data/../data/first.xml"/></Relationships>')
odd.writestr('xl/data/first.xml', sheet('первый'))
odd.close()

empty = zipfile.ZipFile(folder + '/notabook.xlsx', 'w')
empty.writestr('readme.txt', 'no workbook here')
empty.close()
)PY";
