// The list statement as composed, its criterion on a real registry server, and the client-side
// order of the list table.

#include "fixtures/RegistryFixture.h"
#include "platform/rest/HttpRestClient.h"
#include "registry/uPatientList.h"
#include "registry/uSelectors.h"

#include <QTest>

using namespace talir;
using namespace talir::test;

namespace {

// The server's "now" is UTC.
QDate today()
{
    return QDateTime::currentDateTimeUtc().date();
}

// Quoted ISO date for a valid date, and a bare NULL for an invalid one, so a Patient without ag
// stores NULL in AG.
QString sqlDate(const QDate& d)
{
    return d.isValid() ? u'\'' + d.toString(Qt::ISODate) + u'\'' : QStringLiteral("NULL");
}

// Brace initialisation fills these fields in order: guid, sex, birthday, ag, branch, district, mo.
// Any field left out keeps its default, so most patients belong to 4401, branch 1, district 1.
struct Patient {
    QString guid;
    QString sex = QStringLiteral("М");
    QDate birthday = QDate(1980, 1, 1);
    QDate ag;
    QString branch = QStringLiteral("1");
    int district = 1;
    QString mo = QStringLiteral("4401");
};

// The district goes into StateNumber unquoted as a number. The last name is built from the guid,
// and SNILS is the same for every patient.
void addPatient(RegistryFixture& fx, const Patient& p)
{
    fx.exec(QStringLiteral(
                "INSERT INTO Reg(PatientId, TFOMSCode, BranchCode, StateNumber, SNILS, LastName, "
                "FirstName, FatherName, Sex, Birthday, AG) VALUES('%1', '%2', '%3', %4, '%5', 'Фам%1', "
                "'Имя', 'Отч', '%6', %7, %8)")
                .arg(p.guid, p.mo, p.branch, QString::number(p.district), QStringLiteral("111-222-333 44"),
                     p.sex, sqlDate(p.birthday), sqlDate(p.ag)));
}

ResultTable table(const QList<QByteArray>& names, const QList<QList<QByteArray>>& rows)
{
    return ResultTable::fromRows(names, rows);
}

std::unique_ptr<TListTable> listOf(const QList<QByteArray>& names, const QList<QList<QByteArray>>& rows)
{
    // The list table takes ownership of a ResultTable built from the given names and rows.
    return std::make_unique<TListTable>(std::make_unique<ResultTable>(table(names, rows)));
}

// Reads one field of each row in the list's current order, by row position.
QStringList column(const TListTable& list, int field)
{
    QStringList out;
    for (int pos = 0; pos < list.rowCount(); ++pos)
        out << QString::fromUtf8(list.cell(pos, field));
    return out;
}

} // namespace

class TestPatientList : public QObject {
    Q_OBJECT

    std::unique_ptr<RegistryFixture> m_fx;
    // A client of this test's own, logged on in initTestCase; it is separate from the global
    // RestClient.
    std::unique_ptr<HttpRestClient> m_client;

    // The GUIDs of a list's rows with their criterion, as "guid=diff".
    QStringList run(const TListRequest& r)
    {
        const auto list = LoadPatientList(m_client.get(), r);
        if (!list)
            return {QStringLiteral("failed")};
        QStringList out;
        for (int pos = 0; pos < list->rowCount(); ++pos)
            out << QString::fromUtf8(list->cell(pos, 1)) + u'=' + QString::number(list->criterion(pos));
        out.sort();
        return out;
    }

private slots:
    void initTestCase();

    void pensionAgeStatement();
    void visitStatement();
    void composedStatement_data();
    void composedStatement();
    void dayCount_data();
    void dayCount();

    void pensionAgeCriterion();
    void visitCriterion();
    void onlyMarked();
    void branchWithLeadingZero();
    void districtCondition();
    void emptyResult();
    void failedStatement();

    void columnsByName();
    void weights();
    void sortNumbersDatesText();
    void sortReverseKeepsTies();
    void sortMatchesReference();
    void criterionAbsent();
};

