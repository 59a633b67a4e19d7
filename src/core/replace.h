// SPDX-License-Identifier: MIT
#pragma once
// Replacing a copy by a hard link to the file its set keeps, so that its path goes on working and its
// space comes back.

#include "core/deletion.h"
#include "core/filestore.h"
#include "platform/fs.h"

#include <cstdint>
#include <string>

namespace vidivedo {

class Replacer {
public:
    explicit Replacer(FileStore& files) : files_(files) {}

    // Puts kept in the place of copy, the entry name of folder (which the caller found to be the
    // scanned file a moment ago): a hard link to it is made under a name of its own in that folder and
    // then swapped with the copy in one step, so that the path is never missing. The copy swapped out
    // must be the copy, and must hold the bytes the kept file holds, before it is removed; else the
    // swap is undone. A link keeps what the copy carries only by sharing it (permission bits, owner,
    // extended attributes, inode flags): where any of it differs from the kept file's, the copy is
    // left alone. The kept file is held open across its set's copies: its last change is taken for its
    // own only when read at once after an act of ours. The reason says why not, where the system's
    // error would not. dryRun: every check, no change.
    platform::Result replace(std::uint32_t copy, std::uint32_t kept, const platform::Folder& folder,
                             const std::string& name, bool dryRun);

private:
    platform::Result holdKept(std::uint32_t kept, const platform::Folder& keptFolder);
    platform::Result makeLink(std::uint32_t kept, const platform::Folder& keptFolder, const platform::Folder& folder,
                              std::string& made, platform::FileInfo& keptAfter);
    platform::Result swapIn(std::uint32_t copy, std::uint32_t kept, const platform::Folder& folder,
                            const std::string& made, const std::string& name, const platform::File& copyFile,
                            platform::FileInfo keptAfter);
    bool keptAsActedOn(std::uint32_t kept, const platform::FileInfo& now) const;
    void acceptOwnChange(std::uint32_t kept);

    FileStore& files_;
    FolderChain chain_; // to the kept files' folders
    // The kept file of the set being replaced, open for reading.
    platform::File held_;
    std::uint32_t heldIndex_ = Deleter::NoFile;
    std::uint64_t heldGeneration_ = ~0ull;
};

} // namespace vidivedo
