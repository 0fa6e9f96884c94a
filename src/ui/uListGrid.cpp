/*
 * Shows a TListTable in a QTableView. TListGridModel owns the table and answers rows, cells,
 * captions and sorting from it. TListGrid owns the model and installs a delegate that paints the
 * list's row colours. It also turns keys and clicks into sorting, hints and signals. Model rows
 * are shown positions, and the table's dataRow maps a position to its underlying row; that map is
 * what lets a sort keep persistent indexes on the same data. The colour and caption helpers are
 * shared by the model, the delegate and the hint code.
 */
#include "ui/uListGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <numeric>

namespace talir {

QColor OnDrawCellBackgroundGrid(const TListTable* list, int row, bool selected)
{
    // The row is 1-based here, so the criterion is asked for row-1, and row 0 or a row past the
    // end is never marked. For example, model row 1 arrives as row 2, which is even and so striped
    // unless marked.
    const bool marked = list && row >= 1 && row <= list->rowCount() && list->criterion(row - 1) == 1;
    // Selection takes precedence over striping, and a marked selected row gets its own colour,
    // distinct from the unselected mark.
    if (selected)
        return marked ? QColor(242, 175, 0) : QColor(192, 192, 192);
    if (marked)
        return QColor(255, 220, 125);
    if (row % 2 == 0)
        return QColor(240, 240, 240);
    // An invalid QColor tells callers to fall back to the view's base colour.
    return QColor();
}

bool OnValueTextGridList(int field, int row, QString& text)
{
    if (row != 0)
        return false;
    text = ListColumnCaption(field);
    return true;
}

void TListGridModel::setList(std::unique_ptr<TListTable> list)
{
    // The begin/end reset pair brackets the swap, so attached views drop their indexes before the
    // old table is destroyed.
    beginResetModel();
    m_list = std::move(list);
    endResetModel();
}

int TListGridModel::rowCount(const QModelIndex& parent) const
{
    // A table model has no children, so any valid parent gets zero, as does a missing list.
    return parent.isValid() || !m_list ? 0 : m_list->rowCount();
}

int TListGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_list ? 0 : m_list->fieldCount();
}

QVariant TListGridModel::data(const QModelIndex& index, int role) const
{
    // Out-of-range indexes, or any index when no list is bound, get an empty variant instead of
    // reaching the table.
    if (!m_list || !index.isValid() || index.row() >= m_list->rowCount() ||
        index.column() >= m_list->fieldCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_list->displayText(index.row(), index.column());
    case Qt::BackgroundRole: {
        // Always passes selected=false; the delegate paints selection colours itself.
        const QColor c = OnDrawCellBackgroundGrid(m_list.get(), index.row() + 1, false);
        return c.isValid() ? QVariant(c) : QVariant();
    }
    default:
        return {};
    }
}

QVariant TListGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || !m_list || section < 0 ||
        section >= m_list->fieldCount())
        return {};
    // Starts from the table's field name, which OnValueTextGridList with row 0 then replaces by
    // the caption.
    QString text = m_list->table().fieldName(section);
    OnValueTextGridList(section, 0, text);
    return text;
}

