#pragma once

// The search over the list the client holds: the typed text becomes up to three prefixes of name
// fields (or one prefix of the SNILS when it holds a digit), matched without regard to letter case,
// Cyrillic included.

#include "registry/uPatientList.h"

#include <QList>
#include <QString>

#include <cstdint>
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
// and the case folding both use. ASCII and Cyrillic, nearly every character of the registry, take
// the inline paths.
char32_t NextCodePointSlow(const char*& p, const char* end);
char32_t FoldCaseSlow(char32_t c);

inline char32_t NextCodePoint(const char*& p, const char* end)
{
    const auto b0 = static_cast<unsigned char>(p[0]);
    if (b0 < 0x80) {
        ++p;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2 && end - p >= 2 &&
        (static_cast<unsigned char>(p[1]) & 0xC0) == 0x80) {
        const char32_t c = (char32_t(b0 & 0x1F) << 6) | (static_cast<unsigned char>(p[1]) & 0x3F);
        p += 2;
        return c;
    }
    return NextCodePointSlow(p, end);
}

inline char32_t FoldCase(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    if (c >= 0x410 && c <= 0x42F) // А..Я
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) // Ѐ..Џ, Ё among them
        return c + 0x50;
    if (c >= 0x430 && c <= 0x45F)
        return c;
    return FoldCaseSlow(c);
}
std::u32string FoldedText(QStringView text);
// The first four case-folded characters of a UTF-8 text, 16 bits each from the highest bits down
// (0 past the end, 0xFFFF for a character beyond 16 bits): equal prefixes have equal keys.
std::uint64_t SearchPrefixKey(QByteArrayView utf8);

} // namespace talir
