// SPDX-License-Identifier: MIT
#pragma once
// What the headless scanner does to the ticked rows once they are written: delete them, move them to
// the trash, replace them, or (dry run) only check them; and what it tidies first.

#include "cli/host.h"
#include "cli/options.h"
#include "core/keep.h"
#include "core/moveaside.h"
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

// The folders that folders (--protect's, or --reference's) cover, each with every folder below it; a
// folder below one that cannot be read is told on standard error. False (told too) when one of folders
// cannot be read.
bool protectedFolders(const std::vector<std::string>& folders, ProtectedFolders& out);

// Names each --exclude pattern that excluded nothing, on standard error.
void tellUnmatched(const Options& options);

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

// What an action needs besides the options: each row's set, the folders protected, whether the rows
// are a plan's (whose copies are compared byte for byte with the file their set keeps before anything
// is done to them), where --move-to moves them, and the numbers the record's JSON rows carry.
struct ActOn {
    const std::vector<std::uint32_t>& sets;
    const keep::FolderMarks& marks;
    bool fromPlan = false;
    MoveAside* mover = nullptr;
    const std::vector<std::uint32_t>& rowGroups; // as the listing's rows carry them
    const std::vector<std::uint32_t>& rowSets;
    // Some of the sets were found from hashes an earlier run kept: their copies are compared byte for
    // byte too, since this run did not read them.
    bool fromCache = false;
};

struct Acted {
    std::int32_t skipped = 0;
    platform::Result recorded; // whether the record could be written whole
};

// Acts on the ticked rows; a row under a protected folder is never acted on. Says on standard error
// what became of each one that was not done, and the totals; a dry run writes its record on standard
// output, --record a real run's to its file.
Acted act(ScanState& state, CliHost& host, const Options& options, const ActOn& on);

// The exit status of a record that could not be written whole (told on standard error), else 0.
int recordStatus(const platform::Result& recorded);

} // namespace vidivedo::cli
