#pragma once

// The disease groups: one table of data that the dashboard, the list, the reports and the
// clipboard texts all read.

#include <QString>
#include <QStringList>

namespace talir {

// The ordinal is the group's number everywhere: button tags, combo-box indexes, counts, captions.
enum TRegSegment {
    rsPN = 0,
    rsAg,
    rsNovoObr,
    rsBolKrOr,
    rsSimtPNOS,
    rsBolGlaza,
    rsBolKozhi,
    rsBolKMSST,
    rsBolOrPsh,
    rsBolMochS,
    rsBolUhaSO,
    rsBolSisKr,
    rsBolOrgDh,
    rsTravmOtr,
    rsVrAnPorR,
    rsFactZdCh,
    rsBolEnSis,
    rsLogin,
};
inline constexpr int RegSegmentCount = 18;

struct TRegGroup {
    TRegSegment value;
    QString shortName;        // the value's name without "rs": "Ag", "NovoObr", ...; empty for rsLogin
    QString column;           // column in Reg / RegStat: "AG", "NovoObr", ...; "PN" for rsPN
    QString caption;          // empty for rsLogin
    int dashboardPlace;       // 1..16 in the dashboard's flow; 0 when not a tile
    QStringList codePatterns; // diagnosis-code patterns
};

// The group table, indexed by ordinal (18 entries). An ordinal outside the enumeration gives the
// entry of rsLogin (no group).
const TRegGroup& RegGroup(TRegSegment value);
// The value's enumeration name: "rsAg", "rsBolEnSis", "rsLogin"; empty outside the enumeration.
QString RegSegmentName(TRegSegment value);
// "rs" + name, found without regard to letter case ("Ag" and "AG" both find rsAg); -1 when none.
int RegSegmentByName(QStringView shortName);
// The 16 groups (rsAg..rsBolEnSis) in dashboard order.
QList<TRegSegment> DashboardOrder();
// The 17 captions of ordinals 0..16 in enumeration order.
const QStringList& GroupCaptions();

} // namespace talir
