// SPDX-License-Identifier: MIT
#pragma once
// The marking rules of the result list.

#include "core/resultlist.h"

namespace vidivedo::marking {

void checkAll(ResultList& results);
void clearCheck(ResultList& results);
// The default marking: every row captioned "*" ticked, every numbered row unticked, which leaves
// one file of each group.
void defaultMarking(ResultList& results);

} // namespace vidivedo::marking
