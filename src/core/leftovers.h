// SPDX-License-Identifier: MIT
#pragma once
// The entries that a run killed while it replaced copies may leave behind: a link or a clone made
// beside a copy and not yet swapped in, or a copy swapped out and not yet removed, under a name of its
// own (platform::isTemporaryName). The next run knows them by that name and removes each one whose
// loss costs nothing: a second name of a file that has another, a file whose bytes a file beside it
// holds, or an empty file (a clone begun and not made).

#include "platform/fs.h"

#include <string>
#include <string_view>
#include <vector>

namespace vidivedo {

// The names of the entries of folder that are such leftovers.
platform::Result leftoversIn(const platform::Folder& folder, std::vector<std::string>& names);

// Where a leftover removed was a second name of a file: that file as it was before, and as read through
// the file itself at once after the removal, which changed its last change and nothing else.
struct SecondName {
    bool removed = false;
    platform::FileInfo before, after;
};

// Removes the leftover name of folder when nothing is lost with it; refused, with the reason, when
// something could be. dryRun: every check, no removal.
platform::Result tidyLeftover(const platform::Folder& folder, std::string_view name, bool dryRun,
                              SecondName* second = nullptr);

} // namespace vidivedo