void TListGridModel::sort(int column, Qt::SortOrder order)
{
    if (!m_list || column < 0 || column >= m_list->fieldCount())
        return;
    // The layout-change pair, with the persistent-index remap between them, keeps the current row
    // and selection on the same data across the reorder.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> rowsBefore;
    rowsBefore.reserve(std::size_t(before.size()));
    // Records the data row behind each persistent index before the table reorders its positions.
    for (const QModelIndex& i : before)
        rowsBefore.push_back(m_list->dataRow(i.row()));

    m_list->sort(column, order == Qt::DescendingOrder);

    QModelIndexList after;
    after.reserve(before.size());
    if (!before.isEmpty()) {
        // Inverse map from data row to new position, with rowCount+1 slots for data rows 0 through
        // rowCount.
        std::vector<int> positionOf(std::size_t(m_list->rowCount()) + 1, -1);
        for (int pos = 0; pos < m_list->rowCount(); ++pos)
            positionOf[std::size_t(m_list->dataRow(pos))] = pos;
        for (qsizetype i = 0; i < before.size(); ++i)
            after << index(positionOf[std::size_t(rowsBefore[std::size_t(i)])], before[i].column());
    }
    // before and after pair up entry by entry; with no persistent indexes both are empty.
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

namespace {

// Paints the list's row colours, including the selected row's, under black text.
class TListGridDelegate : public QStyledItemDelegate {
public:
    explicit TListGridDelegate(TListGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Works on a copy filled by initStyleOption, so text, font and state come from the model.
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const bool selected = opt.state & QStyle::State_Selected;
        // The row is made 1-based for the shared colour helper; the state's selected flag picks
        // the selection colours.
        const QColor colour = OnDrawCellBackgroundGrid(m_grid->list(), index.row() + 1, selected);
        painter->fillRect(opt.rect, colour.isValid() ? colour : opt.palette.color(QPalette::Base));
        // Clearing selection, focus and hover stops the style from drawing its own highlight over
        // the filled colour. The text is forced black on every background.
        opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
        opt.backgroundBrush = QBrush();
        opt.palette.setColor(QPalette::Text, Qt::black);
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        // The style draws only the item's contents here; the background was filled above.
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
    }

private:
    TListGrid* m_grid;
};

} // namespace

TListGrid::TListGrid(QWidget* parent) : QTableView(parent), m_model(new TListGridModel(this))
{
    setModel(m_model);
    setItemDelegate(new TListGridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setSortingEnabled(false); // the title click is ours
    verticalHeader()->hide();
    // One fixed row height: the view never measures rows, so 200,000 of them cost nothing to show.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is the font's line height plus 6 pixels of padding.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(0);
    header->setFont(font()); // the title row in the normal font
    // The filter on the header viewport sees right-clicks and Ctrl-clicks on titles before they
    // can become sectionClicked.
    header->viewport()->installEventFilter(this);
    connect(header, &QHeaderView::sectionClicked, this, &TListGrid::titleClick);
    // Section -1 shows no sort arrow until a sort is chosen.
    header->setSortIndicator(-1, Qt::AscendingOrder);
}

void TListGrid::setList(std::unique_ptr<TListTable> list)
{
    // The weights are read before the list moves into the model, because the pointer is empty
    // afterwards.
    m_weights = list ? list->columnWeights() : std::vector<int>();
    m_model->setList(std::move(list));
    // A new list starts with no sort arrow shown.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    updateColumnWidths();
    if (m_model->rowCount() > 0)
        setCurrentPosition(0);
}

void TListGrid::titleClick(int field)
{
    const TListTable* l = list();
    if (!l || field < 0 || field >= l->fieldCount())
        return;
    // Descending only when this field is already sorted ascending. Any other field, or a third
    // click on the same one, sorts ascending again.
    const bool descending = l->sortField() == field && !l->sortDescending();
    m_model->sort(field, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    horizontalHeader()->setSortIndicator(field, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    // The sort's persistent remap moved the current index along with its data row; scrolling
    // brings that row back into view.
    const int pos = currentPosition();
    if (pos >= 0)
        scrollTo(m_model->index(pos, currentIndex().column()));
}

void TListGrid::moveSort(int step)
{
    const TListTable* l = list();
    if (!l || l->fieldCount() == 0)
        return;
    const int n = l->fieldCount();
    // With no sort yet, the start point makes one step land on the first column (+1 gives 0) or
    // the last (-1 gives n-1).
    const int from = l->sortField() < 0 ? (step > 0 ? -1 : 0) : l->sortField();
    // The double modulo keeps negative sums in 0..n-1. With n = 5 and from+step = -1: (-1 % 5 + 5)
    // % 5 = 4.
    const int field = ((from + step) % n + n) % n;
    // Always ascending, unlike titleClick.
    m_model->sort(field, Qt::AscendingOrder);
    horizontalHeader()->setSortIndicator(field, Qt::AscendingOrder);
    const int pos = currentPosition();
    if (pos >= 0)
        scrollTo(m_model->index(pos, currentIndex().column()));
}

int TListGrid::currentPosition() const
{
    const QModelIndex i = currentIndex();
    return i.isValid() ? i.row() : -1;
}

void TListGrid::setCurrentPosition(int position)
{
    if (position < 0 || position >= m_model->rowCount())
        return;
    // Keeps the current column when it is visible; otherwise it uses the first visible column, or
    // 0 when all columns are hidden.
    int column = currentIndex().isValid() ? currentIndex().column() : -1;
    if (column < 0 || isColumnHidden(column)) {
        column = 0;
        for (int c = 0; c < m_model->columnCount(); ++c)
            if (!isColumnHidden(c)) {
                column = c;
                break;
            }
    }
    const QModelIndex index = m_model->index(position, column);
    // ClearAndSelect with Rows replaces the selection with the whole row at that position.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

QString TListGrid::hintText(int position, int field) const
{
    // A negative position stands for the title row and gives the caption, through the same helper
    // as headerData.
    if (position < 0) {
        QString text = list() ? list()->table().fieldName(field) : QString();
        OnValueTextGridList(field, 0, text);
        return text;
    }
    const TListTable* l = list();
    if (!l || position >= l->rowCount() || field < 0 || field >= l->fieldCount())
        return {};
    return l->displayText(position, field);
}

void TListGrid::updateColumnWidths()
{
    const int n = m_model->columnCount();
    // Nothing changes until the weights match the column count, which also covers having no list.
    if (n == 0 || int(m_weights.size()) != n)
        return;
    const int total = std::accumulate(m_weights.begin(), m_weights.end(), 0);
    const int width = viewport()->width();
    int used = 0, last = -1;
    for (int c = 0; c < n; ++c) {
        const int w = m_weights[std::size_t(c)];
        setColumnHidden(c, w == 0);
        // With a total of 0 no width is set, so there is no division by zero; zero-weight columns
        // are still hidden.
        if (w == 0 || total == 0)
            continue;
        // The 64-bit product prevents overflow, and each width rounds down. With width 1000 and
        // weights 1,2,0 (total 3), the widths are 333 and 666 and the third column is hidden. The
        // leftover pixel then goes to the second column.
        const int cw = int(qint64(width) * w / total);
        setColumnWidth(c, cw);
        used += cw;
        last = c;
    }
    if (last >= 0 && used < width)
        setColumnWidth(last, columnWidth(last) + width - used);
}

void TListGrid::keyPressEvent(QKeyEvent* event)
{
    // The keypad modifier is dropped, so keypad arrows and Enter act like the main keys.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (mods == Qt::NoModifier) {
            // Plain Left/Right move the sort column instead of the cell cursor; with any modifier
            // they fall through to the view.
            moveSort(event->key() == Qt::Key_Right ? 1 : -1);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit enterPressed();
        event->accept();
        return;
    case Qt::Key_Escape:
        // Ignored so the key propagates to the parent widget.
        event->ignore();
        return;
    default:
        break;
    }
    const QString text = event->text();
    // Printable text typed without Ctrl, Alt or Meta goes out as keyTyped. Shift is allowed, so
    // capitals go out too.
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && text.size() >= 1 &&
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); })) {
        emit keyTyped(text);
        event->accept();
        return;
    }
    // Every other key, such as Up, Down or PageUp, gets the view's normal handling.
    QTableView::keyPressEvent(event);
}

