// SPDX-License-Identifier: MIT
#pragma once
// The end of a --match folders run: the folder sets marked by the keep rules and the protected
// folders, listed, the folders held in others told, and the ticked ones acted on.

#include "cli/actions.h"
#include "cli/host.h"
#include "compare/foldermatch.h"

#include <string>
#include <vector>

namespace vidivedo::cli {

struct FolderRun {
    const std::vector<keep::FolderId>& starts;
    bool guarded; // --protect or --reference given
    MoveAside* mover;
    const std::vector<Leftover>& leftovers;
    const std::string& cacheLine;
};

// The exit status.
int finishFolderRun(ScanState& scan, CliHost& host, FolderCopies& copies, Options& options, const FolderRun& run);

} // namespace vidivedo::cli
