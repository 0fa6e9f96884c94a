/*
 * Passes report messages to one replaceable handler, which is held in a function-local static;
 * with no handler set, messages go to the log. The four fixed message texts are also defined here.
 */
#include "reports/uReportMessage.h"

#include <QDebug>

namespace talir {

const QString NoDataText = QStringLiteral("Данные отсутствуют");
const QString TemplateErrorText = QStringLiteral("Ошибка при работе с excel файлом, возможно он открыть.");
const QString SaveErrorText = QStringLiteral("Не удалось сохранить файл отчета.");
const QString OpenErrorText = QStringLiteral("Не удалось открыть файл отчета.");

namespace {
ReportMessageHandler& handler()
{
    // Built on first use, so setting or showing a message works during static initialisation too.
    static ReportMessageHandler h;
    return h;
}
} // namespace

ReportMessageHandler SetReportMessageHandler(ReportMessageHandler h)
{
    // Swapping puts the new handler in place and leaves the previous one in h to be returned.
    std::swap(handler(), h);
    return h;
}

void ShowReportMessage(const QString& text)
{
    if (handler())
        handler()(text);
    else
        qWarning().noquote() << text;
}

} // namespace talir
