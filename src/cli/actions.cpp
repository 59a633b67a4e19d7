// SPDX-License-Identifier: MIT
#include "cli/actions.h"

#include "core/deletion.h"
#include "core/replace.h"
#include "core/text.h"
#include "core/trashrecord.h"
#include "platform/fs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace vidivedo::cli {

// Resolves a named folder to its device and inode, finds where the home trash lies, and carries
// out the chosen action on the ticked rows. act hands two callbacks to a Deleter, which goes
// through the rows: one performs the action on a single row, the other reports how it ended. Both
// share the string why, which the action empties and then fills when it refuses or fails, so a
// row's report must come before the next row's action.
platform::Result folderId(const std::string& path, keep::FolderId& id) {
    platform::Folder folder;
    platform::FileInfo self;
    bool counts = false;
    const platform::Result r = platform::openStartFolder(path, folder, self, counts);
    if (r) id = {self.dev, self.ino};
    return r;
}

// Where the home trash lies: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string dataHome() {
    // A relative or empty value, such as "data", fails the test of its first character and falls
    // through to the home folder.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return x;
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0] == '/')
        home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        home = pw->pw_dir;
    // With no home known the result is empty, rather than a "/.local/share" at the root of the
    // file system.
    return home.empty() ? std::string() : home + "/.local/share";
}

// Deletes, trashes or (dry run) only checks the ticked rows; says on standard error what became of
// each one that was not done, and the totals. Returns the number skipped.
std::int32_t act(ScanState& state, CliHost& host, const Options& opt, const std::vector<std::uint32_t>& groups,
                 const keep::FolderMarks& marks) {
    using A = Options::Action;
    const bool trash = opt.action == A::Trash;
    const bool replace = opt.action == A::Link || opt.action == A::Reflink;
    FileStore& files = state.files;
    const ResultList& results = state.results;

    std::string why;
    platform::Trash bin(dataHome(), [](std::string_view path) { return trashRecord(path); });
    const std::string cwd = platform::currentFolder();
    Deleter deleter(state, host);
    Replacer replacer(files, opt.action == A::Link ? Replacer::Kind::Link : Replacer::Kind::Clone);
    deleter.setPumpInterval(0); // a Ctrl+C is seen before the very next row
    // A set's copies are removed only while the file it keeps is still the one scanned and compared.
    deleter.guardSets(groups);
    deleter.setAction([&](std::size_t row, const platform::Folder& folder, const std::string& name) {
        why.clear();
        const std::uint32_t file = results.at(row).file;
        // This test comes before the dry-run one, so a dry run counts protected files as skipped
        // too.
        if (marks.protects(files, file)) {
            why = "under a protected folder";
            return platform::Result::failure("unlinkat", EPERM);
        }
        // The replacer is given the dry-run flag itself; the dry-run return below serves only
        // deleting and trashing.
        if (replace) return replacer.replace(file, deleter.keptFile(row), folder, name, opt.dryRun, why);
        if (opt.dryRun) return platform::Result();
        if (!trash) return platform::deleteAt(folder, name);
        std::string original = files.fullPath(results.at(row).file);
        // The trash gets an absolute path: with cwd "/home/user", "music/a.mp3" becomes
        // "/home/user/music/a.mp3".
        if (original.front() != '/') original = cwd + "/" + original;
        const platform::Result moved = bin.move(folder, name, original);
        if (!moved) why = std::string(moved.call()) + ": " + moved.message();
        return moved;
    });
    deleter.setReport([&](std::size_t row, RowOutcome outcome, const platform::Result& failure) {
        const std::string path = escaped(files.fullPath(results.at(row).file));
        const char* reason = nullptr;
        switch (outcome) {
        case RowOutcome::Deleted: return;
        case RowOutcome::Changed: reason = "not the scanned file any more"; break;
        case RowOutcome::KeeperGone: reason = "the copy kept of its set is gone or changed"; break;
        case RowOutcome::NoKeeper: reason = "its set keeps no copy"; break;
        case RowOutcome::Failed:
            // A plain deletion leaves why empty, so the system's message is used; a text set by
            // the action wins over it.
            if (why.empty()) why = failure.message();
            reason = why.c_str();
            break;
        }
        std::fprintf(stderr, "vidivedo-scan: skipped, %s: %s\n", reason, path.c_str());
    });
    DeleteCounts counts;
    {
        // processEvents heeds a Ctrl+C only while the state is busy, so the run has to lie inside
        // this scope.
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
