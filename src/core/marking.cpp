// SPDX-License-Identifier: MIT
#include "core/marking.h"

namespace vidivedo::marking {

void checkAll(ResultList& results) {
    for (std::size_t i = 0; i < results.size(); ++i)
        results.setChecked(i, true);
}

void clearCheck(ResultList& results) {
    for (std::size_t i = 0; i < results.size(); ++i)
        results.setChecked(i, false);
}

void defaultMarking(ResultList& results) {
    // A group of 0 is a "*" row, so rows with groups 1, 0, 0 end up unticked, ticked, ticked, and
    // any earlier ticks are overwritten.
    for (std::size_t i = 0; i < results.size(); ++i)
        results.setChecked(i, results.at(i).group == 0);
}

} // namespace vidivedo::marking
