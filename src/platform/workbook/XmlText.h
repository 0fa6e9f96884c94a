#pragma once

// Cell text as the xlsx parts carry it: UTF-8, XML-escaped, control characters as "_xHHHH_", at
// most 32,767 characters a cell (the spreadsheet applications' limit).

#include <QStringView>

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace talir::xlsx {

inline constexpr int MaxCellTextLength = 32767;

// Appends the text escaped for a text node (&, <, > as entities). Invalid UTF-8 becomes U+FFFD.
void AppendXmlText(std::string& out, std::string_view utf8);
// The same for cell text: control characters and a literal "_xHHHH_" are encoded the Office way,
// the length is capped. With `entities` false only the Office encoding is applied (for text that
// an XML library escapes itself).
void AppendCellText(std::string& out, std::string_view utf8, bool entities = true);

// UTF-16 to UTF-8; lone surrogates become U+FFFD.
void AppendUtf8(std::string& out, QStringView text);

// True when the text needs xml:space="preserve" (leading or trailing white space).
bool NeedsSpacePreserve(std::string_view utf8);

// Collects what pugixml writes into a string.
struct StringWriter : pugi::xml_writer {
    std::string& out;
    explicit StringWriter(std::string& o) : out(o) {}
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// A part's XML as it goes into the package: raw layout, with the standalone declaration when the
// document has none of its own.
std::string SerializePart(const pugi::xml_document& doc);

} // namespace talir::xlsx
