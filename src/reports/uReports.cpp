/*
 * Builds the two registry reports. Each entry point checks the group, composes its SQL, and passes
 * the template name, file name and a sheet writer to RunReport. RunReport opens the template, runs
 * the statement through the context's runner, writes the rows, and saves the workbook to the
 * export folder. CallReportJob and ShowReportResult go around a job: the first counts the messages
 * shown while the job runs, and the second opens the result or reports that no data was found.
 */
#include "reports/uReports.h"

#include "registry/uQueryHelpers.h"
#include "reports/uExecute.h"
#include "reports/uReportMessage.h"
#include "reports/uReportSheet.h"
#include "session/uConnection.h"
#include "session/uInitializePaths.h"
#include "texts/uTextFormat.h"

#include <QDebug>
#include <QHash>

#include <string>
#include <vector>

namespace talir {

namespace {

QString quotedCode(qint32 moCode)
{
    // For example, 1234 gives '1234', with the quotes included.
    return u'\'' + QString::number(moCode) + u'\'';
}

bool validGroup(int group)
{
    // Only groups from rsPN to rsBolEnSis are accepted. A group outside that range makes both
    // reports return empty text without running anything.
    return group >= rsPN && group <= rsBolEnSis;
}

// The statement's fields for the list's thirteen columns; -1 is the running number.
constexpr const char* kListFields[] = {nullptr,      "MOName",          "BranchName", "StateNumber",
                                       "SNILS",      "PolicyOmsNumber", "LastName",   "FirstName",
                                       "FatherName", "Birthday",        "Sex",        "Address",
                                       "Phone"};
// Sheet columns count from 1, so this column's field is kListFields[9], which is "Birthday".
constexpr int kBirthdayColumn = 10;

} // namespace

ReportContext SessionReportContext()
{
    ReportContext c;
    c.moCode = SessionMOCode;
    c.dataFolder = DataFolder;
    c.exportFolder = ExportFolder;
    // The lambda captures nothing and reads the global client each time it runs. With no client it
    // returns nullptr, and the report saves nothing.
    c.execute = [](const QByteArray& sql) -> std::unique_ptr<ResultTable> {
        return RestClient ? RestClient->ExecuteList(sql) : nullptr;
    };
    return c;
}

QByteArray DistrictStatisticsStatement(int group, qint32 moCode)
{
    QString sql = QStringLiteral("SELECT   b.Name as branch,   (") + QStringLiteral("\"Участок № \"") +
                  QStringLiteral(" || StateNumber) as state,   Count(r.PatientId) as cnt FROM Reg r   INNER "
                                 "JOIN Branch b ON b.BranchCode = r.BranchCode AND b.TFomsCode = ") +
                  quotedCode(moCode) + QStringLiteral("WHERE r.TFomsCode = ") + quotedCode(moCode);
    // The segment filter is applied before GROUP BY and ORDER BY are appended.
    sql = AddSegmentFilter(TRegSegment(group), sql);
    sql += QStringLiteral("  GROUP BY branch, StateNumber ");
    sql += QStringLiteral("  ORDER BY branch, CAST(StateNumber as decimal) ");
    return sql.toUtf8();
}

QByteArray PatientListStatement(int group, qint32 moCode)
{
    QString sql = QStringLiteral(
        "SELECT mo.Name as MOName, b.Name as BranchName, SNILS, PolicyOmsNumber, LastName, FirstName, "
        "FatherName, r.Sex, r.Birthday, r.Address, r.Phone, r.StateNumber FROM Reg r   INNER JOIN mo ON "
        "mo.TFOMSCode = r.TFomsCode   INNER JOIN Branch b ON b.TFomsCode = r.TFomsCode AND b.BranchCode = "
        "r.BranchCode ");
    sql = AddSegmentFilter(TRegSegment(group), sql);
    // AddCondition adds the organisation test after the segment filter.
    sql = AddCondition(sql, QString(QStringLiteral("r.TFomsCode = ") + quotedCode(moCode)));
    sql += QStringLiteral(" ORDER BY r.TFomsCode, r.BranchCode, r.StateNumber ");
    return sql.toUtf8();
}

QString StatisticsFileName(const QString& caption)
{
    // For example, "Дети/подростки" gives "ДЕТИ_ПОДРОСТКИ " followed by today's date and ".xlsx".
    QString name = caption.toUpper();
    // The caption names a file: no folder separators, no control characters.
    for (QChar& c : name)
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20)
            c = u'_';
    return name + u' ' + CurrentDateText(false) + QStringLiteral(".xlsx");
}

QString PatientListFileName()
{
    return QStringLiteral("список ") + CurrentDateText(false) + QStringLiteral(".xlsx");
}

void WriteDistrictStatistics(xlsx::Worksheet& sheet, const ResultTable& table)
{
    const int branch = table.fieldIndex(u"branch");
    const int state = table.fieldIndex(u"state");
    const int count = table.fieldIndex(u"cnt");
    for (int i = 1; i <= table.rowCount(); ++i) {
        // Sheet row i + 1, because row 1 holds the template's header. Column A holds the running
        // number.
        sheet.setNumber(i + 1, 1, i);
        // Texts from the registry stay texts, even one that begins with "=".
        sheet.setText(i + 1, 2, table.cellString(i, branch));
        sheet.setText(i + 1, 3, table.cellString(i, state));
        // The count is narrowed to qint32 before it is written as a number.
        sheet.setNumber(i + 1, 4, double(qint32(table.cellInt(i, count))));
    }
    // The total row goes below the last data row and sums column D.
    AddTotalRow(sheet, 4);
}

