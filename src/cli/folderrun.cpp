// SPDX-License-Identifier: MIT
#include "cli/folderrun.h"

#include "cli/folderactions.h"
#include "cli/folderrows.h"
#include "core/marking.h"
#include "core/text.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace vidivedo::cli {

// Marks the folder rows, lists them, tells the totals and then acts on the ticked ones, in that
// order. The row files and results are moved out of copies, while its sets, tree and insideCopy
// stay there and go on describing them by row and folder number. A stage that fails or is
// interrupted ends the run with its own status; otherwise folders skipped or unreadable decide it.
int finishFolderRun(ScanState& scan, CliHost& host, FolderCopies& copies, Options& opt, const FolderRun& run) {
    ScanState rows;
    rows.files = std::move(copies.rows);
    rows.results = std::move(copies.results);
    ProtectedFolders protectedTree, referenceTree;
    if (run.guarded &&
        (!protectedFolders(opt.protect, protectedTree) || !protectedFolders(opt.reference, referenceTree)))
        return BadUsage;
    // A folder holds what is below it: one with a protected folder anywhere below it is protected too.
    keep::FolderMarks marks =
        keep::markFolders(rows.files, run.starts, protectedTree, opt.reference.empty() ? nullptr : &referenceTree);
    // Gives every folder an entry, since both loops below index by folder number.
    marks.guarded.resize(rows.files.folderCount(), false);
    // Going from the last folder to the first lets a mark climb the whole chain in one pass, as
    // long as a parent has a lower number than its children: with 2 inside 1 inside 0 and 2
    // guarded, 2 marks 1, then 1 marks 0.
    for (std::uint32_t f = std::uint32_t(rows.files.folderCount()); f-- > 0;)
        if (const std::uint32_t p = rows.files.folder(f).parent; marks.guarded[f] && p != FolderRec::None)
            marks.guarded[p] = true;
    // A folder listed for its place inside the copies, beside folders outside them, is the one its set
    // keeps; only in its own set, not in the sets of the folders around it.
    for (std::size_t i = 0; i < rows.results.size(); ++i)
        if (const std::uint32_t f = rows.files.at(rows.results.at(i).file).folder; copies.insideCopy[f])
            marks.guarded[f] = true;
    marking::defaultMarking(rows.results);
    keep::apply(rows.results, rows.files, copies.sets, opt.keep, marks);

    // A dry run leaves standard output to the record its action writes; the empty Result counts as
    // success.
    const platform::Result written =
        opt.dryRun ? platform::Result() : writeFolderRows(STDOUT_FILENO, rows, copies, opt.format);
    if (!written) {
        // The reader closed the pipe, as head does: no message, and as after any failed write,
        // nothing is acted on.
        if (written.error() == EPIPE) return ReaderGone;
        std::fprintf(stderr, "vidivedo-scan: cannot write the rows: %s\n", written.message().c_str());
        return WriteFailed;
    }
    const ContentCounts& counts = copies.counts;
    std::fprintf(stderr, "Scan/Found: %d/%lld\n", scan.FileCount, static_cast<long long>(counts.sets));
    std::fprintf(stderr, "Scan done. Found %lld set(s) of folders, %lld kb in checked folders.\n",
                 static_cast<long long>(counts.sets), static_cast<long long>(kilobytes(checkedBytes(rows))));
    std::fprintf(stderr,
                 "Compared: %lld files in sets of copies; %lld of a shared size differ, %lld unreadable; %lld of a "
                 "size of their own not read.\n",
                 static_cast<long long>(counts.copies), static_cast<long long>(counts.differ),
                 static_cast<long long>(counts.unreadable), static_cast<long long>(counts.sizeOfTheirOwn));
    std::fputs(containedLines(scan.files, copies).c_str(), stderr);
    std::fputs(run.cacheLine.c_str(), stderr);
    tellUnmatched(opt);
    if (interrupted) return Interrupted;
    // Runs before the action and on the same file store, so that a file whose last change moves
    // when its second name goes is still known as the scanned one.
    tidyLeftovers(scan.files, run.leftovers, opt);
    std::int32_t skipped = 0;
    if (opt.action != Options::Action::None) {
        const Acted acted = actOnFolders(
            scan, opt,
            {rows, copies, run.starts, protectedTree, opt.reference.empty() ? nullptr : &referenceTree, run.mover});
        if (interrupted) return Interrupted;
        if (const int status = recordStatus(acted.recorded)) return status;
        skipped = acted.skipped;
    }
    // A folder that could not be read makes the run not whole even when nothing was skipped or no
    // action was asked for.
    return skipped > 0 || host.unreadableFolders() > 0 ? NotWhole : Done;
}

} // namespace vidivedo::cli
