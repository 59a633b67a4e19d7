// SPDX-License-Identifier: MIT
#pragma once
// The headless scanner's command line: what it asks for, read from argv with the messages and exit
// statuses that --help and the manual page give.

#include "cli/output.h"
#include "core/keep.h"
#include "core/scanner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vidivedo::cli {

// Exit statuses, as --help tells them.
enum Status {
    Done = 0,
    WriteFailed = 1,
    BadUsage = 2,
    NotWhole = 3, // a folder could not be read, or a ticked file was not removed
    Interrupted = 130,
    ReaderGone = 141,
};

struct Options {
    std::optional<std::string> ext;
    bool all = false; // --all: every file takes part (ScanOptions::everyFile)
    std::vector<std::string> folders;
    ScanOptions scan;
    std::optional<bool> verify;
    enum class Action { None, Delete, Trash, Link, Reflink, Move } action = Action::None;
    std::optional<std::string> moveTo; // --move-to: the folder copies go to
    std::optional<std::string> record; // --record: where a real run's record goes ("-": standard output)
    bool dryRun = false;
    // --cache FILE: where the hashes are kept; empty for --no-cache; unset, the default place.
    std::optional<std::string> cache;
    std::vector<keep::Rule> keep;       // empty: the file that completed the group stays
    std::vector<std::string> protect;   // folders nothing under which is ever ticked or acted on
    std::vector<std::string> reference; // protected too; only sets with a file under one lose copies
    std::optional<std::string> apply;   // a plan to act on instead of a scan ("-": standard input)
    output::Format format = output::Format::Tsv;
    // The walk's read-ahead threads and the comparison's alike; unset, the scanner's own number, and
    // more for the walk while the file system is slow to answer.
    std::optional<int> jobs;
    int threads() const { return jobs.value_or(Scanner::defaultJobs()); }
};

// Fills options from the command line. Returns an exit status when the program is to end at once
// (--help, --version, or a usage error, which has been told on standard error).
std::optional<int> parseArgs(int argc, char** argv, Options& options);

// Whether an extension list lets every file take part: one of its entries (between semicolons, spaces
// around it aside) is "*". A "*" inside an entry is no wildcard.
bool takesEveryFile(std::string_view list);

// "1500", "64K", "2M", "1G": bytes, the suffixes in powers of 1024.
std::optional<std::int64_t> parseSize(std::string_view text);

// Tells a usage error on standard error, with the usage line; returns BadUsage.
int badUsage(const std::string& message);

// A name or path as the rows write it: escaped, so that it reaches a terminal as text alone.
std::string escaped(std::string_view bytes);

} // namespace vidivedo::cli
