// SPDX-License-Identifier: MIT
#pragma once
// --apply on a plan of folders (the rows --match folders writes): the folders of each set with a
// ticked one are compared again, now, as a scan of them would; a ticked folder is acted on only while
// it is still a copy of the one its set keeps, with as many files and bytes as the plan says, and then
// as after a scan (folderactions.h), each of its files compared byte for byte with its counterpart.

#include "cli/options.h"
#include "core/moveaside.h"
#include "core/protectedfolders.h"
#include "core/scanstate.h"

#include <cstdint>
#include <vector>

namespace vidivedo::cli {

struct FolderPlanOn {
    const ProtectedFolders& protect;
    const ProtectedFolders* reference;
    MoveAside* mover;
};

// plan: the plan's rows as read (each a record named "" in its folder), sets their sets. The exit status.
int applyFolderPlan(const ScanState& plan, const std::vector<std::uint32_t>& sets, const Options& options,
                    const FolderPlanOn& on);

} // namespace vidivedo::cli
