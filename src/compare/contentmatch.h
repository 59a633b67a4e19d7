// SPDX-License-Identifier: MIT
#pragma once
// Copies by their contents, whatever their names: the files a scan recorded with
// ScanOptions::Match::Content, grouped by size, then by a hash of their first block, then of their
// whole contents, with the comparison's own reading and checks (verify.h). Only files whose size
// another file shares are ever read; a second path to one file (a hard link, a bind mount) is left
// out, so that one file is never taken for two copies: the path below the folder given first stands
// for it, the one nearest to that folder, met first among equals.

#include "compare/verify.h"
#include "core/scanstate.h"

#include <cstdint>
#include <vector>

namespace vidivedo {

struct ContentCounts : VerifyCounts {
    std::int64_t sizeOfTheirOwn = 0; // files whose size no other file has: never read
    std::int64_t secondPaths = 0;    // paths to a file that another of its paths stands for
};

// Replaces the result rows by one block of rows per set of byte-identical files: the set's file met
// first, numbered (1, 2, ... in the order in which the sets' first files were met), then its other
// files in the order met, captioned "*"; no ticks are set. groups gets each row's set number, and
// DblCount the number of sets. Groups not compared to the end when Busy is found cleared leave the list.
ContentCounts matchContents(ScanState& state, Verifier& verifier, std::vector<std::uint32_t>& groups);

} // namespace vidivedo
