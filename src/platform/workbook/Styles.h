#pragma once

// The workbook's style part (xl/styles.xml). Cells refer to cell formats (cellXfs) by position, so
// a changed look is a new format appended at the end, built from the cell's old one.

#include <QRgb>

#include <pugixml.hpp>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace talir::xlsx {

struct StyleChange {
    std::optional<QRgb> fill; // solid fill, RGB (alpha ignored)
    std::optional<bool> bold;
    std::optional<bool> formulaHidden;

    bool empty() const { return !fill && !bold && !formulaHidden; }
};

class StyleSheet {
public:
    // Parses the part; false when it is not XML.
    bool load(const char* data, std::size_t size);
    // A minimal style part for a workbook that has none.
    void createDefault();

    // The cell format that looks like `xf` with the change applied; `xf` itself when nothing
    // changes. The same request gives the same answer.
    int derive(int xf, const StyleChange& change);
    int formatCount() const { return int(m_xfs.size()); }
    bool modified() const { return m_modified; }
    std::string serialize() const;

private:
    void index();
    int fillFor(QRgb rgb);
    int fontFor(int font, bool bold);
    void setCount(pugi::xml_node list, std::size_t count);

    pugi::xml_document m_doc;
    pugi::xml_node m_fontList, m_fillList, m_xfList;
    std::vector<pugi::xml_node> m_fonts, m_fills, m_xfs;
    std::map<QRgb, int> m_fillCache;
    std::map<std::pair<int, bool>, int> m_fontCache;
    std::map<std::tuple<int, long long, int, int>, int> m_xfCache;
    bool m_modified = false;
};

} // namespace talir::xlsx
