// SPDX-License-Identifier: MIT
#include "cli/actions.h"

#include "core/copycheck.h"
#include "core/deletion.h"
#include "core/folderchain.h"
#include "core/leftovers.h"
#include "core/replace.h"
#include "core/text.h"
#include "core/trashrecord.h"
#include "platform/fs.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace vidivedo::cli {

platform::Result folderId(const std::string& path, keep::FolderId& id) {
    platform::Folder folder;
    platform::FileInfo self;
    bool counts = false;
    const platform::Result r = platform::openStartFolder(path, folder, self, counts);
    if (r) id = {self.dev, self.ino};
    return r;
}

std::string dataHome() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return x;
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/')
        home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        home = pw->pw_dir;
    return home.empty() ? std::string() : home + "/.local/share";
}

bool protectedFolders(const Options& opt, ProtectedFolders& out) {
    const auto unreadable = [](const std::string& path, const platform::Result& why) {
        std::fprintf(stderr, "vidivedo-scan: cannot read folder '%s' below a protected folder: %s\n",
                     escaped(path).c_str(), why.message().c_str());
    };
    for (const std::string& f : opt.protect) {
        if (const auto r = out.add(AddSlash(f), unreadable); !r) {
            std::fprintf(stderr, "vidivedo-scan: cannot read folder '%s': %s\n", escaped(f).c_str(),
                         r.message().c_str());
            return false;
        }
    }
    return true;
}

namespace {

// The records of the file whose second name was removed take its new last change, where they saw it as
// it was just before.
void acceptOwnChange(FileStore& files, const SecondName& second) {
    const platform::FileInfo& was = second.before;
    const platform::FileInfo& now = second.after;
    if (now.dev != was.dev || now.ino != was.ino || now.size != was.size || now.mtimeSec != was.mtimeSec ||
        now.mtimeNsec != was.mtimeNsec)
        return;
    for (std::uint32_t i = 0; i < files.count(); ++i)
        if (files.at(i).ino == was.ino && files.dev(i) == was.dev && stillTheScannedFile(files.at(i), was.dev, was))
            files.setChangeTime(i, nanoseconds(now.ctimeSec, now.ctimeNsec));
}

} // namespace

void tidyLeftovers(FileStore& files, const std::vector<Leftover>& leftovers, const Options& opt) {
    FolderChain chain;
    for (const Leftover& l : leftovers) {
        const std::string path = escaped(std::string(files.folderPath(l.folder)) + l.name);
        if (opt.action == Options::Action::None) {
            std::fprintf(stderr, "vidivedo-scan: a leftover of an interrupted run, which an action removes: %s\n",
                         path.c_str());
            continue;
        }
        const platform::Folder* folder = chain.open(files, l.folder);
        if (!folder) continue; // not the folder listed any more: nothing of it is touched
        SecondName second;
        const platform::Result tidied = tidyLeftover(*folder, l.name, opt.dryRun, &second);
        if (second.removed) acceptOwnChange(files, second);
        if (tidied)
            std::fprintf(stderr, "vidivedo-scan: %s a leftover of an interrupted run: %s\n",
                         opt.dryRun ? "would remove" : "removed", path.c_str());
        else if (tidied.error() != ENOENT)
            std::fprintf(stderr, "vidivedo-scan: left alone, a leftover of an interrupted run, %s: %s\n",
                         tidied.message().c_str(), path.c_str());
    }
}

