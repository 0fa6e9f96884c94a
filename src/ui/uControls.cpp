/*
 * Implements the shared button, validator, tag and key-preview helpers. The key preview is an
 * application-wide event filter, owned by its window, that passes each key press in that window to
 * a handler and never consumes it. The speed button draws its own face, using the style's
 * tool-button panel behind a hand-placed icon and caption.
 */
#include "ui/uControls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace talir {

namespace {

class TKeyPreview : public QObject {
public:
    TKeyPreview(QWidget* window, std::function<void(QKeyEvent*)> handler)
        : QObject(window), m_window(window), m_handler(std::move(handler))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only key presses that reach widgets of this window pass, and every event goes on because
        // the filter returns false.
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto* target = static_cast<QWidget*>(watched);
        if (target->window() != m_window)
            return false;
        // A key the focused control ignores travels on to its parents; see it only on arrival.
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus != target && focus->window() == m_window && target->isAncestorOf(focus))
            return false;
        m_handler(static_cast<QKeyEvent*>(event));
        return false;
    }

private:
    QWidget* m_window;
    std::function<void(QKeyEvent*)> m_handler;
};

} // namespace

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TSpeedButton::paintEvent(QPaintEvent*)
{
    constexpr int gap = 10;
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    // A latched button is drawn as pressed and on, so it also gets the one-pixel shift of a
    // pressed button.
    if (isChecked())
        opt.state |= QStyle::State_Sunken | QStyle::State_On;
    // The panel is drawn only when the button is enabled and hovered, pressed or latched;
    // otherwise the button stays flat.
    if (isEnabled() && (opt.state & (QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On)))
        p.drawPrimitive(QStyle::PE_PanelButtonTool, opt);

    const QSize iconSz = icon().isNull() ? QSize() : iconSize();
    const QFontMetrics fm = fontMetrics();
    const int textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const int spacing = iconSz.isValid() && textWidth ? gap : 0;
    const QRect area = rect().adjusted(2, 2, -2, -2);
    // Example: icon 24, text 60 and gap 10 in a 196 px area give a total of 94, starting at x = 2
    // + 51 = 53; a longer total is clamped to the area and the text is elided.
    const int total = std::min(iconSz.width() + spacing + textWidth, area.width());
    int x = area.x() + (area.width() - total) / 2;
    if (opt.state & QStyle::State_Sunken)
        x += 1;
    if (iconSz.isValid()) {
        const QPixmap pm =
            icon().pixmap(iconSz, devicePixelRatio(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
        p.drawPixmap(x, area.y() + (area.height() - iconSz.height()) / 2, pm);
        x += iconSz.width() + spacing;
    }
    if (textWidth) {
        const QRect textRect(x, area.y(), area.right() + 1 - x, area.height());
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(text(), Qt::ElideRight, textRect.width()));
    }
}

QValidator::State TUpperCaseValidator::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    // Every input is accepted after being rewritten in capitals.
    input = input.toUpper();
    return Acceptable;
}

int Tag(const QObject* control)
{
    // A null control or a missing Tag property gives 0.
    return control ? control->property("Tag").toInt() : 0;
}

void SetTag(QObject* control, int tag)
{
    // The control must not be null.
    control->setProperty("Tag", tag);
}

void InstallKeyPreview(QWidget* window, std::function<void(QKeyEvent*)> handler)
{
    new TKeyPreview(window, std::move(handler));
}

} // namespace talir
