#pragma once

// The texts that the clipboard commands put on the clipboard: a group label's caption and codes,
// and the summary of every group's and three specialities' diagnosis codes.

#include "registry/uProjectConst.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace talir {

// One section of the summary: a caption and its diagnosis-code patterns.
struct TCodeSection {
    QString caption;
    QStringList codePatterns;
};

// ExpandCodePatterns of the group's patterns: the hint of its caption label.
QString GroupCodesText(TRegSegment value);
// What the label's "Копировать" puts on the clipboard: caption + ": " + hint.
QString LabelCopyText(const QString& caption, const QString& hint);
// The three specialities ("Хирург", "Лор", "Невролог") with their own pattern lists.
const QList<TCodeSection>& SpecialitySections();
// The 19 sections of the summary: the 16 groups in enumeration order, then the specialities.
QList<TCodeSection> SummarySections();
// Caption CR codes, sections joined by LF CR; nothing after the last codes.
QString AllGroupsSummaryText();

} // namespace talir
