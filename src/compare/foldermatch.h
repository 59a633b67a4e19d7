// SPDX-License-Identifier: MIT
#pragma once
// Folders that are copies of each other: the same entries below them by relative path (names as
// bytes, letter case counting), every file byte-identical to its counterpart, every sub-folder empty
// in both or a copy too. Found bottom-up from the files' contents (contentmatch.h), so that each file
// is read at most once: a folder's identity is made from its entries' names and identities, sorted.
// A folder that holds anything that is no file of the scan's (a link, a special file, a sub-folder
// not walked, a file passed over) is no copy of any, nor is any folder above it.

#include "compare/contentmatch.h"
#include "core/filestore.h"
#include "core/resultlist.h"
#include "core/scanstate.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vidivedo {

// What the scan's folder records hold, each with everything below it.
struct FolderTree {
    static constexpr std::uint32_t NoCopy = 0xFFFFFFFFu;
    std::vector<std::uint32_t> files; // files in it and below
    std::vector<std::int64_t> bytes;
    std::vector<std::uint32_t> identity; // the same for copies; NoCopy where not wholly known
    // One past the last folder record below it: a walk makes a folder's record before those below it,
    // depth first, so the folders below one are the records that follow it up to there.
    std::vector<std::uint32_t> end;
    // Each file's contents: the same number for byte-identical files (a second path to a file too);
    // 0 for an empty file; a number of its own for one that no other file shares.
    std::vector<std::uint64_t> contents;
    std::vector<std::uint64_t> newestNs; // the latest last write of a file in it or below
    // The files by folder, in the order of the folders' records: those of a folder and the folders
    // below it lie together, from firstFile[folder] to firstFile[end[folder]].
    std::vector<std::uint32_t> byFolder, firstFile;

    bool inside(std::uint32_t folder, std::uint32_t in) const { return in <= folder && folder < end[in]; }
};

struct FolderCopies {
    FolderTree tree;
    // One row per folder listed, each set's rows together, the folder met first first, then in the
    // order met. Each row's file is a record of rows, named "" in the folder it stands for (whose
    // records are the scan's, index for index); its size is the folder's bytes and its last write the
    // newest of its files', so that the keep rules choose among folders as they choose among files.
    FileStore rows;
    ResultList results;
    std::vector<std::uint32_t> sets; // each row's set, numbered from 1 in list order
    // By folder record: its row stands, among folders outside the copies listed, for the folders at
    // its place inside them; its set keeps it, and it is never ticked.
    std::vector<bool> insideCopy;
    // Folders whose every file has a copy in another folder that holds as much or more, and is no
    // copy of it: the highest such folder and the smallest folder that holds the copies.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> contained;
    ContentCounts counts;
};

// A store for folder rows: the folder records of files, index for index, and no file yet.
FileStore folderRowStore(const FileStore& files);
// Adds folder f's row to rows (a store of folderRowStore's): the record that stands for it.
std::uint32_t addFolderRow(FileStore& rows, const FileStore& files, const FolderTree& tree, std::uint32_t f);

// Compares the contents of the files of the store (state.files, recorded with ScanOptions::Match::
// Folders) and finds the copies. Only the highest copies are listed: when two folders are copies,
// those below them are not listed again, unless they are copies of another folder too.
FolderCopies matchFolders(ScanState& state, Verifier& verifier);

// The folders whose every file with contents has a copy in another folder, no copy of them, that holds
// at least as many: for each, the folder that holds the copies with the fewest files, the highest
// folders only (one below another that is contained is not told again). listed: folders of listed
// sets and those inside them, which are told as copies already.
std::vector<std::pair<std::uint32_t, std::uint32_t>> containedFolders(const FileStore& files, const FolderTree& tree,
                                                                      const std::vector<bool>& listed);

} // namespace vidivedo
