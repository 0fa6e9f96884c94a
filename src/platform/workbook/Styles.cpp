/*
 * Keeps a workbook's style sheet as an XML tree and hands out cell-format indexes derived from
 * existing ones. load or createDefault fills the document, then index() makes sure the fonts,
 * fills, borders and cellXfs lists exist and records their entries in vectors whose positions are
 * the ids that cells and formats use. derive() copies a format, points the copy at fills and fonts
 * obtained from fillFor and fontFor, and appends it. Each of these three methods memoises its
 * answers in a map, so a repeated request returns the earlier id instead of growing the part.
 * Every append goes through setCount, which also marks the sheet modified so the caller knows it
 * must be written back.
 */
#include "platform/workbook/Styles.h"

#include "platform/workbook/XmlText.h"

#include <cstdio>

namespace talir::xlsx {

namespace {

// The style part used when the package has none: one font, the two reserved fills, one border and
// a single cell format 0, which is the format that derive() falls back to.
constexpr char kDefaultStyles[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
    R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(</styleSheet>)";

// Where a missing list goes among the style sheet's children, which keep a fixed order.
constexpr const char* kOrder[] = {"numFmts",    "fonts", "fills",       "borders", "cellStyleXfs", "cellXfs",
                                  "cellStyles", "dxfs",  "tableStyles", "colors",  "extLst"};

// Returns the named child of root, creating it when absent so that the schema's child order still
// holds. A new list goes before the first existing list ranked after it in kOrder, or at the end
// when there is none. E.g. a style sheet with numFmts and cellXfs but no fonts gets fonts inserted
// before cellXfs. A name missing from kOrder gets rank 0.
pugi::xml_node ensureList(pugi::xml_node root, const char* name)
{
    if (auto n = root.child(name))
        return n;
    int rank = 0;
    for (int i = 0; i < int(std::size(kOrder)); ++i)
        if (std::string_view(kOrder[i]) == name)
            rank = i;
    for (int i = rank + 1; i < int(std::size(kOrder)); ++i)
        if (auto after = root.child(kOrder[i]))
            return root.insert_child_before(name, after);
    return root.append_child(name);
}

} // namespace

// The declaration and whitespace-only text are kept so that serialising reproduces the part
// closely. A parse error or a document without a root element returns false before index() runs.
bool StyleSheet::load(const char* data, std::size_t size)
{
    const auto result = m_doc.load_buffer(
        data, size, pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single);
    if (!result || !m_doc.document_element())
        return false;
    index();
    return true;
}

void StyleSheet::createDefault()
{
    m_doc.load_string(kDefaultStyles, pugi::parse_default | pugi::parse_declaration);
    index();
    // A created part has to be written even if no format is ever derived, so it counts as modified
    // from the start.
    m_modified = true;
}

// Must run after each load: the vectors hold node handles into m_doc, and an id is a position in
// them, matching the element's position among its list's children.
void StyleSheet::index()
{
    pugi::xml_node root = m_doc.document_element();
    m_fontList = ensureList(root, "fonts");
    m_fillList = ensureList(root, "fills");
    ensureList(root, "borders");
    m_xfList = ensureList(root, "cellXfs");
    m_fonts.clear();
    m_fills.clear();
    m_xfs.clear();
    for (auto n : m_fontList.children("font"))
        m_fonts.push_back(n);
    for (auto n : m_fillList.children("fill"))
        m_fills.push_back(n);
    for (auto n : m_xfList.children("xf"))
        m_xfs.push_back(n);
}

// Keeps the count attribute equal to the list's length, adding the attribute when missing; callers
// pass the vector size after their append.
void StyleSheet::setCount(pugi::xml_node list, std::size_t count)
{
    auto a = list.attribute("count");
    if (!a)
        a = list.append_attribute("count");
    a.set_value(static_cast<unsigned long long>(count));
    m_modified = true;
}

// Returns the index of a solid fill of this colour, appending one on first use. Alpha is masked
// off first, so colours that differ only in alpha share a cache entry and a fill.
int StyleSheet::fillFor(QRgb rgb)
{
    rgb &= 0xFFFFFF;
    if (auto it = m_fillCache.find(rgb); it != m_fillCache.end())
        return it->second;
    // Fills 0 and 1 are reserved (none, gray125): a new fill never lands there.
    while (m_fills.size() < 2) {
        auto f = m_fillList.append_child("fill");
        f.append_child("patternFill").append_attribute("patternType") = m_fills.empty() ? "none" : "gray125";
        m_fills.push_back(f);
    }
    // Eight hex digits plus the terminator: e.g. rgb 0x12AB34 becomes "FF12AB34".
    char color[9];
    std::snprintf(color, sizeof color, "FF%06X", unsigned(rgb));
    auto fill = m_fillList.append_child("fill");
    auto pattern = fill.append_child("patternFill");
    pattern.append_attribute("patternType") = "solid";
    pattern.append_child("fgColor").append_attribute("rgb") = color;
    pattern.append_child("bgColor").append_attribute("indexed") = "64";
    m_fills.push_back(fill);
    setCount(m_fillList, m_fills.size());
    // The new fill is the last one, so its id is the vector's last position.
    const int id = int(m_fills.size() - 1);
    m_fillCache.emplace(rgb, id);
    return id;
}

// Returns a font index that matches `font` in everything but weight. An index outside the list
// falls back to 0. When the font already has the requested weight its own index is returned and
// nothing is appended; either way the answer is cached under the pair (font, bold).
int StyleSheet::fontFor(int font, bool bold)
{
    if (font < 0 || font >= int(m_fonts.size()))
        font = 0;
    if (auto it = m_fontCache.find({font, bold}); it != m_fontCache.end())
        return it->second;
    // An empty font list first gets a default font, so that index 0 exists for the lookup below.
    if (m_fonts.empty()) {
        auto f = m_fontList.append_child("font");
        f.append_child("sz").append_attribute("val") = "11";
        f.append_child("name").append_attribute("val") = "Calibri";
        m_fonts.push_back(f);
        setCount(m_fontList, m_fonts.size());
    }
    pugi::xml_node source = m_fonts[std::size_t(font)];
    pugi::xml_node b = source.child("b");
    // A <b> element means bold unless its val is "0" or "false"; a missing val reads as "1". E.g.
    // <b/> is bold and <b val="0"/> is not.
    const bool isBold = b && std::string_view(b.attribute("val").as_string("1")) != "0" &&
                        std::string_view(b.attribute("val").as_string("1")) != "false";
    int id = font;
    if (isBold != bold) {
        // A copy of the font keeps its face, size and colour; only the weight changes.
        auto copy = m_fontList.append_copy(source);
        // Every <b> is removed before one is prepended, so the copy ends with exactly one <b> when
        // bold and none otherwise.
        while (auto old = copy.child("b"))
            copy.remove_child(old);
        if (bold)
            copy.prepend_child("b");
        m_fonts.push_back(copy);
        setCount(m_fontList, m_fonts.size());
        id = int(m_fonts.size() - 1);
    }
    m_fontCache.emplace(std::pair{font, bold}, id);
    return id;
}

// Equal requests get the same id because the cache key is the source format plus each change
// field, with -1 standing for a field left unset.
int StyleSheet::derive(int xf, const StyleChange& change)
{
    // Format 0 must exist before `xf` is clamped, since an out-of-range or negative xf falls back
    // to it.
    if (m_xfs.empty()) {
        auto x = m_xfList.append_child("xf");
        for (const char* a : {"numFmtId", "fontId", "fillId", "borderId", "xfId"})
            x.append_attribute(a) = "0";
        m_xfs.push_back(x);
        setCount(m_xfList, m_xfs.size());
    }
    if (xf < 0 || xf >= int(m_xfs.size()))
        xf = 0;
    if (change.empty())
        return xf;
    // The fill is masked the same way as in fillFor, so keys for colours that differ only in alpha
    // are equal.
    const auto key = std::tuple{xf, change.fill ? (long long)(*change.fill & 0xFFFFFF) : -1LL,
                                change.bold ? int(*change.bold) : -1,
                                change.formulaHidden ? int(*change.formulaHidden) : -1};
    if (auto it = m_xfCache.find(key); it != m_xfCache.end())
        return it->second;

    // The copy keeps every attribute and child of the source format; only the fields named in the
    // change are overwritten below.
    auto x = m_xfList.append_copy(m_xfs[std::size_t(xf)]);
    auto setAttr = [&x](const char* name, auto value) {
        auto a = x.attribute(name);
        if (!a)
            a = x.append_attribute(name);
        a = value;
    };
    if (change.fill) {
        setAttr("fillId", fillFor(*change.fill));
        setAttr("applyFill", "1");
    }
    if (change.bold) {
        // The copy's current fontId is the base, so making text bold keeps the source font's face,
        // size and colour.
        setAttr("fontId", fontFor(x.attribute("fontId").as_int(0), *change.bold));
        setAttr("applyFont", "1");
    }
    if (change.formulaHidden) {
        // <protection> follows <alignment> and precedes <extLst>.
        auto protection = x.child("protection");
        if (!protection) {
            if (auto ext = x.child("extLst"))
                protection = x.insert_child_before("protection", ext);
            else
                protection = x.append_child("protection");
        }
        auto hidden = protection.attribute("hidden");
        if (!hidden)
            hidden = protection.append_attribute("hidden");
        hidden = *change.formulaHidden ? "1" : "0";
        setAttr("applyProtection", "1");
    }
    // The copy was appended at the end of cellXfs, so its id is the vector's new last position.
    m_xfs.push_back(x);
    setCount(m_xfList, m_xfs.size());
    const int id = int(m_xfs.size() - 1);
    m_xfCache.emplace(key, id);
    return id;
}

std::string StyleSheet::serialize() const
{
    return SerializePart(m_doc);
}

} // namespace talir::xlsx