void TListGrid::mousePressEvent(QMouseEvent* event)
{
    // A right-click or Ctrl+left-click shows the cell's hint and does not change the selection.
    const bool hint = event->button() == Qt::RightButton ||
                      (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier));
    if (hint) {
        const QModelIndex i = indexAt(event->position().toPoint());
        if (i.isValid())
            showHint(event->globalPosition().toPoint(), hintText(i.row(), i.column()));
        // Accepted even when the click misses every cell.
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void TListGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base handler runs first, and the signal fires only for a left double-click on a cell,
    // not on empty space below the rows.
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
        emit rowDoubleClicked();
}

bool TListGrid::viewportEvent(QEvent* event)
{
    const bool result = QTableView::viewportEvent(event);
    // Reacts to the viewport's size, not the widget's, so a scroll bar appearing or disappearing
    // also re-spreads the widths.
    if (event->type() == QEvent::Resize)
        updateColumnWidths();
    return result;
}

bool TListGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == horizontalHeader()->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::RightButton ||
            (e->button() == Qt::LeftButton && (e->modifiers() & Qt::ControlModifier))) {
            const int field = horizontalHeader()->logicalIndexAt(e->position().toPoint());
            if (field >= 0)
                showHint(e->globalPosition().toPoint(), hintText(-1, field));
            // Swallowing the press keeps the header from emitting sectionClicked, so a hint click
            // never sorts.
            return true;
        }
    }
    return QTableView::eventFilter(watched, event);
}

void TListGrid::showHint(const QPoint& globalPos, const QString& text)
{
    // Empty text is skipped, so an empty cell leaves any hint already showing alone.
    if (!text.isEmpty())
        QToolTip::showText(globalPos, text, this);
}

} // namespace talir
