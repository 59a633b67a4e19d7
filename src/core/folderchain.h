// SPDX-License-Identifier: MIT
#pragma once
// The checked way down to a file the scan recorded: from the folder the scan started in, one folder
// at a time by name, each checked to be the folder the scan listed, never through a path. Deletion,
// the content comparison and the headless scanner's actions all reach their files this way.

#include "core/filestore.h"
#include "platform/fs.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vidivedo {

// True when now describes the file of this record: a regular file of the same size, last-write and
// last-change time, on the same device with the same inode. A file replaced or rewritten since the
// scan (even with its old last-write time given back) is no longer the copy the user saw.
// dev: the record's device number (FileStore::dev).
bool stillTheScannedFile(const FileRec& rec, std::uint64_t dev, const platform::FileInfo& now);

// Opens the recorded file, the entry name of folder, for reading: its place held first and checked
// to be the scanned file before anything opens it, then the open file checked again. info gets its
// stat data; NotTheListedOne (reason: "not the scanned file any more") when it is not the scanned file.
platform::Result openRecorded(const FileStore& files, std::uint32_t file, const platform::Folder& folder,
                              platform::File& out, platform::FileInfo& info, platform::Ownership* owner = nullptr);

// Opens the folders of the file store's records, reusing the chain opened for the row before: the
// rows of one folder cost one check of their folder, not one walk each.
class FolderChain {
public:
    // How many folder handles a chain holds at most besides one per this many levels: a deep chain
    // keeps only the levels nearest to where it is, and re-opens the others from the nearest held one.
    static constexpr std::size_t HeldLevels = 64;

    // The open folder of record f, or nullptr when any folder on its way is no longer the listed one,
    // or could not be opened: failure() then says which (NotTheListedOne when it is gone or replaced,
    // or the system's error).
    const platform::Folder* open(const FileStore& files, std::uint32_t f);
    const platform::Result& failure() const { return failure_; }
    // Starts the chain at the start folder of record start, already open as handle, rather than by its
    // path; for a caller that still holds it.
    void holdStart(const FileStore& files, std::uint32_t start, platform::Folder handle);
    void clear() { held_.clear(); }

private:
    std::vector<std::pair<std::uint32_t, platform::Folder>> held_; // from a start folder down
    std::vector<std::uint32_t> wanted_;
    std::uint64_t generation_ = ~0ull;
    platform::Result failure_;
};

} // namespace vidivedo
