/*
 * Builds and removes a dimming overlay over all screens, and tests whether the pointer is over a
 * widget. ShowGrayOut makes one frameless black window per screen and keeps QPointers to them in a
 * file-level list. Whether that list exists is the "overlay is up" state that all three overlay
 * functions share. HideGrayOut moves the list out and deletes the windows, and GrayOutWindows
 * reports the ones still alive. The two pointer tests do not touch the overlay.
 */
#include "ui/uGrayOut.h"

#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <memory>

namespace talir {

namespace {

// Alpha out of 255, turned into a window opacity of about 0.25 below.
constexpr int kGrayOutOpacity = 64;

// Owns the dimming windows while the overlay is up.
std::unique_ptr<QList<QPointer<QWidget>>> GrayOutList;

} // namespace

void ShowGrayOut()
{
    // A second call while the overlay is up adds no windows.
    if (GrayOutList)
        return;
    GrayOutList = std::make_unique<QList<QPointer<QWidget>>>();
    const auto screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        // No parent makes each window top-level; the tool and no-focus flags keep it from taking
        // activation.
        auto* w = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
        w->setObjectName(QStringLiteral("GrayOut"));
        // Held as a QPointer, so a window destroyed elsewhere reads back as null instead of
        // dangling.
        GrayOutList->append(w);
        w->setAttribute(Qt::WA_ShowWithoutActivating);
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        w->setEnabled(false);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Qt::black);
        w->setPalette(p);
        w->setAutoFillBackground(true);
        w->setWindowOpacity(kGrayOutOpacity / 255.0);
        w->setScreen(screen);
        w->setGeometry(screen->geometry());
        w->show();
        w->raise();
    }
    // Lets the new windows paint before returning, while user input stays queued.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void HideGrayOut()
{
    if (!GrayOutList)
        return;
    // Moving the list out clears the up-state before any window is deleted. A destroyed window
    // gives null, and deleting null does nothing.
    const auto list = std::move(GrayOutList);
    for (const QPointer<QWidget>& w : *list)
        delete w.data();
}

QList<QWidget*> GrayOutWindows()
{
    QList<QWidget*> result;
    if (GrayOutList)
        for (const QPointer<QWidget>& w : *GrayOutList)
            if (w)
                result.append(w.data());
    return result;
}

bool IsPointOutside(const QPoint& point, const QPoint& topLeft, const QPoint& bottomRight)
{
    return point.x() < topLeft.x() || point.x() > bottomRight.x() || point.y() < topLeft.y() ||
           point.y() > bottomRight.y();
}

bool IsPointerOutside(const QWidget* control)
{
    // The corners are mapped to global coordinates because QCursor::pos reports screen
    // coordinates.
    const QPoint topLeft = control->mapToGlobal(QPoint(0, 0));
    const QPoint bottomRight = control->mapToGlobal(QPoint(control->width(), control->height()));
    return IsPointOutside(QCursor::pos(control->screen()), topLeft, bottomRight);
}

} // namespace talir
