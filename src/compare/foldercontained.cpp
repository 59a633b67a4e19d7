// SPDX-License-Identifier: MIT
// Folders held whole in another one: what a user cleaning up backups looks for once the copies are gone.
#include "compare/foldermatch.h"

#include <algorithm>
#include <set>

namespace vidivedo {

namespace {

// A folder whose least common contents lie in more folders than this is not looked into: contents
// that common (a licence, an empty marker file) say nothing of where the folder's files came from,
// and following every folder that holds them would cost as many folders again for each folder.
constexpr std::size_t MostHolders = 256;

} // namespace

std::vector<std::pair<std::uint32_t, std::uint32_t>> containedFolders(const FileStore& files, const FolderTree& tree,
                                                                      const std::vector<bool>& listed) {
    const std::uint32_t folders = std::uint32_t(files.folderCount());
    // The folders that hold each contents, by contents and then by folder.
    using Holder = std::pair<std::uint64_t, std::uint32_t>;
    std::vector<Holder> holders;
    for (std::uint32_t i = 0; i < files.count(); ++i)
        if (tree.contents[i] != 0) holders.emplace_back(tree.contents[i], files.at(i).folder);
    std::sort(holders.begin(), holders.end());
    holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
    using Range = std::pair<std::vector<Holder>::const_iterator, std::vector<Holder>::const_iterator>;
    const auto holding = [&](std::uint64_t contents) -> Range {
        return std::equal_range(holders.cbegin(), holders.cend(), Holder(contents, 0),
                                [](const Holder& a, const Holder& b) { return a.first < b.first; });
    };
    // Whether a folder of the range lies in folder y or below it.
    const auto holdsIn = [&](const Range& r, std::uint32_t y) {
        const auto at = std::lower_bound(r.first, r.second, Holder(r.first->first, y));
        return at != r.second && at->second < tree.end[y];
    };
    const std::vector<std::uint32_t>& byFolder = tree.byFolder;
    const std::vector<std::uint32_t>& firstFile = tree.firstFile;

    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    std::set<std::pair<std::uint32_t, std::uint32_t>> told;
    std::vector<bool> below(folders, false); // told, or inside a folder told
    std::vector<std::uint32_t> candidates;
    for (std::uint32_t x = 0; x < folders; ++x) {
        const std::uint32_t parent = files.folder(x).parent;
        if (parent != FolderRec::None && below[parent]) {
            below[x] = true;
            continue;
        }
        if (listed[x] || tree.identity[x] == FolderTree::NoCopy || tree.files[x] == 0) continue;
        // Every contents of x must lie outside it too; the one in the fewest folders says where to look.
        bool everywhere = true, ownFiles = false;
        Range rarest{holders.cend(), holders.cend()};
        for (std::uint32_t k = firstFile[x]; k < firstFile[tree.end[x]] && everywhere; ++k) {
            const std::uint32_t i = byFolder[k];
            ownFiles = ownFiles || !listed[files.at(i).folder]; // one whose files all lie in copies is told by them
            if (tree.contents[i] == 0) continue;
            const Range r = holding(tree.contents[i]);
            everywhere = r.first->second < x || std::prev(r.second)->second >= tree.end[x];
            if (rarest.first == holders.cend() || r.second - r.first < rarest.second - rarest.first) rarest = r;
        }
        if (!everywhere || !ownFiles || rarest.first == holders.cend() ||
            std::size_t(rarest.second - rarest.first) > MostHolders)
            continue;
        // The folders, none of them above x or below it, that hold the rarest contents; then those of
        // them that hold every other contents of x too.
        candidates.clear();
        for (auto it = rarest.first; it != rarest.second; ++it)
            for (std::uint32_t y = it->second; y != FolderRec::None && !tree.inside(x, y) && !tree.inside(y, x);
                 y = files.folder(y).parent)
                candidates.push_back(y);
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        for (std::uint32_t k = firstFile[x]; k < firstFile[tree.end[x]] && !candidates.empty(); ++k) {
            const std::uint32_t i = byFolder[k];
            if (tree.contents[i] == 0) continue;
            const Range r = holding(tree.contents[i]);
            std::erase_if(candidates, [&](std::uint32_t y) { return !holdsIn(r, y); });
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
