// SPDX-License-Identifier: MIT
#pragma once
// Which file of each set of copies stays: the keep rules, and the protected folders whose files are
// never ticked. Applied to the result rows once they are grouped (and compared), whatever grouped them.

#include "core/filestore.h"
#include "core/protectedfolders.h"
#include "core/resultlist.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vidivedo::keep {

enum class Rule : std::uint8_t {
    Found,        // the file that completed the group: the set's first row in list order
    FirstFolder,  // the file under the start folder given first
    Newest,       // the latest last write
    Oldest,       // the earliest last write
    ShortestPath, // the fewest bytes in its path
    LongestPath,  // the most bytes in its path
};

// "newest,first-folder": the rules in order, each breaking the ties of the one before; nullopt when a
// word is not a rule's name or the list is empty.
std::optional<std::vector<Rule>> parseRules(std::string_view text);

using platform::FolderId;

// What the rules need to know of each folder record of a file store.
struct FolderMarks {
    static constexpr std::uint32_t NoRank = 0xFFFFFFFFu;
    std::vector<std::uint32_t> rank; // the first start folder (0, 1, ...) it lies in or under
    std::vector<bool> guarded;       // it lies in or under a protected folder
    // With reference folders, only the sets that hold a file in or under one lose any copies.
    bool referencing = false;
    std::vector<bool> reference; // it lies in or under a reference folder
    bool protects(const FileStore& files, std::uint32_t file) const {
        const std::uint32_t f = files.at(file).folder;
        return f < guarded.size() && guarded[f];
    }
    bool references(const FileStore& files, std::uint32_t file) const {
        const std::uint32_t f = files.at(file).folder;
        return f < reference.size() && reference[f];
    }
};

// Marks every folder record by the folders it lies in or under: starts are the start folders in the
// order given, protect the folders the protected ones protect (each one and every folder below it, by
// device and inode, whatever way the record was reached). A folder record's own chain tells the rank;
// for the folders above a start folder, the system is asked (through "..", by device and inode, never
// by the text of a path). reference: the folders the reference folders cover (which protect covers too),
// or none.
FolderMarks markFolders(const FileStore& files, const std::vector<FolderId>& starts, const ProtectedFolders& protect,
                        const ProtectedFolders* reference = nullptr);

// True when rules and marks would change nothing: the default rule, nothing protected, no reference.
bool changesNothing(const std::vector<Rule>& rules, const FolderMarks& marks);

// Chooses the file each set keeps: sets[i] is row i's set (0: none, left alone). Among a set's files
// under a reference folder if it has any, else its protected files if it has any, else all of them,
// the rules choose one (the first row in list order breaking the last ties). That file's row takes the
// place of the set's first row and its number; the set's other rows follow in their order in the
// places of the rest, captioned "*", ticked unless protected. With reference folders, a set with no
// file under one is listed with no row ticked: it holds nothing the reference holds. Rows of other
// sets keep their places.
void apply(ResultList& results, const FileStore& files, const std::vector<std::uint32_t>& sets,
           const std::vector<Rule>& rules, const FolderMarks& marks);

} // namespace vidivedo::keep
