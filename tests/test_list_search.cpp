// The typing search over the list the client holds.

#include "registry/uListSearch.h"

#include <QTest>

using namespace talir;

namespace {

// Six rows with IDs 1 to 6. Rows 2 and 3 have the same surname in different letter cases. Row 4
// has a null patronymic and row 5 an empty one, which the "empty word" rows tell apart.
std::unique_ptr<TListTable> sampleList()
{
    const QList<QByteArray> names = {"ID", "SNILS", "LastName", "FirstName", "FatherName"};
    QList<QList<QByteArray>> rows = {
        {"1", "123-456-789 01", "Петров", "Иван", "Ильич"},
        {"2", "987-654-321 00", "ИВАНОВ", "ПЕТР", "ИВАНОВИЧ"},
        {"3", "123-450-000 11", "иванов", "иван", "петрович"},
        {"4", "555-000-000 00", "Иванова", "Иванна", QByteArray()},
        {"5", "555-000-000 01", "Ёлкин", "Ян", ""},
        {"6", "555-000-000 02", "Smith", "John", "Q"},
    };
    return std::make_unique<TListTable>(std::make_unique<ResultTable>(ResultTable::fromRows(names, rows)));
}

} // namespace

class TestListSearch : public QObject {
    Q_OBJECT

private slots:
    void terms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected"); // "field=word"
        // As these rows show, words are split at each single blank, and empty words are kept. Text
        // with a digit anywhere becomes one SNILS term made of the first word. Otherwise the first
        // three words go to LastName, FirstName and FatherName, and the rest are dropped.
        QTest::newRow("surname and name")
            << "ИВАНОВ ИВАН" << QStringList({"LastName=ИВАНОВ", "FirstName=ИВАН"});
        QTest::newRow("digits: first word on SNILS") << "123 45" << QStringList({"SNILS=123"});
        QTest::newRow("a digit anywhere") << "ИВАН 1" << QStringList({"SNILS=ИВАН"});
        QTest::newRow("blanks only") << "   " << QStringList();
        QTest::newRow("empty") << "" << QStringList();
        QTest::newRow("two blanks give an empty word")
            << "ИВАНОВ  ИЛЬИЧ" << QStringList({"LastName=ИВАНОВ", "FirstName=", "FatherName=ИЛЬИЧ"});
        QTest::newRow("leading blank") << " ИВАН" << QStringList({"LastName=", "FirstName=ИВАН"});
        QTest::newRow("fourth word ignored")
            << "А Б В Г" << QStringList({"LastName=А", "FirstName=Б", "FatherName=В"});
    }
    void terms()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const auto& t : SearchTerms(text))
            got << t.field + u'=' + t.word;
        QCOMPARE(got, expected);
    }

    void find_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expectedId"); // 0: no match
        // The result is the first row, in shown order, where each word is a prefix of its field.
        // Case is ignored for Cyrillic and Latin, "Ё" differs from "Е", and "%" is matched
        // literally.
        QTest::newRow("first match from the top") << "ИВАНОВ" << 2;
        QTest::newRow("case of Cyrillic ignored") << "ИВАНОВ ИВАН" << 3;
        QTest::newRow("lower-case typing") << "иванова" << 4;
        QTest::newRow("prefix of the name") << "ИВАН ИВАН" << 3;
        // An empty word matches an empty value but not a null one: row 4 with its null patronymic
        // fails, while row 5 with "" succeeds.
        QTest::newRow("empty word needs a present value") << "ИВАНОВА ИВАННА " << 0;
        QTest::newRow("empty word on an empty value") << "ЁЛКИН ЯН " << 5;
        QTest::newRow("Ё is not Е") << "ЕЛКИН" << 0;
        QTest::newRow("Latin") << "smith j q" << 6;
        QTest::newRow("SNILS prefix") << "123-450 ИГНОР" << 3;
        QTest::newRow("SNILS with another first") << "123-456" << 1;
        QTest::newRow("no match") << "СИДОРОВ" << 0;
        QTest::newRow("blanks only") << "  " << 0;
        QTest::newRow("percent is no wildcard") << "И%" << 0;
    }
    void find()
    {
        QFETCH(QString, text);
        QFETCH(int, expectedId);
        const auto list = sampleList();
        // FindPatientRow returns a shown position or -1. dataRow maps that position to the stored
        // row, whose column 0 is the ID.
        const int pos = FindPatientRow(*list, SearchTerms(text));
        QCOMPARE(pos < 0 ? 0 : int(list->table().cellInt(list->dataRow(pos), 0)), expectedId);
    }

    void findFollowsShownOrder()
    {
        auto list = sampleList();
        // After sorting IDs from high to low, the first row whose surname starts with "ИВАНОВ" is
        // ID 4 ("Иванова"), not 2.
        list->sort(0, true); // IDs 6..1
        QCOMPARE(list->table().cellInt(list->dataRow(FindPatientRow(*list, SearchTerms("ИВАНОВ"))), 0), 4);
    }

    void missingField()
    {
        const auto list = std::make_unique<TListTable>(
            std::make_unique<ResultTable>(ResultTable::fromRows({"ID", "LastName"}, {{"1", "ИВАНОВ"}})));
        // A term on a column the table lacks never matches, but a search that uses only present
        // columns still finds the row.
        QCOMPARE(FindPatientRow(*list, SearchTerms("ИВАНОВ")), 0);
        QCOMPARE(FindPatientRow(*list, SearchTerms("ИВАНОВ ИВАН")), -1);
        QCOMPARE(FindPatientRow(*list, SearchTerms("123")), -1);
    }

    void badUtf8NeverMatchesOrCrashes()
    {
        const auto list = std::make_unique<TListTable>(std::make_unique<ResultTable>(ResultTable::fromRows(
            {"ID", "LastName"}, {{"1", QByteArray("\xD0", 1)}, {"2", "\xFF\xD0\x98"}})));
        // Cells that are not valid UTF-8 give no match and no crash.
        QCOMPARE(FindPatientRow(*list, SearchTerms("И")), -1);
    }
};

QTEST_GUILESS_MAIN(TestListSearch)

#include "test_list_search.moc"
