#pragma once

// The branch and district selectors of the list: their statements, their items read from the
// registry, and the list conditions that a choice in them gives.

#include "registry/uProjectConst.h"

#include <QList>
#include <QString>

#include <optional>

namespace talir {

class HttpRestClient;

// One item of a selector: the text shown and the value behind it (empty for the "all" item).
struct TSelectorItem {
    QString text;
    QString value;
    bool operator==(const TSelectorItem&) const = default;
};
using TSelectorItems = QList<TSelectorItem>;

// The "all" items, as stored; the selectors show every item in capitals.
QString AllBranchesText();  // "Все филиалы"
QString AllDistrictsText(); // "Все участки"

// Branches of the organisation that have patients in the group, by name.
QString BranchSelectorStatement(TRegSegment group, const QString& moCode);
// District numbers of the organisation (and branch, when given) with patients in the group, in
// numeric order. Either code may be empty.
QString DistrictSelectorStatement(TRegSegment group, const QString& moCode, const QString& branchCode);

// The "all" item followed by one item per result row; nothing when the statement failed or there
// is no client.
std::optional<TSelectorItems> LoadBranchItems(HttpRestClient* client, TRegSegment group,
                                              const QString& moCode);
std::optional<TSelectorItems> LoadDistrictItems(HttpRestClient* client, TRegSegment group,
                                                const QString& moCode, const QString& branchCode);

// The list's extra condition after a branch choice; an empty branch code means all branches.
QString BranchListCondition(const QString& moCode, const QString& branchCode);
// The list's extra condition after a district choice (or Apply, or the criterion button); an empty
// district means all districts.
QString DistrictListCondition(const QString& moCode, const QString& district);

} // namespace talir
