#pragma once

// The list grid: a table model over the current list table and the view that shows it, with the
// list's row colours, header captions, column widths by weight, header-click sort, Left/Right to
// move the sort, and cell hints on a right-click or a Ctrl-click.
//
// The model keeps no text of its own: cells are decoded from the table's UTF-8 only for the rows
// the view draws, and a sort reorders an index of rows, never the cells.

#include "registry/uPatientList.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QTableView>

#include <memory>
#include <vector>

namespace talir {

// The background of the shown row `row` (data rows count from 1): criterion rows and selected rows
// have their colours, every second row is striped; an invalid colour leaves the grid's own.
QColor OnDrawCellBackgroundGrid(const TListTable* list, int row, bool selected);
// Row 0 (the title row): `text` becomes the field's caption and the answer is true. Data rows:
// false, the cell's own text stands.
bool OnValueTextGridList(int field, int row, QString& text);

class TListGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Takes the list (null: no list) and resets the model.
    void setList(std::unique_ptr<TListTable> list);
    const TListTable* list() const { return m_list.get(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Reorders the rows; the current row and the selection follow their rows.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    std::unique_ptr<TListTable> m_list;
};

class TListGrid : public QTableView {
    Q_OBJECT
public:
    explicit TListGrid(QWidget* parent = nullptr);

    TListGridModel* listModel() const { return m_model; }
    const TListTable* list() const { return m_model->list(); }
    // Binds a new list (the previous one is released), computes the column widths and puts the
    // cursor on the first row.
    void setList(std::unique_ptr<TListTable> list);

    // A click on a column title: sorts by it, a second click on the same title reverses the order.
    void titleClick(int field);
    // Moves the sort to the next (+1) or previous (-1) column, hidden columns included, wrapping.
    void moveSort(int step);

    // The shown row under the cursor; -1 when none.
    int currentPosition() const;
    void setCurrentPosition(int position);
    // The hint of a cell: its text, or for row -1 (the title row) the field's caption.
    QString hintText(int position, int field) const;
    // Widths in proportion to the weights across the visible width; weight 0 hides a column.
    void updateColumnWidths();

signals:
    // A printable character typed on the grid (its own typing search is replaced by this).
    void keyTyped(const QString& text);
    void enterPressed();
    void rowDoubleClicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showHint(const QPoint& globalPos, const QString& text);

    TListGridModel* m_model;
    std::vector<int> m_weights;
};

} // namespace talir
