// SPDX-License-Identifier: MIT
#pragma once
// What the headless scanner does to the ticked rows once they are written: delete them, move them to
// the trash, or (dry run) only check them.

#include "cli/host.h"
#include "cli/options.h"
#include "core/keep.h"
#include "core/scanstate.h"
#include "platform/fs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vidivedo::cli {

// The identity of a folder the user named (a link to a folder is followed, as a scan follows it).
platform::Result folderId(const std::string& path, keep::FolderId& id);

// Where the home trash lies: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string dataHome();

// Acts on the ticked rows, set[i] being row i's set; a row under a protected folder (marks) is never
// acted on. Says on standard error what became of each one that was not done, and the totals.
// Returns the number skipped.
std::int32_t act(ScanState& state, CliHost& host, const Options& options, const std::vector<std::uint32_t>& set,
                 const keep::FolderMarks& marks);

} // namespace vidivedo::cli
