// SPDX-License-Identifier: MIT
#pragma once
// The rows of the result list, in list order.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vidivedo {

// One row of the result list: the file it shows, its caption (a group number, or 0 for "*") and
// its tick. Its texts are made when they are shown (rowtexts.h).
struct ResultRow {
    std::uint32_t file;
    std::uint32_t group;
    bool checked;
};

class ResultList {
public:
    void clear() { rows_.clear(); }
    void append(std::uint32_t file, std::uint32_t group) { rows_.push_back({file, group, false}); }
    void reserve(std::size_t rows) { rows_.reserve(rows); }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const ResultRow& at(std::size_t i) const { return rows_[i]; }
    bool checked(std::size_t i) const { return rows_[i].checked; }
    void setChecked(std::size_t i, bool on) { rows_[i].checked = on; }
    void setRow(std::size_t i, const ResultRow& row) { rows_[i] = row; }

    // Removes every ticked row, keeping the order of the rest.
    void removeChecked();
    // Removes rows first..last (inclusive).
    void removeRange(std::size_t first, std::size_t last) {
        rows_.erase(rows_.begin() + std::ptrdiff_t(first), rows_.begin() + std::ptrdiff_t(last) + 1);
    }

private:
    std::vector<ResultRow> rows_;
};

} // namespace vidivedo
