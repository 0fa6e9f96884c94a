#pragma once

// An xlsx workbook opened from a file (a template), edited, and saved under another name. The
// opened file itself is never written: it is read into memory once.

#include "platform/workbook/Styles.h"
#include "platform/workbook/Worksheet.h"

#include <QByteArray>
#include <QString>

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <vector>

struct zip;

namespace talir::xlsx {

class Workbook {
public:
    Workbook();
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // 0 when the file is an xlsx workbook with at least one worksheet, -1 otherwise.
    int open(const QString& fileName);
    bool isOpen() const { return m_zip != nullptr; }
    QString fileName() const { return m_fileName; }
    // Why the last open or save failed.
    QString errorString() const { return m_error; }

    int sheetCount() const { return int(m_sheets.size()); }
    // The sheet at a position counted from 1, in the workbook's order; nullptr when there is none
    // there, or it is not a worksheet, or it cannot be read.
    Worksheet* sheet(int index);

    // Writes the workbook as xlsx, replacing a file of that name only once the new one is
    // complete. False (nothing written) on failure, and for the opened file itself.
    bool saveAs(const QString& fileName);

private:
    friend class Worksheet;
    struct SheetEntry {
        QString name;
        std::string part; // e.g. "xl/worksheets/sheet1.xml"; empty when not a worksheet
        std::unique_ptr<Worksheet> sheet;
        bool failed = false;
    };

    void close();
    bool readEntry(const std::string& name, std::string& out) const;
    bool loadXml(const std::string& name, pugi::xml_document& doc) const;
    bool fail(const QString& text);
    void noteColumnDeleted(Worksheet& sheet, int column);
    bool writeArchive(const QString& fileName);

    QString m_fileName;
    QString m_error;
    QByteArray m_source; // the template's bytes; libzip reads them until the workbook closes
    zip* m_zip = nullptr;

    std::string m_workbookPart;
    std::string m_workbookRelsPart;
    std::string m_stylesPart;
    bool m_stylesCreated = false;
    std::string m_calcChainPart;
    bool m_dropCalcChain = false;
    pugi::xml_document m_contentTypes;
    pugi::xml_document m_workbook;
    pugi::xml_document m_workbookRels;
    StyleSheet m_styles;
    std::vector<SheetEntry> m_sheets;
};

} // namespace talir::xlsx
