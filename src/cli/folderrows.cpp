// SPDX-License-Identifier: MIT
#include "cli/folderrows.h"

#include "cli/options.h"
#include "core/rowtexts.h"
#include "core/text.h"

namespace vidivedo::cli {

// Writes the folder rows in one of three formats and, separately, the lines for folders contained
// in others. Both take a folder's totals from the tree of the comparison by folder number, so the
// rows' file store must number its folders as that tree does. Rows gather in one string that is
// written out in pieces, and the first failed write ends the listing.
platform::Result writeFolderRows(int fd, const ScanState& rows, const FolderCopies& copies, output::Format format) {
    const FileStore& files = rows.files;
    const FolderTree& tree = copies.tree;
    std::string out;
    if (format == output::Format::Tsv) out = "Check\t\u2116\tFiles\tSize\tPath\n";
    output::RowWriter json(rows, copies.sets, copies.sets);
    std::string extra;
    for (std::size_t i = 0; i < rows.results.size(); ++i) {
        const ResultRow& r = rows.results.at(i);
        const std::uint32_t folder = files.at(r.file).folder;
        switch (format) {
        case output::Format::Tsv:
            out += r.checked ? "1\t" : "0\t";
            rowtexts::appendCaption(out, r);
            out += '\t';
            appendDecimal(out, tree.files[folder]);
            out += '\t';
            appendDecimal(out, tree.bytes[folder]);
            out += '\t';
            appendEscapedName(out, files.folderPath(folder));
            out += '\n';
            break;
        case output::Format::Paths0:
            // The break leaves the switch, not the loop: an unticked row adds nothing here.
            if (!r.checked) break;
            out += files.folderPath(folder);
            // The path goes out unescaped, since NUL is the one byte no path can hold; a newline
            // in a name is harmless.
            out += '\0';
            break;
        case output::Format::Json:
            extra = ",\"kind\":\"folder\",\"files\":";
            appendDecimal(extra, tree.files[folder]);
            if (copies.insideCopy[folder]) extra += ",\"within_copy\":true";
            json.appendJson(out, i, extra);
            break;
        }
        // Past 1 MiB (1048576 bytes) the text is written and dropped, which bounds memory however
        // many rows there are.
        if (out.size() > (1u << 20)) {
            if (const auto written = platform::writeAll(fd, out); !written) return written;
            out.clear();
        }
    }
    // Writes the rest; with no rows, that is the TSV header alone or nothing.
    return platform::writeAll(fd, out);
}

std::string containedLines(const FileStore& files, const FolderCopies& copies) {
    std::string out;
    const auto folder = [&](std::uint32_t f) {
        out += '\'';
        out += escaped(files.folderPath(f));
        out += "' (";
        appendDecimal(out, copies.tree.files[f]);
        out += " file(s), ";
        appendDecimal(out, kilobytes(copies.tree.bytes[f]));
        out += " kb)";
    };
    for (const auto& [x, y] : copies.contained) {
        out += "Contained: ";
        folder(x);
        out += ": every file has a copy in ";
        folder(y);
        out += '\n';
    }
    return out;
}

} // namespace vidivedo::cli