void TestPatientList::initTestCase()
{
    m_fx = std::make_unique<RegistryFixture>();
    QVERIFY(m_fx->isRunning());
    const qint64 mo = m_fx->addMO(QStringLiteral("4401"), QStringLiteral("Больница № 1"));
    m_fx->addUser(QStringLiteral("ВРАЧ"), QStringLiteral("PASS"), 1, {mo});
    m_client = std::make_unique<HttpRestClient>(m_fx->host(), m_fx->portText());
    QVERIFY(m_client->SetUser(QStringLiteral("ВРАЧ"), QStringLiteral("PASS")));

    // Dates are set relative to the server's UTC today, so ages and days since the visit are the
    // same on any run day.
    const QDate t = today();
    // Exactly 56 years old today, last visit 91 days ago. The Diff expression subtracts 1 from the
    // year difference only when today's month-day is before the birthday's. This gives 56 > 55, so
    // pension age is reached, and 91 > 90 days.
    addPatient(*m_fx, {"W56", "Ж", t.addYears(-56), t.addDays(-91)});
    // Turns 56 tomorrow, so full years are 55, not past 55. The visit was 89 days ago, under 90.
    addPatient(*m_fx, {"W56TOMORROW", "Ж", t.addDays(1).addYears(-56), t.addDays(-89)});
    // Exactly 60 is not past 60, and a visit today is 0 days. M61, with a NULL Ag, drops out of
    // every rsAg list.
    addPatient(*m_fx, {"M60", "М", t.addYears(-60), t});
    addPatient(*m_fx, {"M61", "М", t.addYears(-61), QDate()});
    // Empty sex matches neither branch of the CASE and gets 0 despite being 90.
    addPatient(*m_fx, {"NOSEX", "", t.addYears(-90), t.addDays(-300)});
    // Branch "05" and branch "5" differ only by the leading zero; their districts are 2 and 10.
    addPatient(*m_fx, {"B05", "М", t.addYears(-30), t.addDays(-5), "05", 2});
    addPatient(*m_fx, {"B5", "М", t.addYears(-30), t.addDays(-5), "5", 10});
    // Belongs to organisation 4402, so the TFOMSCode = 4401 condition keeps it out of every list.
    addPatient(*m_fx, {"OTHER", "Ж", t.addYears(-70), t.addDays(-200), "1", 1, "4402"});
}

// Full years are the year difference minus the 0 or 1 from comparing month-day strings. The
// criterion is 1 only when that figure is past 60 for 'М' or past 55 for 'Ж'.
void TestPatientList::pensionAgeStatement()
{
    QCOMPARE(
        PensionAgeStatement(),
        "SELECT ID, PatientId, SNILS, PolicyOmsNumber, LastName, FirstName, FatherName, Sex, Birthday, "
        "Address, "
        "Phone, TFomsCode, StateNumber, CASE WHEN Sex = 'М' AND (strftime('%Y', 'now') - strftime('%Y', "
        "Birthday)) - (strftime('%m-%d', 'now') < strftime('%m-%d', Birthday)) > 60 THEN 1 WHEN Sex = 'Ж' "
        "AND "
        "(strftime('%Y', 'now') - strftime('%Y', Birthday)) - (strftime('%m-%d', 'now') < strftime('%m-%d', "
        "Birthday)) > 55 THEN 1 ELSE 0 END as Diff FROM Reg ");
}

// The segment chooses the date column, here Ag, and the day count appears inside the :(...): form.
void TestPatientList::visitStatement()
{
    QCOMPARE(
        VisitStatement(rsAg, 90),
        "SELECT ID, PatientId, SNILS, PolicyOmsNumber, LastName, FirstName, FatherName, Sex, Birthday, "
        "Address, "
        "Phone, TFomsCode, StateNumber, CASE WHEN (julianday('now') - julianday(Ag)) > :(90): THEN 1 ELSE 0 "
        "END as Diff FROM Reg ");
}

// The expected tail runs as follows. First comes "Date(column) is not Null" for any segment but
// rsPN. Then the extra condition, then the request's organisation code, and finally "AND Diff = 1"
// when only marked rows are wanted.
void TestPatientList::composedStatement_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("criterion");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<bool>("onlyMarked");
    QTest::addColumn<QString>("expectedTail"); // after the base statement

    QTest::newRow("example: branch and criterion button")
        << int(rsAg) << int(lcPensionAge) << BranchListCondition("4401", "05") << true
        << " WHERE Date(Ag) is not Null  AND TFomsCode =4401 AND BranchCode =:('05'): AND  TFOMSCode = 4401 "
           "AND "
           "Diff = 1";
    QTest::newRow("attached population ignores the chooser")
        << int(rsPN) << int(lcVisitDate) << QString() << false << " WHERE  TFOMSCode = 4401";
    QTest::newRow("district")
        << int(rsBolEnSis) << int(lcPensionAge) << DistrictListCondition("4401", "5") << false
        << " WHERE Date(BolEnSis) is not Null  AND TFomsCode = :('4401'): AND StateNumber = "
           ":(5): AND  TFOMSCode = 4401";
}

