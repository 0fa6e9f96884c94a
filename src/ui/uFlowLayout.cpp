/*
 * Places its items left to right with a fixed gap before and above each one, and wraps to a new
 * row when the next item would pass the right edge. doLayout both positions the items and, in test
 * mode, only measures the height for a given width.
 */
#include "ui/uFlowLayout.h"

#include <QWidget>

namespace talir {

TFlowLayout::TFlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

TFlowLayout::~TFlowLayout()
{
    // The layout owns its items and deletes them.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void TFlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

int TFlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem* TFlowLayout::itemAt(int index) const
{
    return m_items.value(index);
}

QLayoutItem* TFlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations TFlowLayout::expandingDirections() const
{
    return {};
}

bool TFlowLayout::hasHeightForWidth() const
{
    return true;
}

int TFlowLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), true);
}

QSize TFlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    // The minimum is the largest item's minimum plus the margins and one gap.
    return size + QSize(m.left() + m.right() + m_gap, m.top() + m.bottom() + m_gap);
}

QSize TFlowLayout::sizeHint() const
{
    return minimumSize();
}

void TFlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

int TFlowLayout::doLayout(const QRect& rect, bool testOnly) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem* item : m_items) {
        if (item->widget() && item->widget()->isHidden())
            continue;
        const QSize size = item->sizeHint();
        int left = x + m_gap;
        // A row's first item never wraps, because rowHeight is still 0.
        if (left + size.width() > area.right() + 1 && rowHeight > 0) {
            x = area.x();
            y += rowHeight;
            rowHeight = 0;
            left = x + m_gap;
        }
        if (!testOnly)
            item->setGeometry(QRect(QPoint(left, y + m_gap), size));
        x = left + size.width();
        rowHeight = std::max(rowHeight, size.height() + m_gap);
    }
    // Example with gap 10 and 215 × 100 tiles at width 460: the tiles go to x 10 and 235, the
    // third wraps to (10, 120), and the height returned is 220.
    return y + rowHeight - rect.y() + contentsMargins().bottom();
}

} // namespace talir
