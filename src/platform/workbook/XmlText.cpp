/*
 * Turns UTF-8 and UTF-16 text into the byte strings written into xlsx XML parts. One scanner,
 * appendEscaped, serves both text nodes and cell text: it copies runs of unchanged bytes in one
 * append, checks UTF-8 as it goes, replaces bad bytes, escapes or drops control characters and,
 * for cells, stops at the length limit. The two public append functions only choose its flags.
 * AppendUtf8 converts Qt strings, and SerializePart renders a pugixml document with the package's
 * XML declaration.
 */
#include "platform/workbook/XmlText.h"

namespace talir::xlsx {

namespace {

// Written in place of each byte that does not start a valid, XML-allowed sequence, and of each
// lone surrogate in AppendUtf8.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Length of a valid UTF-8 sequence at s[i], or 0 when it is not one (or is a character that XML
// does not allow: surrogates, U+FFFE, U+FFFF).
std::size_t sequenceLength(std::string_view s, std::size_t i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    // cont also checks the bound, so a sequence cut short by the end of s gives 0.
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (b0 < 0x80)
        return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b0 == 0xE0 && b1 < 0xA0)
            return 0; // overlong
        if (b0 == 0xED && b1 >= 0xA0)
            return 0; // surrogate
        if (b0 == 0xEF && b1 == 0xBF && static_cast<unsigned char>(s[i + 2]) >= 0xBE)
            return 0; // U+FFFE, U+FFFF
        return 3;
    }
    // For four-byte leads, 0xF0 with a second byte below 0x90 is overlong and 0xF4 with 0x90 or
    // above lies past U+10FFFF, so both give 0.
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

// Writes the low 16 bits of code as four upper-case hex digits between _x and _, e.g. 0x0D gives
// _x000D_ and '_' (0x5F) gives _x005F_.
void appendOfficeEscape(std::string& out, unsigned code)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "_x";
    out += digits[(code >> 12) & 0xF];
    out += digits[(code >> 8) & 0xF];
    out += digits[(code >> 4) & 0xF];
    out += digits[code & 0xF];
    out += '_';
}

// plainStart marks the first byte not yet copied; flush appends the pending run before anything
// replaced, so unchanged text costs one append per run. entities turns &, < and > into entities;
// cellRules enables the Office escapes and the length cap.
void appendEscaped(std::string& out, std::string_view s, bool entities, bool cellRules)
{
    out.reserve(out.size() + s.size());
    std::size_t units = 0; // UTF-16 code units written, for the cell limit
    std::size_t i = 0;
    std::size_t plainStart = 0;
    auto flush = [&](std::size_t upTo) {
        if (upTo > plainStart)
            out.append(s.data() + plainStart, upTo - plainStart);
    };
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (cellRules && units >= std::size_t(MaxCellTextLength))
            break;
        if (c >= 0x80) {
            const std::size_t n = sequenceLength(s, i);
            if (n == 0) {
                flush(i);
                out += kReplacement;
                ++i;
                plainStart = i;
                ++units;
                continue;
            }
            // A four-byte sequence is a surrogate pair in UTF-16 and counts two units; if it would
            // pass the limit it is left out whole rather than split.
            units += n == 4 ? 2 : 1;
            if (cellRules && units > std::size_t(MaxCellTextLength))
                break;
            i += n;
            continue;
        }
        ++units;
        if (c >= 0x20 && c != '&' && c != '<' && c != '>' && c != '_') {
            ++i;
            continue;
        }
        if (c == '_') {
            // A literal "_xHHHH_" would be read back as an escape: escape its underscore.
            if (cellRules && i + 6 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X') && isHex(s[i + 2]) &&
                isHex(s[i + 3]) && isHex(s[i + 4]) && isHex(s[i + 5]) && s[i + 6] == '_') {
                flush(i);
                appendOfficeEscape(out, '_');
                plainStart = i + 1;
            }
            ++i;
            continue;
        }
        // Tab and line feed are kept; carriage return and the other controls are escaped in cells,
        // e.g. byte 0x0D becomes _x000D_.
        if (c < 0x20 && c != '\t' && c != '\n') {
            flush(i);
            if (cellRules)
                appendOfficeEscape(out, c);
            // outside cells a control character has no place in XML: dropped
            plainStart = ++i;
            continue;
        }
        // With entities off, &, < and > stay in the run for the XML library to escape.
        if (!entities || c == '\t' || c == '\n') {
            ++i;
            continue;
        }
        flush(i);
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
        plainStart = ++i;
    }
    flush(i);
}

} // namespace

void AppendXmlText(std::string& out, std::string_view utf8)
{
    appendEscaped(out, utf8, true, false);
}

void AppendCellText(std::string& out, std::string_view utf8, bool entities)
{
    appendEscaped(out, utf8, entities, true);
}

void AppendUtf8(std::string& out, QStringView text)
{
    // Two bytes per UTF-16 unit cover Latin and Cyrillic; three-byte characters make the string
    // grow further.
    out.reserve(out.size() + std::size_t(text.size()) * 2);
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t u = p[i];
        if (u < 0x80) {
            out += char(u);
            continue;
        }
        if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
            continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (u <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
                // Example: 0xD83D followed by 0xDE00 gives 0x1F600, written as four bytes, and
                // both units are consumed.
                u = 0x10000 + ((u - 0xD800) << 10) + (p[i + 1] - 0xDC00);
                ++i;
                out += char(0xF0 | (u >> 18));
                out += char(0x80 | ((u >> 12) & 0x3F));
                out += char(0x80 | ((u >> 6) & 0x3F));
                out += char(0x80 | (u & 0x3F));
            } else {
                // A high surrogate without a low one after it, or a low surrogate alone, becomes
                // the replacement and consumes one unit.
                out += kReplacement;
            }
            continue;
        }
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

bool NeedsSpacePreserve(std::string_view s)
{
    if (s.empty())
        return false;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return space(s.front()) || space(s.back());
}

std::string SerializePart(const pugi::xml_document& doc)
{
    std::string out;
    StringWriter w(out);
    // format_no_declaration keeps pugixml from adding its default declaration, so only a
    // declaration node of the document itself is written.
    doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    // The standalone declaration is prepended only when the first node is not a declaration, so
    // the output never carries two.
    if (!doc.first_child() || doc.first_child().type() != pugi::node_declaration)
        out.insert(0, R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
    return out;
}

} // namespace talir::xlsx
