// SPDX-License-Identifier: MIT
#include "gui/InfoListView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace vidivedo::gui {

InfoListView::InfoListView(QWidget* parent) : QTableView(parent) {
    setShowGrid(true);
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setEditTriggers(NoEditTriggers);
    setSortingEnabled(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    // Makes moves arrive with no button held, which the hover timer depends on.
    setMouseTracking(true);
    setHorizontalScrollMode(ScrollPerPixel);
    verticalHeader()->hide();
    // Fixed row heights keep a million rows cheap: the view never measures them.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setStretchLastSection(true);
    // Single shot: one rest of the pointer selects once, and a further move is needed to start the
    // wait again.
    hover_.setSingleShot(true);
    hover_.setInterval(400);
    connect(&hover_, &QTimer::timeout, this, &InfoListView::selectHovered);
}

// Returns -1 both when no model has been set, as there is no selection model then, and when
// nothing is selected.
int InfoListView::selectedRow() const {
    if (!selectionModel()) return -1;
    int first = -1;
    const auto rows = selectionModel()->selectedRows();
    for (const QModelIndex& i : rows)
        if (first < 0 || i.row() < first) first = i.row();
    return first;
}

void InfoListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) leftPressedInside_ = true;
    QTableView::mousePressEvent(event);
}

// Reports a click only if the left button went down in this view and came up within the viewport.
// Pressing on a row and releasing outside clears the flag without a signal, so a later stray
// release is not taken for a click.
void InfoListView::mouseReleaseEvent(QMouseEvent* event) {
    QTableView::mouseReleaseEvent(event); // the box toggles here, before the click is reported
    const bool click = event->button() == Qt::LeftButton && leftPressedInside_ &&
                       viewport()->rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton) leftPressedInside_ = false;
    if (click) emit listClicked();
}

void InfoListView::mouseMoveEvent(QMouseEvent* event) {
    hoverPos_ = event->position().toPoint();
    // Each move restarts the wait, so a pointer crossing many rows selects none of them until it
    // rests.
    if (event->buttons() == Qt::NoButton) hover_.start();
    QTableView::mouseMoveEvent(event);
}

void InfoListView::leaveEvent(QEvent* event) {
    // Drops a pending selection, since the stored position no longer tells where the pointer is.
    hover_.stop();
    QTableView::leaveEvent(event);
}

void InfoListView::selectHovered() {
    const QModelIndex index = indexAt(hoverPos_);
    if (!index.isValid() || !selectionModel()) return;
    // Moves the current index along with the selection, so the arrow keys and Space go on from the
    // hovered row.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void InfoListView::keyPressEvent(QKeyEvent* event) {
    // Space ticks or unticks the current row's box, wherever in the row the cursor stands. It is
    // not a click, so the counts are not refreshed.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) && event->modifiers() == Qt::NoModifier &&
        currentIndex().isValid()) {
        // The box is in column 0: with the cursor at row 5, column 3, the cell toggled is row 5,
        // column 0.
        const QModelIndex box = model()->index(currentIndex().row(), 0);
        // A partly checked or missing state counts as off, so the key ticks the box.
        const bool on = box.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        model()->setData(box, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        // The key is used up here, even if the model refuses the change, and does not reach the
        // base class's own key handling.
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void InfoListView::contextMenuEvent(QContextMenuEvent* event) {
    if (!menu_) return;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // From the keyboard the menu opens centred on the selected row, if there is one.
        const int row = selectedRow();
        if (row >= 0 && model()) {
            // Joining the outer cells gives the whole row, and the cut to the viewport keeps the
            // menu over its visible part when the columns are wider than the view.
            const QRect first = visualRect(model()->index(row, 0));
            const QRect last = visualRect(model()->index(row, model()->columnCount() - 1));
            at = viewport()->mapToGlobal(first.united(last).intersected(viewport()->rect()).center());
        }
    }
    // popup() returns at once without waiting for a choice, so the menu must outlive this call.
    menu_->popup(at);
    event->accept();
}

} // namespace vidivedo::gui