std::int32_t act(ScanState& state, CliHost& host, const Options& opt, const std::vector<std::uint32_t>& groups,
                 const keep::FolderMarks& marks, bool fromPlan) {
    using A = Options::Action;
    const bool trash = opt.action == A::Trash;
    const bool replace = opt.action == A::Link || opt.action == A::Reflink;
    FileStore& files = state.files;
    const ResultList& results = state.results;

    // The copies this run has not compared itself (a plan's) are compared with their kept files first.
    // A plan taken with --no-verify acts on the name and size rule, but a replacement never puts other
    // bytes in a copy's place, whatever was asked.
    const bool compare = (fromPlan && opt.verify != false) || (replace && (fromPlan || opt.verify == false));
    CopyCheck check(files);
    std::vector<std::size_t> pairOf(results.size(), SIZE_MAX);
    if (compare) {
        const std::vector<std::uint32_t> kept = keptFiles(results, groups);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (!results.checked(i) || kept[i] == Deleter::NoFile) continue;
            pairOf[i] = pairs.size();
            pairs.emplace_back(results.at(i).file, kept[i]);
        }
        const BusyScope busy(state);
        check.run(pairs, opt.threads(), [&] {
            host.processEvents(OperationHost::Point::Verify);
            return state.Busy;
        });
        if (interrupted) return 0;
    }

    platform::Trash bin(dataHome(), [](std::string_view path) { return trashRecord(path); });
    const std::string cwd = platform::currentFolder();
    Deleter deleter(state, host);
    Replacer replacer(files, opt.action == A::Link ? Replacer::Kind::Link : Replacer::Kind::Clone);
    deleter.setPumpInterval(0); // a Ctrl+C is seen before the very next row
    // A set's copies are removed only while the file it keeps is still the one scanned and compared.
    deleter.guardSets(groups);
    deleter.setAction([&](std::size_t row, const platform::Folder& folder, const std::string& name) {
        const std::uint32_t file = results.at(row).file;
        if (marks.protects(files, file)) return platform::Result::refused("under a protected folder");
        // Compared, and both files checked since to be the ones compared (the Deleter's checks).
        if (compare)
            if (const auto v = check.verdict(pairOf[row]); v != CopyCheck::Verdict::Same)
                return platform::Result::refused(CopyCheck::reason(v));
        if (replace) return replacer.replace(file, deleter.keptFile(row), folder, name, opt.dryRun);
        if (opt.dryRun) return platform::Result();
        if (!trash) return platform::deleteAt(folder, name);
        std::string original = files.fullPath(file);
        if (original.front() != '/') original = cwd + "/" + original;
        return bin.move(folder, name, original);
    });
    deleter.setReport([&](std::size_t row, RowOutcome outcome, const platform::Result& failure) {
        const std::string path = escaped(files.fullPath(results.at(row).file));
        std::string reason;
        switch (outcome) {
        case RowOutcome::Deleted: return;
        case RowOutcome::Changed: reason = "not the scanned file any more"; break;
        case RowOutcome::FolderGone: reason = "its folder is not the one scanned any more"; break;
        case RowOutcome::KeeperGone: reason = "the copy kept of its set is gone or changed"; break;
        case RowOutcome::NoKeeper: reason = "its set keeps no copy"; break;
        case RowOutcome::Failed:
            // Where several calls do the work, the one that failed is named.
            reason = failure.reason() || (!trash && !replace) ? failure.message() : failure.detail();
            break;
        }
        std::fprintf(stderr, "vidivedo-scan: skipped, %s: %s\n", reason.c_str(), path.c_str());
    });
    DeleteCounts counts;
    {
        const BusyScope busy(state);
        counts = deleter.run();
    }
    host.clearProgress();
    const char* done = "";
    switch (opt.action) {
    case A::Trash: done = opt.dryRun ? "would be moved to the trash" : "moved to the trash"; break;
    case A::Link: done = opt.dryRun ? "would be linked" : "linked"; break;
    case A::Reflink: done = opt.dryRun ? "would be cloned" : "cloned"; break;
    case A::Delete:
    case A::None: done = opt.dryRun ? "would be deleted" : "deleted"; break;
    }
    std::fprintf(stderr, "%d file(s) (%lld kb) %s.\n", counts.deleted, static_cast<long long>(kilobytes(counts.bytes)),
                 done);
    std::fprintf(stderr, "%d file(s) skipped.\n", counts.skipped);
    return counts.skipped;
}

} // namespace vidivedo::cli
