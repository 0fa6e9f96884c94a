/*
 * Opens an xlsx package from memory, keeps the few parts it edits as parsed XML, and writes a new
 * package that copies everything else. open() reads the file into m_source, opens it with libzip
 * and follows the relationships to the workbook part, its relationships, the styles and calc-chain
 * parts and one entry per sheet; sheets other than the first are parsed only when sheet() asks for
 * them. saveAs() adjusts the workbook XML, its relationships and the content types, then
 * writeArchive() compresses the changed sheets and walks the template's entries, substituting
 * regenerated parts and precompressed sheets and copying the rest as stored. close() drops all of
 * this, and failures record their text through fail().
 */
#include "platform/workbook/Workbook.h"

#include "platform/workbook/XmlText.h"

#include "platform/workbook/CellRefs.h"
#include "platform/workbook/SheetStream.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cstring>
#include <deque>

namespace talir::xlsx {

namespace {

// Deflate level for the regenerated XML parts added through addBuffer.
constexpr int kPartLevel = 6;  // small parts
constexpr int kSheetLevel = 2; // a big sheet: the fast levels are 3x quicker than 6 for 20% more bytes

// Used only when the template had no styles part: the relationship type and content type that
// register the created one.
constexpr char kStylesType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr char kStylesContent[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";

bool endsWith(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The folder prefix with its trailing slash: "xl/workbook.xml" gives "xl/", and a name without a
// slash gives "".
std::string folderOf(const std::string& part)
{
    const auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// The relationships part that belongs to a part: "xl/workbook.xml" gives
// "xl/_rels/workbook.xml.rels", and "a.xml" gives "_rels/a.xml.rels".
std::string relsPartOf(const std::string& part)
{
    const auto slash = part.rfind('/');
    const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return folderOf(part) + "_rels/" + file + ".rels";
}

// A relationship target as a part name: absolute ("/xl/x.xml") or relative to the source's folder.
std::string resolveTarget(const std::string& sourceFolder, std::string_view target)
{
    std::string path = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
                                                                : sourceFolder + std::string(target);
    // Splits on '/', dropping empty and "." segments and letting ".." remove the segment before it
    // (at the top it is ignored). E.g. folder "xl/" with target "../customXml/item1.xml" yields
    // segments xl, .., customXml, item1.xml and the result "customXml/item1.xml".
    std::vector<std::string> parts;
    std::size_t i = 0;
    // `<=` lets the final segment be read: j is clamped to the size, and i then becomes size + 1,
    // which ends the loop.
    while (i <= path.size()) {
        const std::size_t j = std::min(path.find('/', i), path.size());
        const std::string seg = path.substr(i, j - i);
        if (seg == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

// The relationship id of a <sheet>: r:id, whatever prefix the relationships namespace has.
std::string sheetRelId(pugi::xml_node sheet)
{
    // The usual prefix is tried first, then any attribute whose name ends in ":id". An empty
    // result matches no relationship, so the sheet's part stays empty.
    if (auto a = sheet.attribute("r:id"))
        return a.value();
    for (auto a : sheet.attributes())
        if (endsWith(a.name(), ":id"))
            return a.value();
    return {};
}

// Returns the first Relationship whose Type ends with typeTail, or an empty node when none does;
// callers pass the last path segment, e.g. "/styles".
pugi::xml_node relationshipOfType(pugi::xml_node rels, std::string_view typeTail)
{
    for (auto r : rels.children("Relationship"))
        if (endsWith(r.attribute("Type").value(), typeTail))
            return r;
    return {};
}

// The packaged bytes of a part that is already compressed: libzip copies them as they are.
struct Precompressed {
    // SheetStream's compressed output in order; the read position walks the blocks back to back as
    // one stream.
    std::vector<std::string> blocks;
    std::uint64_t compressedSize = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::size_t block = 0, offset = 0; // read position
};

// libzip source callback over a Precompressed. OPEN rewinds, so libzip may read the data more than
// once. READ fills up to `length` bytes across block boundaries and returns 0 once all blocks are
// consumed. STAT reports the sizes, CRC and deflate method. The Precompressed is owned by
// writeArchive's deque, which is why CLOSE and FREE release nothing, and it has to outlive
// zip_close.
zip_int64_t precompressedSource(void* user, void* data, zip_uint64_t length, zip_source_cmd_t cmd)
{
    auto* p = static_cast<Precompressed*>(user);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        p->block = p->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        std::size_t done = 0;
        while (done < length && p->block < p->blocks.size()) {
            const std::string& b = p->blocks[p->block];
            // n is bounded by both the room left in libzip's buffer and what remains of the
            // current block; a finished block, including an empty one, advances to the next at
            // offset 0.
            const std::size_t n = std::min<std::size_t>(length - done, b.size() - p->offset);
            std::memcpy(static_cast<char*>(data) + done, b.data() + p->offset, n);
            done += n;
            p->offset += n;
            if (p->offset == b.size()) {
                ++p->block;
                p->offset = 0;
            }
        }
        return zip_int64_t(done);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                    ZIP_STAT_ENCRYPTION_METHOD;
        st->size = p->size;
        st->comp_size = p->compressedSize;
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = p->crc;
        st->encryption_method = ZIP_EM_NONE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return 2 * sizeof(int);
    case ZIP_SOURCE_SUPPORTS:
        // Only these commands are announced; any other command reaches the default branch and gets
        // -1.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

} // namespace

Workbook::Workbook() = default;

Workbook::~Workbook()
{
    close();
}

// Returns the object to its unopened state but keeps m_fileName and m_error, so a failure message
// set before close() survives it.
void Workbook::close()
{
    m_sheets.clear();
    if (m_zip)
        zip_discard(m_zip); // also frees the buffer source
    m_zip = nullptr;
    m_source.clear();
    m_workbookPart.clear();
    m_workbookRelsPart.clear();
    m_stylesPart.clear();
    m_calcChainPart.clear();
    m_stylesCreated = false;
    m_dropCalcChain = false;
    m_contentTypes.reset();
    m_workbook.reset();
    m_workbookRels.reset();
    // Assigning a fresh StyleSheet drops its document, its node indexes and its caches together.
    m_styles = StyleSheet();
}

// Returns false so callers can write `return fail(...)`.
bool Workbook::fail(const QString& text)
{
    m_error = text;
    return false;
}

// Reads one entry whole. It fails when the entry is missing, its size is unknown or above 1 GiB (1
// << 30 bytes), or the read yields fewer bytes than zip_stat reported; `out` may then hold partial
// data.
bool Workbook::readEntry(const std::string& name, std::string& out) const
{
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(m_zip, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > (1u << 30))
        return false;
    zip_file_t* f = zip_fopen(m_zip, name.c_str(), 0);
    if (!f)
        return false;
    out.resize(st.size);
    const zip_int64_t n = zip_fread(f, out.data(), st.size);
    zip_fclose(f);
    return n == zip_int64_t(st.size);
}

// Parses with the same options as StyleSheet::load; a document without a root element counts as
// failure.
bool Workbook::loadXml(const std::string& name, pugi::xml_document& doc) const
{
    std::string text;
    if (!readEntry(name, text))
        return false;
    return doc.load_buffer(text.data(), text.size(),
                           pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single) &&
           doc.document_element();
}

int Workbook::open(const QString& fileName)
{
    close();
    m_error.clear();
    m_fileName = fileName;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("Cannot open %1: %2").arg(fileName, file.errorString()));
        return -1;
    }
    // The whole template is held in memory, so the file itself is not kept open.
    m_source = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        fail(QStringLiteral("Cannot read %1: %2").arg(fileName, file.errorString()));
        return -1;
    }
    zip_error_t error;
    zip_error_init(&error);
    // With flags 0, libzip does not take or copy the buffer; it reads m_source directly, so
    // m_source must stay unchanged until close().
    zip_source_t* source =
        zip_source_buffer_create(m_source.constData(), zip_uint64_t(m_source.size()), 0, &error);
    if (source)
        m_zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!m_zip) {
        // When opening fails, the source still belongs to us and is freed here; once
        // zip_open_from_source succeeds, the archive owns it.
        if (source)
            zip_source_free(source);
        fail(QStringLiteral("%1 is not an xlsx file: %2")
                 .arg(fileName, QString::fromUtf8(zip_error_strerror(&error))));
        zip_error_fini(&error);
        close();
        return -1;
    }
    zip_error_fini(&error);

    // Each failure after the archive opened goes through this: it records the reason, closes
    // everything and gives open()'s -1.
    auto broken = [&](const char* what) {
        fail(QStringLiteral("%1 is not an xlsx workbook: %2").arg(fileName, QLatin1String(what)));
        close();
        return -1;
    };
    if (!loadXml("[Content_Types].xml", m_contentTypes))
        return broken("no content types");
    // The default location, replaced when the package relationships name an officeDocument target;
    // a missing _rels/.rels is tolerated.
    m_workbookPart = "xl/workbook.xml";
    pugi::xml_document packageRels;
    if (loadXml("_rels/.rels", packageRels)) {
        if (auto r = relationshipOfType(packageRels.document_element(), "/officeDocument"))
            m_workbookPart = resolveTarget("", r.attribute("Target").value());
    }
    if (!loadXml(m_workbookPart, m_workbook) ||
        std::strcmp(m_workbook.document_element().name(), "workbook") != 0)
        return broken("no workbook part");
    m_workbookRelsPart = relsPartOf(m_workbookPart);
    if (!loadXml(m_workbookRelsPart, m_workbookRels))
        return broken("no workbook relationships");
    const std::string folder = folderOf(m_workbookPart);
    pugi::xml_node rels = m_workbookRels.document_element();

    // Without a styles relationship, a default part is created at folder + "styles.xml" (e.g.
    // "xl/styles.xml"), and m_stylesCreated makes saveAs register it.
    if (auto r = relationshipOfType(rels, "/styles")) {
        m_stylesPart = resolveTarget(folder, r.attribute("Target").value());
        std::string text;
        if (!readEntry(m_stylesPart, text) || !m_styles.load(text.data(), text.size()))
            return broken("unreadable styles");
    } else {
        m_stylesPart = folder + "styles.xml";
        m_styles.createDefault();
        m_stylesCreated = true;
    }
    // Only the calc chain's path is kept: saveAs may drop the part when sheets change.
    if (auto r = relationshipOfType(rels, "/calcChain"))
        m_calcChainPart = resolveTarget(folder, r.attribute("Target").value());

    // One entry per <sheet>, in workbook order. The part is set only from a non-external worksheet
    // relationship whose Id matches; a later match overwrites an earlier one, and an unmatched
    // sheet keeps an empty part, which sheet() reports as not a worksheet.
    for (pugi::xml_node s : m_workbook.document_element().child("sheets").children("sheet")) {
        SheetEntry entry;
        entry.name = QString::fromUtf8(s.attribute("name").value());
        const std::string id = sheetRelId(s);
        for (auto r : rels.children("Relationship")) {
            if (id == r.attribute("Id").value() && endsWith(r.attribute("Type").value(), "/worksheet") &&
                std::string_view(r.attribute("TargetMode").value()) != "External")
                entry.part = resolveTarget(folder, r.attribute("Target").value());
        }
        m_sheets.push_back(std::move(entry));
    }
    if (m_sheets.empty())
        return broken("no sheets");
    // The first sheet is loaded now, so a workbook whose first sheet cannot be read fails to open;
    // its error text is kept across close().
    if (!sheet(1)) {
        const QString why = m_error;
        close();
        m_error = why;
        return -1;
    }
    return 0;
}

// Loads a sheet on first request and caches it. A failure is remembered in e.failed, so later
// calls return nullptr at once without setting m_error again.
Worksheet* Workbook::sheet(int index)
{
    if (!m_zip || index < 1 || index > int(m_sheets.size()))
        return nullptr;
    SheetEntry& e = m_sheets[std::size_t(index - 1)];
    if (e.sheet || e.failed)
        return e.sheet.get();
    if (e.part.empty()) {
        fail(QStringLiteral("Sheet %1 of %2 is not a worksheet").arg(index).arg(m_fileName));
        e.failed = true;
        return nullptr;
    }
    std::string text;
    if (!readEntry(e.part, text)) {
        fail(QStringLiteral("%1 has no part %2").arg(m_fileName, QString::fromStdString(e.part)));
        e.failed = true;
        return nullptr;
    }
    // The worksheet shares the workbook's StyleSheet and gets its zero-based position.
    std::unique_ptr<Worksheet> ws(new Worksheet(*this, m_styles, e.name, e.part, index - 1));
    QString why;
    if (!ws->load(text.data(), text.size(), &why)) {
        fail(why);
        e.failed = true;
        return nullptr;
    }
    e.sheet = std::move(ws);
    return e.sheet.get();
}

// Called by a worksheet after it deletes a column: every defined name's formula text is passed
// through ShiftFormulaForColumnDelete with that sheet's name, and only names whose text changed
// are rewritten.
void Workbook::noteColumnDeleted(Worksheet& sheet, int column)
{
    pugi::xml_node names = m_workbook.document_element().child("definedNames");
    const std::string sheetName = sheet.name().toStdString();
    for (pugi::xml_node n : names.children("definedName")) {
        const std::string before = n.child_value();
        const std::string after = ShiftFormulaForColumnDelete(before, column, sheetName, false);
        if (after != before)
            n.text().set(after.c_str());
    }
}

bool Workbook::saveAs(const QString& fileName)
{
    if (!m_zip)
        return fail(QStringLiteral("No workbook is open"));
    m_error.clear();
    // canonicalFilePath is empty for a file that does not exist, so only an existing path that
    // resolves to the template (symbolic links included) is refused.
    const QString target = QFileInfo(fileName).canonicalFilePath();
    if (!target.isEmpty() && target == QFileInfo(m_fileName).canonicalFilePath())
        return fail(QStringLiteral("%1 is the workbook's own template and stays as it is").arg(fileName));

    bool sheetsChanged = false;
    // Only loaded sheets can be modified; sheets never loaded are copied unchanged.
    for (const auto& e : m_sheets)
        sheetsChanged = sheetsChanged || (e.sheet && e.sheet->modified());

    // Formulas are written without values: the application computes them all when it opens the file.
    pugi::xml_node wb = m_workbook.document_element();
    // A missing calcPr goes before the first of these later siblings that is present, else at the
    // end, keeping the workbook's child order; fullCalcOnLoad is set to "1" either way.
    pugi::xml_node calc = wb.child("calcPr");
    if (!calc) {
        pugi::xml_node before;
        for (const char* next :
             {"oleSize", "customWorkbookViews", "pivotCaches", "smartTagPr", "smartTagTypes", "webPublishing",
              "fileRecoveryPr", "webPublishObjects", "extLst"}) {
            if ((before = wb.child(next)))
                break;
        }
        calc = before ? wb.insert_child_before("calcPr", before) : wb.append_child("calcPr");
    }
    if (!calc.attribute("fullCalcOnLoad"))
        calc.append_attribute("fullCalcOnLoad");
    calc.attribute("fullCalcOnLoad").set_value("1");

    // The calculation chain lists formula cells by address; once cells change it may point at cells
    // that hold no formula any more, which the application reports as damage. It is rebuilt on load.
    pugi::xml_node rels = m_workbookRels.document_element();
    pugi::xml_node types = m_contentTypes.document_element();
    // Only when some sheet changed and the template has a calc chain: its relationship and
    // content-type override are removed here, and m_dropCalcChain makes writeArchive leave the
    // part itself out. Override part names start with "/", hence the prefix in the comparison.
    if (sheetsChanged && !m_calcChainPart.empty()) {
        m_dropCalcChain = true;
        if (auto r = relationshipOfType(rels, "/calcChain"))
            rels.remove_child(r);
        for (auto o : types.children("Override"))
            if (std::string_view(o.attribute("PartName").value()) == "/" + m_calcChainPart) {
                types.remove_child(o);
                break;
            }
    }
    // The created styles part is registered under the lowest free id of the form rIdN: with rId1
    // to rId3 taken it gets rId4. Its target is relative to the workbook's folder, so
    // "xl/styles.xml" becomes "styles.xml". The relationshipOfType check stops a second save from
    // adding it again.
    if (m_stylesCreated && !relationshipOfType(rels, "/styles")) {
        int n = 1;
        auto taken = [&](const std::string& id) {
            for (auto r : rels.children("Relationship"))
                if (id == r.attribute("Id").value())
                    return true;
            return false;
        };
        while (taken("rId" + std::to_string(n)))
            ++n;
        pugi::xml_node r = rels.append_child("Relationship");
        r.append_attribute("Id") = ("rId" + std::to_string(n)).c_str();
        r.append_attribute("Type") = kStylesType;
        r.append_attribute("Target") = m_stylesPart.substr(folderOf(m_workbookPart).size()).c_str();
        pugi::xml_node o = types.append_child("Override");
        o.append_attribute("PartName") = ("/" + m_stylesPart).c_str();
        o.append_attribute("ContentType") = kStylesContent;
    }
    return writeArchive(fileName);
}

bool Workbook::writeArchive(const QString& fileName)
{
    // Sheets first: what they call may fail, and nothing is open on disk yet.
    std::deque<Precompressed> sheetParts;
    // A deque keeps each Precompressed at a fixed address while more are added, so the pointers
    // stored here and later given to libzip stay valid.
    std::vector<std::pair<std::string, Precompressed*>> sheetByPart;
    for (auto& e : m_sheets) {
        if (!e.sheet || !e.sheet->modified())
            continue;
        // The sheet writes its XML into the stream, which compresses it; finish() completes the
        // compressed data before its sizes and CRC are read.
        SheetStream stream(kSheetLevel);
        e.sheet->write(stream);
        if (!stream.finish())
            return fail(QStringLiteral("Cannot compress %1").arg(QString::fromStdString(e.part)));
        Precompressed& p = sheetParts.emplace_back();
        p.compressedSize = stream.compressedSize();
        p.blocks = stream.takeCompressed();
        p.crc = stream.crc();
        p.size = stream.size();
        sheetByPart.emplace_back(e.part, &p);
    }
    std::deque<std::string> texts; // libzip reads them at zip_close
    // Returns fresh text for the parts held as XML, or nullptr for entries copied from the
    // template. Styles count only when modified; otherwise the template's styles entry is copied
    // as it is.
    auto generated = [&](const std::string& name) -> const std::string* {
        if (name == "[Content_Types].xml")
            return &texts.emplace_back(SerializePart(m_contentTypes));
        if (name == m_workbookPart)
            return &texts.emplace_back(SerializePart(m_workbook));
        if (name == m_workbookRelsPart)
            return &texts.emplace_back(SerializePart(m_workbookRels));
        if (name == m_stylesPart && m_styles.modified())
            return &texts.emplace_back(m_styles.serialize());
        return nullptr;
    };

    int errorCode = 0;
    // With libzip, nothing reaches the named file before zip_close, so zip_discard on failure
    // leaves any existing file as it was.
    zip_t* out = zip_open(QFile::encodeName(fileName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode);
    if (!out) {
        zip_error_t e;
        zip_error_init_with_code(&e, errorCode);
        fail(QStringLiteral("Cannot write %1: %2").arg(fileName, QString::fromUtf8(zip_error_strerror(&e))));
        zip_error_fini(&e);
        return false;
    }
    auto abandon = [&](const QString& why) {
        fail(QStringLiteral("Cannot write %1: %2").arg(fileName, why));
        zip_discard(out);
        return false;
    };
    // zip_source_buffer does not copy `text`, which is why texts is a deque of stable strings.
    // zip_file_add owns the source only on success, hence the free on failure; every added part is
    // set to deflate at kPartLevel.
    auto addBuffer = [&](const std::string& name, const std::string& text) {
        zip_source_t* s = zip_source_buffer(out, text.data(), text.size(), 0);
        const zip_int64_t i = s ? zip_file_add(out, name.c_str(), s, ZIP_FL_ENC_UTF_8) : -1;
        if (i < 0) {
            if (s)
                zip_source_free(s);
            return false;
        }
        zip_set_file_compression(out, zip_uint64_t(i), ZIP_CM_DEFLATE, kPartLevel);
        return true;
    };

    bool stylesWritten = false;
    // The template's entries are walked in their own order, so the output keeps that order; copied
    // entries are re-added under their raw names.
    const zip_int64_t count = zip_get_num_entries(m_zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(m_zip, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!raw)
            continue;
        const std::string name = raw;
        if (m_dropCalcChain && name == m_calcChainPart)
            continue;
        // Records that the template already had an entry at the styles path, so a created styles
        // part is not added a second time below.
        if (name == m_stylesPart)
            stylesWritten = true;
        if (const std::string* text = generated(name)) {
            if (!addBuffer(name, *text))
                return abandon(QString::fromUtf8(zip_strerror(out)));
            continue;
        }
        zip_source_t* s = nullptr;
        // A changed sheet gets its precompressed source; every other entry is copied from the
        // template.
        for (auto& [part, p] : sheetByPart)
            if (part == name)
                s = zip_source_function(out, precompressedSource, p);
        if (!s)
            s = zip_source_zip(out, m_zip, zip_uint64_t(i), 0, 0, -1); // copied as it is stored
        if (!s || zip_file_add(out, raw, s, ZIP_FL_ENC_GUESS) < 0) {
            if (s)
                zip_source_free(s);
            return abandon(QString::fromUtf8(zip_strerror(out)));
        }
    }
    // A created styles part that the template had no entry for is added last; generated() returns
    // text for it because createDefault marks the style sheet modified.
    if (m_stylesCreated && !stylesWritten && !addBuffer(m_stylesPart, *generated(m_stylesPart)))
        return abandon(QString::fromUtf8(zip_strerror(out)));

    // zip_close is where libzip reads every source (texts, sheetParts and the template's
    // m_source), so all of them must still be alive here.
    if (zip_close(out) != 0)
        return abandon(QString::fromUtf8(zip_strerror(out)));
    return true;
}

} // namespace talir::xlsx
