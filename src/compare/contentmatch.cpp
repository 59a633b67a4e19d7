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
    // The sizes beside the files, so that sorting reads one array rather than every file's record.
    struct Sized {
        std::int64_t size;
        std::uint32_t file;
    };
    std::vector<Sized> bySize(files.count());
    for (std::uint32_t f = 0; f < files.count(); ++f)
        bySize[f] = {files.at(f).size, f};
    std::sort(bySize.begin(), bySize.end(),
              [](const Sized& a, const Sized& b) { return a.size != b.size ? a.size < b.size : a.file < b.file; });

    // The files of each size that more than one file has, each file once: of the paths to one file
    // (the same device and inode), the one below the folder given first stays, and of those the one
    // nearest to it, and of those the one met first. A folder's record comes after its parent's.
    std::vector<std::uint32_t> start(files.folderCount()), depth(files.folderCount());
    for (std::uint32_t f = 0; f < files.folderCount(); ++f) {
        const std::uint32_t parent = files.folder(f).parent;
        start[f] = parent == FolderRec::None ? f : start[parent];
        depth[f] = parent == FolderRec::None ? 0 : depth[parent] + 1;
    }
    std::vector<std::uint32_t> sizeClass(files.count(), 0); // 0: not compared
    std::uint32_t classes = 0;
    std::size_t compared = 0;
    const auto identity = [&](const Sized& s) {
        const std::uint32_t folder = files.at(s.file).folder;
        return std::tuple(files.dev(s.file), files.at(s.file).ino, start[folder], depth[folder], s.file);
    };
    for (std::size_t a = 0; a < bySize.size();) {
        std::size_t b = a + 1;
        while (b < bySize.size() && bySize[b].size == bySize[a].size)
            ++b;
        const auto first = bySize.begin() + std::ptrdiff_t(a), last = bySize.begin() + std::ptrdiff_t(b);
        std::sort(first, last, [&](const Sized& x, const Sized& y) { return identity(x) < identity(y); });
        const auto distinctEnd = std::unique(first, last, [&](const Sized& x, const Sized& y) {
            return files.dev(x.file) == files.dev(y.file) && files.at(x.file).ino == files.at(y.file).ino;
        });
        const auto distinct = std::size_t(distinctEnd - first);
        counts.secondPaths += std::int64_t(b - a - distinct);
        if (bySize[a].size == 0) {
            // Empty files are alike without a read (only a comparison of folders records them).
        } else if (distinct < 2) {
            counts.sizeOfTheirOwn += std::int64_t(distinct);
        } else {
            ++classes;
            compared += distinct;
            for (auto it = first; it != distinctEnd; ++it)
                sizeClass[it->file] = classes;
        }
        a = b;
    }
    release(bySize);
    release(start);
    release(depth);

    // In the order met, so that the comparison numbers the sets by their first files and keeps the
    // rows of each set in that order.
    ResultList& results = state.results;
    results.clear();
    results.reserve(compared);
    std::vector<std::uint32_t> rowGroup;
    rowGroup.reserve(compared);
    for (std::uint32_t f = 0; f < files.count(); ++f) {
        if (sizeClass[f] == 0) continue;
        results.append(f, 0);
        rowGroup.push_back(sizeClass[f]);
    }
    release(sizeClass);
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
