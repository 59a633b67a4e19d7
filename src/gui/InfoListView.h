// SPDX-License-Identifier: MIT
#pragma once
// The result list's view: a report with grid lines, whole-row single selection, a check box at the
// front of each row, hover selection, and the click rule the status refresh relies on: a left
// click inside the list is reported after the list has toggled a box, keyboard toggles are not.

#include <QTableView>
#include <QTimer>

class QMenu;

namespace vidivedo::gui {

class InfoListView : public QTableView {
    Q_OBJECT
public:
    explicit InfoListView(QWidget* parent = nullptr);

    void setPopupMenu(QMenu* menu) { menu_ = menu; }
    // How long the pointer must rest on a row before it becomes the selected row.
    void setHoverDelay(int ms) { hover_.setInterval(ms); }
    // The first selected row in list order, or -1.
    int selectedRow() const;

signals:
    // A left click the list reports as a click: on a row, on a box (after it toggled) or on the
    // empty part, with the button released inside the list.
    void listClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void selectHovered();

    QMenu* menu_ = nullptr;
    QTimer hover_;
    QPoint hoverPos_;
    bool leftPressedInside_ = false;
};

} // namespace vidivedo::gui
