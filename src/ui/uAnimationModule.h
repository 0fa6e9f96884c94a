#pragma once

// Colour, slide, shake and fade animations of controls and windows, redraw suspension and the
// dragging of borderless windows.
//
// Every animation lasts AnimationDuration. A control runs at most one animation at a time: starting
// a new one stops the running one where it stands, and the stopped one's completion never runs.
// Completions run once, on the window thread, when their animation reaches its end. A completion
// must not delete the animated control synchronously (close it or use deleteLater()).

#include <QColor>
#include <QPoint>

#include <functional>

class QAbstractAnimation;
class QWidget;

namespace talir {

using TCompletion = std::function<void()>;

inline constexpr quint16 AnimationDuration = 300; // ms

// The control's background: its palette's window colour, filled automatically.
QColor BackgroundColor(const QWidget* control);
void SetBackgroundColor(QWidget* control, const QColor& colour);

void AnimateBackgroundColor(QWidget* control, const QColor& target, TCompletion completion = {});
// Vertical: the top moves to `position`; horizontal: the left does. The size stays.
void AnimateSlide(QWidget* control, int position, bool vertical, TCompletion completion = {});
// Two swings of 5 px to each side on each axis; the window ends where it started.
void AnimateShake(QWidget* window);
// Window opacity from its current value to target (0..255).
void AnimateAlphaBlend(QWidget* window, int target, TCompletion completion = {});

// Stops the control's animation where it stands, without its completion.
void CancelAnimations(QWidget* control);
// The animation running on the control, or null.
QAbstractAnimation* RunningAnimation(const QWidget* control);

// Offset of the shaken window from its start at progress 0..1 of the shake.
QPoint ShakeOffset(double progress);

// The window stops repainting until UnlockRedraw; the locks are not counted, so one unlock ends
// any number of locks. Null means the main window.
void LockRedraw(QWidget* window = nullptr);
// Repaints the window with all its children; `invalidate` also erases the background first.
void UnlockRedraw(QWidget* window = nullptr, bool invalidate = false);

// Hands the window to the system's move loop, as if dragged by its caption (nothing where the
// platform has no such loop).
void DragWindow(QWidget* window);
// DragWindow of the active window, only when it is neither maximised nor minimised.
void DragActiveForm();

} // namespace talir
