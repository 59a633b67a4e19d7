// SPDX-License-Identifier: MIT
#pragma once
// Which sub-folders a pass enters, and which of those it reads: one rule, asked alike by the walk and by
// the threads that read folders ahead of it, so that no thread ever opens a folder the walk would not
// enter.

#include "core/flatindex.h"
#include "core/scope.h"
#include "platform/fs.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vidivedo {

using platform::FolderId;

// The folders a pass has met, so that each is walked once and no cycle is followed. A flat table: a
// set of nodes would allocate for every folder, on the walk's thread and under the read-ahead's lock.
class MetFolders {
public:
    // False when id was met already; else it is met from now on.
    bool insert(FolderId id) {
        if (id.dev == NoDevice) return insertOfNoDevice(id.ino);
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        for (std::size_t i = slotOf(id);; i = (i + 1) & mask_) {
            if (slots_[i] == id) return false;
            if (slots_[i].dev == NoDevice) {
                slots_[i] = id;
                ++size_;
                return true;
            }
        }
    }
    void erase(FolderId id);
    void clear();
    std::size_t size() const { return size_; }

private:
    static constexpr std::uint64_t NoDevice = ~0ull; // marks a free slot: no device has this number
    std::size_t slotOf(FolderId id) const { return std::size_t(inodeHash(id.dev, id.ino)) & mask_; }
    void grow();
    bool insertOfNoDevice(std::uint64_t ino);
    std::vector<FolderId> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
    std::vector<std::uint64_t> ofNoDevice_; // folders that give that number all the same
};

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
    // startDev and countsSubfolders: those of the start folder (see platform::openStartFolder);
    // startAbsolute: its path from the top of the folder tree, ending with the separator.
    WalkRule(const Scope& scope, Pass pass, std::uint64_t startDev, bool countsSubfolders, std::string startAbsolute)
        : scope_(scope), pass_(pass), startDev_(startDev), countsSubfolders_(countsSubfolders),
          startAbsolute_(std::move(startAbsolute)) {}

    // The one decision. met gets the folder when it is entered; a folder met already is skipped.
    Verdict verdict(const FolderEntry& folder, MetFolders& met) const {
        if (!admits(folder)) return Verdict::Skip;
        if (!met.insert({folder.info.dev, folder.info.ino})) return Verdict::Skip;
        // A folder known to hold no sub-folder adds nothing to the survey's count but itself.
        if (pass_ == Pass::Survey && countsSubfolders_ && folder.info.dev == startDev_ && folder.info.links == 2)
            return Verdict::CountOnly;
        return Verdict::Read;
    }

    // The verdict's part that does not depend on the folders met: for a walk that learns a folder's
    // identity only once it has opened it (and then meets it), and asks again if it is another's.
    bool admits(const FolderEntry& folder) const { return scope_.enters(folder, {startDev_, startAbsolute_}); }
    // The start folder, as the scope's file rule asks of it.
    ScopeStart start() const { return {startDev_, startAbsolute_}; }

    // Whether verdict reads FolderEntry::parentBelow, which callers then have to build.
    bool needsPaths() const { return scope_.needsPaths(); }
    // Whether a pass enters the same folders whatever order it meets them in: a folder reached by two
    // ways (a bind mount) is entered or not by its name and identity alone, not by the way it was reached.
    bool sameInAnyOrder() const { return !scope_.needsPaths() && !scope_.limitsDepth(); }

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
    std::string startAbsolute_;
};

} // namespace vidivedo
