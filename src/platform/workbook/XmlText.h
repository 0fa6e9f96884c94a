#pragma once

// Cell text as the xlsx parts carry it: UTF-8, XML-escaped, control characters as "_xHHHH_", at
// most 32,767 characters a cell (the spreadsheet applications' limit).

#include <QStringView>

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

} // namespace talir::xlsx
