// SPDX-License-Identifier: MIT
#pragma once
// The result list as a Qt model over the scan state's compact rows: the texts of a row are made
// from its file record only when a view asks for them, so a million rows cost their records and
// nothing more.

#include "core/scanstate.h"

#include <QAbstractTableModel>

namespace vidivedo::gui {

class ResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Caption, Date, Time, Size, FileName, Attr, Path, ColumnCount };

    explicit ResultModel(ScanState& state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The core appends rows as a scan finds them; the views learn of them in batches, here.
    void syncAppended();
    // Runs a reset of the state inside a model reset; the views learn the new row count inside it.
    template <class F> void resetWith(F&& reset) {
        beginResetModel();
        reset();
        shown_ = state_.results.size();
        endResetModel();
    }
    // Every tick may have changed.
    void checksChanged();
    // Removes the ticked rows, telling the views range by range (or by one layout change when there
    // are many). Either way the rows that stay keep their selection and the current row, and a
    // selected row that leaves passes them on as the views do when its range is removed.
    void removeChecked();

private:
    void removeCheckedAtOnce();
    // Removes the run of ticked rows that row is in; gives the run's first row.
    std::size_t removeRunAround(std::size_t row);
    // Removes, run by run, the runs of ticked rows that hold one of these indexes.
    void removeRunsHolding(const QModelIndexList& held);

    ScanState& state_;
    std::size_t shown_ = 0; // rows the views know of
};

} // namespace vidivedo::gui
