#include "ui/uControls.h"

#include <QApplication>
#include <QKeyEvent>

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

QValidator::State TUpperCaseValidator::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    input = input.toUpper();
    return Acceptable;
}

int Tag(const QObject* control)
{
    return control ? control->property("Tag").toInt() : 0;
}

void SetTag(QObject* control, int tag)
{
    control->setProperty("Tag", tag);
}

void InstallKeyPreview(QWidget* window, std::function<void(QKeyEvent*)> handler)
{
    new TKeyPreview(window, std::move(handler));
}

} // namespace talir
