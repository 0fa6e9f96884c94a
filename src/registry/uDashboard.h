#pragma once

#include <QString>
#include <QStringList>

namespace talir {

// Fills 18 entries from the organisation's statistics row with the highest ID: entries 0..16 the
// counts in decimal, entry 17 the row's date as "dd.mm". No row gives zeros and "30.12".
void LoadGroupCounts(QStringList& counts, const QString& moCode);

} // namespace talir
