// SPDX-License-Identifier: MIT
#pragma once
// The folders that protected folders protect: each one and every folder below it, by device and
// inode, so that a folder reached another way than through its protected folder (a bind mount of a
// sub-folder met inside the tree, a link given as a start folder, a path spelt otherwise) is
// protected all the same.

#include "platform/fs.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

namespace vidivedo {

class ProtectedFolders {
public:
    // Told of a folder below a protected one that cannot be read: what lies below it is not known.
    using Unreadable = std::function<void(const std::string& path, const platform::Result& why)>;

    // Adds the folder at path (named by the user: a link to a folder is followed) and every folder
    // below it, each reached from its parent's handle by name, never through a link, into the file
    // systems mounted there too. Fails only when the folder at path cannot be opened.
    platform::Result add(const std::string& path, const Unreadable& unreadable = {});

    bool contains(platform::FolderId id) const { return ids_.count(id) != 0; }
    bool empty() const { return ids_.empty(); }
    std::size_t size() const { return ids_.size(); }

private:
    struct IdHash {
        std::size_t operator()(const platform::FolderId& id) const {
            return std::hash<std::uint64_t>()(id.ino * 31 + id.dev);
        }
    };
    std::unordered_set<platform::FolderId, IdHash> ids_;
};

} // namespace vidivedo
