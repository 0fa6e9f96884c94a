#pragma once

// The dimming overlay behind the modal dialog, and the pointer test of the slide-out menu.

#include <QList>
#include <QPoint>
#include <QRect>

class QWidget;

namespace talir {

// One translucent black window (opacity 64 of 255, no input) over the whole area of every screen,
// unless the overlay is already up.
void ShowGrayOut();
// Removes the overlay; nothing when none is up.
void HideGrayOut();
// The overlay's windows, in the order of the screens; empty when none is up.
QList<QWidget*> GrayOutWindows();

// True when the pointer lies outside the control's client area. The area's right and bottom edges
// are its left and top plus its width and height, and a pointer on them counts as inside.
bool IsPointerOutside(const QWidget* control);
// The same test for a given point and the area's corners in screen coordinates.
bool IsPointOutside(const QPoint& point, const QPoint& topLeft, const QPoint& bottomRight);

} // namespace talir
