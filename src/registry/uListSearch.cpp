/*
 * Implements the client-side patient search and the UTF-8 decoding and case folding it shares with
 * sorting. SearchTerms turns typed text into field and prefix pairs; FindPatientRow folds each
 * prefix once, screens every row against the list's cached 64-bit prefix keys from
 * SearchPrefixKey, and only for rows passing that screen decodes the cell and compares characters
 * in full. The inline fast paths in the header fall back to the slow functions here.
 */
#include "registry/uListSearch.h"

#include <QChar>

namespace talir {

char32_t NextCodePointSlow(const char*& p, const char* end)
{
    // On a bad sequence only the lead byte is consumed, so the bytes after it are read again on
    // their own; e.g. 0xC3 followed by 'A' gives U+FFFD and then 'A'.
    const auto b0 = static_cast<unsigned char>(*p++);
    if (b0 < 0x80)
        return b0;
    int extra = 0;
    char32_t c = 0;
    if (b0 < 0xC2) { // a lone continuation byte or an overlong form
        return 0xFFFD;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        c = b0 & 0x07;
    } else {
        return 0xFFFD;
    }
    if (end - p < extra)
        return 0xFFFD;
    for (int i = 0; i < extra; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        if ((b & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (b & 0x3F);
    }
    p += extra;
    return c;
}

char32_t FoldCaseSlow(char32_t c)
{
    return QChar::toCaseFolded(c);
}

std::u32string FoldedText(QStringView text)
{
    std::u32string out;
    out.reserve(std::size_t(text.size()));
    for (const char32_t c : text.toUcs4())
        out.push_back(FoldCase(c));
    return out;
}

namespace {

std::uint64_t prefixChar(char32_t c)
{
    const char32_t f = FoldCase(c);
    // Characters past 16 bits clamp to 0xFFFF, as FindPatientRow packs its words, so cached keys
    // and search prefixes agree.
    return f < 0xFFFF ? f : 0xFFFF;
}

} // namespace

std::uint64_t SearchPrefixKey(QByteArrayView utf8)
{
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    std::uint64_t key = 0;
    for (int i = 0; i < 4; ++i)
        key = (key << 16) | (p != end ? prefixChar(NextCodePoint(p, end)) : 0);
    return key;
}

QList<TSearchTerm> SearchTerms(const QString& text)
{
    if (text.trimmed().isEmpty())
        return {};
    const bool hasDigit =
        std::any_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    static const QStringList nameFields = {QStringLiteral("LastName"), QStringLiteral("FirstName"),
                                           QStringLiteral("FatherName")};
    const QStringList fields = hasDigit ? QStringList{QStringLiteral("SNILS")} : nameFields;
    const QStringList words = text.split(u' ');
    QList<TSearchTerm> terms;
    // Words beyond the available fields are ignored: four words give three name terms, and with a
    // digit only the first word is used.
    for (qsizetype i = 0; i < words.size() && i < fields.size(); ++i)
        terms.append({fields[i], words[i]});
    return terms;
}

namespace {

struct CompiledTerm {
    int field;
    std::u32string word;
    const std::vector<std::uint64_t>* prefixes; // by data row
    std::uint64_t prefix, mask;                 // the word's first characters and where they lie
};

bool startsWithFolded(QByteArrayView cell, const std::u32string& word)
{
    const char* p = cell.data();
    const char* end = p + cell.size();
    for (const char32_t w : word) {
        if (p == end)
            return false;
        const auto b = static_cast<unsigned char>(*p);
        // ASCII needs no decoding; most names are Cyrillic, two bytes each.
        const char32_t c = b < 0x80 ? (++p, char32_t(b)) : NextCodePoint(p, end);
        if (FoldCase(c) != w)
            return false;
    }
    return true;
}

} // namespace

int FindPatientRow(const TListTable& list, const QList<TSearchTerm>& terms)
{
    if (terms.isEmpty())
        return -1;
    std::vector<CompiledTerm> compiled;
    for (const auto& t : terms) {
        const int field = list.table().fieldIndex(t.field);
        if (field < 0)
            return -1;
        CompiledTerm c{field, FoldedText(t.word), &list.searchPrefixes(field), 0, 0};
        std::uint64_t prefix = 0, mask = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const bool used = i < c.word.size();
            // Unused slots are 0 in prefix and mask, so a short word compares only its own
            // characters: "ив" gives mask 0xFFFFFFFF00000000, and an empty word a mask of 0 that
            // lets every row through to the full check.
            prefix = (prefix << 16) | (used ? (c.word[i] < 0xFFFF ? c.word[i] : 0xFFFF) : 0);
            mask = (mask << 16) | (used ? 0xFFFF : 0);
        }
        c.prefix = prefix;
        c.mask = mask;
        compiled.push_back(std::move(c));
    }
    const int rows = list.rowCount();
    for (int pos = 0; pos < rows; ++pos) {
        // The prefix cache is indexed by the 1-based data row, not by the shown position pos.
        const auto row = std::size_t(list.dataRow(pos) - 1);
        // Most rows differ in their first characters: a look at the compact prefixes rejects them.
        bool candidate = true;
        for (const auto& t : compiled)
            if (((*t.prefixes)[row] & t.mask) != t.prefix) {
                candidate = false;
                break;
            }
        if (!candidate)
            continue;
        // The screen passes rows that differ only past four characters or in clamped characters,
        // so the full comparison decides.
        bool match = true;
        for (const auto& t : compiled) {
            // LIKE 'x%' never matches a missing value, not even with an empty x.
            if (list.isNull(pos, t.field) || !startsWithFolded(list.cell(pos, t.field), t.word)) {
                match = false;
                break;
            }
        }
        if (match)
            return pos;
    }
    return -1;
}

} // namespace talir
