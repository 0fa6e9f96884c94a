#pragma once

// The window side of the spreadsheet reports: the wait cursor while a job runs, then the saved
// workbook opened or the user told why there is none.

#include "reports/uReports.h"

namespace talir {

// Runs the job under the wait cursor, then opens its workbook or says "Данные отсутствуют" (unless
// the job already showed its own message). Report messages go to a plain message box unless the
// window set another handler (SetReportMessageHandler). An error escaping the job passes on to
// the caller's guard once the cursor is restored.
void RunReportJob(const ReportJob& job);

// btnStatExcelClick: the statistics of the group chosen in cbbStatReg (its index and its text).
void RunDistrictStatisticsJob(int group, const QString& caption);
// btnExportExcelClick: the patient list of the group chosen in cbbExportReg (its index).
void RunPatientListJob(int group);

} // namespace talir
