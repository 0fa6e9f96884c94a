/*
 * Runs a report job under the wait cursor and makes sure report messages have somewhere to go.
 * RunReportJob keeps any message handler already set, or installs ShowInMessageBox, then runs the
 * job. ShowReportResult then opens the workbook or tells the user, after the cursor is back.
 */
#include "ui/uReportJob.h"

#include "reports/uReportMessage.h"
#include "ui/uGuard.h"

#include <QGuiApplication>

namespace talir {

namespace {

// A message box is no place for the hourglass: the cursor comes back while it shows.
void ShowInMessageBox(const QString& text)
{
    // One restore lifts one level of override cursor, so the hourglass is off while the box is
    // open and is set again after.
    const bool busy = QGuiApplication::overrideCursor() != nullptr;
    if (busy)
        QGuiApplication::restoreOverrideCursor();
    ShowPlainMessage(text);
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

} // namespace

void RunReportJob(const ReportJob& job)
{
    // The current handler can be read only by swapping in an empty one. It is put straight back,
    // or ShowInMessageBox is used when none was set.
    ReportMessageHandler current = SetReportMessageHandler({});
    SetReportMessageHandler(current ? std::move(current) : ReportMessageHandler(ShowInMessageBox));
    bool told = false;
    QString path;
    {
        // The inner scope restores the cursor before the result is shown, and also when the job
        // throws.
        WaitCursor wait;
        path = CallReportJob(job, &told);
    }
    ShowReportResult(path, told);
}

void RunDistrictStatisticsJob(int group, const QString& caption)
{
    RunReportJob([group, caption] { return DistrictStatisticsReport(group, caption); });
}

void RunPatientListJob(int group)
{
    RunReportJob([group] { return PatientListExport(group); });
}

} // namespace talir
