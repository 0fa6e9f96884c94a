/*
 * Checks the texts put on the clipboard for diagnosis groups. A label is its caption and code list
 * joined by ": ". A group's codes are comma-separated, and a group with no codes gives an empty
 * text. The all-groups summary holds the 16 group sections, taken from GroupCaptions without its
 * first entry, followed by three extra sections. Sections are separated by "\n\r", and within a
 * section a single "\r" divides the caption from its codes.
 */
#include "registry/uProjectConst.h"
#include "reports/uClipboardTexts.h"

#include <QTest>

using namespace talir;

class TestClipboardTexts : public QObject {
    Q_OBJECT

private slots:
    void labelCopyText();
    void groupCodes_data();
    void groupCodes();
    void summaryLayout();
    void summarySections_data();
    void summarySections();
};

void TestClipboardTexts::labelCopyText()
{
    QCOMPARE(LabelCopyText(RegGroup(rsAg).caption, GroupCodesText(rsAg)),
             "Артериальная гипертония: I10, I11");
    // Empty parts are not special-cased: the separator ": " still comes out.
    QCOMPARE(LabelCopyText("", ""), ": ");
}

void TestClipboardTexts::groupCodes_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("rsBolKozhi") << int(rsBolKozhi) << "L02, L03, L04, L20, L30, L40, L50, L52";
    QTest::newRow("rsSimtPNOS") << int(rsSimtPNOS) << "R00.99, R04, R54";
    QTest::newRow("rsTravmOtr")
        << int(rsTravmOtr)
        << "S02, S04, S05, S06.0, S09.9, T15, T16, T17, T29, T78.4, T90.2, T90.5, T91.1, "
           "T91.3, T92.4, T93.4";
    // The attached-population entry has no codes, so its text is empty.
    QTest::newRow("rsPN") << int(rsPN) << "";
}

void TestClipboardTexts::groupCodes()
{
    QFETCH(int, value);
    QFETCH(QString, expected);
    QCOMPARE(GroupCodesText(TRegSegment(value)), expected);
}

void TestClipboardTexts::summaryLayout()
{
    const QString text = AllGroupsSummaryText();
    QVERIFY(text.startsWith(
        "Артериальная гипертония\rI10, I11\n\rНовообразования\rC71, C72, C91, D25, D33, D48\n\r"));
    QVERIFY(
        text.endsWith("\n\rНевролог\rD33.0, F06.6, I61.9, I63.9, J09, J12.2, J20, J40, J70, J35, J51, J56, "
                      "J71.1, J71.2, M42.1"));
    // There are 19 sections, so 18 "\n\r" separators. Every "\n" belongs to a separator, and the
    // "\r" count is 19, one inside each section, plus 18, one in each separator.
    QCOMPARE(text.count("\n\r"), 18);
    QCOMPARE(text.count(u'\n'), 18);
    QCOMPARE(text.count(u'\r'), 19 + 18);
    QVERIFY(!text.contains("\r\n"));

    const QStringList sections = text.split("\n\r");
    QCOMPARE(sections.size(), 19);
    QStringList captions;
    for (const QString& section : sections) {
        QCOMPARE(section.count(u'\r'), 1);
        captions << section.section(u'\r', 0, 0);
        QVERIFY2(!section.section(u'\r', 1).isEmpty(), qPrintable(section));
    }
    // captions.mid(0, 16) must equal GroupCaptions().mid(1): the summary skips "Прикрепленное
    // население".
    QCOMPARE(captions.mid(0, 16), GroupCaptions().mid(1));
    QCOMPARE(captions.mid(16), (QStringList{"Хирург", "Лор", "Невролог"}));
}

void TestClipboardTexts::summarySections_data()
{
    QTest::addColumn<QString>("section");
    QTest::newRow("Хирург") << "Хирург\rI70.2, I80.0, I87.0, I83.9, K25, K26, K85, K86, K80.0, K80.1";
    // J35 stands in both of the last two sections: they are independent.
    QTest::newRow("Лор") << "Лор\rJ31.0, J31.2, J32, J35, J37";
    QTest::newRow("Симптомы") << "Симптомы, признаки и неточно обозначенные состояния\rR00.99, R04, R54";
    QTest::newRow("last group")
        << "Болезни эндокринной системы и нарушения обмена\rE01, E02, E04, E05, E06, E07, "
           "E10, E11, E20, E22, E27, E23.2, E23.3, E66, E89, J34.2, J35, J36, J39, J37.0, "
           "J37.1, J38.0, J42, J43, J45, J47, J84.1, R73.0";
}

void TestClipboardTexts::summarySections()
{
    QFETCH(QString, section);
    // Each data row must equal one whole section after the split, caption and codes together, not
    // merely a part of it.
    QVERIFY(AllGroupsSummaryText().split("\n\r").contains(section));
}

QTEST_GUILESS_MAIN(TestClipboardTexts)
#include "test_clipboard_texts.moc"
