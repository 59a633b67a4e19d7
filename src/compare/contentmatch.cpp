// SPDX-License-Identifier: MIT
#include "compare/contentmatch.h"

#include "core/release.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace vidivedo {

ContentCounts matchContents(ScanState& state, Verifier& verifier, std::vector<std::uint32_t>& groups) {
    ContentCounts counts;
    const FileStore& files = state.files;
    std::vector<std::uint32_t> bySize(files.count());
    std::iota(bySize.begin(), bySize.end(), 0u);
    std::sort(bySize.begin(), bySize.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::int64_t sa = files.at(a).size, sb = files.at(b).size;
        return sa != sb ? sa < sb : a < b;
    });

    // The files of each size that more than one file has, each file once: of the paths to one file
    // (the same device and inode), the one below the folder given first stays, and of those the one
    // nearest to it, and of those the one met first. A folder's record comes after its parent's.
    std::vector<std::uint32_t> start(files.folderCount()), depth(files.folderCount());
    for (std::uint32_t f = 0; f < files.folderCount(); ++f) {
        const std::uint32_t parent = files.folder(f).parent;
        start[f] = parent == FolderRec::None ? f : start[parent];
        depth[f] = parent == FolderRec::None ? 0 : depth[parent] + 1;
    }
    struct Candidate {
        std::uint32_t file, sizeClass;
    };
    std::vector<Candidate> candidates;
    std::uint32_t classes = 0;
    const auto identity = [&](std::uint32_t f) {
        const std::uint32_t folder = files.at(f).folder;
        return std::tuple(files.dev(f), files.at(f).ino, start[folder], depth[folder], f);
    };
    for (std::size_t a = 0; a < bySize.size();) {
        std::size_t b = a + 1;
        while (b < bySize.size() && files.at(bySize[b]).size == files.at(bySize[a]).size)
            ++b;
        const auto first = bySize.begin() + std::ptrdiff_t(a), last = bySize.begin() + std::ptrdiff_t(b);
        std::sort(first, last, [&](std::uint32_t x, std::uint32_t y) { return identity(x) < identity(y); });
        const auto distinctEnd = std::unique(first, last, [&](std::uint32_t x, std::uint32_t y) {
            return files.dev(x) == files.dev(y) && files.at(x).ino == files.at(y).ino;
        });
        const auto distinct = std::size_t(distinctEnd - first);
        counts.secondPaths += std::int64_t(b - a - distinct);
        if (files.at(bySize[a]).size == 0) {
            // Empty files are alike without a read (only a comparison of folders records them).
        } else if (distinct < 2) {
            counts.sizeOfTheirOwn += std::int64_t(distinct);
        } else {
            ++classes;
            for (auto it = first; it != distinctEnd; ++it)
                candidates.push_back({*it, classes});
        }
        a = b;
    }
    release(bySize);
    release(start);
    release(depth);

    // In the order met, so that the comparison numbers the sets by their first files and keeps the
    // rows of each set in that order.
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& x, const Candidate& y) { return x.file < y.file; });
    ResultList& results = state.results;
    results.clear();
    std::vector<std::uint32_t> rowGroup;
    results.reserve(candidates.size());
    rowGroup.reserve(candidates.size());
    for (const Candidate& c : candidates) {
        results.append(c.file, 0);
        rowGroup.push_back(c.sizeClass);
    }
    release(candidates);
    static_cast<VerifyCounts&>(counts) = verifier.run(std::move(rowGroup), groups);
    if (groups.size() != results.size()) return counts; // the rows of a scan a handler began meanwhile

    // Each set's rows together: the file it keeps first, then its copies.
    std::vector<std::uint32_t> order(results.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return groups[x] < groups[y]; });
    ResultList sorted;
    sorted.reserve(order.size());
    std::vector<std::uint32_t> sortedGroups;
    sortedGroups.reserve(order.size());
    for (const std::uint32_t i : order) {
        sorted.append(results.at(i).file, results.at(i).group);
        sortedGroups.push_back(groups[i]);
    }
    results = std::move(sorted);
    groups = std::move(sortedGroups);
    state.DblCount = std::int32_t(counts.sets);
    return counts;
}

} // namespace vidivedo
