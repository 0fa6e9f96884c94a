#pragma once

// The search over the list the client holds: the typed text becomes up to three prefixes of name
// fields (or one prefix of the SNILS when it holds a digit), matched without regard to letter case,
// Cyrillic included.

#include "registry/uPatientList.h"

#include <QList>
#include <QString>

#include <string>

namespace talir {

struct TSearchTerm {
    QString field; // "SNILS", "LastName", "FirstName" or "FatherName"
    QString word;  // the prefix; an empty word matches any present value
    bool operator==(const TSearchTerm&) const = default;
};

// The terms of a typed text: with any digit 0-9 the first word on SNILS, otherwise the first three
// words on LastName, FirstName and FatherName. Words are split at every blank, so two blanks give
// an empty word. Empty when the text holds nothing but blanks.
QList<TSearchTerm> SearchTerms(const QString& text);

// The first position, in the shown order, whose row matches every term; -1 when none does (also
// when a term's field is not in the list).
int FindPatientRow(const TListTable& list, const QList<TSearchTerm>& terms);

// Shared by the search and the sort: UTF-8 decoding that never fails (a bad byte reads as U+FFFD)
// and the case folding both use.
char32_t NextCodePoint(const char*& p, const char* end);
char32_t FoldCase(char32_t c);
std::u32string FoldedText(QStringView text);

} // namespace talir
