// SPDX-License-Identifier: MIT
#include "gui/ResultModel.h"

#include "core/rowtexts.h"

#include <algorithm>
#include <functional>

namespace vidivedo::gui {

ResultModel::ResultModel(ScanState& state, QObject* parent) : QAbstractTableModel(parent), state_(state) {}

int ResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(shown_);
}

int ResultModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

namespace {
Qt::Alignment alignmentOf(int column) {
    switch (column) {
    case ResultModel::Date:
    case ResultModel::Time:
    case ResultModel::Size:
    case ResultModel::Attr: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}
} // namespace

QVariant ResultModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const std::size_t row = std::size_t(index.row());
    const ResultList& results = state_.results;
    const FileStore& files = state_.files;
    switch (role) {
    case Qt::DisplayRole: {
        const std::uint32_t f = results.at(row).file;
        switch (index.column()) {
        case Caption: return rowtexts::caption(results.at(row));
        case Date: return rowtexts::date(files, f);
        case Time: return rowtexts::time(files, f);
        case Size: return rowtexts::size(files, f);
        case FileName: return rowtexts::name(files, f);
        case Attr: return rowtexts::attr(files, f);
        case Path: return rowtexts::folder(files, f);
        }
        return {};
    }
    case Qt::CheckStateRole:
        if (index.column() == Caption) return results.checked(row) ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole: return QVariant::fromValue(alignmentOf(index.column()));
    default: return {};
    }
}

bool ResultModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != Caption || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return false;
    const bool on = value.value<Qt::CheckState>() == Qt::Checked;
    state_.results.setChecked(std::size_t(index.row()), on);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags ResultModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == Caption) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::DisplayRole) {
        static const char16_t* const captions[ColumnCount] = {u"\u2116",   u"Date", u"Time", u"Size",
                                                              u"FileName", u"Attr", u"Path"};
        return QString::fromUtf16(captions[section]);
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(alignmentOf(section));
    return {};
}

void ResultModel::syncAppended() {
    const std::size_t n = state_.results.size();
    if (n <= shown_) return;
    beginInsertRows({}, int(shown_), int(n - 1));
    shown_ = n;
    endInsertRows();
}

void ResultModel::checksChanged() {
    if (shown_ == 0) return;
    emit dataChanged(index(0, Caption), index(int(shown_) - 1, Caption), {Qt::CheckStateRole});
}

void ResultModel::removeChecked() {
    syncAppended();
    // Many scattered ranges would each move the rows behind them; past a few, one layout change is
    // cheaper.
    constexpr std::size_t MaxRanges = 64;
    std::size_t ranges = 0;
    for (std::size_t i = 0; i < shown_ && ranges <= MaxRanges; ++i)
        if (state_.results.checked(i) && (i == 0 || !state_.results.checked(i - 1))) ++ranges;
    if (ranges == 0) return;
    if (ranges > MaxRanges) {
        // The runs that hold an index of a view's (its current and selected row, the row under the
        // pointer) still leave one by one, so that the views pass those on to the row that takes
        // their place, as they do when there are few: the same row stays selected either way.
        removeRunsHolding(persistentIndexList());
        removeCheckedAtOnce();
        return;
    }
    // From the last range to the first, so that earlier indices stay valid.
    for (std::size_t end = shown_; end > 0;) {
        std::size_t last = end - 1;
        while (last > 0 && !state_.results.checked(last))
            --last;
        if (!state_.results.checked(last)) break;
        end = removeRunAround(last);
    }
}

std::size_t ResultModel::removeRunAround(std::size_t row) {
    std::size_t first = row, last = row;
    while (first > 0 && state_.results.checked(first - 1))
        --first;
    while (last + 1 < shown_ && state_.results.checked(last + 1))
        ++last;
    beginRemoveRows({}, int(first), int(last));
    state_.results.removeRange(first, last);
    shown_ -= last - first + 1;
    endRemoveRows();
    return first;
}

void ResultModel::removeRunsHolding(const QModelIndexList& held) {
    std::vector<std::size_t> rows;
    for (const QModelIndex& i : held)
        if (i.isValid() && state_.results.checked(std::size_t(i.row()))) rows.push_back(std::size_t(i.row()));
    // From the last to the first, so that the rows before a removed run keep their places.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    std::size_t gone = shown_; // rows from here on have been removed or moved up
    for (const std::size_t row : rows)
        if (row < gone) gone = removeRunAround(row);
}

void ResultModel::removeCheckedAtOnce() {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    // Where each index held outside (the views' selection and current row among them) goes: a
    // ticked row's index becomes invalid, the others move up past the ticked rows before them.
    // One sweep over the rows, whatever the number of indexes.
    const QModelIndexList from = persistentIndexList();
    std::vector<std::pair<int, int>> rows; // old row, position in from
    rows.reserve(std::size_t(from.size()));
    for (qsizetype i = 0; i < from.size(); ++i) rows.emplace_back(from[i].row(), int(i));
    std::sort(rows.begin(), rows.end());
    QModelIndexList to(from.size());
    std::size_t row = 0, ticked = 0;
    for (const auto& [old, at] : rows) {
        for (; row < std::size_t(old); ++row) ticked += state_.results.checked(row) ? 1 : 0;
        if (!state_.results.checked(std::size_t(old)))
            to[at] = createIndex(int(std::size_t(old) - ticked), from[at].column());
    }
    state_.results.removeChecked();
    shown_ = state_.results.size();
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
}

} // namespace vidivedo::gui
