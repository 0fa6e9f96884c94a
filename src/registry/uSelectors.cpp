/*
 * Builds the statements of the branch and district selectors, loads their items through the
 * client, and turns a choice back into a list condition. Bound values go through
 * protocol::FormatUTF8 with "?" placeholders. The group's date filter is applied first, so any
 * later condition joins with AND. loadItems serves both loaders: it puts the "all" item with an
 * empty value first, then adds one item per result row.
 */
#include "registry/uSelectors.h"

#include "platform/rest/HttpRestClient.h"
#include "platform/rest/Protocol.h"
#include "registry/uQueryHelpers.h"

namespace talir {

namespace {

// Formats one "?" placeholder bound to the string, which gives the value in its literal form for
// the statement.
QString inlineText(const QString& value)
{
    return protocol::FormatUTF8(u"?", {QVariant(value)});
}

// A district number goes to the server as an integer; anything else (which the integer column
// cannot give) still travels as a safely quoted text value.
QString inlineDistrict(const QString& district)
{
    bool ok = false;
    // Example: "12" parses and goes in as the number 12, while "12a" fails and goes in as text.
    const qint64 number = district.toLongLong(&ok);
    return ok ? protocol::FormatUTF8(u"?", {QVariant(number)}) : inlineText(district);
}

std::optional<TSelectorItems> loadItems(HttpRestClient* client, const QString& statement,
                                        const QString& allText, const QString& prefix, int textField,
                                        int valueField)
{
    if (!client)
        return std::nullopt;
    // No table gives nullopt, which callers can tell apart from a list that holds only the "all"
    // item.
    const auto table = client->ExecuteList(statement.toUtf8());
    if (!table)
        return std::nullopt;
    TSelectorItems items;
    // One extra slot is reserved for the leading "all" item.
    items.reserve(table->rowCount() + 1);
    items.append({allText, QString()});
    // Data rows count from 1. Example: for districts, text and value both come from field 0, so
    // the row "5" becomes the text "Участок №5" with the value "5".
    for (int row = 1; row <= table->rowCount(); ++row)
        items.append({prefix + table->cellString(row, textField), table->cellString(row, valueField)});
    return items;
}

} // namespace

QString AllBranchesText()
{
    return QStringLiteral("Все филиалы");
}

QString AllDistrictsText()
{
    return QStringLiteral("Все участки");
}

QString BranchSelectorStatement(TRegSegment group, const QString& moCode)
{
    // For rsPN no date filter is added, so the organisation condition that follows gets WHERE; for
    // any other group it gets AND.
    QString sql =
        AddSegmentFilter(group, QStringLiteral("SELECT distinct b.Name, r.BranchCode FROM REG r INNER JOIN "
                                               "Branch b on b.TFomsCode = r.TFomsCode AND b.BranchCode = "
                                               "r.BranchCode"));
    sql = AddCondition(sql, protocol::FormatUTF8(u"b.TFomsCode = ?", {QVariant(moCode)}));
    return sql + QStringLiteral(" ORDER BY ") + QStringLiteral("b.Name");
}

QString DistrictSelectorStatement(TRegSegment group, const QString& moCode, const QString& branchCode)
{
    // The organisation and the branch are each added only when their code is non-empty, so either
    // can be left open.
    QString sql = AddSegmentFilter(group, QStringLiteral("SELECT distinct StateNumber FROM REG"));
    if (!moCode.isEmpty())
        sql = AddCondition(sql, protocol::FormatUTF8(u"TFomsCode  = ?", {QVariant(moCode)}));
    if (!branchCode.isEmpty())
        sql = AddCondition(sql, protocol::FormatUTF8(u"BranchCode = ?", {QVariant(branchCode)}));
    return sql + QStringLiteral(" ORDER BY ") + QStringLiteral(" StateNumber");
}

std::optional<TSelectorItems> LoadBranchItems(HttpRestClient* client, TRegSegment group,
                                              const QString& moCode)
{
    // The branch name (field 0) is shown and the branch code (field 1) is the item's value.
    return loadItems(client, BranchSelectorStatement(group, moCode), AllBranchesText(), QString(), 0, 1);
}

std::optional<TSelectorItems> LoadDistrictItems(HttpRestClient* client, TRegSegment group,
                                                const QString& moCode, const QString& branchCode)
{
    return loadItems(client, DistrictSelectorStatement(group, moCode, branchCode), AllDistrictsText(),
                     QStringLiteral("Участок №"), 0, 0);
}

QString BranchListCondition(const QString& moCode, const QString& branchCode)
{
    // The organisation code is appended as written, while the branch code is formatted as a text
    // value.
    QString condition = QStringLiteral("TFomsCode =") + moCode;
    if (!branchCode.isEmpty())
        condition += QStringLiteral(" AND BranchCode =") + inlineText(branchCode);
    return condition;
}

QString DistrictListCondition(const QString& moCode, const QString& district)
{
    // Example: district "7" gives "TFomsCode = " plus the formatted code, then " AND StateNumber =
    // 7".
    QString condition = QStringLiteral("TFomsCode = ") + inlineText(moCode);
    if (!district.isEmpty())
        condition += QStringLiteral(" AND ") + QStringLiteral("StateNumber = ") + inlineDistrict(district);
    return condition;
}

} // namespace talir
