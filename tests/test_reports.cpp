// The spreadsheet reports: statements, workbooks read back with openpyxl and LibreOffice, the job's
// messages, and one run against a real registry server.

#include "fixtures/RegistryFixture.h"
#include "registry/uProjectConst.h"
#include "reports/uExecute.h"
#include "reports/uReportMessage.h"
#include "reports/uReportSheet.h"
#include "reports/uReports.h"
#include "session/uConnection.h"
#include "session/uInitializePaths.h"
#include "session/uLogon.h"
#include "texts/uTextFormat.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

using namespace talir;

// Declared extern so that readBack can use the script defined after the moc include. The extern
// also gives that later const definition external linkage instead of the internal linkage a
// namespace-scope const would get.
extern const char kReader[]; // at the end of the file

namespace {

// Cells of the first sheet: value, type, bold, fill, hidden; and the sheet's size.
QJsonObject readBack(const QString& path)
{
    // Runs the reader script under python3 with the workbook path and waits up to 120 seconds. On
    // failure it logs stderr and returns an empty object, so later checks meet missing values
    // instead of crashing. The JSON holds cells keyed by reference, for example "D5", together
    // with maxRow and maxColumn.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kReader), path});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning().noquote() << "python failed:" << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QJsonObject cellOf(const QJsonObject& book, const QString& ref)
{
    // A missing cell yields an empty object, so valueOf on it gives an undefined value and
    // toString gives empty text.
    return book[QLatin1String("cells")].toObject()[ref].toObject();
}

QJsonValue valueOf(const QJsonObject& book, const QString& ref)
{
    return cellOf(book, ref)[QLatin1String("v")];
}

QList<QByteArray> utf8(const QStringList& texts)
{
    // A null QString becomes a null QByteArray and an empty one stays empty text. patientList
    // relies on this difference: its missing birth date must come out as an empty cell.
    QList<QByteArray> out;
    for (const QString& t : texts)
        out << (t.isNull() ? QByteArray() : t.toUtf8());
    return out;
}

ResultTable statisticsTable(const QList<QStringList>& rows)
{
    QList<QList<QByteArray>> cells;
    for (const auto& r : rows)
        cells << utf8(r);
    // The field names match the branch, state and cnt aliases of the statistics statement.
    return ResultTable::fromRows(
        utf8({QStringLiteral("branch"), QStringLiteral("state"), QStringLiteral("cnt")}), cells);
}

// Same order as the columns that PatientListStatement selects. This differs from the heading order
// in the exported workbook.
const QStringList kListFields = {
    QStringLiteral("MOName"),          QStringLiteral("BranchName"), QStringLiteral("SNILS"),
    QStringLiteral("PolicyOmsNumber"), QStringLiteral("LastName"),   QStringLiteral("FirstName"),
    QStringLiteral("FatherName"),      QStringLiteral("Sex"),        QStringLiteral("Birthday"),
    QStringLiteral("Address"),         QStringLiteral("Phone"),      QStringLiteral("StateNumber")};

// Only branch, last name, birth date and optionally address vary. The last field, district 7, is
// what column C of the workbook shows.
QStringList listRow(const QString& branch, const QString& lastName, const QString& birthday,
                    const QString& address = QStringLiteral("г. Кострома, ул. Советская, д. 1"))
{
    return {QStringLiteral("ГБУЗ «Поликлиника № 1»"),
            branch,
            QStringLiteral("123-456-789 01"),
            QStringLiteral("4400000000000001"),
            lastName,
            QStringLiteral("Анна"),
            QStringLiteral("Петровна"),
            QStringLiteral("Ж"),
            birthday,
            address,
            QStringLiteral("+7 920 000 00 00"),
            QStringLiteral("7")};
}

ResultTable listTable(const QList<QStringList>& rows)
{
    QList<QList<QByteArray>> cells;
    for (const auto& r : rows)
        cells << utf8(r);
    return ResultTable::fromRows(utf8(kListFields), cells);
}

// A runner that answers every statement with a copy of one table, and keeps the statements.
struct FakeRegistry {
    // Each call copies the table, so every run gets its own. With no value, the runner returns
    // null, as a failed statement would.
    std::optional<ResultTable> answer;
    QList<QByteArray> statements;
    StatementRunner runner()
    {
        // The lambda captures this, so the FakeRegistry must outlive any context that holds the
        // runner.
        return [this](const QByteArray& sql) -> std::unique_ptr<ResultTable> {
            statements << sql;
            return answer ? std::make_unique<ResultTable>(*answer) : nullptr;
        };
    }
};

} // namespace

class TestReports : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Filled by the message handler set in initTestCase. m_opened records the paths given to the
    // file opener, and m_openSucceeds decides what the opener answers.
    QStringList m_messages;
    QStringList m_opened;
    bool m_openSucceeds = true;