void TestPatientList::composedStatement()
{
    QFETCH(int, group);
    QFETCH(int, criterion);
    QFETCH(QString, extra);
    QFETCH(bool, onlyMarked);
    QFETCH(QString, expectedTail);
    // Fields in order: segment, extra condition, criterion, day count 30, only-marked flag,
    // organisation code.
    TListRequest r{TRegSegment(group), extra, TListCriterion(criterion), 30, onlyMarked, 4401};
    // The visit statement is the base only when the segment is not rsPN and the criterion is
    // lcVisitDate.
    const QString base = group != rsPN && criterion == lcVisitDate ? VisitStatement(TRegSegment(group), 30)
                                                                   : PensionAgeStatement();
    QCOMPARE(PatientListStatement(r), base + expectedTail);
}

// A result of -1 stands for a refused text. Plain decimal digits are accepted with blanks around
// them, and 0 counts. Signs, fractions, other statement text, eleven digits and digits from other
// scripts are refused.
void TestPatientList::dayCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("expected"); // -1: refused
    QTest::newRow("90") << "90" << qint64(90);
    QTest::newRow("blanks around") << " 7 " << qint64(7);
    QTest::newRow("zero") << "0" << qint64(0);
    QTest::newRow("empty") << "" << qint64(-1);
    QTest::newRow("fraction") << "1.5" << qint64(-1);
    QTest::newRow("negative") << "-3" << qint64(-1);
    QTest::newRow("statement text") << "1) OR (1" << qint64(-1);
    QTest::newRow("too long") << "12345678901" << qint64(-1);
    QTest::newRow("arabic-indic digits") << "٩٠" << qint64(-1);
}

void TestPatientList::dayCount()
{
    QFETCH(QString, text);
    QFETCH(qint64, expected);
    const auto days = ParseDayCount(text);
    QCOMPARE(days ? *days : qint64(-1), expected);
}

void TestPatientList::pensionAgeCriterion()
{
    // A woman turns pensioner past 55 full years, a man past 60; an unknown sex never does.
    QCOMPARE(run({rsPN, {}, lcPensionAge, 90, false, 4401}),
             QStringList({"B05=0", "B5=0", "M60=0", "M61=1", "NOSEX=0", "W56=1", "W56TOMORROW=0"}));
}

void TestPatientList::visitCriterion()
{
    QCOMPARE(run({rsAg, {}, lcVisitDate, 90, false, 4401}),
             QStringList({"B05=0", "B5=0", "M60=0", "NOSEX=1", "W56=1", "W56TOMORROW=0"}));
    // The attached population keeps the pension-age criterion whatever the chooser says.
    QVERIFY(run({rsPN, {}, lcVisitDate, 1, false, 4401}).contains("B05=0"));
}

void TestPatientList::onlyMarked()
{
    // Only Diff = 1 rows remain: W56 alone by pension age, since M61 has no Ag and so is outside
    // rsAg.
    QCOMPARE(run({rsAg, {}, lcPensionAge, 90, true, 4401}), QStringList({"W56=1"}));
    QCOMPARE(run({rsAg, {}, lcVisitDate, 90, true, 4401}), QStringList({"NOSEX=1", "W56=1"}));
}

void TestPatientList::branchWithLeadingZero()
{
    // The branch is compared as text: "05" finds only B05 and "5" only B5.
    QCOMPARE(run({rsAg, BranchListCondition("4401", "05"), lcPensionAge, 90, false, 4401}),
             QStringList({"B05=0"}));
    QCOMPARE(run({rsAg, BranchListCondition("4401", "5"), lcPensionAge, 90, false, 4401}),
             QStringList({"B5=0"}));
    // An empty branch adds no filter, leaving the six 4401 patients that have an Ag.
    QCOMPARE(run({rsAg, BranchListCondition("4401", ""), lcPensionAge, 90, false, 4401}).size(), 6);
}

