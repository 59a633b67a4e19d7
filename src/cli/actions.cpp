// SPDX-License-Identifier: MIT
#include "cli/actions.h"

#include "cli/record.h"
#include "core/copycheck.h"
#include "core/deletion.h"
#include "core/folderchain.h"
#include "core/leftovers.h"
#include "core/replace.h"
#include "core/share.h"
#include "core/text.h"
#include "core/trashrecord.h"
#include "platform/fs.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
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

bool protectedFolders(const std::vector<std::string>& folders, ProtectedFolders& out) {
    const auto unreadable = [](const std::string& path, const platform::Result& why) {
        std::fprintf(stderr, "vidivedo-scan: cannot read folder '%s' below a protected folder: %s\n",
                     escaped(path).c_str(), why.message().c_str());
    };
    for (const std::string& f : folders) {
        if (const auto r = out.add(AddSlash(f), unreadable); !r) {
            std::fprintf(stderr, "vidivedo-scan: cannot read folder '%s': %s\n", escaped(f).c_str(),
                         r.message().c_str());
            return false;
        }
    }
    return true;
}

void tellUnmatched(const Options& opt) {
    // A pattern that excluded nothing is most likely not the one meant: anchored where the user did
    // not think it was, or mistyped.
    for (const std::string& pattern : opt.scan.scope.unmatched())
        std::fprintf(
            stderr, "vidivedo-scan: --exclude '%s' excluded nothing%s\n", escaped(pattern).c_str(),
            pattern.find('/') != std::string::npos && pattern.front() != '/'
                ? " (a pattern with a '/' is matched from each folder given: '**/' before it matches at any depth)"
                : "");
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

namespace {

const char* actionWord(Options::Action a) {
    switch (a) {
    case Options::Action::Trash: return "trash";
    case Options::Action::Link: return "link";
    case Options::Action::Reflink: return "reflink";
    case Options::Action::Move: return "move";
    case Options::Action::Delete:
    case Options::Action::None: break;
    }
    return "delete";
}

const char* doneWords(Options::Action a, bool dryRun) {
    switch (a) {
    case Options::Action::Trash: return dryRun ? "would be moved to the trash" : "moved to the trash";
    case Options::Action::Link: return dryRun ? "would be linked" : "linked";
    case Options::Action::Reflink: return dryRun ? "would share their blocks" : "shared their blocks";
    case Options::Action::Move: return dryRun ? "would be moved aside" : "moved aside";
    case Options::Action::Delete:
    case Options::Action::None: break;
    }
    return dryRun ? "would be deleted" : "deleted";
}

} // namespace

Acted act(ScanState& state, CliHost& host, const Options& opt, const ActOn& on) {
    using A = Options::Action;
    const bool trash = opt.action == A::Trash;
    const bool replace = opt.action == A::Link || opt.action == A::Reflink;
    FileStore& files = state.files;
    const ResultList& results = state.results;
    Acted acted;

    // Where the record goes: a dry run's on standard output, in the listing's format; a real run's, when
    // asked for, to its file as JSON Lines, each line as soon as its row is done.
    std::optional<Record> shown, kept;
    platform::Handle recordFile;
    if (opt.dryRun)
        shown.emplace(STDOUT_FILENO, opt.format, state, on.rowGroups, on.rowSets, actionWord(opt.action), false);
    if (opt.record) {
        const int fd = *opt.record == "-" ? STDOUT_FILENO
                                          : ::open(opt.record->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            acted.recorded = platform::Result::failure("open", errno).because("cannot write the record");
            return acted;
        }
        if (fd != STDOUT_FILENO) recordFile.reset(fd);
        kept.emplace(fd, output::Format::Json, state, on.rowGroups, on.rowSets, actionWord(opt.action), true);
    }

    // The copies this run has not compared itself (a plan's, or the cache's) are compared with their kept files first.
    // A plan taken with --no-verify acts on the name and size rule, but a replacement never puts other
    // bytes in a copy's place, whatever was asked.
    const bool compare =
        (on.fromPlan && opt.verify != false) || on.fromCache || (replace && (on.fromPlan || opt.verify == false));
    CopyCheck check(files);
    std::vector<std::size_t> pairOf(results.size(), SIZE_MAX);
    if (compare) {
        const std::vector<std::uint32_t> keptOf = keptFiles(results, on.sets);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (!results.checked(i) || keptOf[i] == Deleter::NoFile) continue;
            pairOf[i] = pairs.size();
            pairs.emplace_back(results.at(i).file, keptOf[i]);
        }
        const BusyScope busy(state);
        check.run(pairs, opt.threads(), [&] {
            host.processEvents(OperationHost::Point::Verify);
            return state.Busy;
        });
        if (interrupted) return acted;
    }

    platform::Trash bin(dataHome(), [](std::string_view path) { return trashRecord(path); });
    const std::string cwd = platform::currentFolder();
    Deleter deleter(state, host);
    Replacer replacer(files);
    ExtentSharer sharer(files);
    deleter.setPumpInterval(0); // a Ctrl+C is seen before the very next row
    // A set's copies are removed only while the file it keeps is still the one scanned and compared.
    deleter.guardSets(on.sets);
    // With reference folders, a set loses copies only where it holds a file under one of them.
    std::vector<bool> setReferenced;
    if (on.marks.referencing)
        for (std::size_t i = 0; i < results.size() && i < on.sets.size(); ++i)
            if (on.marks.references(files, results.at(i).file)) {
                if (on.sets[i] >= setReferenced.size()) setReferenced.resize(on.sets[i] + 1, false);
                setReferenced[on.sets[i]] = true;
            }
    // The space freed: a removed name frees its file's blocks only when it was the file's last one.
    const bool frees = opt.action == A::Delete || replace;
    std::int64_t freed = 0;
    const auto removedName = [&](std::uint32_t file, std::uint64_t links) {
        if (links <= 1) {
            freed += files.at(file).size;
            return;
        }
        std::fprintf(stderr, "vidivedo-scan: %s, %llu other name(s) keep its blocks: %s\n",
                     doneWords(opt.action, opt.dryRun), static_cast<unsigned long long>(links - 1),
                     escaped(files.fullPath(file)).c_str());
    };
    std::string to; // where the row last acted on went
    deleter.setAction([&](std::size_t row, const platform::Folder& folder, const std::string& name) {
        to.clear();
        const std::uint32_t file = results.at(row).file;
        if (on.marks.protects(files, file)) return platform::Result::refused("under a protected folder");
        if (on.marks.referencing && (on.sets[row] >= setReferenced.size() || !setReferenced[on.sets[row]]))
            return platform::Result::refused("its set has no file under a reference folder");
        // Compared, and both files checked since to be the ones compared (the Deleter's checks).
        if (compare)
            if (const auto v = check.verdict(pairOf[row]); v != CopyCheck::Verdict::Same)
                return platform::Result::refused(CopyCheck::reason(v));
        if (opt.action == A::Reflink) {
            // Sharing blocks frees them from every name of the file at once: no name keeps them.
            std::int64_t shared = 0;
            const platform::Result r = sharer.share(file, deleter.keptFile(row), folder, name, opt.dryRun, shared);
            if (r) freed += opt.dryRun ? files.at(file).size : shared;
            return r;
        }
        if (opt.action == A::Link) {
            const platform::Result r = replacer.replace(file, deleter.keptFile(row), folder, name, opt.dryRun);
            if (r) removedName(file, deleter.checkedFile().links);
            return r;
        }
        if (on.mover) {
            const platform::Result moved = on.mover->move(files, file, folder, name, opt.dryRun, to);
            if (moved && !to.ends_with(name))
                std::fprintf(stderr, "vidivedo-scan: moved under another name, its own being taken: %s\n",
                             escaped(to).c_str());
            return moved;
        }
        platform::Result r;
        platform::FileInfo gone = deleter.checkedFile();
        const platform::FolderId expected{gone.dev, gone.ino};
        if (!opt.dryRun && !trash) {
            r = platform::deleteChecked(folder, name, expected, gone);
        } else if (!opt.dryRun) {
            std::string original = files.fullPath(file);
            if (original.front() != '/') original = cwd + "/" + original;
            r = bin.move(folder, name, original, expected);
        }
        if (r) removedName(file, gone.links);
        return r;
    });
    deleter.setReport([&](std::size_t row, RowOutcome outcome, const platform::Result& failure) {
        std::string reason;
        switch (outcome) {
        case RowOutcome::Deleted: break;
        case RowOutcome::Changed: reason = "not the scanned file any more"; break;
        case RowOutcome::FolderGone: reason = "its folder is not the one scanned any more"; break;
        case RowOutcome::KeeperGone: reason = "the copy kept of its set is gone or changed"; break;
        case RowOutcome::NoKeeper: reason = "its set keeps no copy"; break;
        case RowOutcome::Failed:
            // Where several calls do the work, the one that failed is named.
            reason = failure.reason() || (!trash && !replace && !on.mover) ? failure.message() : failure.detail();
            break;
        }
        const bool done = outcome == RowOutcome::Deleted;
        const Record::Result result = !done        ? Record::Result::Skipped
                                      : opt.dryRun ? Record::Result::Would
                                                   : Record::Result::Done;
        for (std::optional<Record>* r : {&shown, &kept})
            if (*r) (*r)->add(row, result, done ? to : std::string(), reason);
        if (!done)
            std::fprintf(stderr, "vidivedo-scan: skipped, %s: %s\n", reason.c_str(),
                         escaped(files.fullPath(results.at(row).file)).c_str());
    });
    DeleteCounts counts;
    {
        const BusyScope busy(state);
        counts = deleter.run();
    }
    host.clearProgress();
    for (std::optional<Record>* r : {&shown, &kept})
        if (*r && acted.recorded) acted.recorded = (*r)->finish();
    std::fprintf(stderr, "%d file(s) (%lld kb) %s.\n", counts.deleted, static_cast<long long>(kilobytes(counts.bytes)),
                 doneWords(opt.action, opt.dryRun));
    if (frees)
        std::fprintf(stderr, "%lld kb %s.\n", static_cast<long long>(kilobytes(freed)),
                     opt.dryRun ? "would be freed" : "freed");
    std::fprintf(stderr, "%d file(s) skipped.\n", counts.skipped);
    acted.skipped = counts.skipped;
    return acted;
}

int recordStatus(const platform::Result& recorded) {
    if (recorded) return 0;
    if (recorded.error() == EPIPE) return ReaderGone;
    std::fprintf(stderr, "vidivedo-scan: cannot write the record: %s\n", recorded.message().c_str());
    return WriteFailed;
}

} // namespace vidivedo::cli
