// SPDX-License-Identifier: MIT
#pragma once
// What the headless scanner does to the ticked rows once they are written: delete them, move them to
// the trash, replace them, or (dry run) only check them; and what it tidies first.

#include "cli/host.h"
#include "cli/options.h"
#include "core/keep.h"
#include "core/protectedfolders.h"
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

// The folders the --protect folders protect, each with every folder below it; a folder below one that
// cannot be read is told on standard error. False (told too) when a protected folder cannot be read.
bool protectedFolders(const Options& options, ProtectedFolders& out);

// A leftover of an interrupted run (core/leftovers.h) met in a folder of the file store.
struct Leftover {
    std::uint32_t folder;
    std::string name;
};

// Removes the leftovers whose loss costs nothing, before an action (a dry run only tells), or only
// names them when there is no action; one line each on standard error.
// A leftover removed that was a second name of a file the rows hold changes that file's last change:
// the rows take the change for the program's own.
void tidyLeftovers(FileStore& files, const std::vector<Leftover>& leftovers, const Options& options);

// Acts on the ticked rows, set[i] being row i's set; a row under a protected folder (marks) is never
// acted on. fromPlan: the rows are a plan's, whose copies are compared byte for byte with the file
// their set keeps before anything is done to them. Says on standard error what became of each one
// that was not done, and the totals. Returns the number skipped.
std::int32_t act(ScanState& state, CliHost& host, const Options& options, const std::vector<std::uint32_t>& set,
                 const keep::FolderMarks& marks, bool fromPlan);

} // namespace vidivedo::cli
