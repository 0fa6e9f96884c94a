/*
 * Reads, through the global REST client, the statistics row with the highest ID for one
 * organisation code and turns it into the dashboard's strings.
 */
#include "registry/uDashboard.h"

#include "registry/uProjectConst.h"
#include "session/uConnection.h"
#include "session/uData.h"

namespace talir {

void LoadGroupCounts(QStringList& counts, const QString& moCode)
{
    QString quoted = moCode;
    // Doubling single quotes keeps moCode inside the SQL string literal.
    quoted.replace(u'\'', QStringLiteral("''"));
    TSQLRegStat stat;
    if (RestClient)
        RestClient->Retrieve(QStringLiteral("ID = (SELECT MAX(ID) FROM RegStat WHERE TFomsCode = '") +
                                 quoted + QStringLiteral("')"),
                             {}, stat);
    counts.clear();
    for (int i = 0; i <= rsBolEnSis; ++i)
        counts << QString::number(stat.integer(RegGroup(TRegSegment(i)).column));
    // An organisation without statistics shows the zero date, 30 December 1899.
    const QDateTime date = stat.dateTime(u"Date");
    counts << (date.isValid() ? date.toString(QStringLiteral("dd.MM")) : QStringLiteral("30.12"));
}

} // namespace talir
