// SPDX-License-Identifier: MIT
#include "cli/folderplan.h"

#include "cli/cacheopen.h"
#include "cli/folderactions.h"
#include "cli/host.h"
#include "compare/foldermatch.h"
#include "core/deletion.h"
#include "core/folderchain.h"
#include "core/scanner.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vidivedo::cli {

namespace {

// The folders of the sets that lose one, each compared again as a scan of it would compare it.
struct Compared {
    ScanState scan;
    FolderCopies found;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> record; // by device and inode
};

platform::Result compareAgain(const FileStore& plan, std::vector<std::uint32_t> folders, const Options& opt,
                              Compared& out) {
    // The shorter paths first, so that a folder inside another one is met within it.
    const auto key = [&](std::uint32_t f) { return std::pair(plan.folderPath(f).size(), plan.folderPath(f)); };
    std::sort(folders.begin(), folders.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    // Each reached down the plan's chain, every folder on the way checked, never by its path: one that
    // is not what the plan says now is not read at all.
    FolderChain chain;
    std::vector<std::string> paths;
    std::vector<platform::Folder> opened;
    for (const std::uint32_t f : folders)
        if (const platform::Folder* folder = chain.open(plan, f)) {
            paths.emplace_back(plan.folderPath(f));
            opened.push_back(folder->duplicate());
        }
    prepareScan(out.scan, DefaultExtensions);
    CliHost host(out.scan);
    Scanner scanner(out.scan, host);
    ScanOptions so;
    so.match = ScanOptions::Match::Folders;
    so.everyFile = true;
    scanner.setOptions(so);
    if (opt.jobs) scanner.setJobs(*opt.jobs);
    scanner.setCountFolders(false);
    scanner.scan(paths, std::move(opened));
    Verifier verifier(out.scan, host);
    verifier.setJobs(opt.threads());
    const std::unique_ptr<HashCache> cache = openHashCache(opt);
    verifier.setCache(cache.get());
    {
        const BusyScope busy(out.scan);
        out.found = matchFolders(out.scan, verifier);
    }
    if (!out.found.counts.failure) return out.found.counts.failure;
    for (std::uint32_t f = 0; f < out.scan.files.folderCount(); ++f)
        out.record.emplace(std::pair(out.scan.files.folder(f).dev, out.scan.files.folder(f).ino), f);
    return {};
}

} // namespace

int applyFolderPlan(const ScanState& plan, const std::vector<std::uint32_t>& sets, const Options& opt,
                    const FolderPlanOn& on) {
    const FileStore& pf = plan.files;
    const ResultList& pr = plan.results;
    const std::vector<std::uint32_t> kept = keptFiles(pr, sets);
    std::vector<bool> acting;
    std::int32_t skipped = 0;
    const auto skip = [&](std::size_t row, const char* why) {
        ++skipped;
        std::fprintf(stderr, "vidivedo-scan: skipped, %s: %s\n", why,
                     escaped(pf.folderPathOf(pr.at(row).file)).c_str());
    };
    for (std::size_t i = 0; i < pr.size(); ++i) {
        if (!pr.checked(i)) continue;
        if (kept[i] == Deleter::NoFile) {
            skip(i, "its set keeps no folder");
            continue;
        }
        if (sets[i] >= acting.size()) acting.resize(sets[i] + 1, false);
        acting[sets[i]] = true;
    }
    const auto acts = [&](std::size_t i) { return sets[i] < acting.size() && acting[sets[i]]; };
    std::vector<std::uint32_t> folders;
    for (std::size_t i = 0; i < pr.size(); ++i)
        if (acts(i) && (pr.checked(i) || pr.at(i).file == kept[i])) folders.push_back(pf.at(pr.at(i).file).folder);

    Compared now;
    if (const platform::Result r = compareAgain(pf, std::move(folders), opt, now); !r) {
        std::fprintf(stderr, "vidivedo-scan: cannot compare contents: %s\n", r.message().c_str());
        return NotWhole;
    }
    if (interrupted) return Interrupted;
    const FileStore& files = now.scan.files;
    const FolderTree& tree = now.found.tree;
    // Where each of the plan's folders is now: only one that is what the plan says (device, inode and
    // bytes) and wholly known counts.
    const auto recordOf = [&](std::size_t row) {
        const std::uint32_t file = pr.at(row).file;
        const auto it = now.record.find(std::pair(pf.dev(file), pf.at(file).ino));
        return it == now.record.end() || tree.identity[it->second] == FolderTree::NoCopy ||
                       tree.bytes[it->second] != pf.at(file).size
                   ? FolderRec::None
                   : it->second;
    };

    ScanState rows;
    FolderCopies copies;
    rows.files = folderRowStore(files);
    const auto add = [&](std::uint32_t folder, std::uint32_t set, bool ticked) {
        rows.results.append(addFolderRow(rows.files, files, tree, folder), ticked ? 0 : set);
        rows.results.setChecked(rows.results.size() - 1, ticked);
        copies.sets.push_back(set);
    };
    std::map<std::uint32_t, std::size_t> keptRow; // by set: the plan's row of the folder it keeps
    for (std::size_t i = 0; i < pr.size(); ++i)
        if (acts(i) && pr.at(i).file == kept[i]) keptRow.emplace(sets[i], i);
    for (const auto& [set, row] : keptRow) {
        const std::uint32_t k = recordOf(row);
        bool any = false;
        for (std::size_t i = 0; i < pr.size(); ++i) {
            if (sets[i] != set || !pr.checked(i)) continue;
            if (k == FolderRec::None) {
                skip(i, "the folder its set keeps is not the one the plan names any more, or not whole");
                continue;
            }
            const std::uint32_t t = recordOf(i);
            if (t == FolderRec::None || tree.identity[t] != tree.identity[k]) {
                skip(i, "not a copy of the folder its set keeps any more");
                continue;
            }
            if (!any) add(k, set, false);
            any = true;
            add(t, set, true);
        }
    }
    copies.insideCopy.assign(files.folderCount(), false);
    copies.tree = now.found.tree;
    // A ticked folder is a folder the comparison started in: it is removed, once emptied, from its
    // folder in the plan, reached down the plan's chain and checked again, unless it is the plan's start.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> planFolder;
    for (std::size_t i = 0; i < pr.size(); ++i)
        planFolder.emplace(std::pair(pf.dev(pr.at(i).file), pf.at(pr.at(i).file).ino), pf.at(pr.at(i).file).folder);
    FolderChain chain;
    const auto removeStart = [&](std::uint32_t folder, bool dryRun) -> std::optional<platform::Result> {
        const auto it = planFolder.find(std::pair(files.folder(folder).dev, files.folder(folder).ino));
        const std::uint32_t parent = it == planFolder.end() ? FolderRec::None : pf.folder(it->second).parent;
        if (parent == FolderRec::None) return std::nullopt; // a folder the plan's scan started in
        if (dryRun) return platform::Result();
        const platform::Folder* above = chain.open(pf, parent);
        return above ? platform::removeEmptyFolder(*above, pf.folderName(it->second),
                                                   {files.folder(folder).dev, files.folder(folder).ino})
                     : platform::Result::failure("openat", platform::Result::NotTheListedOne);
    };
    const Acted acted =
        actOnFolders(now.scan, opt, {rows, copies, {}, on.protect, on.reference, on.mover, removeStart});
    if (interrupted) return Interrupted;
    if (const int status = recordStatus(acted.recorded)) return status;
    return acted.skipped + skipped > 0 ? NotWhole : Done;
}

} // namespace vidivedo::cli
