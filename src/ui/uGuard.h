#pragma once

// No exception may cross the event loop: every handler runs its work under RunGuarded, which
// shows an escaped error's text in a plain message box, and TalirApplication catches whatever
// still reaches the loop.

#include <QApplication>
#include <QString>

#include <functional>

namespace talir {

// The toolkit's plain message box with the program title.
void ShowPlainMessage(const QString& text);
// Tests: messages go to `sink` instead of a box (an empty function restores the box).
void SetPlainMessageSink(std::function<void(const QString&)> sink);

// Runs work; an escaped exception's text goes to ShowPlainMessage. False when one escaped.
bool RunGuarded(const std::function<void()>& work);

// A handler for connect(): the callable, run under RunGuarded.
template <class F> auto Guarded(F f)
{
    return [f = std::move(f)] { RunGuarded(f); };
}

class TalirApplication : public QApplication {
    Q_OBJECT
public:
    TalirApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace talir
