#pragma once

// The program's look, set once before the first window: font faces for the designed ones, the
// hints (300 ms, centred text wrapped at 300 px), the flat silver frames of edits and combo boxes.

#include <QColor>
#include <QString>

namespace talir {

void InitializeLook();

// The hint text as the hint box shows it: centred, wrapped at 300 px when longer.
QString HintHtml(const QString& text);

// Colours of the window toolkit the forms use.
inline const QColor clSilver{192, 192, 192};
inline const QColor clGray{128, 128, 128};
inline const QColor clBtnFace{240, 240, 240};
inline const QColor clInfoBk{255, 255, 225};

} // namespace talir
