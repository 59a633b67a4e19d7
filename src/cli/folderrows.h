// SPDX-License-Identifier: MIT
#pragma once
// The rows of --match folders: one per folder listed, with the number of files in it and below it,
// their bytes, and its set; and the folders held whole in others, told one line each.

#include "cli/output.h"
#include "compare/foldermatch.h"
#include "core/scanstate.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vidivedo::cli {

// rows: the folder rows (FolderCopies::rows and results) as the rules marked them.
platform::Result writeFolderRows(int fd, const ScanState& rows, const FolderCopies& copies, output::Format format);

// "Contained: 'X' (n file(s), k kb): every file has a copy in 'Y' (m file(s), k kb)" for each pair.
std::string containedLines(const FileStore& files, const FolderCopies& copies);

} // namespace vidivedo::cli
