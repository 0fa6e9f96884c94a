/*
 * Covers the text helpers that build registry SQL. AddCondition joins a condition with WHERE or
 * AND. GroupFieldName maps a segment to its date column. AddSegmentFilter and AddGroupDateFilter
 * append a not-null check on that column, and FormatUTF8 inlines the parameters. districtExample
 * chains them in the order a query is built: segment filter first, then a placeholder condition,
 * then inlining the parameter.
 */
#include "platform/rest/Protocol.h"
#include "registry/uQueryHelpers.h"

#include <QTest>

using namespace talir;

class TestQueryHelpers : public QObject {
    Q_OBJECT

private slots:
    void addCondition_data();
    void addCondition();
    void groupFieldName_data();
    void groupFieldName();
    void segmentFilter_data();
    void segmentFilter();
    void groupDateFilterIsUtf8();
    void districtExample();
    void inlineParameters_data();
    void inlineParameters();
};

void TestQueryHelpers::addCondition_data()
{
    // The condition is joined with " AND " when the base already holds "where" in any letter case.
    // Otherwise it is joined with " WHERE ". An empty condition leaves the base untouched.
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty condition") << "SELECT id from reg "
                                     << ""
                                     << "SELECT id from reg ";
    // The base's trailing blank is kept, so two spaces end up before WHERE.
    QTest::newRow("first condition") << "SELECT id from reg "
                                     << "Diff = 1"
                                     << "SELECT id from reg  WHERE Diff = 1";
    QTest::newRow("upper WHERE") << "SELECT id from reg WHERE a = 1"
                                 << "Diff = 1"
                                 << "SELECT id from reg WHERE a = 1 AND Diff = 1";
    QTest::newRow("mixed case") << "select id from reg wHeRe a = 1"
                                << "b = 2"
                                << "select id from reg wHeRe a = 1 AND b = 2";
    // The search does not know names or literals: a column named "Nowhere" counts as a WHERE.
    QTest::newRow("inside a name") << "SELECT Nowhere FROM reg"
                                   << "b = 2"
                                   << "SELECT Nowhere FROM reg AND b = 2";
    // The condition is inserted verbatim, double blank included. "REG" does not contain the search
    // text, so WHERE is used.
    QTest::newRow("blanks kept") << "SELECT x FROM REG"
                                 << "TFomsCode  = ?"
                                 << "SELECT x FROM REG WHERE TFomsCode  = ?";
    // An empty base still gets the leading blank, so the result starts with a space.
    QTest::newRow("empty base") << ""
                                << "a = 1"
                                << " WHERE a = 1";
}

void TestQueryHelpers::addCondition()
{
    QFETCH(QString, base);
    QFETCH(QString, condition);
    QFETCH(QString, expected);
    QCOMPARE(AddCondition(base, condition), expected);
}

void TestQueryHelpers::groupFieldName_data()
{
    // rsPN has no date column, and values outside the enum range (-1 and RegSegmentCount) also
    // give an empty name rather than failing.
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("rsPN") << int(rsPN) << "";
    QTest::newRow("rsAg") << int(rsAg) << "Ag";
    QTest::newRow("rsSimtPNOS") << int(rsSimtPNOS) << "SimtPNOS";
    QTest::newRow("rsBolEnSis") << int(rsBolEnSis) << "BolEnSis";
    QTest::newRow("no group") << -1 << "";
    QTest::newRow("past the end") << int(RegSegmentCount) << "";
}

void TestQueryHelpers::groupFieldName()
{
    QFETCH(int, value);
    QFETCH(QString, expected);
    QCOMPARE(GroupFieldName(TRegSegment(value)), expected);
}

void TestQueryHelpers::segmentFilter_data()
{
    // An empty field name adds nothing. Otherwise "Date(<field>) is not Null " is added through
    // the same WHERE/AND rule, trailing blank included.
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");
    QTest::newRow("rsPN") << int(rsPN) << "SELECT id from reg "
                          << "SELECT id from reg ";
    QTest::newRow("rsAg") << int(rsAg) << "SELECT id from reg "
                          << "SELECT id from reg  WHERE Date(Ag) is not Null ";
    QTest::newRow("after WHERE") << int(rsBolOrgDh) << "SELECT id FROM Reg WHERE TFomsCode = 1"
                                 << "SELECT id FROM Reg WHERE TFomsCode = 1 AND Date(BolOrgDh) is not Null ";
    QTest::newRow("no group") << -1 << "SELECT id from reg "
                              << "SELECT id from reg ";
}

void TestQueryHelpers::segmentFilter()
{
    QFETCH(int, value);
    QFETCH(QString, base);
    QFETCH(QString, expected);
    QCOMPARE(AddSegmentFilter(TRegSegment(value), base), expected);
}

void TestQueryHelpers::groupDateFilterIsUtf8()
{
    // The result is a QByteArray holding UTF-8, so the Cyrillic literal in the base comes out as
    // multi-byte sequences.
    const QByteArray sql = AddGroupDateFilter("Ag", "SELECT id FROM Reg WHERE LastName = 'Ёлкин'");
    QCOMPARE(sql,
             QByteArray("SELECT id FROM Reg WHERE LastName = '\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB8\xD0\xBD' AND "
                        "Date(Ag) is not Null "));
    // With an empty field name, only the UTF-8 conversion of the base happens.
    QCOMPARE(AddGroupDateFilter("", "SELECT 'ё'"), QByteArray("SELECT '\xD1\x91'"));
}

void TestQueryHelpers::districtExample()
{
    const QString base = "SELECT distinct StateNumber FROM REG";
    const QString filtered = AddSegmentFilter(rsAg, base);
    QCOMPARE(filtered, "SELECT distinct StateNumber FROM REG WHERE Date(Ag) is not Null ");
    // The filter's trailing blank plus the " AND " joiner gives two spaces before AND.
    const QString withCode = AddCondition(filtered, "TFomsCode  = ?");
    QCOMPARE(withCode, "SELECT distinct StateNumber FROM REG WHERE Date(Ag) is not Null  AND TFomsCode  = ?");
    // The code is passed as a QString, so it is inlined as quoted text and not as a bare integer.
    QCOMPARE(protocol::FormatUTF8(withCode, {QString::number(4401)}),
             "SELECT distinct StateNumber FROM REG WHERE Date(Ag) is not Null  AND TFomsCode  = :('4401'):");
}

void TestQueryHelpers::inlineParameters_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVariant>("parameter");
    QTest::addColumn<QString>("expected");
    QTest::newRow("quote doubled") << "LastName LIKE ?" << QVariant(QString("O'NEIL%"))
                                   << "LastName LIKE :('O''NEIL%'):";
    QTest::newRow("integer") << "StateNumber = ?" << QVariant(5) << "StateNumber = :(5):";
    QTest::newRow("code as text") << "TFomsCode = ?" << QVariant(QString("4401")) << "TFomsCode = :('4401'):";
    // Each of the two quotes is doubled to make four, and the enclosing pair brings the total to
    // six.
    QTest::newRow("only quotes") << "a = ?" << QVariant(QString("''")) << "a = :(''''''):";
    QTest::newRow("cyrillic") << "a = ?" << QVariant(QString("Д'Артаньян")) << "a = :('Д''Артаньян'):";
}

void TestQueryHelpers::inlineParameters()
{
    QFETCH(QString, format);
    QFETCH(QVariant, parameter);
    QFETCH(QString, expected);
    QCOMPARE(protocol::FormatUTF8(format, {parameter}), expected);
}

QTEST_GUILESS_MAIN(TestQueryHelpers)
#include "test_query_helpers.moc"
