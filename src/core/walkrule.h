// SPDX-License-Identifier: MIT
#pragma once
// Which sub-folders a pass enters, and which of those it reads: one rule, asked alike by the walk and by
// the threads that read folders ahead of it, so that no thread ever opens a folder the walk would not
// enter.

#include "core/flatindex.h"
#include "core/scope.h"
#include "platform/fs.h"

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vidivedo {

struct FolderId {
    std::uint64_t dev, ino;
    bool operator==(const FolderId&) const = default;
};
struct FolderIdHash {
    std::size_t operator()(const FolderId& f) const { return std::size_t(inodeHash(f.dev, f.ino)); }
};
// The folders a pass has met, so that each is walked once and no cycle is followed.
using MetFolders = std::unordered_set<FolderId, FolderIdHash>;

// A sub-folder as its parent's listing shows it (its path below the start folder is
// parentBelow followed by name).
using FolderEntry = ScopeEntry;

class WalkRule {
public:
    enum class Pass { Survey, Detection };
    enum class Verdict {
        Skip,      // not entered
        CountOnly, // entered and counted, but there is nothing in it the pass needs to read
        Read,
    };

    WalkRule() = default;
    // startDev and countsSubfolders: those of the start folder (see platform::openStartFolder).
    WalkRule(const Scope& scope, Pass pass, std::uint64_t startDev, bool countsSubfolders)
        : scope_(scope), pass_(pass), startDev_(startDev), countsSubfolders_(countsSubfolders) {}

    // The one decision. met gets the folder when it is entered; a folder met already is skipped.
    Verdict verdict(const FolderEntry& folder, MetFolders& met) const {
        if (!scope_.enters(folder, startDev_)) return Verdict::Skip;
        if (!met.insert({folder.info.dev, folder.info.ino}).second) return Verdict::Skip;
        // A folder known to hold no sub-folder adds nothing to the survey's count but itself.
        if (pass_ == Pass::Survey && countsSubfolders_ && folder.info.dev == startDev_ && folder.info.links == 2)
            return Verdict::CountOnly;
        return Verdict::Read;
    }

    // Whether verdict reads FolderEntry::parentBelow, which callers then have to build.
    bool needsPaths() const { return scope_.needsPaths(); }

    // The same rule with patterns of its own. Qt's classes are reentrant, not thread-safe: a copy shares
    // its compiled pattern with the original, so a rule used on another thread is made this way.
    WalkRule separateCopy() const {
        WalkRule copy = *this;
        copy.scope_ = scope_.separateCopy();
        return copy;
    }

private:
    Scope scope_;
    Pass pass_ = Pass::Detection;
    std::uint64_t startDev_ = 0;
    bool countsSubfolders_ = false;
};

} // namespace vidivedo
