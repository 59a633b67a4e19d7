// SPDX-License-Identifier: MIT
#pragma once
// Acting on the ticked folders of --match folders: each file of a ticked folder is a copy of its
// counterpart (the same path below the folder) in the folder its set keeps, compared with it byte for
// byte and acted on as any copy is (actions.h); then each folder emptied so is removed, the deepest
// first. A folder that holds anything else (a file added since the scan, one left because it had
// changed) stays, and is told; so does a folder a scan started in, emptied or not.

#include "cli/actions.h"
#include "compare/foldermatch.h"

#include <functional>
#include <optional>
#include <vector>

namespace vidivedo::cli {

struct FolderActOn {
    const ScanState& rows; // the folder rows as marked
    const FolderCopies& copies;
    const std::vector<keep::FolderId>& starts;
    const ProtectedFolders& protect;
    const ProtectedFolders* reference;
    MoveAside* mover;
    // Removes an emptied folder the scan started in, where it lies inside a folder of the run's own
    // (a plan's folder below its start); unset, or nullopt, such a folder is left in place. dryRun: only
    // whether it would be.
    std::function<std::optional<platform::Result>(std::uint32_t folder, bool dryRun)> removeStart = {};
};

Acted actOnFolders(ScanState& scan, const Options& options, const FolderActOn& on);

} // namespace vidivedo::cli
