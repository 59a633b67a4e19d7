// SPDX-License-Identifier: MIT
// vidivedo-scan: the window's scan without the window, for scripts and machines without a display.
// It runs the same passes and the default marking and prints the result rows; on request it compares
// the files of each group by contents and deletes or trashes the ticked copies.

#include "cli/actions.h"
#include "cli/cacheopen.h"
#include "cli/folderrun.h"
#include "cli/host.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/plan.h"
#include "compare/contentmatch.h"
#include "compare/foldermatch.h"
#include "compare/hashcache.h"
#include "compare/verify.h"
#include "core/keep.h"
#include "core/marking.h"
#include "core/scanner.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/fs.h"
#include "platform/limits.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vidivedo;
using namespace vidivedo::cli;

int main(int argc, char** argv) {
    platform::allowManyOpenFiles();
    Options opt;
    if (const auto status = parseArgs(argc, argv, opt)) return *status;
    if (opt.apply) {
        catchInterrupts();
        return applyPlan(opt);
    }
    const bool byFolders = opt.scan.match == ScanOptions::Match::Folders;
    const bool byContent = opt.scan.match == ScanOptions::Match::Content;
    const bool verify = !byContent && !byFolders && opt.verify.value_or(opt.action != Options::Action::None);

    ScanState state;
    QString filter = DefaultExtensions;
    if (opt.ext) {
        filter = displayName(*opt.ext);
    } else {
        std::optional<QString> stored;
        if (const platform::Result r = settings::readExtensions(stored); !r)
            std::fprintf(stderr, "vidivedo-scan: %s; using %s\n", r.message().c_str(),
                         DefaultExtensions.toUtf8().constData());
        else if (stored)
            filter = *stored;
    }
    filter = UpString(filter); // as the window's extension field shows it and its scan uses it

    // The start folders: those given, then each protected folder that lies inside none of them.
    std::vector<std::string> folders;
    std::vector<keep::FolderId> starts, guarded;
    const auto given = [&](const std::string& f, keep::FolderId& id) {
        const auto r = folderId(AddSlash(f), id);
        if (!r)
            std::fprintf(stderr, "vidivedo-scan: cannot read folder '%s': %s\n", escaped(f).c_str(),
                         r.message().c_str());
        return bool(r);
    };
    for (const std::string& f : opt.folders) {
        keep::FolderId id;
        if (!given(f, id)) return BadUsage;
        folders.push_back(AddSlash(f));
        starts.push_back(id);
    }
    const std::vector<keep::FolderId> givenStarts = starts;
    const auto isGiven = [&](const keep::FolderId& id) {
        return std::find(givenStarts.begin(), givenStarts.end(), id) != givenStarts.end();
    };
    for (const std::string& f : opt.protect) {
        keep::FolderId id;
        if (!given(f, id)) return BadUsage;
        guarded.push_back(id);
        platform::Folder folder;
        platform::FileInfo self;
        bool counts = false;
        std::vector<platform::FileInfo> above;
        bool inside = isGiven(id);
        if (!inside && platform::openStartFolder(AddSlash(f), folder, self, counts) &&
            platform::foldersAbove(folder, above))
            for (const platform::FileInfo& up : above)
                inside = inside || isGiven({up.dev, up.ino});
        if (!inside) {
            folders.push_back(AddSlash(f));
            starts.push_back(id);
        }
    }

    catchInterrupts();
    std::signal(SIGPIPE, SIG_IGN); // a reader gone away is told by EPIPE, and nothing is acted on

    std::vector<Leftover> leftovers;
    opt.scan.leftover = [&](std::uint32_t folder, std::string_view name) {
        leftovers.push_back({folder, std::string(name)});
    };

    if (opt.action == Options::Action::Trash)
        for (const auto& id : platform::Trash(dataHome(), {}).folders())
            opt.scan.scope.neverEnter(id.dev, id.ino);
    // The folder copies are moved to is never scanned: nothing moved there is taken for a copy again.
    MoveAside mover;
    if (opt.moveTo) {
        if (const platform::Result r = mover.open(*opt.moveTo); !r) {
            std::fprintf(stderr, "vidivedo-scan: cannot use folder '%s' for --move-to: %s\n",
                         escaped(*opt.moveTo).c_str(), r.message().c_str());
            return BadUsage;
        }
        opt.scan.scope.neverEnter(mover.id().dev, mover.id().ino);
    }

    prepareScan(state, filter);
    CliHost host(state);
    Scanner scanner(state, host);
    scanner.setPumpInterval(50);
    scanner.setOptions(opt.scan);
    if (opt.jobs) scanner.setJobs(*opt.jobs);
    // The folders are counted only for the progress line's total.
    scanner.setCountFolders(host.showsProgress());
    scanner.scan(folders);
    host.clearProgress();
    const std::int32_t scanGroups = state.DblCount;

    std::vector<std::uint32_t> groups;
    std::optional<VerifyCounts> verified;
    // The JSON rows name the group of the name and size rule also after the comparison, beside the set.
    std::vector<std::uint32_t> groupOfFile;
    if (verify && opt.format == output::Format::Json) {
        const std::vector<std::uint32_t> scanned = rowGroups(state);
        groupOfFile.assign(state.files.count(), 0);
        for (std::size_t i = 0; i < state.results.size(); ++i)
            groupOfFile[state.results.at(i).file] = scanned[i];
    }
    std::optional<ContentCounts> compared;
    std::optional<FolderCopies> folderCopies;
    bool fromCache = false;
    std::string cacheLine; // told after the summary
    if (verify || byContent || byFolders) {
        Verifier verifier(state, host);
        verifier.setJobs(opt.threads());
        verifier.setPumpInterval(50);
        std::vector<std::string> problems;
        verifier.setProblemReport([&](std::uint32_t file, const std::string& why) {
            problems.push_back("vidivedo-scan: not a copy, " + why + ": " + escaped(state.files.fullPath(file)));
        });
        // Hashes kept between runs, unless told not to; a cache that cannot be used is told and done without.
        const std::unique_ptr<HashCache> cache = openHashCache(opt);
        verifier.setCache(cache.get());
        host.setVerifier(&verifier, verify ? "Comparing" : "Hashing");
        {
            const BusyScope busy(state); // a Ctrl+C already given ends this step at once
            if (byFolders) {
                folderCopies = matchFolders(state, verifier);
                compared = folderCopies->counts;
            } else if (byContent) {
                compared = matchContents(state, verifier, groups);
            } else {
                verified = verifier.run(groups);
            }
        }
        host.setVerifier(nullptr);
        host.clearProgress();
        if (const platform::Result& r = compared ? compared->failure : verified->failure; !r) {
            std::fprintf(stderr, "vidivedo-scan: cannot compare contents: %s\n", r.message().c_str());
            return NotWhole;
        }
        for (const std::string& p : problems)
            std::fprintf(stderr, "%s\n", p.c_str());
        const VerifyCounts& counts = compared ? *compared : *verified;
        fromCache = counts.fromCache > 0;
        if (cache) {
            cacheLine = "Hash cache: " + std::to_string(counts.fromCache) + " file(s) known from earlier runs, " +
                        std::to_string(counts.hashed) + " read.\n";
            if (!counts.cacheKept) cacheLine += "vidivedo-scan: " + counts.cacheKept.message() + "\n";
        }
    }
    if (folderCopies)
        return finishFolderRun(state, host, *folderCopies, opt,
                               {starts, !guarded.empty(), opt.moveTo ? &mover : nullptr, leftovers, cacheLine});
    marking::defaultMarking(state.results);
    const bool choosing = !opt.keep.empty() || !guarded.empty();
    // What the protected folders protect is read once the scan has met what it meets, so that a folder
    // made below one of them meanwhile is known too.
    ProtectedFolders protectedTree, referenceTree;
    if (!guarded.empty() &&
        (!protectedFolders(opt.protect, protectedTree) || !protectedFolders(opt.reference, referenceTree)))
        return BadUsage;
    if (!verify && !byContent &&
        (opt.format == output::Format::Json || opt.action != Options::Action::None || choosing))
        groups = rowGroups(state);
    keep::FolderMarks marks;
    if (choosing) {
        marks = keep::markFolders(state.files, starts, protectedTree, opt.reference.empty() ? nullptr : &referenceTree);
        if (!keep::changesNothing(opt.keep, marks)) keep::apply(state.results, state.files, groups, opt.keep, marks);
    }

    std::vector<std::uint32_t> rowGroupNumbers;
    if (!groupOfFile.empty())
        for (std::size_t i = 0; i < state.results.size(); ++i)
            rowGroupNumbers.push_back(groupOfFile[state.results.at(i).file]);
    // A set of files compared by content is its own group: its rows carry the set, so that a plan made
    // of them is taken as compared.
    static const std::vector<std::uint32_t> none;
    const std::vector<std::uint32_t>& listedGroupsOfRows =
        verify && opt.format == output::Format::Json ? rowGroupNumbers : groups;
    const std::vector<std::uint32_t>& listedSets = verify || byContent ? groups : none;
    // A dry run's standard output is its record of what would be done, not the listing.
    const platform::Result written =
        opt.dryRun ? platform::Result()
                   : output::writeRows(STDOUT_FILENO, state, listedGroupsOfRows, opt.format, listedSets);
    if (!written) {
        if (written.error() == EPIPE) return ReaderGone; // nothing left to tell, and nothing is acted on
        std::fprintf(stderr, "vidivedo-scan: cannot write the rows: %s\n", written.message().c_str());
        return WriteFailed; // a short listing must not pass for a whole one
    }
    std::int32_t listedGroups = scanGroups;
    if (verified) listedGroups = std::int32_t(verified->sets);
    if (compared) listedGroups = std::int32_t(compared->sets);
    std::fprintf(stderr, "Scan/Found: %d/%d\n", state.FileCount, byContent ? listedGroups : scanGroups);
    std::fprintf(stderr, "Scan done. Found %d file(s), %lld kb in checked files.\n", listedGroups,
                 static_cast<long long>(kilobytes(checkedBytes(state))));
    if (verified) {
        std::fprintf(stderr, "Verified: %lld copies in %lld sets; %lld namesakes differ, %lld unreadable.\n",
                     static_cast<long long>(verified->copies), static_cast<long long>(verified->sets),
                     static_cast<long long>(verified->differ), static_cast<long long>(verified->unreadable));
    }
    if (compared) {
        std::fprintf(stderr,
                     "Compared: %lld copies in %lld sets; %lld of a shared size differ, %lld unreadable; %lld of a "
                     "size of their own not read.\n",
                     static_cast<long long>(compared->copies), static_cast<long long>(compared->sets),
                     static_cast<long long>(compared->differ), static_cast<long long>(compared->unreadable),
                     static_cast<long long>(compared->sizeOfTheirOwn));
    }
    std::fputs(cacheLine.c_str(), stderr);
    tellUnmatched(opt);
    if (interrupted) return Interrupted; // nothing is acted on after a Ctrl+C
    tidyLeftovers(state.files, leftovers, opt);
    std::int32_t skipped = 0;
    if (opt.action != Options::Action::None) {
        const Acted acted =
            act(state, host, opt,
                {groups, marks, false, opt.moveTo ? &mover : nullptr, listedGroupsOfRows, listedSets, fromCache});
        if (interrupted) return Interrupted;
        if (const int status = recordStatus(acted.recorded)) return status;
        skipped = acted.skipped;
    }
    return skipped > 0 || host.unreadableFolders() > 0 ? NotWhole : Done;
}
