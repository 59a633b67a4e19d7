// SPDX-License-Identifier: MIT
#pragma once
// Replacing a copy by the file its set keeps, so that its path goes on working and its space comes
// back: by a hard link to that file, or by a copy-on-write clone of it.

#include "core/deletion.h"
#include "core/filestore.h"
#include "platform/fs.h"

#include <cstdint>
#include <string>

namespace vidivedo {

class Replacer {
public:
    enum class Kind { Link, Clone };
    Replacer(FileStore& files, Kind kind) : files_(files), kind_(kind) {}

    // Puts kept in the place of copy, the entry name of folder (which the caller found to be the
    // scanned file a moment ago). The new entry is made under a name of its own in that folder and
    // then swapped with the copy in one step, so that the path is never missing. The copy swapped out
    // must be the copy, and must hold the bytes the new entry holds, before it is removed; else the
    // swap is undone. A link keeps what the copy carries only by sharing it (permission bits, owner,
    // extended attributes, inode flags): where any of it differs from the kept file's, the copy is
    // left alone. A clone gets the copy's permission bits, owner (where allowed) and last write. The
    // kept file is held open across its set's copies: its last change is taken for its own only when
    // read at once after an act of ours. The reason says why not, where the system's error would not.
    // dryRun: every check, no change.
    platform::Result replace(std::uint32_t copy, std::uint32_t kept, const platform::Folder& folder,
                             const std::string& name, bool dryRun);

private:
    platform::Result holdKept(std::uint32_t kept, const platform::Folder& keptFolder);
    platform::Result makeEntry(std::uint32_t kept, const platform::Folder& keptFolder, const platform::Folder& folder,
                               const platform::FileInfo& copyNow, const platform::Ownership& copyOwner,
                               std::string& made, platform::File& clone, platform::FileInfo& keptAfter);
    platform::Result swapIn(std::uint32_t copy, std::uint32_t kept, const platform::Folder& folder,
                            const std::string& made, const std::string& name, const platform::File& copyFile,
                            const platform::File& clone, platform::FileInfo keptAfter);
    bool keptAsActedOn(std::uint32_t kept, const platform::FileInfo& now) const;

    FileStore& files_;
    Kind kind_;
    FolderChain chain_; // to the kept files' folders
    // The kept file of the set being replaced, open for reading.
    platform::File held_;
    std::uint32_t heldIndex_ = Deleter::NoFile;
    std::uint64_t heldGeneration_ = ~0ull;
};

} // namespace vidivedo