void WritePatientList(xlsx::Worksheet& sheet, std::shared_ptr<const ResultTable> table)
{
    std::vector<int> fields;
    for (const char* name : kListFields)
        fields.push_back(name ? table->fieldIndex(QString::fromLatin1(name)) : -1);

    // Birth dates are read now, so that an unreadable one stops the export before anything is
    // written. The same date text gives the same answer: each distinct text is read once.
    const int rows = table->rowCount();
    auto dates = std::make_shared<std::string>();
    // Every row stores an offset and a length in the shared buffer. Index 0 is unused because rows
    // start at 1. For example, three rows with the same date text need one conversion and point at
    // the same bytes.
    auto dateAt =
        std::make_shared<std::vector<std::pair<std::uint32_t, std::uint32_t>>>(std::size_t(rows) + 1);
    QHash<QByteArray, std::pair<std::uint32_t, std::uint32_t>> known;
    const int birthday = fields[kBirthdayColumn - 1];
    for (int i = 1; i <= rows; ++i) {
        const QByteArrayView raw = table->cell(i, birthday);
        const QByteArray key = raw.toByteArray();
        auto it = known.constFind(key);
        if (it == known.cend()) {
            const QByteArray text = StoredDateText(QString::fromUtf8(raw), false).toUtf8();
            // The cache is keyed by the raw cell bytes, and the buffer holds each distinct
            // converted text once.
            it = known.insert(key, {std::uint32_t(dates->size()), std::uint32_t(text.size())});
            dates->append(text.constData(), std::size_t(text.size()));
        }
        (*dateAt)[std::size_t(i)] = *it;
    }

    // The producer runs while the workbook is saved; it keeps the table and the dates alive.
    sheet.appendRows(2, rows, 13, [table, fields, dates, dateAt](int row, xlsx::RowWriter& out) {
        // The producer's sheet row 2 is data row 1, which matches the offset passed to appendRows.
        const int i = row - 1;
        out.number(1, i);
        for (int column = 2; column <= 13; ++column) {
            if (column == kBirthdayColumn) {
                const auto [at, size] = (*dateAt)[std::size_t(i)];
                out.utf8Text(column, QByteArrayView(dates->data() + at, qsizetype(size)));
            } else {
                out.utf8Text(column, table->cell(i, fields[std::size_t(column - 1)]));
            }
        }
    });
    // Deleting column B after all columns are written removes the organisation name and moves
    // columns C to M one place to the left.
    sheet.deleteColumn(2);
}

namespace {

// Template, statement, rows, name: what both reports do, with their own writer.
QString RunReport(const QString& templateName, const QByteArray& sql, const QString& fileName,
                  const ReportContext& context,
                  const std::function<void(xlsx::Worksheet&, std::unique_ptr<ResultTable>)>& write)
{
    // The template path is the data folder joined directly to the template name, so dataFolder
    // must end with a separator.
    std::unique_ptr<xlsx::Workbook> book = OpenReportTemplate(context.dataFolder + templateName);
    if (!book)
        return QString();
    xlsx::Worksheet* sheet = book->sheet(1);
    std::unique_ptr<ResultTable> table = context.execute ? context.execute(sql) : nullptr;
    // No runner, a failed request and zero rows all return empty text without a message.
    // ShowReportResult then shows NoDataText.
    if (!table || table->rowCount() < 1)
        return QString();
    // The writer takes ownership of the table. The patient list turns it into a shared pointer
    // that lives for the whole save.
    write(*sheet, std::move(table));
    const QString path = context.exportFolder + fileName;
    // The sheet writing above happens before this point, so a save error comes after the rows are
    // in the workbook.
    if (!book->saveAs(path)) {
        ShowReportMessage(SaveErrorText + QStringLiteral("\r\n") + path);
        return QString();
    }
    return path;
}

} // namespace

QString DistrictStatisticsReport(int group, const QString& caption, const ReportContext& context)
{
    if (!validGroup(group))
        return QString();
    return RunReport(StatisticsTemplateName, DistrictStatisticsStatement(group, context.moCode),
                     StatisticsFileName(caption), context,
                     [](xlsx::Worksheet& sheet, std::unique_ptr<ResultTable> table) {
                         WriteDistrictStatistics(sheet, *table);
                     });
}

QString PatientListExport(int group, const ReportContext& context)
{
    if (!validGroup(group))
        return QString();
    return RunReport(PatientListTemplateName, PatientListStatement(group, context.moCode),
                     PatientListFileName(), context,
                     [](xlsx::Worksheet& sheet, std::unique_ptr<ResultTable> table) {
                         WritePatientList(sheet, std::move(table));
                     });
}

QString CallReportJob(const ReportJob& job, bool* toldUser)
{
    // Counts the messages shown while the job runs, so the caller knows whether the user has
    // already been told something.
    int told = 0;
    // Takes out the current handler so the counting wrapper can forward every message to it.
    ReportMessageHandler outer = SetReportMessageHandler({});
    SetReportMessageHandler([&told, &outer](const QString& text) {
        ++told;
        if (outer)
            outer(text);
        else
            qWarning().noquote() << text;
    });
    struct Restore {
        ReportMessageHandler& outer;
        // The destructor puts the earlier handler back even if the job throws.
        ~Restore() { SetReportMessageHandler(std::move(outer)); }
    } restore{outer};
    const QString path = job ? job() : QString();
    if (toldUser)
        *toldUser = told > 0;
    return path;
}

void ShowReportResult(const QString& path, bool toldUser)
{
    // A saved workbook is opened with the desktop, and a failure to open it shows OpenErrorText
    // with the path.
    if (!path.isEmpty()) {
        if (!ShellOpenFile(path))
            ShowReportMessage(OpenErrorText + QStringLiteral("\r\n") + path);
    } else if (!toldUser) {
        // The "no data" message appears only when nothing was saved and the job showed no message
        // of its own.
        ShowReportMessage(NoDataText);
    }
}

} // namespace talir
