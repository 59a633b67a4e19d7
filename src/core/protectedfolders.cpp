// SPDX-License-Identifier: MIT
#include "core/protectedfolders.h"

#include "core/filestore.h"
#include "core/folderchain.h"

#include <cerrno>
#include <vector>

namespace vidivedo {

namespace {

// Only sub-folders are looked at, each stat'ed as it is listed: a mount point then shows the root
// mounted there, which is the folder reached through it.
class FoldersOnly final : public platform::ReadObserver {
public:
    bool wantInfo(std::string_view, platform::Kind kind) override { return kind == platform::Kind::Folder; }
    bool tick() override { return true; }
};

} // namespace

platform::Result ProtectedFolders::add(const std::string& path, const Unreadable& unreadable) {
    // The folders found are kept as records of a store of their own, so that the checked chain reopens
    // the folders of a deep tree from the nearest one it holds rather than holding one handle a level.
    FileStore found;
    FolderChain chain;
    platform::Folder top;
    platform::FileInfo self;
    bool counts = false;
    if (const auto r = platform::openStartFolder(path, top, self, counts); !r) return r;
    ids_.insert({self.dev, self.ino});
    const std::uint32_t start = found.addFolder(path, FolderRec::None, self.dev, self.ino);
    chain.holdStart(found, start, std::move(top));
    std::vector<std::uint32_t> todo{start};
    platform::Listing listing;
    FoldersOnly observer;
    while (!todo.empty()) {
        const std::uint32_t f = todo.back();
        todo.pop_back();
        const platform::Folder* folder = chain.open(found, f);
        if (!folder) continue; // gone or swapped since it was listed: no longer below this one
        if (const auto r = platform::readFolder(*folder, listing, observer); !r) {
            if (unreadable && r.error() != ENOENT) unreadable(std::string(found.folderPath(f)), r);
            continue;
        }
        for (const platform::Listing::Entry& e : listing.entries) {
            if (e.info.kind != platform::Kind::Folder || !e.hasInfo) continue;
            // A folder met already (a bind mount of one above it, or of one listed elsewhere) is not
            // entered again.
            if (!ids_.insert({e.info.dev, e.info.ino}).second) continue;
            std::string sub(found.folderPath(f));
            sub.append(listing.name(e)).push_back(platform::Separator);
            todo.push_back(found.addFolder(std::move(sub), f, e.info.dev, e.info.ino));
        }
    }
    return {};
}

} // namespace vidivedo