void TestPatientList::districtCondition()
{
    // District 10 finds only B5; an empty district adds no filter.
    QCOMPARE(run({rsAg, DistrictListCondition("4401", "10"), lcPensionAge, 90, false, 4401}),
             QStringList({"B5=0"}));
    QCOMPARE(run({rsAg, DistrictListCondition("4401", ""), lcPensionAge, 90, false, 4401}).size(), 6);
}

void TestPatientList::emptyResult()
{
    // No patient has a NovoObr date, so the list is empty.
    const auto list = LoadPatientList(m_client.get(), {rsNovoObr, {}, lcPensionAge, 90, false, 4401});
    QVERIFY(list);
    QCOMPARE(list->rowCount(), 0);
    // The names still come, for the title row.
    QCOMPARE(list->fieldCount(), ListColumnCount);
    QCOMPARE(list->table().fieldName(DiffField), "Diff");
    QCOMPARE(RecordCountText(list->rowCount()), "Кол-во записей: 0");
}

void TestPatientList::failedStatement()
{
    // With no client, and with a client never logged on, the load returns nothing rather than a
    // list.
    QVERIFY(!LoadPatientList(nullptr, {}));
    HttpRestClient anonymous(m_fx->host(), m_fx->portText());
    QVERIFY(!LoadPatientList(&anonymous, {rsPN, {}, lcPensionAge, 90, false, 4401}));
}

// Types and display sizes follow the field name whatever its position. A date without a time shows
// as day.month.year, and one with a time adds hours and minutes.
void TestPatientList::columnsByName()
{
    // Types follow the names, whatever the field order of the answer.
    const auto list = listOf({"Birthday", "id", "LastName", "Diff"},
                             {{"1960-05-12", "7", "Ёж", "1"}, {"1970-01-02T10:20:00", "8", "Аб", "0"}});
    QCOMPARE(list->fieldType(0), sftDateTime);
    QCOMPARE(list->displaySize(0), 7);
    QCOMPARE(list->fieldType(1), sftInteger);
    QCOMPARE(list->displaySize(1), 0);
    QCOMPARE(list->displaySize(2), -1);
    QCOMPARE(list->displayText(0, 0), "12.05.1960");
    QCOMPARE(list->displayText(1, 0), "02.01.1970 10:20");
    QCOMPARE(list->displayText(0, 2), "Ёж");
    // Caption index 8 is Birthday's place in the list statement. The statement has 14 fields,
    // numbered 0 to 13, so index 14 has no caption.
    QCOMPARE(ListColumnCaption(8), "Д/р");
    QCOMPARE(ListColumnCaption(14), QString());
}

void TestPatientList::weights()
{
    const auto list =
        listOf({"ID", "SNILS", "LastName", "Address", "Phone"},
               {{"1", "1", "Иванова", "ул. Ленина, 1\nкв. 5", ""}, {"2", "2", "Ли", "д. 2", ""}});
    // Display sizes where set; otherwise the mean characters of the first lines, at least 2.
    QCOMPARE(list->columnWeights(), std::vector<int>({0, 10, 4, 8, 2}));
}

void TestPatientList::sortNumbersDatesText()
{
    auto list =
        listOf({"ID", "StateNumber", "Birthday", "LastName"}, {{"1", "10", "1960-05-12", "ежов"},
                                                               {"2", "2", "1959-12-31T23:00:00", "Ёлкин"},
                                                               {"3", "1", "", "ЕЛИН"},
                                                               {"4", "", "1960-05-12T08:00:00", "Абрамов"}});
    list->sort(1, false);
    // StateNumber sorts as a number, so 10 follows 2, and the empty value comes first when
    // ascending.
    QCOMPARE(column(*list, 1), QStringList({"", "1", "2", "10"}));
    list->sort(2, false);
    // Dates sort with their time: the empty date first, then the row with a late-evening time, and
    // last the row with a time after midnight on the same day as the row without one.
    QCOMPARE(column(*list, 0), QStringList({"3", "2", "1", "4"}));
    // Letter case does not count; Ё comes after every Е.
    list->sort(3, false);
    QCOMPARE(column(*list, 3), QStringList({"Абрамов", "ежов", "ЕЛИН", "Ёлкин"}));
    list->sort(3, true);
    QCOMPARE(column(*list, 3), QStringList({"Ёлкин", "ЕЛИН", "ежов", "Абрамов"}));
    // After the descending sort, the row with ID 4 is at position 3; sortField and sortDescending
    // keep the last sort's settings.
    QCOMPARE(list->positionOfId(4), 3);
    QCOMPARE(list->sortField(), 3);
    QVERIFY(list->sortDescending());
}

