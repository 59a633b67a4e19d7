/*
 * Implements a table view that selects whole rows, lets the selection follow a resting mouse
 * pointer, and reports left clicks. Mouse moves store the pointer position and restart a
 * single-shot timer; when it fires, the row under the stored position becomes the current one. A
 * left press sets a flag that the next left release reads and clears to decide whether a click is
 * emitted. The popup menu is shared state as well: it opens at the event's position, or over the
 * selected row when asked for from the keyboard.
 */
#include "gui/InfoList.h"

#include <QContextMenuEvent>
#include <QHeaderView>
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
    // Without tracking, Qt sends move events only while a button is held, and the hover timer
    // would not start.
    setMouseTracking(true);
    setHorizontalScrollMode(ScrollPerPixel);
    verticalHeader()->hide();
    // Fixed row heights keep a million rows cheap: the view never measures them.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Lets rows be made lower than the style's own minimum height.
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setStretchLastSection(true);
    hover_.setSingleShot(true);
    hover_.setInterval(400);
    connect(&hover_, &QTimer::timeout, this, &InfoListView::selectHovered);
}

int InfoListView::selectedRow() const {
    if (!selectionModel()) return -1;
    int first = -1;
    const auto rows = selectionModel()->selectedRows();
    // The selection model promises no order, so the lowest row is searched for: rows 7 and 3 give
    // 3, no rows give -1.
    for (const QModelIndex& i : rows)
        if (first < 0 || i.row() < first) first = i.row();
    return first;
}

void InfoListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) leftPressedInside_ = true;
    QTableView::mousePressEvent(event);
}

void InfoListView::mouseReleaseEvent(QMouseEvent* event) {
    QTableView::mouseReleaseEvent(event); // the box toggles here, before the click is reported
    const bool click = event->button() == Qt::LeftButton && leftPressedInside_ &&
                       viewport()->rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton) leftPressedInside_ = false;
    if (click) emit listClicked();
}

void InfoListView::mouseMoveEvent(QMouseEvent* event) {
    hoverPos_ = event->position().toPoint();
    // Starting a running timer begins its interval again, so the 400 ms count from the last move.
    // A drag with a button held does not start it.
    if (event->buttons() == Qt::NoButton) hover_.start();
    QTableView::mouseMoveEvent(event);
}

void InfoListView::leaveEvent(QEvent* event) {
    hover_.stop();
    QTableView::leaveEvent(event);
}

void InfoListView::selectHovered() {
    const QModelIndex index = indexAt(hoverPos_);
    // Over the empty part below the rows there is no index, and the old selection stays.
    if (!index.isValid() || !selectionModel()) return;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void InfoListView::contextMenuEvent(QContextMenuEvent* event) {
    if (!menu_) return;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // From the keyboard the menu opens centred on the selected row, if there is one.
        const int row = selectedRow();
        if (row >= 0 && model()) {
            // The row's first and last cells are joined and cut to the visible area, so a row
            // scrolled sideways still centres the menu in view: a row from x = -100 to 499 in a
            // viewport 300 wide gives x = 149.
            const QRect first = visualRect(model()->index(row, 0));
            const QRect last = visualRect(model()->index(row, model()->columnCount() - 1));
            at = viewport()->mapToGlobal(first.united(last).intersected(viewport()->rect()).center());
        }
    }
    menu_->popup(at);
    event->accept();
}

} // namespace vidivedo::gui
