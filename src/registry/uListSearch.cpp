#include "registry/uListSearch.h"

#include <QChar>

namespace talir {

char32_t NextCodePoint(const char*& p, const char* end)
{
    const auto b0 = static_cast<unsigned char>(*p++);
    if (b0 < 0x80)
        return b0;
    int extra = 0;
    char32_t c = 0;
    if ((b0 & 0xE0) == 0xC0) {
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

char32_t FoldCase(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    if (c >= 0x410 && c <= 0x42F) // А..Я
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) // Ѐ..Џ, Ё among them
        return c + 0x50;
    if (c >= 0x430 && c <= 0x45F)
        return c;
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
    for (qsizetype i = 0; i < words.size() && i < fields.size(); ++i)
        terms.append({fields[i], words[i]});
    return terms;
}

namespace {

struct CompiledTerm {
    int field;
    std::u32string word;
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
        compiled.push_back({field, FoldedText(t.word)});
    }
    const int rows = list.rowCount();
    for (int pos = 0; pos < rows; ++pos) {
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
