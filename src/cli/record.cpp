// SPDX-License-Identifier: MIT
#include "cli/record.h"

#include "core/text.h"

namespace vidivedo::cli {

namespace {
// Turns each outcome into a line in the chosen format, gathers the lines in out_ and writes them
// to fd_. add appends and then flushes, at once with eachRow_ and otherwise from 1 MiB on; finish
// writes the rest, so a run must end with it. The first failed write stays in written_: add and
// flush do nothing after it, and the caller learns of it from finish.
const char* resultWord(Record::Result r) {
    switch (r) {
    case Record::Result::Done: return "done";
    case Record::Result::Would: return "would";
    case Record::Result::Skipped: return "skipped";
    }
    return "";
}
} // namespace

Record::Record(int fd, output::Format format, const ScanState& state, const std::vector<std::uint32_t>& groups,
               const std::vector<std::uint32_t>& sets, const char* action, bool eachRow)
    : fd_(fd), format_(format), state_(state), rows_(state, groups, sets), action_(action), eachRow_(eachRow) {
    // The header waits in out_ like a row's line, so a record without rows still gets it from
    // finish.
    if (format_ == output::Format::Tsv) out_ = "Result\tAction\tPath\tTo\tReason\n";
}

void Record::add(std::size_t row, Result result, const std::string& to, const std::string& reason) {
    if (!written_) return;
    const FileStore& files = state_.files;
    const std::uint32_t file = state_.results.at(row).file;
    switch (format_) {
    case output::Format::Tsv:
        out_ += resultWord(result);
        out_ += '\t';
        out_ += action_;
        out_ += '\t';
        appendEscapedName(out_, files.fullPath(file));
        out_ += '\t';
        appendEscapedName(out_, to);
        out_ += '\t';
        appendEscapedName(out_, reason);
        out_ += '\n';
        break;
    case output::Format::Paths0:
        // This format has no place for the result, so a path is listed only when it was or would
        // be acted on.
        if (result == Result::Skipped) break;
        out_ += files.fullPath(file);
        out_ += '\0';
        break;
    case output::Format::Json: {
        // action_ goes in without escaping, so it must be a word that JSON can hold as it is.
        std::string extra = ",\"action\":\"";
        extra += action_;
        extra += "\",\"result\":\"";
        extra += resultWord(result);
        extra += '"';
        if (!to.empty()) output::appendJsonString(extra, "to", to);
        if (!reason.empty()) output::appendJsonString(extra, "reason", reason);
        rows_.appendJson(out_, row, extra);
        break;
    }
    }
    flush(eachRow_);
}

void Record::flush(bool always) {
    if (!written_ || out_.empty() || (!always && out_.size() < (1u << 20))) return;
    written_ = platform::writeAll(fd_, out_);
    out_.clear();
}

platform::Result Record::finish() {
    flush(true);
    return written_;
}

} // namespace vidivedo::cli
