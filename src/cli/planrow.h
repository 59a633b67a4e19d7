// SPDX-License-Identifier: MIT
#pragma once
// One line of a plan (the JSON Lines that --format json writes) read as a row: what it ticks, the set
// it belongs to, where its file lies and the identities that file and its folders must still have.

#include "platform/fs.h"

#include <QByteArray>

#include <cstdint>
#include <string>

namespace vidivedo::cli {

// A whole number as a plan holds it. A tool that reads numbers as doubles (jq 1.6, JavaScript, Python
// for a float) writes back a nanosecond time or a large inode number as a double, in 17 digits or as
// the double's own value; a value that looks so is marked, and taken for the file's own when both
// round to the same double.
struct Whole {
    std::uint64_t bits = 0; // the value; two's complement for the signed fields
    bool rounded = false;   // it may be what a double made of the real value
    std::int64_t asSigned() const { return std::int64_t(bits); }
};

// Whether now, a value read off the system, is what the plan's value was made of.
bool near(std::uint64_t now, const Whole& plan, bool isSigned);

struct PlanRow {
    std::size_t line = 0;
    bool check = false;
    bool hasSet = false;
    std::int64_t key = 0; // its set, else its group
    std::string start, folder, name;
    std::int64_t size = 0;
    // A row of --match folders: the folder itself (name empty, dev and ino the folder's), with the
    // files in it and below it, and their bytes as its size.
    bool isFolder = false;
    std::int64_t files = 0;
    Whole dev, ino, mtime, ctime;
    // The start folder's and the file's own folder's device and inode, where the plan has them.
    bool hasFolderIds = false;
    Whole startDev, startIno, folderDev, folderIno;
};

// Reads one line of a plan into row; refused, saying why, when it is not a row of a plan. The texts come from their
// base64 twins where the row has them, and each twin must say what its readable text says; a start
// folder must not climb or stand still part-way (no "." or ".." after a folder's name), and every
// folder below it must be a name.
platform::Result parseRow(const QByteArray& line, PlanRow& row);

// The stat data that the row says its file has.
platform::FileInfo infoOf(const PlanRow& row);

} // namespace vidivedo::cli
