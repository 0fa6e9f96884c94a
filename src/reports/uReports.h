#pragma once

// The two spreadsheet reports: statistics per branch and district, and the patient list of a group.
// Each composes its statement, runs it on the registry, writes the rows into its template and saves
// the workbook in the export folder.

#include "platform/rest/ResultTable.h"
#include "platform/workbook/Workbook.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace talir {

// A report job: the full path of the workbook it saved, or empty text when it saved nothing.
using ReportJob = std::function<QString()>;
// Runs a statement on the registry: its result table, or nullptr when the request failed.
using StatementRunner = std::function<std::unique_ptr<ResultTable>(const QByteArray& sql)>;

// What a report takes from the session.
struct ReportContext {
    qint32 moCode = 0;
    QString dataFolder;   // the templates, ending with a separator
    QString exportFolder; // the saved workbooks, ending with a separator
    StatementRunner execute;
};
// SessionMOCode, DataFolder, ExportFolder and the REST client's ExecuteList.
ReportContext SessionReportContext();

inline const QString StatisticsTemplateName = QStringLiteral("отчет.xlsx");
inline const QString PatientListTemplateName = QStringLiteral("список.xlsx");

// The statements, exactly as the registry has always received them.
QByteArray DistrictStatisticsStatement(int group, qint32 moCode);
QByteArray PatientListStatement(int group, qint32 moCode);

// Output names: the selector's caption in capitals, or "список", then today's date.
QString StatisticsFileName(const QString& caption);
QString PatientListFileName();

// The rows from sheet row 2 on. The statistics end with the total row; the list loses its column B
// (the organisation). An unreadable birth date throws std::runtime_error before anything is written.
void WriteDistrictStatistics(xlsx::Worksheet& sheet, const ResultTable& table);
void WritePatientList(xlsx::Worksheet& sheet, std::shared_ptr<const ResultTable> table);

// group: the selector's index, the TRegSegment ordinal 0..16; caption: the selector's text.
// The path of the saved workbook, or empty text: no rows, no answer, or a failure already shown.
QString DistrictStatisticsReport(int group, const QString& caption,
                                 const ReportContext& context = SessionReportContext());
QString PatientListExport(int group, const ReportContext& context = SessionReportContext());

// The two halves of running a job around the window's wait cursor. CallReportJob runs it and tells
// whether it showed the user a message of its own; ShowReportResult opens the saved workbook, or
// says "Данные отсутствуют" when nothing was saved and nothing was said.
QString CallReportJob(const ReportJob& job, bool* toldUser);
void ShowReportResult(const QString& path, bool toldUser);

} // namespace talir
