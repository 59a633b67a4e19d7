// SPDX-License-Identifier: MIT
#pragma once
// --reflink: a copy's blocks shared with those of the file its set keeps, in place. The copy stays the
// very file it was (its inode, names, owner, mode, times and attributes), and the space its bytes
// took comes back. The file system compares the bytes itself, under its own lock, before it shares
// them: no change made meanwhile, to either file, can make two different files share blocks.

#include "core/deletion.h"
#include "core/filestore.h"
#include "core/folderchain.h"
#include "platform/fs.h"

#include <cstdint>
#include <string>

namespace vidivedo {

class ExtentSharer {
public:
    explicit ExtentSharer(FileStore& files) : files_(files) {}

    // copy: the entry name of folder, found a moment ago to be the scanned file; kept: the file its
    // set keeps, held open across the set's copies. shared gets the bytes the file system shared. A
    // range the file system finds different leaves the copy as it is, refused with the reason.
    // dryRun: every check, nothing shared.
    platform::Result share(std::uint32_t copy, std::uint32_t kept, const platform::Folder& folder,
                           const std::string& name, bool dryRun, std::int64_t& shared);

private:
    FileStore& files_;
    FolderChain chain_; // to the kept files' folders
    platform::File held_;
    std::uint32_t heldIndex_ = Deleter::NoFile;
    std::uint64_t heldGeneration_ = ~0ull;
};

} // namespace vidivedo
