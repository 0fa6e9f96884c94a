/*
 * Runs colour, slide, shake and fade animations as QVariantAnimation children of the animated
 * widget, each marked with a shared object name so the module can find it again. TakeControl
 * cancels whatever the widget runs and makes the new animation. Each Animate function connects its
 * step to the widget, and Start wires the finish to clear the mark, schedule deletion and run the
 * completion. CancelAnimations stops marked animations without their completions and puts a shaken
 * window back. The redraw and drag helpers act on a given window, falling back to the main window
 * or the active one.
 */
#include "ui/uAnimationModule.h"

#include <QApplication>
#include <QEasingCurve>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <numbers>

namespace talir {

namespace {

// Marks the animations this module owns; a finished or cancelled one loses the name, so lookups
// see only live ones.
const QString kAnimationName = QStringLiteral("talirAnimation");

// Only direct children are searched, so animations of child widgets are not counted as the
// control's own.
QList<QVariantAnimation*> AnimationsOf(const QWidget* control)
{
    return control->findChildren<QVariantAnimation*>(kAnimationName, Qt::FindDirectChildrenOnly);
}

// Cancels what runs on the control and gives it a fresh animation of the common duration.
QVariantAnimation* TakeControl(QWidget* control, bool eased)
{
    CancelAnimations(control);
    auto* animation = new QVariantAnimation(control);
    animation->setObjectName(kAnimationName);
    animation->setDuration(AnimationDuration);
    if (eased)
        animation->setEasingCurve(QEasingCurve::InQuad);
    return animation;
}

void Start(QVariantAnimation* animation, TCompletion completion)
{
    QObject::connect(animation, &QAbstractAnimation::finished, animation,
                     [animation, completion = std::move(completion)] {
                         // The next animation of the control must not find this one.
                         animation->setObjectName(QString());
                         animation->deleteLater();
                         // An empty completion is skipped; a cancelled animation never gets here
                         // because CancelAnimations disconnects its finished signal first.
                         if (completion) {
                             const TCompletion run = completion;
                             run();
                         }
                     });
    animation->start();
}

QWidget* MainWindow()
{
    // Looks for the top-level widget named frmMain; with none it falls back to the active window,
    // which may also be null.
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows)
        if (w->objectName() == QLatin1String("frmMain"))
            return w;
    return QApplication::activeWindow();
}

} // namespace

QColor BackgroundColor(const QWidget* control)
{
    return control->palette().color(QPalette::Window);
}

void SetBackgroundColor(QWidget* control, const QColor& colour)
{
    QPalette p = control->palette();
    p.setColor(QPalette::Window, colour);
    control->setPalette(p);
    control->setAutoFillBackground(true);
}

void CancelAnimations(QWidget* control)
{
    if (!control)
        return;
    const auto running = AnimationsOf(control);
    for (QVariantAnimation* animation : running) {
        // Drops the finish handler, so the completion never runs for this animation.
        QObject::disconnect(animation, &QAbstractAnimation::finished, nullptr, nullptr);
        animation->stop();
        // A shake stopped half-way would leave the window off its place.
        const QVariant origin = animation->property("shakeOrigin");
        if (origin.isValid())
            control->move(origin.toPoint());
        animation->setObjectName(QString());
        // Deletion is deferred, and the name was cleared so the next TakeControl does not find
        // this animation.
        animation->deleteLater();
    }
}

QAbstractAnimation* RunningAnimation(const QWidget* control)
{
    const auto animations = AnimationsOf(control);
    for (QVariantAnimation* animation : animations)
        if (animation->state() == QAbstractAnimation::Running)
            return animation;
    return nullptr;
}

void AnimateBackgroundColor(QWidget* control, const QColor& target, TCompletion completion)
{
    if (!control)
        return;
    QVariantAnimation* animation = TakeControl(control, true);
    // Starts from the current palette colour, so a fade that replaces a cancelled one continues
    // from where that one stopped.
    animation->setStartValue(BackgroundColor(control));
    animation->setEndValue(target);
    QObject::connect(animation, &QVariantAnimation::valueChanged, control,
                     [control](const QVariant& v) { SetBackgroundColor(control, v.value<QColor>()); });
    Start(animation, std::move(completion));
}

void AnimateSlide(QWidget* control, int position, bool vertical, TCompletion completion)
{
    if (!control)
        return;
    QVariantAnimation* animation = TakeControl(control, true);
    const QPoint from = control->pos();
    animation->setStartValue(from);
    // Only one coordinate changes: vertical keeps x and moves y to position, horizontal keeps y
    // and moves x.
    animation->setEndValue(vertical ? QPoint(from.x(), position) : QPoint(position, from.y()));
    QObject::connect(animation, &QVariantAnimation::valueChanged, control,
                     [control](const QVariant& v) { control->move(v.toPoint()); });
    Start(animation, std::move(completion));
}

QPoint ShakeOffset(double progress)
{
    // First half: two swings on the x axis; second half: two on the y axis.
    constexpr double swing = 5.0;
    // Outside the open interval the offset is zero, so both ends of the shake sit at the origin.
    if (progress <= 0.0 || progress >= 1.0)
        return {};
    const bool horizontal = progress < 0.5;
    const double local = horizontal ? progress * 2.0 : (progress - 0.5) * 2.0;
    // Example: progress 0.0625 gives local 0.125, sin(π/2) = 1 and offset (5, 0); progress 0.5625
    // gives (0, 5); progress 0.125 gives local 0.25, sin(π) = 0 and offset (0, 0).
    const int d = static_cast<int>(std::lround(swing * std::sin(2.0 * std::numbers::pi * 2.0 * local)));
    return horizontal ? QPoint(d, 0) : QPoint(0, d);
}

void AnimateShake(QWidget* window)
{
    if (!window)
        return;
    // No easing: the progress runs linearly from 0 to 1 over the duration.
    QVariantAnimation* animation = TakeControl(window, false);
    const QPoint origin = window->pos();
    // Stored on the animation so CancelAnimations can move the window back.
    animation->setProperty("shakeOrigin", origin);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(
        animation, &QVariantAnimation::valueChanged, window,
        [window, origin](const QVariant& v) { window->move(origin + ShakeOffset(v.toDouble())); });
    Start(animation, [window, origin] { window->move(origin); });
}

void AnimateAlphaBlend(QWidget* window, int target, TCompletion completion)
{
    if (!window)
        return;
    QVariantAnimation* animation = TakeControl(window, true);
    animation->setStartValue(window->windowOpacity());
    // The target is in 0..255 and clamped first; 128 gives about 0.502, 300 gives 1.0.
    animation->setEndValue(std::clamp(target, 0, 255) / 255.0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, window,
                     [window](const QVariant& v) { window->setWindowOpacity(v.toDouble()); });
    Start(animation, std::move(completion));
}

void LockRedraw(QWidget* window)
{
    if (!window)
        window = MainWindow();
    if (window)
        window->setUpdatesEnabled(false);
}

void UnlockRedraw(QWidget* window, bool invalidate)
{
    if (!window)
        window = MainWindow();
    if (!window)
        return;
    window->setUpdatesEnabled(true);
    if (invalidate)
        window->repaint();
    else
        window->update();
}

void DragWindow(QWidget* window)
{
    if (!window)
        return;
    // A held mouse grab is released first so the system move loop can take the mouse.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    if (QWindow* handle = window->window()->windowHandle())
        handle->startSystemMove();
}

void DragActiveForm()
{
    QWidget* active = QApplication::activeWindow();
    // Fullscreen windows are also left alone.
    if (!active ||
        (active->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
        return;
    DragWindow(active);
}

} // namespace talir
