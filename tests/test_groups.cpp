/*
 * Checks the group table behind TRegSegment. RegGroup, looked up by enumeration value, gives the
 * caption, short name, column, tile place and code patterns. RegGroup of a value outside the
 * enumeration, as well as of rsLogin, gives an empty entry with the value rsLogin.
 * RegSegmentByName maps a short name to its value in any letter case, and -1 for anything else.
 * DashboardOrder lists the tiles by their 1-based dashboardPlace.
 */
#include "registry/uProjectConst.h"

#include <QSet>
#include <QTest>

using namespace talir;

class TestGroups : public QObject {
    Q_OBJECT

private slots:
    void captionsInEnumerationOrder();
    void tableIsIndexedByOrdinal();
    void byName_data();
    void byName();
    void dashboardOrder();
    void codePatterns();
};

void TestGroups::captionsInEnumerationOrder()
{
    const QStringList expected{"Прикрепленное население",
                               "Артериальная гипертония",
                               "Новообразования",
                               "Болезни крови и кроветворных органов",
                               "Симптомы, признаки и неточно обозначенные состояния",
                               "Болезни глаза и его придатков",
                               "Болезни кожи и подкожной клетчатки",
                               "Болезни костно-мышечной системы и соединительной ткани",
                               "Болезни органов пищеварения",
                               "Болезни мочеполовой системы",
                               "Болезни уха и сосцевидного отростка",
                               "Болезни системы кровообращения",
                               "Болезни органов дыхания",
                               "Травмы и отравления",
                               "Врожденные аномалии и пороки развития",
                               "Факторы, влияющие на состояние здоровья человека",
                               "Болезни эндокринной системы и нарушения обмена"};
    // Index 0 is the attached population, PN. The 16 groups that follow each have an enumeration
    // value equal to their index.
    QCOMPARE(GroupCaptions(), expected);
    // Fifth item of the choosers, although its tile is the tenth.
    QCOMPARE(GroupCaptions().at(4), "Симптомы, признаки и неточно обозначенные состояния");
    QCOMPARE(RegGroup(rsSimtPNOS).dashboardPlace, 10);
    // The rsLogin slot carries no caption, column or code patterns.
    QVERIFY(RegGroup(rsLogin).caption.isEmpty());
}

void TestGroups::tableIsIndexedByOrdinal()
{
    const QStringList shortNames{"PN",       "Ag",       "NovoObr",  "BolKrOr",  "SimtPNOS", "BolGlaza",
                                 "BolKozhi", "BolKMSST", "BolOrPsh", "BolMochS", "BolUhaSO", "BolSisKr",
                                 "BolOrgDh", "TravmOtr", "VrAnPorR", "FactZdCh", "BolEnSis"};
    // RegGroup(i).value == i for every i below RegSegmentCount, so the table is indexed directly
    // by enumeration value.
    for (int i = 0; i < RegSegmentCount; ++i)
        QCOMPARE(int(RegGroup(TRegSegment(i)).value), i);
    for (int i = 0; i < shortNames.size(); ++i) {
        QCOMPARE(RegGroup(TRegSegment(i)).shortName, shortNames[i]);
        // RegSegmentName is "rs" followed by the short name.
        QCOMPARE(RegSegmentName(TRegSegment(i)), QString("rs" + shortNames[i]));
        // The column is the short name but for the first group, whose column is upper case.
        QCOMPARE(RegGroup(TRegSegment(i)).column, i == rsAg ? QString("AG") : shortNames[i]);
    }
    QCOMPARE(RegSegmentName(rsLogin), "rsLogin");
    QVERIFY(RegGroup(rsLogin).column.isEmpty());
    // A dashboardPlace of 0 marks an entry without a tile. Of the entries checked here, only
    // rsLogin and rsPN have it, and DashboardOrder leaves both out.
    QCOMPARE(RegGroup(rsLogin).dashboardPlace, 0);
    QCOMPARE(RegGroup(rsPN).dashboardPlace, 0);
    // Outside the enumeration: the slot without a group, never a crash.
    QCOMPARE(RegGroup(TRegSegment(-1)).value, rsLogin);
    QCOMPARE(RegGroup(TRegSegment(RegSegmentCount)).value, rsLogin);
    QVERIFY(RegSegmentName(TRegSegment(-1)).isEmpty());
}

