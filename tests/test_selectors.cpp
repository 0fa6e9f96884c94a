// The branch and district selectors: their statements as composed and their items from a real
// registry server.

#include "fixtures/RegistryFixture.h"
#include "platform/rest/HttpRestClient.h"
#include "registry/uSelectors.h"

#include <QTest>

using namespace talir;
using namespace talir::test;

class TestSelectors : public QObject {
    Q_OBJECT

    std::unique_ptr<RegistryFixture> m_fx;
    // Logged in once in initTestCase as the user tied to organisation 4401 and shared by every
    // load test; the failure test uses a null client and a client without a login instead.
    std::unique_ptr<HttpRestClient> m_client;

    // Turns each item into "text|value", so the leading "all" item, whose value is empty, reads
    // "Все филиалы|". An empty optional also gives an empty list, which is why failed loads are
    // checked with QVERIFY rather than through this helper.
    static QStringList texts(const std::optional<TSelectorItems>& items)
    {
        QStringList out;
        if (items)
            for (const auto& i : *items)
                out << i.text + u'|' + i.value;
        return out;
    }

private slots:
    void initTestCase()
    {
        m_fx = std::make_unique<RegistryFixture>();
        QVERIFY(m_fx->isRunning());
        const qint64 mo = m_fx->addMO(QStringLiteral("4401"), QStringLiteral("Больница № 1"));
        m_fx->addUser(QStringLiteral("ВРАЧ"), QStringLiteral("PASS"), 1, {mo});
        m_client = std::make_unique<HttpRestClient>(m_fx->host(), m_fx->portText());
        QVERIFY(m_client->SetUser(QStringLiteral("ВРАЧ"), QStringLiteral("PASS")));
        // The seed rows cover the edge cases. Branch 7 has no Reg rows. Branch 05 of 4402 belongs
        // to another organisation. Patient c has a null AG. Patients a and d share district 2 in
        // branch 05, so the distinct selects must merge them.
        QVERIFY(m_fx->exec(QStringLiteral(
            "INSERT INTO Branch(TFOMSCode, BranchCode, Name) VALUES('4401', '05', 'Филиал Южный'), "
            "('4401', '1', 'Амбулатория'), ('4401', '7', 'Без пациентов'), ('4402', '05', 'Чужой');"
            "INSERT INTO Reg(PatientId, TFOMSCode, BranchCode, StateNumber, AG) VALUES"
            "('a', '4401', '05', 2, '2024-01-01'), ('b', '4401', '05', 10, '2024-01-01'), "
            "('c', '4401', '1', 1, NULL), ('d', '4401', '05', 2, '2024-02-01'), "
            "('e', '4402', '05', 3, '2024-01-01');")));
    }

    void statements()
    {
        // The texts are compared character for character, double spaces and :('…'): markers
        // included, so any change to spacing in the composed statement fails here.
        QCOMPARE(BranchSelectorStatement(rsAg, "4401"), "SELECT distinct b.Name, r.BranchCode FROM REG r "
                                                        "INNER JOIN Branch b on b.TFomsCode = r.TFomsCode "
                                                        "AND b.BranchCode = r.BranchCode WHERE Date(Ag) is "
                                                        "not Null  AND b.TFomsCode = :('4401'): ORDER BY "
                                                        "b.Name");
        QCOMPARE(BranchSelectorStatement(rsPN, "4401"),
                 "SELECT distinct b.Name, r.BranchCode FROM REG r INNER JOIN Branch b on b.TFomsCode = "
                 "r.TFomsCode "
                 "AND b.BranchCode = r.BranchCode WHERE b.TFomsCode = :('4401'): ORDER BY b.Name");
        QCOMPARE(DistrictSelectorStatement(rsAg, "4401", "05"),
                 "SELECT distinct StateNumber FROM REG WHERE Date(Ag) is not Null  AND TFomsCode  = "
                 ":('4401'): AND "
                 "BranchCode = :('05'): ORDER BY  StateNumber");
        // With empty organisation and branch codes, the whole WHERE clause is dropped, not just
        // its conditions.
        QCOMPARE(DistrictSelectorStatement(rsPN, "", ""),
                 "SELECT distinct StateNumber FROM REG ORDER BY  StateNumber");
    }

    void listConditions()
    {
        QCOMPARE(BranchListCondition("4401", ""), "TFomsCode =4401");
        QCOMPARE(BranchListCondition("4401", "05"), "TFomsCode =4401 AND BranchCode =:('05'):");
        QCOMPARE(BranchListCondition("4401", "a'b"), "TFomsCode =4401 AND BranchCode =:('a''b'):");
        QCOMPARE(DistrictListCondition("4401", ""), "TFomsCode = :('4401'):");
        QCOMPARE(DistrictListCondition("4401", "5"), "TFomsCode = :('4401'): AND StateNumber = :(5):");
    }

    void branchItems()
    {
        // Only branches of the organisation with patients of the group, by name, after the "all" item.
        QCOMPARE(texts(LoadBranchItems(m_client.get(), rsAg, "4401")),
                 QStringList({"Все филиалы|", "Филиал Южный|05"}));
        // With no AG filter, Амбулатория (branch 1, patient c) appears and sorts by name before
        // Филиал Южный. Без пациентов stays out because the inner join with Reg needs at least one
        // patient.
        QCOMPARE(texts(LoadBranchItems(m_client.get(), rsPN, "4401")),
                 QStringList({"Все филиалы|", "Амбулатория|1", "Филиал Южный|05"}));
        // Against this data, this group yields no branch at all, and only the "all" item is left.
        QCOMPARE(texts(LoadBranchItems(m_client.get(), rsNovoObr, "4401")), QStringList({"Все филиалы|"}));
    }

    void districtItems()
    {
        // Numeric order, as the integer column gives it.
        QCOMPARE(texts(LoadDistrictItems(m_client.get(), rsPN, "4401", "")),
                 QStringList({"Все участки|", "Участок №1|1", "Участок №2|2", "Участок №10|10"}));
        // In branch 05 with a non-null AG, patients a, b and d give districts 2, 10 and 2, which
        // reduce to 2 and 10.
        QCOMPARE(texts(LoadDistrictItems(m_client.get(), rsAg, "4401", "05")),
                 QStringList({"Все участки|", "Участок №2|2", "Участок №10|10"}));
        // Branch "5" is compared as quoted text, so it does not match "05" and no district is
        // found.
        QCOMPARE(texts(LoadDistrictItems(m_client.get(), rsAg, "4401", "5")), QStringList({"Все участки|"}));
    }

    void failures()
    {
        // A null client and a client that never called SetUser both give an empty optional rather
        // than a list holding only the "all" item.
        QVERIFY(!LoadBranchItems(nullptr, rsAg, "4401"));
        HttpRestClient anonymous(m_fx->host(), m_fx->portText());
        QVERIFY(!LoadBranchItems(&anonymous, rsAg, "4401"));
        QVERIFY(!LoadDistrictItems(&anonymous, rsAg, "4401", ""));
    }
};

QTEST_GUILESS_MAIN(TestSelectors)

#include "test_selectors.moc"