void TestPatientList::sortReverseKeepsTies()
{
    // Long equal prefixes are decided past the packed key; equal values keep the server's order.
    auto list =
        listOf({"ID", "LastName"}, {{"1", "ИВАНОВСКАЯ"}, {"2", "ИВАНОВ"}, {"3", "иванов"}, {"4", "ИВАНОВА"}});
    list->sort(1, false);
    // ИВАНОВ and иванов fold to equal keys and keep their input order, 2 before 3, in both
    // directions.
    QCOMPARE(column(*list, 0), QStringList({"2", "3", "4", "1"}));
    list->sort(1, true);
    QCOMPARE(column(*list, 0), QStringList({"1", "4", "2", "3"}));
}

void TestPatientList::sortMatchesReference()
{
    // Many rows sharing long beginnings, letter case mixed, Ё and Е, a character beyond 16 bits,
    // repeats, empty and missing values: the order must be the plain one of folded characters.
    QList<QList<QByteArray>> rows;
    const QStringList streets = {"г. Кострома, ул. Советская, д. ",  "Г. КОСТРОМА, УЛ. СОВЕТСКАЯ, Д. ",
                                 "г. Кострома, ул. Ёлкина, д. ",     "г. Кострома, ул. Еловая, д. ",
                                 "г. Кострома, ул. \U0001F600, д. ", "г. Буй"};
    // A fixed seed makes the 400 generated rows the same on every run; the shift keeps the upper
    // bits of each step.
    std::uint32_t seed = 7;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 400; ++i) {
        const QString street = streets[int(next() % streets.size())];
        QByteArray address =
            QString(street + QString::number(next() % 30) +
                    (next() % 2 ? QStringLiteral(", кв. ") + QString::number(next() % 9) : QString()))
                .toUtf8();
        // Every 50th row gets a null address and every 77th an empty but non-null one. Row 0 meets
        // both tests, and the later assignment wins, so it ends up empty, not null.
        if (i % 50 == 0)
            address = QByteArray();
        if (i % 77 == 0)
            address = "";
        rows.append({QByteArray::number(i + 1), address});
    }
    // Each character is lower-cased and doubled. ё gets е's doubled value plus one, which puts it
    // after every е and before ж. toUcs4 keeps a character beyond 16 bits as a single full value.
    auto weight = [](char32_t c) -> quint64 {
        const char32_t lower = QChar::toLower(c);
        return lower == U'ё' ? quint64(U'е') * 2 + 1 : quint64(lower) * 2;
    };
    auto folded = [&weight](const QByteArray& s) {
        std::vector<quint64> w;
        for (const char32_t c : QString::fromUtf8(s).toUcs4())
            w.push_back(weight(c));
        return w;
    };
    for (const bool descending : {false, true}) {
        auto list = listOf({"ID", "Address"}, rows);
        list->sort(1, descending);
        QList<int> expected;
        for (int i = 0; i < rows.size(); ++i)
            expected << i;
        // The reference order puts null values first when ascending and last when descending.
        // Otherwise it compares folded weights lexicographically, with an empty value lowest.
        // stable_sort keeps the input order of equal values both ways.
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
            const bool na = rows[a][1].isNull(), nb = rows[b][1].isNull();
            if (na != nb)
                return descending ? nb : na;
            const auto wa = folded(rows[a][1]), wb = folded(rows[b][1]);
            return descending ? wb < wa : wa < wb;
        });
        QStringList got, want;
        for (int pos = 0; pos < list->rowCount(); ++pos) {
            got << QString::fromUtf8(list->cell(pos, 0));
            want << QString::fromUtf8(rows[expected[pos]][0]);
        }
        QCOMPARE(got, want);
    }
}

void TestPatientList::criterionAbsent()
{
    // Thirteen fields leave no Diff column, so criterion gives 0, even for a row position past the
    // end.
    const auto short13 = listOf({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m"},
                                {{"1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1"}});
    QCOMPARE(short13->criterion(0), 0);
    QCOMPARE(short13->criterion(5), 0);
}

// Runs the slots without a GUI application.
QTEST_GUILESS_MAIN(TestPatientList)

#include "test_patient_list.moc"
