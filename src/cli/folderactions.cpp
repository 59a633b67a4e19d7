// SPDX-License-Identifier: MIT
#include "cli/folderactions.h"

#include "core/folderchain.h"
#include "core/marking.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace vidivedo::cli {

namespace {

// The files of the folder and below it, with their paths below it, in the order met.
std::vector<std::pair<std::string, std::uint32_t>> filesBelow(const FileStore& files, const FolderTree& tree,
                                                              std::uint32_t folder) {
    std::vector<std::pair<std::string, std::uint32_t>> below;
    const std::size_t skip = files.folderPath(folder).size();
    for (std::uint32_t k = tree.firstFile[folder]; k < tree.firstFile[tree.end[folder]]; ++k) {
        const std::uint32_t i = tree.byFolder[k];
        below.emplace_back(std::string(files.folderPathOf(i).substr(skip)).append(files.name(i)), i);
    }
    return below;
}

// Removes the folders of the ticked folder's tree that the action emptied, the deepest first; one that
// holds anything stays, and the highest such is told (the folders above it hold it too).
std::int32_t removeEmptied(const FileStore& files, const FolderTree& tree, std::uint32_t top, FolderChain& chain,
                           bool dryRun,
                           const std::function<std::optional<platform::Result>(std::uint32_t, bool)>& removeStart,
                           std::int32_t& left) {
    std::int32_t removed = 0;
    std::vector<bool> holds(tree.end[top] - top, false);
    for (std::uint32_t f = tree.end[top]; f-- > top;) {
        const FolderRec& rec = files.folder(f);
        platform::Result r;
        if (holds[f - top]) {
            r = platform::Result::failure("unlinkat", ENOTEMPTY);
        } else if (rec.parent == FolderRec::None) {
            const std::optional<platform::Result> removedStart =
                removeStart ? removeStart(f, dryRun) : std::optional<platform::Result>();
            if (!removedStart) {
                std::fprintf(stderr, "vidivedo-scan: left in place, emptied, a folder the scan started in: %s\n",
                             escaped(files.folderPath(f)).c_str());
                continue;
            }
            r = *removedStart;
        } else if (!dryRun) {
            const platform::Folder* parent = chain.open(files, rec.parent);
            r = parent ? platform::removeEmptyFolder(*parent, files.folderName(f), {rec.dev, rec.ino})
                : chain.failure().error() == platform::Result::NotTheListedOne
                    ? platform::Result::refused("it, or a folder above it, is not the one scanned any more")
                    : chain.failure();
        }
        if (r) {
            ++removed;
            continue;
        }
        if (f > top && rec.parent != FolderRec::None) holds[rec.parent - top] = true;
        if (holds[f - top] && r.error() == ENOTEMPTY) continue; // told by the folder below it
        if (r.error() == ENOENT) continue;                      // gone already
        ++left;
        std::fprintf(stderr, "vidivedo-scan: folder left in place, %s: %s\n",
                     r.error() == ENOTEMPTY ? "it holds what the scan did not list or what was not removed"
                     : r.reason()           ? r.message().c_str()
                     : r.error() == platform::Result::NotTheListedOne ? "not the folder scanned any more"
                                                                      : r.message().c_str(),
                     escaped(files.folderPath(f)).c_str());
    }
    return removed;
}

} // namespace

Acted actOnFolders(ScanState& scan, const Options& opt, const FolderActOn& on) {
    const FileStore& files = scan.files;
    const FolderTree& tree = on.copies.tree;
    const ResultList& rows = on.rows.results;
    const FileStore& rowFiles = on.rows.files;

    // Each set's kept folder is its first row; every file of each ticked folder becomes a copy, in a set
    // with its counterpart there.
    ScanState each;
    std::vector<std::uint32_t> sets, folderMap(files.folderCount(), FolderRec::None), ticked;
    std::uint32_t set = 0;
    // The sets that keep a folder inside a copy go first, while the copy they keep is still there: the
    // copy around it may be ticked in a set of its own.
    const auto keepsInsideCopy = [&](std::size_t first) {
        return bool(on.copies.insideCopy[rowFiles.at(rows.at(first).file).folder]);
    };
    for (const bool inside : {true, false})
        for (std::size_t first = 0; first < rows.size();) {
            std::size_t last = first + 1;
            while (last < rows.size() && on.copies.sets[last] == on.copies.sets[first])
                ++last;
            if (keepsInsideCopy(first) != inside) {
                first = last;
                continue;
            }
            std::vector<std::unordered_map<std::string, std::uint32_t>> copies;
            for (std::size_t i = first + 1; i < last; ++i)
                if (rows.checked(i) && !on.copies.insideCopy[rowFiles.at(rows.at(i).file).folder]) {
                    ticked.push_back(rowFiles.at(rows.at(i).file).folder);
                    const auto below = filesBelow(files, tree, ticked.back());
                    copies.emplace_back(below.begin(), below.end());
                }
            if (!copies.empty()) {
                const std::uint32_t kept = rowFiles.at(rows.at(first).file).folder;
                for (const auto& [below, file] : filesBelow(files, tree, kept)) {
                    ++set;
                    each.results.append(each.files.copyFrom(files, file, folderMap), set);
                    sets.push_back(set);
                    for (const auto& copy : copies) {
                        const auto it = copy.find(below);
                        if (it == copy.end()) continue; // not a copy any more: the scan found them alike
                        each.results.append(each.files.copyFrom(files, it->second, folderMap), 0);
                        each.results.setChecked(each.results.size() - 1, true);
                        sets.push_back(set);
                    }
                }
            }
            first = last;
        }

    CliHost host(each);
    const keep::FolderMarks marks = keep::markFolders(each.files, on.starts, on.protect, on.reference);
    // The scan read these files by hashes alone: each copy is compared with its counterpart before it goes.
    Acted acted = act(each, host, opt, {sets, marks, false, on.mover, sets, sets, true});
    const bool removes = opt.action == Options::Action::Delete || opt.action == Options::Action::Trash ||
                         opt.action == Options::Action::Move;
    if (!removes || interrupted) return acted;
    FolderChain chain;
    std::int32_t removed = 0, left = 0;
    for (const std::uint32_t top : ticked)
        removed += removeEmptied(files, tree, top, chain, opt.dryRun, on.removeStart, left);
    std::fprintf(stderr, "%d folder(s) %s, %d left in place.\n", removed, opt.dryRun ? "would be removed" : "removed",
                 left);
    acted.skipped += left;
    return acted;
}

} // namespace vidivedo::cli
