// SPDX-License-Identifier: MIT
#pragma once
// Which sub-folders a pass enters, and which of those it reads: one rule, asked alike by the walk and by
// the threads that read folders ahead of it, so that no thread ever opens a folder the walk would not
// enter.

#include "core/flatindex.h"
#include "platform/fs.h"

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vidivedo {

// Narrowing a scan, for the headless scanner; the window never sets these.
struct ScanOptions {
    // Folders below a start folder whose name matches one of these are not entered.
    std::vector<QRegularExpression> excludedFolders;
    std::int64_t minSize = 0; // smaller files take no part
    // Folders below a start folder that are not entered whatever their name, by device and inode (the
    // user's trash, while the scan feeds it).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unenteredFolders;

    // A shell pattern (*, ?, [...]) matched against a whole folder name, ignoring letter case. False,
    // and nothing added, when it is not a pattern ("[" unclosed).
    bool excludeFolders(const QString& pattern) {
        QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                              QRegularExpression::CaseInsensitiveOption);
        if (!re.isValid()) return false;
        excludedFolders.push_back(std::move(re));
        return true;
    }
};

struct FolderId {
    std::uint64_t dev, ino;
    bool operator==(const FolderId&) const = default;
};
struct FolderIdHash {
    std::size_t operator()(const FolderId& f) const { return std::size_t(inodeHash(f.dev, f.ino)); }
};
// The folders a pass has met, so that each is walked once and no cycle is followed.
using MetFolders = std::unordered_set<FolderId, FolderIdHash>;

// A sub-folder as its parent's listing shows it.
struct FolderEntry {
    std::string_view name;
    std::string_view parentBelow; // the parent's path below the start folder, "" or ending with a separator
    std::size_t depth;            // levels below the start folder: 1 for a folder in it
    const platform::FileInfo& info;
};

class WalkRule {
public:
    enum class Pass { Survey, Detection };
    enum class Verdict {
        Skip,      // not entered
        CountOnly, // entered and counted, but there is nothing in it the pass needs to read
        Read,
    };

    WalkRule() = default;
    // startDev and countsSubfolders: those of the start folder (see platform::openStartFolder).
    WalkRule(const ScanOptions& options, Pass pass, std::uint64_t startDev, bool countsSubfolders)
        : excluded_(options.excludedFolders), unentered_(options.unenteredFolders), pass_(pass), startDev_(startDev),
          countsSubfolders_(countsSubfolders) {}

    // The one decision. met gets the folder when it is entered; a folder met already is skipped.
    Verdict verdict(const FolderEntry& folder, MetFolders& met) const {
        if (excluded(folder)) return Verdict::Skip;
        if (!met.insert({folder.info.dev, folder.info.ino}).second) return Verdict::Skip;
        // A folder known to hold no sub-folder adds nothing to the survey's count but itself.
        if (pass_ == Pass::Survey && countsSubfolders_ && folder.info.dev == startDev_ && folder.info.links == 2)
            return Verdict::CountOnly;
        return Verdict::Read;
    }

    // The same rule with patterns of its own. Qt's classes are reentrant, not thread-safe: a copy shares
    // its compiled pattern with the original, so a rule used on another thread is made this way.
    WalkRule separateCopy() const;

private:
    bool excluded(const FolderEntry& folder) const;

    std::vector<QRegularExpression> excluded_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unentered_;
    Pass pass_ = Pass::Detection;
    std::uint64_t startDev_ = 0;
    bool countsSubfolders_ = false;
};

} // namespace vidivedo
