#pragma once

// Helpers of the window tests: typing any alphabet, keys as the platform delivers them, acting
// while a modal dialog runs, controls by their names.

#include "ui/uAnimationModule.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace talir::test {

// Types text of any alphabet (QTest::keyClicks knows only ASCII).
inline void TypeText(QWidget* widget, const QString& text)
{
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

// A key as the platform delivers it: to the window's focused control, else to the window.
inline void PressKey(QWidget& window, Qt::Key key)
{
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus && focus->window() == &window ? focus : &window, key);
}

// Runs `action` once the window is on screen and its animation (the fade-in) has ended.
inline void WhenShown(QWidget& window, std::function<void()> action)
{
    auto* timer = new QTimer(&window);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, &window, [timer, &window, action] {
        if (!window.isVisible() || RunningAnimation(&window))
            return;
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start();
}

// The window's control of that name.
template <class T> T* Child(QWidget& window, const char* name)
{
    T* child = window.findChild<T*>(QString::fromLatin1(name));
    Q_ASSERT(child);
    return child;
}

// The platform plugin of the tests cannot show opacity; its notices would drown the log.
inline void QuietOpacityNotices()
{
    static const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (!text.startsWith(QLatin1String("This plugin does not support")))
                previous(type, context, text);
        });
}

} // namespace talir::test
