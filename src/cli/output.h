// SPDX-License-Identifier: MIT
#pragma once
// The two forms in which the headless scanner writes result rows: tab-separated lines after a header
// (the default), or JSON Lines, one object per row.

#include "core/scanstate.h"
#include "platform/fs.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vidivedo::output {

enum class Format { Tsv, Json, Paths0 };

// The names in a tab-separated line are written by appendEscapedName (core/text.h): the line stays
// one line and one column, and every byte of a name can be told from it.

// A JSON string's contents: valid UTF-8 as it is, quotes, backslashes and control characters (C0 and
// C1) escaped, each byte that is not valid UTF-8 as U+FFFD. Returns false when such a byte was met,
// so that the caller adds the bytes themselves beside the readable form.
bool appendJsonText(std::string& out, std::string_view text);

// The text a JSON reader gets back from what appendJsonText wrote of bytes: the bytes, with each one
// that is not valid UTF-8 as U+FFFD.
std::string readableText(std::string_view bytes);

// Standard base64 with padding.
void appendBase64(std::string& out, std::string_view bytes);

// Appends ,"field":"text" with the bytes as appendJsonText writes them, and field_base64 beside it
// where the text lost some.
void appendJsonString(std::string& out, const char* field, std::string_view bytes);

// One row at a time as JSON, for a writer that adds fields of its own to each.
class RowWriter {
public:
    // groups and sets as for writeRows.
    RowWriter(const ScanState& state, const std::vector<std::uint32_t>& groups, const std::vector<std::uint32_t>& sets);
    ~RowWriter();
    // Row's JSON line; extra (",\"key\":value..."), when given, ends its object.
    void appendJson(std::string& out, std::size_t row, std::string_view extra = {});

private:
    struct Texts;
    const ScanState& state_;
    const std::vector<std::uint32_t>& groups_;
    const std::vector<std::uint32_t>& sets_;
    std::unique_ptr<Texts> texts_;
};

// Writes the rows in list order to the file descriptor. groups holds, for every row, the number of its
// group (the same on its "*" rows); sets, when not empty, the number of its set of byte-identical files.
// Paths0 writes the full path of each ticked row alone, its bytes as they are, each ended by a NUL.
// A failure when the rows could not all be written.
platform::Result writeRows(int fd, const ScanState& state, const std::vector<std::uint32_t>& groups, Format format,
                           const std::vector<std::uint32_t>& sets = {});

} // namespace vidivedo::output
