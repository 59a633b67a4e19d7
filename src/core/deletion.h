// SPDX-License-Identifier: MIT
#pragma once
// The deletion loop over the result rows: every ticked row's file is deleted, provided the path
// still names the very file the scan listed.

#include "core/scanner.h"
#include "core/scanstate.h"

#include <cstdint>
#include <string>

namespace vidivedo {

struct DeleteCounts {
    std::int32_t deleted = 0;
    std::int32_t skipped = 0;
    std::int64_t bytes = 0; // sizes of the deleted files
};

// True when path still names the file of this record: a regular file (a link is not followed) of
// the same size and last-write time, on the same device with the same inode. A file replaced or
// rewritten since the scan is no longer the copy the user saw, and is never deleted as one.
bool stillTheScannedFile(const FileRec& rec, const std::string& path);

class Deleter {
public:
    Deleter(ScanState& state, OperationHost& host) : state_(state), host_(host), pump_(host) {}
    void setPumpInterval(int ms) { pump_.setInterval(ms); }

    // Goes over the row positions present now, letting events run before each, until the last
    // or until Busy is found cleared. Rows are not removed here.
    DeleteCounts run();

private:
    ScanState& state_;
    OperationHost& host_;
    EventPump pump_;
};

} // namespace vidivedo