void TestGroups::byName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");
    QTest::newRow("Ag") << "Ag" << int(rsAg);
    // "AG" and "ag" also find rsAg, because the lookup ignores letter case.
    QTest::newRow("AG") << "AG" << int(rsAg);
    QTest::newRow("ag") << "ag" << int(rsAg);
    QTest::newRow("PN") << "PN" << int(rsPN);
    QTest::newRow("bolensis") << "bolensis" << int(rsBolEnSis);
    QTest::newRow("SimtPNOS") << "SimtPNOS" << int(rsSimtPNOS);
    // The "rs" prefix is not accepted: RegSegmentByName takes only the short name.
    QTest::newRow("with prefix") << "rsAg" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("unknown") << "Bol" << -1;
}

void TestGroups::byName()
{
    QFETCH(QString, name);
    QFETCH(int, value);
    QCOMPARE(RegSegmentByName(name), value);
}

void TestGroups::dashboardOrder()
{
    // 16 tiles, in an order that differs from the enumeration. For example, rsSimtPNOS is the
    // fifth group but the tenth tile.
    const QList<TRegSegment> expected{rsAg,       rsNovoObr,  rsBolKrOr,  rsBolEnSis, rsBolOrPsh, rsBolKozhi,
                                      rsBolKMSST, rsBolMochS, rsVrAnPorR, rsSimtPNOS, rsTravmOtr, rsFactZdCh,
                                      rsBolGlaza, rsBolUhaSO, rsBolSisKr, rsBolOrgDh};
    QCOMPARE(DashboardOrder(), expected);
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(RegGroup(expected[i]).dashboardPlace, i + 1);
}

void TestGroups::codePatterns()
{
    // Every group has its list; a few lists checked whole, in their order.
    for (int i = rsAg; i <= rsBolEnSis; ++i)
        QVERIFY2(!RegGroup(TRegSegment(i)).codePatterns.isEmpty(),
                 qPrintable(RegSegmentName(TRegSegment(i))));
    QVERIFY(RegGroup(rsPN).codePatterns.isEmpty());
    QVERIFY(RegGroup(rsLogin).codePatterns.isEmpty());
    // The patterns are compared as stored strings, including their "[...|...]" parts and "%" ends,
    // so any change to a single character fails here.
    QCOMPARE(RegGroup(rsAg).codePatterns, QStringList{"I1[0|1]%"});
    QCOMPARE(RegGroup(rsNovoObr).codePatterns, (QStringList{"C7[1|2]%", "C91%", "D25%", "D33%", "D48%"}));
    QCOMPARE(RegGroup(rsVrAnPorR).codePatterns, (QStringList{"Q20.28%", "Q90.99%"}));
    QCOMPARE(RegGroup(rsBolKMSST).codePatterns.size(), 20);
    QCOMPARE(RegGroup(rsBolKMSST).codePatterns.at(1), "M0[5|6|7]");
    QCOMPARE(RegGroup(rsBolKMSST).codePatterns.at(3), "M06.[0.9]%");
    QCOMPARE(RegGroup(rsBolMochS).codePatterns.size(), 16);
    QCOMPARE(RegGroup(rsBolMochS).codePatterns.at(4), "K2[0|1|3]%");
    QCOMPARE(RegGroup(rsBolEnSis).codePatterns.size(), 13);
    QCOMPARE(RegGroup(rsBolEnSis).codePatterns.last(), "R73.0%");
    QCOMPARE(RegGroup(rsTravmOtr).codePatterns.last(), "T9[2|3].4%");
}

QTEST_GUILESS_MAIN(TestGroups)
#include "test_groups.moc"
