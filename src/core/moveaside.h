// SPDX-License-Identifier: MIT
#pragma once
// Moving copies aside: each one into a folder the user named, under its path below its start folder,
// the folders on the way made as needed, so that the tree's shape is kept and every copy can be put
// back. Only within one file system: nothing is ever copied across devices.

#include "core/filestore.h"
#include "platform/fs.h"

#include <cstdint>
#include <string>

namespace vidivedo {

class MoveAside {
public:
    // Opens the folder the copies go to, by its path (the user named it: a link is followed), making
    // it and the folders above it when missing.
    platform::Result open(const std::string& path);
    // Its identity, for a scan never to enter it.
    platform::FolderId id() const { return {rootInfo_.dev, rootInfo_.ino}; }

    // Moves file, the entry name of folder (found a moment ago to be the scanned file), to its place in
    // the target, never over a name taken there: a clash gets a numbered name, "photo (1).jpg". to gets
    // the path it went to. dryRun: to gets the place it would go to, and nothing is made or moved.
    platform::Result move(const FileStore& files, std::uint32_t file, const platform::Folder& folder,
                          const std::string& name, bool dryRun, std::string& to);

private:
    platform::Result folderFor(const std::string& below, const platform::Folder*& out);

    std::string path_; // ends with the separator
    platform::Folder root_;
    platform::FileInfo rootInfo_;
    // The target folder last used, by its path below the target: the next copy mostly goes there too.
    std::string heldBelow_;
    platform::Folder held_;
};

} // namespace vidivedo