    QString exportFolder() const { return m_dir.filePath(QStringLiteral("export/")); }
    ReportContext context(FakeRegistry& registry) const
    {
        // moCode 4401 matches the code in the expected statements. The templates come from the
        // data folder of the source tree.
        ReportContext c;
        c.moCode = 4401;
        c.dataFolder = QStringLiteral(TALIR_SOURCE_DIR "/data/");
        c.exportFolder = exportFolder();
        c.execute = registry.runner();
        return c;
    }
    // Only files are listed, so the count is the number of workbooks written.
    QStringList exported() const { return QDir(exportFolder()).entryList(QDir::Files); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        SetReportMessageHandler([this](const QString& text) { m_messages << text; });
        SetFileOpener([this](const QString& path) {
            m_opened << path;
            return m_openSucceeds;
        });
    }
    // Runs before each test. The export folder is emptied and recreated and the recorders are
    // reset, so exported() and m_messages reflect only the current test.
    void init()
    {
        QDir(exportFolder()).removeRecursively();
        QDir().mkpath(exportFolder());
        m_messages.clear();
        m_opened.clear();
        m_openSucceeds = true;
    }
    void cleanupTestCase()
    {
        // The handlers are cleared so that nothing calls back into this object after it is gone,
        // and the global RestClient is released.
        SetReportMessageHandler({});
        SetFileOpener({});
        RestClient.reset();
    }

    // The expected texts are compared byte for byte, spaces included, so any spacing change in the
    // statement builders must be mirrored here. The two groups differ only in the Date(Ag) is not
    // Null condition, which sits in a different place in each statement.
    void statements_data()
    {
        QTest::addColumn<int>("group");
        QTest::addColumn<QByteArray>("statistics");
        QTest::addColumn<QByteArray>("list");
        QTest::newRow("attached population")
            << int(rsPN)
            << QByteArray(
                   "SELECT   b.Name as branch,   (\"Участок № \" || StateNumber) as state,   "
                   "Count(r.PatientId) "
                   "as cnt FROM Reg r   INNER JOIN Branch b ON b.BranchCode = r.BranchCode AND b.TFomsCode = "
                   "'4401'WHERE r.TFomsCode = '4401'  GROUP BY branch, StateNumber   ORDER BY branch, "
                   "CAST(StateNumber as decimal) ")
            << QByteArray(
                   "SELECT mo.Name as MOName, b.Name as BranchName, SNILS, PolicyOmsNumber, LastName, "
                   "FirstName, FatherName, r.Sex, r.Birthday, r.Address, r.Phone, r.StateNumber FROM Reg r   "
                   "INNER JOIN mo ON mo.TFOMSCode = r.TFomsCode   INNER JOIN Branch b ON b.TFomsCode = "
                   "r.TFomsCode AND b.BranchCode = r.BranchCode  WHERE r.TFomsCode = '4401' ORDER BY "
                   "r.TFomsCode, r.BranchCode, r.StateNumber ");
        QTest::newRow("hypertension")
            << int(rsAg)
            << QByteArray(
                   "SELECT   b.Name as branch,   (\"Участок № \" || StateNumber) as state,   "
                   "Count(r.PatientId) "
                   "as cnt FROM Reg r   INNER JOIN Branch b ON b.BranchCode = r.BranchCode AND b.TFomsCode = "
                   "'4401'WHERE r.TFomsCode = '4401' AND Date(Ag) is not Null   GROUP BY branch, "
                   "StateNumber   ORDER BY branch, CAST(StateNumber as decimal) ")
            << QByteArray(
                   "SELECT mo.Name as MOName, b.Name as BranchName, SNILS, PolicyOmsNumber, LastName, "
                   "FirstName, FatherName, r.Sex, r.Birthday, r.Address, r.Phone, r.StateNumber FROM Reg r   "
                   "INNER JOIN mo ON mo.TFOMSCode = r.TFomsCode   INNER JOIN Branch b ON b.TFomsCode = "
                   "r.TFomsCode AND b.BranchCode = r.BranchCode  WHERE Date(Ag) is not Null  AND "
                   "r.TFomsCode = '4401' ORDER BY r.TFomsCode, r.BranchCode, r.StateNumber ");
    }
    void statements()
    {
        QFETCH(int, group);
        QFETCH(QByteArray, statistics);
        QFETCH(QByteArray, list);
        QCOMPARE(DistrictStatisticsStatement(group, 4401), statistics);
        QCOMPARE(PatientListStatement(group, 4401), list);
    }

