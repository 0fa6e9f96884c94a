#pragma once

// How the reports speak to the user. The core has no windows: it hands each message to a handler
// that the window side sets (a message box); tests set their own.

#include <QString>

#include <functional>

namespace talir {

using ReportMessageHandler = std::function<void(const QString& text)>;

// Installs the handler and returns the one it replaces (empty when there was none).
ReportMessageHandler SetReportMessageHandler(ReportMessageHandler handler);
// Shows the text through the handler; without one it goes to the log.
void ShowReportMessage(const QString& text);

extern const QString NoDataText;        // "Данные отсутствуют"
extern const QString TemplateErrorText; // the template could not be opened; the path follows
extern const QString SaveErrorText;     // the workbook could not be saved; the path follows
extern const QString OpenErrorText;     // the desktop could not open the workbook; the path follows

} // namespace talir
