/*
 * Draws a tab strip along the bottom of a stacked page widget, and a click on a tab switches
 * pages. The control keeps m_tabHeight pixels of bottom margin free so pages never run under the
 * strip, and resizeEvent places the strip child in that band. Which tabs show is held in
 * m_visible, but their order comes from page order through visibleTabs. Painting, hit testing and
 * tabRect all recompute the rectangles through layoutTabs, so what is drawn and what is clicked
 * match. The strip is raised after each resize and page change so a page never covers it.
 */
#include "ui/uPageControl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace talir {

namespace {
// How far each tab's lower corners lean in; it counts twice in a tab's width so the caption clears
// both slanted sides.
constexpr int kSlant = 10;
// Subtracted from each tab's width to get the step to the next tab, so a negative value widens the
// step.
constexpr int kOverlap = -2;
constexpr int kTextPadding = 12;
} // namespace

class TPageControl::TTabStrip : public QWidget {
public:
    explicit TTabStrip(TPageControl* owner) : QWidget(owner), m_owner(owner)
    {
        QFont f(QStringLiteral("Verdana"));
        f.setPixelSize(19);
        setFont(f);
    }

    // Tabs run left to right from x = 4, each as wide as its caption plus 2 * (10 + 12) = 44 px
    // and as tall as the strip. For example, captions 60 and 80 px wide give tabs at x 4 (104
    // wide) and x 110 (124 wide).
    QList<QPair<QWidget*, QRect>> layoutTabs() const
    {
        QList<QPair<QWidget*, QRect>> result;
        const QFontMetrics fm(font());
        int x = 4;
        for (QWidget* page : m_owner->visibleTabs()) {
            const int w =
                fm.horizontalAdvance(page->property("caption").toString()) + 2 * (kSlant + kTextPadding);
            result.append({page, QRect(x, 0, w, height())});
            // The designed overlap of -2 leaves a small gap between neighbouring tabs.
            x += w - kOverlap;
        }
        return result;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(192, 192, 192));
        for (const auto& [page, r] : layoutTabs()) {
            const bool active = page == m_owner->currentWidget();
            // Double slant: both sides lean in towards the bottom, as tabs hanging from the page.
            QPainterPath path;
            path.moveTo(r.left(), r.top());
            // right() + 1 is the rectangle's true right edge, because QRect::right() is left +
            // width - 1.
            path.lineTo(r.right() + 1, r.top());
            path.lineTo(r.right() + 1 - kSlant, r.bottom());
            path.lineTo(r.left() + kSlant, r.bottom());
            path.closeSubpath();
            p.setPen(QColor(150, 150, 150));
            p.setBrush(active ? QColor(Qt::white) : QColor(228, 228, 228));
            p.drawPath(path);
            p.setPen(active ? QColor(Qt::black) : QColor(80, 80, 80));
            p.drawText(r, Qt::AlignCenter, page->property("caption").toString());
        }
    }

    // A click outside every tab does nothing. A click on the tab already current still calls
    // setCurrentWidget and repaints.
    void mousePressEvent(QMouseEvent* event) override
    {
        for (const auto& [page, r] : layoutTabs())
            if (r.contains(event->position().toPoint())) {
                m_owner->setCurrentWidget(page);
                update();
                return;
            }
    }

private:
    TPageControl* m_owner;
};

TPageControl::TPageControl(QWidget* parent) : QStackedWidget(parent), m_strip(new TTabStrip(this))
{
    // This reserved bottom band is where resizeEvent puts the strip.
    setContentsMargins(0, 0, 0, m_tabHeight);
    // The strip is raised again after each switch so the newly shown page stays beneath it.
    connect(this, &QStackedWidget::currentChanged, m_strip, [this] {
        m_strip->raise();
        m_strip->update();
    });
}

bool TPageControl::event(QEvent* event)
{
    const bool result = QStackedWidget::event(event);
    // Style sheets reset a frame's margins when they polish it; the strip keeps its room.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
        setContentsMargins(0, 0, 0, m_tabHeight);
    return result;
}

void TPageControl::setTabVisible(QWidget* page, bool visible)
{
    // Null pages, pages not in the stack, and calls that would not change anything are ignored, so
    // m_visible holds each page at most once.
    if (!page || indexOf(page) < 0 || visible == m_visible.contains(page))
        return;
    if (visible)
        m_visible.append(page);
    else
        m_visible.removeAll(page);
    m_strip->update();
}

bool TPageControl::isTabVisible(QWidget* page) const
{
    return m_visible.contains(page);
}

void TPageControl::hideAllTabs()
{
    m_visible.clear();
    m_strip->update();
}

// The stack is walked by index, so tabs appear in page order, not in the order they were made
// visible.
QList<QWidget*> TPageControl::visibleTabs() const
{
    QList<QWidget*> result;
    for (int i = 0; i < count(); ++i)
        if (m_visible.contains(widget(i)))
            result.append(widget(i));
    return result;
}

QRect TPageControl::tabRect(QWidget* page) const
{
    // Strip coordinates are shifted by the strip's position. A hidden or unknown page gives a null
    // rectangle.
    for (const auto& [p, r] : m_strip->layoutTabs())
        if (p == page)
            return r.translated(m_strip->pos());
    return {};
}

void TPageControl::resizeEvent(QResizeEvent* event)
{
    QStackedWidget::resizeEvent(event);
    // The strip fills exactly the bottom band left free by the contents margin.
    m_strip->setGeometry(0, height() - m_tabHeight, width(), m_tabHeight);
    m_strip->raise();
}

} // namespace talir
