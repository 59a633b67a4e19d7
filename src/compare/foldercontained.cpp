// SPDX-License-Identifier: MIT
// Folders held whole in another one: what a user cleaning up backups looks for once the copies are gone.
#include "compare/foldermatch.h"

#include <algorithm>
#include <set>

namespace vidivedo {

std::vector<std::pair<std::uint32_t, std::uint32_t>> containedFolders(const FileStore& files, const FolderTree& tree,
                                                                      const std::vector<bool>& listed) {
    const std::uint32_t folders = std::uint32_t(files.folderCount());
    // The folders that hold each contents.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> holders;
    const std::vector<std::uint32_t>& byFolder = tree.byFolder;
    const std::vector<std::uint32_t>& firstFile = tree.firstFile;
    for (std::uint32_t i = 0; i < files.count(); ++i)
        if (tree.contents[i] != 0) holders.emplace_back(tree.contents[i], files.at(i).folder);
    std::sort(holders.begin(), holders.end());
    holders.erase(std::unique(holders.begin(), holders.end()), holders.end());

    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    std::set<std::pair<std::uint32_t, std::uint32_t>> told;
    std::vector<bool> below(folders, false); // told, or inside a folder told
    std::vector<std::uint64_t> kinds;
    std::vector<std::uint32_t> candidates, these, kept;
    for (std::uint32_t x = 0; x < folders; ++x) {
        const std::uint32_t parent = files.folder(x).parent;
        if (parent != FolderRec::None && below[parent]) {
            below[x] = true;
            continue;
        }
        if (listed[x] || tree.identity[x] == FolderTree::NoCopy || tree.files[x] == 0) continue;
        // A folder whose files all lie in copies listed is told by them.
        kinds.clear();
        bool ownFiles = false;
        for (std::uint32_t k = firstFile[x]; k < firstFile[tree.end[x]]; ++k) {
            const std::uint32_t i = byFolder[k];
            ownFiles = ownFiles || !listed[files.at(i).folder];
            if (const std::uint64_t c = tree.contents[i]; c != 0) kinds.push_back(c);
        }
        if (!ownFiles) continue;
        std::sort(kinds.begin(), kinds.end());
        kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
        if (kinds.empty()) continue;
        // The folders, none of them above x or below it, that hold a copy of every contents of x.
        bool first = true;
        for (const std::uint64_t c : kinds) {
            these.clear();
            const auto range = std::equal_range(holders.begin(), holders.end(), std::pair(c, 0u),
                                                [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto it = range.first; it != range.second; ++it)
                for (std::uint32_t y = it->second; y != FolderRec::None && !tree.inside(x, y) && !tree.inside(y, x);
                     y = files.folder(y).parent)
                    these.push_back(y);
            std::sort(these.begin(), these.end());
            these.erase(std::unique(these.begin(), these.end()), these.end());
            if (first) {
                candidates.swap(these);
                first = false;
            } else {
                kept.clear();
                std::set_intersection(candidates.begin(), candidates.end(), these.begin(), these.end(),
                                      std::back_inserter(kept));
                candidates.swap(kept);
            }
            if (candidates.empty()) break;
        }
        std::uint32_t best = FolderRec::None;
        for (const std::uint32_t y : candidates)
            if (tree.files[y] >= tree.files[x] && tree.identity[y] != tree.identity[x] &&
                (best == FolderRec::None || tree.files[y] < tree.files[best]))
                best = y;
        if (best == FolderRec::None) continue;
        below[x] = true;
        // Two folders of the same files, arranged otherwise, are told once; nor is anything below either.
        if (told.count({best, x})) continue;
        found.emplace_back(x, best);
        told.insert({x, best});
    }
    return found;
}

} // namespace vidivedo
