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
    // then swapped with the copy in one step, so that the path is never missing; the entry swapped
    // out must be the copy, else the swap is undone. A link keeps the copy's permission bits and owner
    // only by sharing them: where they differ from the kept file's, the copy is left alone. A clone
    // gets the copy's permission bits, owner (where allowed) and last write. On failure, why says it in
    // words where the system's own error would not. dryRun: every check, no change.
    platform::Result replace(std::uint32_t copy, std::uint32_t kept, const platform::Folder& folder,
                             const std::string& name, bool dryRun, std::string& why);

private:
    void refreshKept(std::uint32_t kept, const platform::Folder& keptFolder);
    platform::Result swapIn(const platform::Folder& folder, const std::string& made, const std::string& name,
                            std::uint32_t copy, std::string& why);

    FileStore& files_;
    Kind kind_;
    FolderChain chain_; // to the kept files' folders
};

} // namespace vidivedo
