/*
 * Holds the one table of disease groups and the lookups that read it. The table is built inside
 * groupTable on first use, and every function here indexes it by ordinal. RegGroup maps an ordinal
 * outside the enumeration to the rsLogin slot. RegSegmentName builds "rs" plus the short name, and
 * RegSegmentByName matches names with that prefix dropped. DashboardOrder picks the tiles with a
 * positive dashboardPlace and sorts them by it. GroupCaptions keeps the 17 captions of ordinals
 * 0..16.
 */
#include "registry/uProjectConst.h"

#include <algorithm>
#include <array>

namespace talir {

namespace {

// Built once on first use; the table never changes during the run.
const std::array<TRegGroup, RegSegmentCount>& groupTable()
{
    // The lambda is invoked right away to fill a function-local static, and the language runs that
    // initializer only once, even when several threads make the first call together.
    static const std::array<TRegGroup, RegSegmentCount> table = [] {
        // The captions are Cyrillic UTF-8 literals, so every text goes through fromUtf8 to reach
        // the QString intact.
        auto s = [](const char* text) { return QString::fromUtf8(text); };
        // Builds a QStringList of diagnosis-code patterns, decoding each literal as UTF-8, and
        // keeps the given order.
        auto list = [](std::initializer_list<const char*> items) {
            QStringList out;
            for (const char* item : items)
                out << QString::fromUtf8(item);
            return out;
        };
        // Entries must stay in enumeration order, because each lookup indexes by ordinal, so entry
        // i must carry value i. rsPN and rsLogin have dashboardPlace 0 and are not tiles. The
        // other sixteen use places 1..16, each exactly once.
        return std::array<TRegGroup, RegSegmentCount>{{
            {rsPN, s("PN"), s("PN"), s("Прикрепленное население"), 0, {}},
            {rsAg, s("Ag"), s("AG"), s("Артериальная гипертония"), 1, list({"I1[0|1]%"})},
            {rsNovoObr, s("NovoObr"), s("NovoObr"), s("Новообразования"), 2,
             list({"C7[1|2]%", "C91%", "D25%", "D33%", "D48%"})},
            {rsBolKrOr, s("BolKrOr"), s("BolKrOr"), s("Болезни крови и кроветворных органов"), 3,
             list({"D5[0|1|3]%"})},
            {rsSimtPNOS, s("SimtPNOS"), s("SimtPNOS"),
             s("Симптомы, признаки и неточно обозначенные состояния"), 10, list({"R00.99%", "R04%", "R54%"})},
            {rsBolGlaza, s("BolGlaza"), s("BolGlaza"), s("Болезни глаза и его придатков"), 13,
             list({"B30%", "H00.1%", "H01.[0|1]%", "H1[0|5|6|8]%", "H2[0|5|7]%", "H3[1|3|5|6]%", "H4[0|6]%",
                   "H52.[0|1|2|4]%", "H57.8%"})},
            {rsBolKozhi, s("BolKozhi"), s("BolKozhi"), s("Болезни кожи и подкожной клетчатки"), 6,
             list({"L0[2|3|4]%", "L[2|3|4|5]0%", "L52%"})},
            {rsBolKMSST, s("BolKMSST"), s("BolKMSST"),
             s("Болезни костно-мышечной системы и соединительной ткани"), 7,
             list({"M02.[3|8]%", "M0[5|6|7]",  "M05.[3|8]%", "M06.[0.9]%", "M1[7|9]%",
                   "M21.4%",     "M24.9%",     "M25.[4|5]%", "M3[0|2|4]%", "M31.[0|1|3|4|5]%",
                   "M35.[7|9]%", "M4[2|5|7]%", "M54%",       "M60%",       "M65.68%",
                   "M70.79%",    "M71.2%",     "M75.0%",     "M77.3%",     "M91.94%"})},
            {rsBolOrPsh, s("BolOrPsh"), s("BolOrPsh"), s("Болезни органов пищеварения"), 5,
             list({"K2[0|5|6]%", "K29.[1|4|5|9]", "K31%", "K52%", "K52.9%", "K7[3|4]%", "K80%", "K81.[0|1]%",
                   "K82.8%", "K85%", "K86.1%", "K91.8%", "K91.9%"})},
            {rsBolMochS, s("BolMochS"), s("BolMochS"), s("Болезни мочеполовой системы"), 8,
             list({"C6[1|7]%", "D30%", "N03%", "N1[0|1|3|7|8]%", "K2[0|1|3]%", "N28.[1|8]%", "N30.[0|1]%",
                   "N3[4|5|6|9]%", "N39.4%", "N4[0|3|5|7]%", "N41.[0|1]%", "N50%", "N70.[0|1|9]%",
                   "N75.[0|1]%", "Q63%", "R32%"})},
            {rsBolUhaSO, s("BolUhaSO"), s("BolUhaSO"), s("Болезни уха и сосцевидного отростка"), 14,
             list({"H6[0|1|5]%", "H62.2%", "H90.[1|3]%", "H92.0%", "H93.1%"})},
            {rsBolSisKr, s("BolSisKr"), s("BolSisKr"), s("Болезни системы кровообращения"), 15,
             list({"I0[0|1|2|5|6|7|8|9]%", "I1[0|1|2|3|5]%", "I2[0|1|2|4]%", "I25.[1|2|5|9]%", "I33%",
                   "I34.1%", "I4[2|7]%", "I[5|7]0%", "I6[0|1|3|9]%", "I67.[2|4]%", "I74.4%", "I8[0|4]%",
                   "I99%"})},
            {rsBolOrgDh, s("BolOrgDh"), s("BolOrgDh"), s("Болезни органов дыхания"), 16,
             list({"J0[0|1|2|3|4]%", "J1[0|8]%", "J2[0|2]%", "J30%", "J31.[0|1]%"})},
            {rsTravmOtr, s("TravmOtr"), s("TravmOtr"), s("Травмы и отравления"), 11,
             list({"S0[2|4|5]%", "S06.0%", "S09.9%", "T1[5|6|7]%", "T29%", "T78.4%", "T90.[2|5]%",
                   "T91.[1|3]%", "T9[2|3].4%"})},
            {rsVrAnPorR, s("VrAnPorR"), s("VrAnPorR"), s("Врожденные аномалии и пороки развития"), 9,
             list({"Q20.28%", "Q90.99%"})},
            {rsFactZdCh, s("FactZdCh"), s("FactZdCh"), s("Факторы, влияющие на состояние здоровья человека"),
             12, list({"Z00.0%", "Z01.[0|1|4]%", "Z34.0%"})},
            {rsBolEnSis, s("BolEnSis"), s("BolEnSis"), s("Болезни эндокринной системы и нарушения обмена"), 4,
             list({"E0[1|2|4|5|6|7]%", "E1[0|1]%", "E2[0|2|7]%", "E23.[2|3]%", "E66%", "E89%", "J34.2%",
                   "J3[5|6|9]%", "J37.[0|1]%", "J38.0%", "J4[2|3|5|7]%", "J84.1%", "R73.0%"})},
            {rsLogin, QString(), QString(), QString(), 0, {}},
        }};
    }();
    // The reference points into the static array, so callers may keep it for the whole run.
    return table;
}

} // namespace

// Example: TRegSegment(-1) and TRegSegment(18) both return the rsLogin entry, whose short name,
// column and caption are empty.
const TRegGroup& RegGroup(TRegSegment value)
{
    const int i = int(value);
    // An ordinal outside the enumeration (the list's "no group" -1) reads as the slot without a group.
    return groupTable()[i >= 0 && i < RegSegmentCount ? i : int(rsLogin)];
}

QString RegSegmentName(TRegSegment value)
{
    // Out-of-range ordinals are checked before indexing, so the table is never read past its 18
    // slots.
    const int i = int(value);
    if (i < 0 || i >= RegSegmentCount)
        return QString();
    // rsLogin's short name is empty, so the generic branch would give just "rs"; that is why its
    // name is written out here.
    if (value == rsLogin)
        return QStringLiteral("rsLogin");
    // Example: rsAg has short name "Ag", which gives "rsAg".
    return QStringLiteral("rs") + groupTable()[i].shortName;
}

int RegSegmentByName(QStringView shortName)
{
    // The loop covers all 18 ordinals, rsLogin included, so "Login" finds 17. The first match
    // wins.
    for (int i = 0; i < RegSegmentCount; ++i) {
        const QString name = RegSegmentName(TRegSegment(i));
        // Every in-range name starts with "rs", so sliced(2) is always valid. No name is empty
        // after the prefix, so an empty argument never matches and yields -1. Example: "AG"
        // against "Ag" compares equal without case and returns 1.
        if (QStringView(name).sliced(2).compare(shortName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QList<TRegSegment> DashboardOrder()
{
    QList<TRegSegment> order;
    // rsPN and rsLogin have place 0 and are left out, which leaves the 16 disease groups.
    for (const TRegGroup& g : groupTable())
        if (g.dashboardPlace > 0)
            order << g.value;
    // The places are distinct, so the order is fully fixed even though std::sort is not stable.
    // Example: rsBolEnSis (place 4) comes right after rsBolKrOr (place 3).
    std::sort(order.begin(), order.end(), [](TRegSegment a, TRegSegment b) {
        return RegGroup(a).dashboardPlace < RegGroup(b).dashboardPlace;
    });
    return order;
}

const QStringList& GroupCaptions()
{
    // The captions are computed once and kept, so callers may hold the returned reference.
    static const QStringList captions = [] {
        QStringList out;
        // The loop stops before rsLogin, so a caption's index equals its group's ordinal and can
        // serve as a combo-box index.
        for (int i = rsPN; i <= rsBolEnSis; ++i)
            out << groupTable()[i].caption;
        return out;
    }();
    return captions;
}

} // namespace talir
