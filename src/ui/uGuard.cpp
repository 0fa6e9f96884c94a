/*
 * Turns escaped exceptions into message text and shows it in a box, or hands it to a test sink.
 * RunGuarded and TalirApplication::notify both capture the exception as an exception_ptr and leave
 * the catch block. Only then do they convert it with ExceptionText and show it through
 * ShowPlainMessage.
 */
#include "ui/uGuard.h"

#include "session/uConnection.h"

#include <QMessageBox>

#include <exception>

namespace talir {

namespace {

std::function<void(const QString&)>& Sink()
{
    // Function-local static, built on first use and shared by ShowPlainMessage and
    // SetPlainMessageSink.
    static std::function<void(const QString&)> sink;
    return sink;
}

QString ExceptionText(std::exception_ptr e)
{
    try {
        // Rethrowing is how the exception's type is reached again; anything not derived from
        // std::exception gets the fixed text.
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("Неизвестная ошибка.");
    }
}

} // namespace

void ShowPlainMessage(const QString& text)
{
    if (Sink()) {
        Sink()(text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, ProgramTitle, text, QMessageBox::Ok);
    box.exec();
}

void SetPlainMessageSink(std::function<void(const QString&)> sink)
{
    Sink() = std::move(sink);
}

bool RunGuarded(const std::function<void()>& work)
{
    std::exception_ptr escaped;
    try {
        work();
    } catch (...) {
        escaped = std::current_exception();
    }
    if (!escaped)
        return true;
    // Shown outside the catch block: the box runs an event loop of its own.
    ShowPlainMessage(ExceptionText(escaped));
    return false;
}

TalirApplication::TalirApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TalirApplication::notify(QObject* receiver, QEvent* event)
{
    std::exception_ptr escaped;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        escaped = std::current_exception();
    }
    // Reached only after a catch, since a normal delivery returns inside the try; false reports
    // the event as unhandled.
    ShowPlainMessage(ExceptionText(escaped));
    return false;
}

} // namespace talir
