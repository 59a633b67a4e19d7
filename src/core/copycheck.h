// SPDX-License-Identifier: MIT
#pragma once
// Before the copies that a plan names (or that no comparison of this run has seen) are acted on: each
// one's bytes compared with those of the file its set keeps, on the program's threads, since a plan's
// sets may have been edited, or its files changed, since they were compared. A plan's sets are
// checked, never trusted. A verdict holds only while both files are still the ones the store records
// (their last change included), as they were when their reading began: the action checks that of both
// immediately before it acts, so that a change made during the reading or after it is told there.

#include "core/filestore.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vidivedo {

class CopyCheck {
public:
    enum class Verdict : std::uint8_t {
        Unread,      // not compared (the comparison was stopped, or could not reach the files)
        Same,        // byte for byte
        Differs,     // not the kept file's bytes
        CopyChanged, // the copy is not the file the store records any more
        KeptChanged, // nor the kept file
        Unreadable,  // a read failed
    };
    // The words for a verdict that is not Same.
    static const char* reason(Verdict verdict);

    // The lanes read a copy of files of their own, never the caller's state.
    explicit CopyCheck(const FileStore& files) : files_(files) {}

    // Compares each pair {copy, kept} of file indexes, on up to jobs threads; between lets events run
    // on the caller's thread and may stop the comparison (false). False when it was stopped.
    bool run(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs, int jobs,
             const std::function<bool()>& between);
    Verdict verdict(std::size_t pair) const { return pair < verdicts_.size() ? verdicts_[pair] : Verdict::Unread; }

private:
    const FileStore files_;
    std::vector<Verdict> verdicts_;
};

} // namespace vidivedo
