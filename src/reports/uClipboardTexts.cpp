/*
 * Builds the clipboard texts from the group table and a fixed list of specialities. The summary
 * walks the 16 disease groups in enumeration order and then the three specialities.
 * ExpandCodePatterns turns each section's patterns into its code text.
 */
#include "reports/uClipboardTexts.h"

#include "texts/uTextFormat.h"

namespace talir {

QString GroupCodesText(TRegSegment value)
{
    return ExpandCodePatterns(RegGroup(value).codePatterns);
}

QString LabelCopyText(const QString& caption, const QString& hint)
{
    return caption + QStringLiteral(": ") + hint;
}

const QList<TCodeSection>& SpecialitySections()
{
    // The list is built once and kept, so the returned reference stays valid.
    static const QList<TCodeSection> sections{
        {QStringLiteral("Хирург"),
         {QStringLiteral("I70.2%"), QStringLiteral("I8[0|7].0"), QStringLiteral("I83.9"),
          QStringLiteral("K2[5|6]"), QStringLiteral("K8[5|6]"), QStringLiteral("K80.[0|1]")}},
        {QStringLiteral("Лор"), {QStringLiteral("J31.[0|2]"), QStringLiteral("J3[2|5|7]")}},
        {QStringLiteral("Невролог"),
         {QStringLiteral("D33.0"), QStringLiteral("F06.6"), QStringLiteral("I6[1|3].9"),
          QStringLiteral("J09"), QStringLiteral("J12.2"), QStringLiteral("J[2|4|7]0"), QStringLiteral("J35"),
          QStringLiteral("J5[1|6]"), QStringLiteral("J71.[1|2]"), QStringLiteral("M42.1")}},
    };
    return sections;
}

QList<TCodeSection> SummarySections()
{
    QList<TCodeSection> sections;
    // rsPN and rsLogin are skipped because they have no code patterns.
    for (int i = rsAg; i <= rsBolEnSis; ++i) {
        const TRegGroup& group = RegGroup(TRegSegment(i));
        sections.append({group.caption, group.codePatterns});
    }
    // The specialities are appended after the groups, so they close the summary.
    sections.append(SpecialitySections());
    return sections;
}

QString AllGroupsSummaryText()
{
    QString text;
    bool first = true;
    for (const TCodeSection& section : SummarySections()) {
        // Sections are joined by LF then CR (in that order); a lone CR parts caption and codes.
        if (!first)
            text += QStringLiteral("\n\r");
        first = false;
        // Example: sections "A" with codes "x" and "B" with codes "y" give "A\rx\n\rB\ry".
        text += section.caption + u'\r' + ExpandCodePatterns(section.codePatterns);
    }
    return text;
}

} // namespace talir
