// SPDX-License-Identifier: MIT
#pragma once
// The record of an action: a line for each ticked row, in list order, that says what was done to it
// (in a dry run, what would be), or why it was skipped. A dry run writes it on standard output, so
// that it can be reviewed; --record writes a real run's to a file as it goes, so that a script can
// check it afterwards, or put moved copies back.

#include "cli/output.h"
#include "core/scanstate.h"
#include "platform/fs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vidivedo::cli {

class Record {
public:
    enum class Result { Done, Would, Skipped };
    // action: the word the record gives it ("delete", "move"...). groups and sets as the rows carry
    // them. eachRow: every line reaches fd as soon as it is made.
    Record(int fd, output::Format format, const ScanState& state, const std::vector<std::uint32_t>& groups,
           const std::vector<std::uint32_t>& sets, const char* action, bool eachRow);

    // Row's line: to, where it went (or would go); reason, why it was skipped.
    void add(std::size_t row, Result result, const std::string& to, const std::string& reason);
    // Writes what is left; the first failure of any write.
    platform::Result finish();

private:
    void flush(bool always);

    int fd_;
    output::Format format_;
    const ScanState& state_;
    output::RowWriter rows_;
    const char* action_;
    bool eachRow_;
    std::string out_;
    platform::Result written_;
};

} // namespace vidivedo::cli
