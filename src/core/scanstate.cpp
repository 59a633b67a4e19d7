// SPDX-License-Identifier: MIT
#include "core/scanstate.h"

#include "platform/memory.h"

#include <QDateTime>

namespace vidivedo {

// Leaves ExtFilter as it was, and clears the table only if there is one, so a reset before the
// first prepareScan creates none.
void resetScanData(ScanState& state) {
    platform::returnLargeBlocksAtOnce(); // the tables about to grow give back what they outgrow
    if (state.table.exists()) state.table.clear();
    state.files.clear();
    state.files.setUtcOffset(QDateTime::currentDateTime().offsetFromUtc()); // the offset in force now
    state.results.clear();
    state.FileCount = 0;
    state.DblCount = 0;
    // The survey adds to this 1; with folder counting switched off it stays 1 throughout the scan.
    state.DirTotal = 1;
    state.DirsDone = 0;
}

void prepareScan(ScanState& state, const QString& filter) {
    if (!state.table.exists()) state.table.create();
    resetScanData(state);
    state.ExtFilter.set(filter);
}

// Sizes are looked up through each row's file index, so rows and file records must belong
// together: checked rows of 700 and 300 bytes beside an unchecked 500 give 1000.
std::int64_t checkedBytes(const ScanState& state) {
    std::int64_t total = 0;
    for (std::size_t i = 0; i < state.results.size(); ++i)
        if (state.results.checked(i)) total += state.files.at(state.results.at(i).file).size;
    return total;
}

// Walks all rows on each call; an empty list gives 0.
std::size_t checkedCount(const ResultList& results) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < results.size(); ++i)
        n += results.checked(i) ? 1 : 0;
    return n;
}

} // namespace vidivedo
