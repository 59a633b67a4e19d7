// SPDX-License-Identifier: MIT
#include "core/resultlist.h"

#include <algorithm>

namespace vidivedo {

// Filters the ticked rows out in one pass, so later rows move to lower indexes.
void ResultList::removeChecked() {
    std::erase_if(rows_, [](const ResultRow& r) { return r.checked; });
}

} // namespace vidivedo