    // Columns count from 1: 27 is AA, 52 is AZ and 53 is BA. 675, giving YY, is the last number
    // that gets letters; 676 and 0 both give empty text.
    void columnLetters_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("letters");
        QTest::newRow("1") << 1 << "A";
        QTest::newRow("26") << 26 << "Z";
        QTest::newRow("27") << 27 << "AA";
        QTest::newRow("52") << 52 << "AZ";
        QTest::newRow("53") << 53 << "BA";
        QTest::newRow("675") << 675 << "YY";
        QTest::newRow("676") << 676 << "";
        QTest::newRow("0") << 0 << "";
    }
    void columnLetters()
    {
        QFETCH(int, n);
        QFETCH(QString, letters);
        QCOMPARE(ColumnLetters(n), letters);
        // CellReference takes the row first: row 7, column 4 gives D7.
        QCOMPARE(CellReference(7, 4), QStringLiteral("D7"));
    }

    // Three rows under the heading: data in rows 2-4, the total in row 5.
    void statisticsWithTotalRow()
    {
        FakeRegistry registry;
        registry.answer = statisticsTable(
            {{QStringLiteral("Взрослое отделение"), QStringLiteral("Участок № 2"), QStringLiteral("15")},
             {QStringLiteral("Взрослое отделение"), QStringLiteral("Участок № 10"), QStringLiteral("7")},
             {QStringLiteral("=Детское"), QStringLiteral("Участок № 1"), QStringLiteral("3")}});
        const QString path =
            DistrictStatisticsReport(rsPN, QStringLiteral("Прикрепленное население"), context(registry));
        // The name is the title upper-cased, a space, CurrentDateText(false) and .xlsx, placed in
        // the export folder.
        QCOMPARE(path, exportFolder() + QStringLiteral("ПРИКРЕПЛЕННОЕ НАСЕЛЕНИЕ ") + CurrentDateText(false) +
                           QStringLiteral(".xlsx"));
        // The runner received exactly one statement, the one built for rsPN and 4401.
        QCOMPARE(registry.statements, QList<QByteArray>{DistrictStatisticsStatement(rsPN, 4401)});
        QVERIFY(m_messages.isEmpty());

        const QJsonObject r = readBack(path);
        QCOMPARE(r[QLatin1String("maxRow")].toInt(), 5);
        QCOMPARE(r[QLatin1String("maxColumn")].toInt(), 4);
        QCOMPARE(valueOf(r, QStringLiteral("B1")).toString(), QStringLiteral("Подразделение"));
        QVERIFY(cellOf(r, QStringLiteral("B1"))[QLatin1String("bold")].toBool()); // the template's heading
        // Column A numbers the data rows from 1.
        QCOMPARE(valueOf(r, QStringLiteral("A2")).toDouble(), 1.0);
        QCOMPARE(valueOf(r, QStringLiteral("A4")).toDouble(), 3.0);
        // The rows come in the server's order: district 2 before district 10.
        QCOMPARE(valueOf(r, QStringLiteral("C2")).toString(), QStringLiteral("Участок № 2"));
        QCOMPARE(valueOf(r, QStringLiteral("C3")).toString(), QStringLiteral("Участок № 10"));
        QCOMPARE(valueOf(r, QStringLiteral("D3")).toDouble(), 7.0);
        // The count arrives as the text "7" but is written as a number, type n.
        QCOMPARE(cellOf(r, QStringLiteral("D3"))[QLatin1String("t")].toString(), QStringLiteral("n"));
        QCOMPARE(valueOf(r, QStringLiteral("B4")).toString(),
                 QStringLiteral("=Детское")); // text, not a formula
        // A leading '=' in the data stays text, type s, and is not turned into a formula.
        QCOMPARE(cellOf(r, QStringLiteral("B4"))[QLatin1String("t")].toString(), QStringLiteral("s"));
        QCOMPARE(valueOf(r, QStringLiteral("A5")).toString(), QStringLiteral("Итого"));
        // The total sums column D from row 1, the heading, down to the last data row. openpyxl
        // returns the formula text, and the cell's protection has hidden set.
        QCOMPARE(valueOf(r, QStringLiteral("D5")).toString(), QStringLiteral("=SUM(D1:D4)"));
        QVERIFY(cellOf(r, QStringLiteral("D5"))[QLatin1String("hidden")].toBool());
        // Every cell of the total row is bold with a solid FFFFFFE1 fill, while a data row such as
        // row 4 is not bold.
        for (const char* ref : {"A5", "B5", "C5", "D5"}) {
            const QJsonObject c = cellOf(r, QLatin1String(ref));
            QVERIFY2(c[QLatin1String("bold")].toBool(), ref);
            QCOMPARE(c[QLatin1String("fill")].toString(), QStringLiteral("FFFFFFE1"));
        }
        QVERIFY(!cellOf(r, QStringLiteral("A4"))[QLatin1String("bold")].toBool());
    }

    // Titles that differ only in case give the same upper-cased file name, so the second run
    // writes over the first. One file remains, holding the second answer: two data rows, with the
    // total now in row 4 summing D1:D3.
    void secondRunReplacesTheFile()
    {
        FakeRegistry registry;
        registry.answer =
            statisticsTable({{QStringLiteral("А"), QStringLiteral("Участок № 1"), QStringLiteral("1")}});
        const QString first =
            DistrictStatisticsReport(rsAg, QStringLiteral("Артериальная гипертония"), context(registry));
        registry.answer =
            statisticsTable({{QStringLiteral("Б"), QStringLiteral("Участок № 1"), QStringLiteral("5")},
                             {QStringLiteral("Б"), QStringLiteral("Участок № 2"), QStringLiteral("6")}});
        const QString second =
            DistrictStatisticsReport(rsAg, QStringLiteral("АРТЕРИАЛЬНАЯ ГИПЕРТОНИЯ"), context(registry));
        QCOMPARE(second, first);
        QCOMPARE(exported().size(), 1);
        const QJsonObject r = readBack(second);
        QCOMPARE(valueOf(r, QStringLiteral("B2")).toString(), QStringLiteral("Б"));
        QCOMPARE(valueOf(r, QStringLiteral("D4")).toString(), QStringLiteral("=SUM(D1:D3)"));
    }

    void patientList()
    {
        FakeRegistry registry;
        // The fourth row carries a birth date with a time part and an address that looks like a
        // formula.
        registry.answer =
            listTable({listRow(QStringLiteral("Взрослое отделение"), QStringLiteral("Иванова"),
                               QStringLiteral("1956-03-12")),
                       listRow(QStringLiteral("Взрослое отделение"), QStringLiteral("Петрова"), QString()),
                       listRow(QStringLiteral("Детское отделение"), QStringLiteral("Сидорова"),
                               QStringLiteral("1899-12-30")),
                       listRow(QStringLiteral("Детское отделение"), QStringLiteral("Кузнецова"),
                               QStringLiteral("1956-03-12T00:00:00"), QStringLiteral("=1+1"))});
        const QString path = PatientListExport(rsAg, context(registry));
        // The file name carries no group or title, only the fixed prefix and
        // CurrentDateText(false).
        QCOMPARE(path, exportFolder() + QStringLiteral("список ") + CurrentDateText(false) +
                           QStringLiteral(".xlsx"));
        QCOMPARE(registry.statements, QList<QByteArray>{PatientListStatement(rsAg, 4401)});

        const QJsonObject r = readBack(path);
        QCOMPARE(r[QLatin1String("maxRow")].toInt(), 5);
        QCOMPARE(r[QLatin1String("maxColumn")].toInt(), 12);
        // Birth date (column I) comes before sex (column J), unlike the field order, and the
        // district number moves to column C.
        const QStringList headings = {
            QStringLiteral("№ п/п"), QStringLiteral("Подразделение"), QStringLiteral("Участок"),
            QStringLiteral("СНИЛС"), QStringLiteral("Полис ОМС"),     QStringLiteral("Фамилия"),
            QStringLiteral("Имя"),   QStringLiteral("Отчество"),      QStringLiteral("Дата рождения"),
            QStringLiteral("Пол"),   QStringLiteral("Адрес"),         QStringLiteral("Телефон")};
        for (int c = 0; c < headings.size(); ++c)
            QCOMPARE(valueOf(r, ColumnLetters(c + 1) + u'1').toString(), headings[c]);
        QCOMPARE(valueOf(r, QStringLiteral("A2")).toDouble(), 1.0);
        QCOMPARE(valueOf(r, QStringLiteral("B2")).toString(), QStringLiteral("Взрослое отделение"));
        QCOMPARE(valueOf(r, QStringLiteral("C2")).toString(), QStringLiteral("7"));
        QCOMPARE(valueOf(r, QStringLiteral("F2")).toString(), QStringLiteral("Иванова"));
        // An ISO birth date is written as day.month.year text, and a trailing time part is
        // dropped. A null birth date gives an empty cell, and row 4's value becomes the text
        // отсутствует.
        QCOMPARE(valueOf(r, QStringLiteral("I2")).toString(), QStringLiteral("12.03.1956"));
        QVERIFY(valueOf(r, QStringLiteral("I3")).isNull());
        QCOMPARE(valueOf(r, QStringLiteral("I4")).toString(), QStringLiteral("отсутствует"));
        QCOMPARE(valueOf(r, QStringLiteral("I5")).toString(), QStringLiteral("12.03.1956"));
        QCOMPARE(valueOf(r, QStringLiteral("K5")).toString(), QStringLiteral("=1+1"));
        QCOMPARE(cellOf(r, QStringLiteral("K5"))[QLatin1String("t")].toString(), QStringLiteral("s"));
        QCOMPARE(valueOf(r, QStringLiteral("L2")).toString(), QStringLiteral("+7 920 000 00 00"));
        // Only twelve columns are written, so M2 does not exist.
        QVERIFY(cellOf(r, QStringLiteral("M2")).isEmpty());
    }

    void unreadableBirthDateStopsTheExport()
    {
        FakeRegistry registry;
        registry.answer = listTable(
            {listRow(QStringLiteral("Отделение"), QStringLiteral("Иванова"), QStringLiteral("1956-03-12")),
             listRow(QStringLiteral("Отделение"), QStringLiteral("Петрова"), QStringLiteral("вчера"))});
        // The second row's birth date cannot be read, so the export throws and leaves no file, not
        // even one holding the first row.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, PatientListExport(rsPN, context(registry)));
        QVERIFY(exported().isEmpty());
    }

    void nothingToWrite_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("no answer") << false;
        QTest::newRow("no rows") << true;
    }
    void nothingToWrite()
    {
        QFETCH(bool, answers);
        FakeRegistry registry;
        if (answers)
            registry.answer = statisticsTable({});
        // told starts true, so the test can see CallReportJob set it to false. No answer and zero
        // rows both give an empty path without a message. ShowReportResult then shows NoDataText
        // once and opens nothing.
        bool told = true;
        const QString path = CallReportJob(
            [&] {
                return DistrictStatisticsReport(rsPN, QStringLiteral("Прикрепленное население"),
                                                context(registry));
            },
            &told);
        QVERIFY(path.isEmpty());
        QVERIFY(!told);
        ShowReportResult(path, told);
        QCOMPARE(m_messages, QStringList{NoDataText});
        QVERIFY(m_opened.isEmpty());
        QVERIFY(exported().isEmpty());

        m_messages.clear();
        registry.answer = answers ? std::optional(listTable({})) : std::nullopt;
        // The patient list export with nothing to write also returns empty text, and it shows no
        // message itself.
        QVERIFY(PatientListExport(rsAg, context(registry)).isEmpty());
        QVERIFY(m_messages.isEmpty());
        QVERIFY(exported().isEmpty());
    }

    void brokenTemplate_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not a workbook") << QByteArray("PK\x03\x04 broken");
    }
    // A missing template and a file that is not a workbook are both caught before the statement
    // runs. The message is TemplateErrorText, CRLF and the full template path, and told is set so
    // that ShowReportResult adds nothing.
    void brokenTemplate()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir data;
        if (!content.isEmpty()) {
            QFile f(data.filePath(StatisticsTemplateName));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        FakeRegistry registry;
        registry.answer =
            statisticsTable({{QStringLiteral("А"), QStringLiteral("Участок № 1"), QStringLiteral("1")}});
        ReportContext c = context(registry);
        c.dataFolder = data.path() + u'/';
        bool told = false;
        const QString path = CallReportJob(
            [&] { return DistrictStatisticsReport(rsPN, QStringLiteral("Прикрепленное население"), c); },
            &told);
        QVERIFY(path.isEmpty());
        QVERIFY(told);
        QCOMPARE(m_messages, QStringList{TemplateErrorText + QStringLiteral("\r\n") + c.dataFolder +
                                         StatisticsTemplateName});
        QVERIFY(registry.statements.isEmpty()); // the statement never ran
        ShowReportResult(path, told);
        QCOMPARE(m_messages.size(), 1); // and no "Данные отсутствуют" after it
        QVERIFY(exported().isEmpty());
    }

    // The original ignored the save's status and opened a file that was not there.
    void failedSaveIsReportedAndNothingOpens()
    {
        FakeRegistry registry;
        registry.answer =
            statisticsTable({{QStringLiteral("А"), QStringLiteral("Участок № 1"), QStringLiteral("1")}});
        ReportContext c = context(registry);
        // A folder that does not exist makes the save fail. The message starts with SaveErrorText,
        // CRLF and the folder, told is set, and nothing is opened.
        c.exportFolder = m_dir.filePath(QStringLiteral("no/such/folder/"));
        bool told = false;
        const QString path = CallReportJob(
            [&] { return DistrictStatisticsReport(rsPN, QStringLiteral("Прикрепленное население"), c); },
            &told);
        QVERIFY(path.isEmpty());
        QVERIFY(told);
        ShowReportResult(path, told);
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages[0].startsWith(SaveErrorText + QStringLiteral("\r\n") + c.exportFolder));
        QVERIFY(m_opened.isEmpty());
    }

    void savedWorkbookOpens()
    {
        FakeRegistry registry;
        registry.answer =
            statisticsTable({{QStringLiteral("А"), QStringLiteral("Участок № 1"), QStringLiteral("1")}});
        bool told = true;
        const QString path = CallReportJob(
            [&] {
                return DistrictStatisticsReport(rsAg, QStringLiteral("Артериальная гипертония"),
                                                context(registry));
            },
            &told);
        // After success told is false, so ShowReportResult hands the path to the opener and shows
        // no message.
        QVERIFY(!told);
        ShowReportResult(path, told);
        QCOMPARE(m_opened, QStringList{path});
        QVERIFY(m_messages.isEmpty());

        m_openSucceeds = false; // the desktop has no application for it: the file stays
        ShowReportResult(path, false);
        // When the opener returns false, the message is OpenErrorText, CRLF and the path, and the
        // saved file stays on disk.
        QCOMPARE(m_messages, QStringList{OpenErrorText + QStringLiteral("\r\n") + path});
        QVERIFY(QFile::exists(path));
    }

    // A real spreadsheet application reads the exported list.
    void libreOfficeOpensTheList()
    {
        const QString office = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
        if (office.isEmpty())
            QSKIP("LibreOffice is not installed");
        FakeRegistry registry;
        registry.answer = listTable({listRow(QStringLiteral("Взрослое отделение"), QStringLiteral("Иванова"),
                                             QStringLiteral("1956-03-12")),
                                     listRow(QStringLiteral("Детское отделение"), QStringLiteral("Сидорова"),
                                             QStringLiteral("1899-12-30"))});
        const QString path = PatientListExport(rsPN, context(registry));
        QVERIFY(!path.isEmpty());

        // HOME and UserInstallation point into a temporary directory, so LibreOffice runs with a
        // fresh profile of its own.
        QTemporaryDir home;
        QProcess lo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        lo.setProcessEnvironment(env);
        // Converts the workbook to CSV in that directory under the same base name, which is where
        // the file is opened afterwards.
        lo.start(office,
                 {QStringLiteral("--headless"),
                  QStringLiteral("-env:UserInstallation=file://") + home.path() + QStringLiteral("/profile"),
                  QStringLiteral("--convert-to"), QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                  QStringLiteral("--outdir"), home.path(), path});
        QVERIFY(lo.waitForFinished(180000));
        QFile csv(home.filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".csv")));
        // If no CSV appeared, the failure message shows LibreOffice's stderr.
        QVERIFY2(csv.open(QIODevice::ReadOnly), lo.readAllStandardError().constData());
        const QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // The three lines are the heading and the two patients. Cells follow the heading order, so
        // the birth date comes before sex and the special row reads отсутствует.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith(QStringLiteral("№ п/п,Подразделение,Участок,СНИЛС")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(
                     QStringLiteral("1,Взрослое отделение,7,123-456-789 01,4400000000000001,Иванова")),
                 qPrintable(lines[1]));
        QVERIFY(lines[1].contains(QStringLiteral(",12.03.1956,Ж,")));
        QVERIFY(lines[2].contains(QStringLiteral(",отсутствует,Ж,")));
    }

    // The whole way: the session's context, the REST client, our registry server.
    void againstTheRegistryServer()
    {
        test::RegistryFixture fx;
        QVERIFY(fx.isRunning());
        const qint64 mo = fx.addMO(QStringLiteral("4401"), QStringLiteral("ГБУЗ «Поликлиника № 1»"));
        fx.addUser(QStringLiteral("ВРАЧ"), QStringLiteral("PASS"), 1, {mo});
        fx.addMO(QStringLiteral("4402"), QStringLiteral("ГБУЗ «Поликлиника № 2»"));
        // The 4402 branch and patient p6 belong to another organisation and must not appear in any
        // 4401 report.
        QVERIFY(fx.exec(QStringLiteral("INSERT INTO Branch(TFOMSCode, BranchCode, Name, DateB, DateE) VALUES"
                                       "('4401', '01', 'Взрослое отделение', '2015-01-01', ''),"
                                       "('4401', '02', 'Детское отделение', '2015-01-01', ''),"
                                       "('4402', '01', 'Чужое отделение', '2015-01-01', '')")) != 0);
        // p4 has an empty AG and so falls outside the rsAg group; p2 has an empty birth date.
        const QString reg = QStringLiteral(
            "INSERT INTO Reg(PatientId, TFOMSCode, BranchCode, StateNumber, SNILS, PolicyOmsNumber, "
            "LastName, "
            "FirstName, FatherName, Sex, Birthday, Address, Phone, AG) VALUES "
            "('p1', '4401', '01', 10, '1', '1', 'Иванова', 'Анна', 'Ивановна', 'Ж', '1950-01-02', 'а', '', "
            "'2018-01-01'),"
            "('p2', '4401', '01', 10, '2', '2', 'Петров', 'Иван', 'Петрович', 'М', '', 'а', '', "
            "'2018-01-01'),"
            "('p3', '4401', '01', 2, '3', '3', 'Сидоров', 'Пётр', '', 'М', '1960-05-06', 'а', '', "
            "'2018-01-01'),"
            "('p4', '4401', '01', 2, '4', '4', 'Без', 'Группы', '', 'М', '1961-05-06', 'а', '', ''),"
            "('p5', '4401', '02', 1, '5', '5', 'Малыш', 'Ян', '', 'М', '2015-07-08', 'а', '', '2018-01-01'),"
            "('p6', '4402', '01', 1, '6', '6', 'Чужой', 'Пациент', '', 'М', '1970-01-01', 'а', '', "
            "'2018-01-01')");
        QVERIFY(fx.exec(reg) != 0);

        fx.useForSession();
        // Reports without a context use these globals. CheckLogon sets SessionMOCode from the only
        // organisation linked to ВРАЧ, and DataFolder and ExportFolder stand where the context's
        // folders were.
        RestClient = std::make_unique<HttpRestClient>(fx.host(), fx.portText());
        QVERIFY(CheckLogon(QStringLiteral("ВРАЧ"), QStringLiteral("PASS")));
        QCOMPARE(SessionMOCode, 4401);
        DataFolder = QStringLiteral(TALIR_SOURCE_DIR "/data/");
        ExportFolder = exportFolder();

        // For rsAg, branch 01 district 2 counts only p3, because p4 lacks AG, so it gives 1.
        // District 10 counts p1 and p2, giving 2, and branch 02 district 1 counts p5, giving 1.
        // The numeric cast puts 2 before 10, so three data rows put the total in row 5.
        const QString statistics = DistrictStatisticsReport(rsAg, QStringLiteral("Артериальная гипертония"));
        QVERIFY2(!statistics.isEmpty(), qPrintable(m_messages.join(u'\n')));
        QJsonObject r = readBack(statistics);
        QCOMPARE(r[QLatin1String("maxRow")].toInt(), 5);
        QCOMPARE(valueOf(r, QStringLiteral("B2")).toString(), QStringLiteral("Взрослое отделение"));
        QCOMPARE(valueOf(r, QStringLiteral("C2")).toString(), QStringLiteral("Участок № 2"));
        QCOMPARE(valueOf(r, QStringLiteral("D2")).toDouble(), 1.0);
        QCOMPARE(valueOf(r, QStringLiteral("C3")).toString(), QStringLiteral("Участок № 10"));
        QCOMPARE(valueOf(r, QStringLiteral("D3")).toDouble(), 2.0);
        QCOMPARE(valueOf(r, QStringLiteral("B4")).toString(), QStringLiteral("Детское отделение"));
        QCOMPARE(valueOf(r, QStringLiteral("D5")).toString(), QStringLiteral("=SUM(D1:D4)"));

        // The list holds p1, p2, p3 and p5. The branch 01 rows come first, so row 5 is p5 of the
        // children's branch.
        const QString list = PatientListExport(rsAg);
        QVERIFY(!list.isEmpty());
        r = readBack(list);
        QCOMPARE(r[QLatin1String("maxRow")].toInt(), 5); // four patients with the group's date
        QCOMPARE(valueOf(r, QStringLiteral("B2")).toString(), QStringLiteral("Взрослое отделение"));
        QCOMPARE(valueOf(r, QStringLiteral("B5")).toString(), QStringLiteral("Детское отделение"));
        // Released here so the global client does not outlive the fixture's server.
        RestClient.reset();
    }
};

QTEST_GUILESS_MAIN(TestReports)
#include "test_reports.moc"

const char kReader[] = R"PY(
import sys, json
import openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
cells = {}
for row in ws.iter_rows():
    for c in row:
        if c.value is None and not c.has_style:
            continue
        fill = c.fill.fgColor.rgb if c.fill is not None and c.fill.fill_type == 'solid' else None
        cells[c.coordinate] = {"v": c.value if c.value is None or isinstance(c.value, (int, float, str)) else str(c.value),
                               "t": c.data_type, "bold": bool(c.font.b), "fill": fill,
                               "hidden": bool(c.protection.hidden)}
print(json.dumps({"cells": cells, "maxRow": ws.max_row, "maxColumn": ws.max_column}, ensure_ascii=False))
)PY";
