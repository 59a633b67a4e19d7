// SPDX-License-Identifier: MIT
#pragma once
// Which folders a scan enters and which files take part: the headless scanner's narrowing options
// as one rule, asked alike by the walk and by the threads that read folders ahead of it, so that no
// thread ever opens a folder the walk would not enter. The window sets none of it: an empty scope
// enters every folder and takes every file.

#include "platform/fs.h"

#include <QRegularExpression>

#include <atomic>
#include <memory>
#include <string>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace vidivedo {

// A folder or file as its folder's listing shows it.
struct ScopeEntry {
    std::string_view name;
    // The path of the folder it lies in, below the start folder: "" for the start folder itself, else
    // ending with the separator. Only read when Scope::needsPaths().
    std::string_view parentBelow;
    // A folder: its levels below the start folder (1 for a folder in it). A file: its folder's.
    std::size_t depth;
    const platform::FileInfo& info;
};

// The start folder an entry lies below: its device, and its path from the top of the folder tree
// (ending with the separator), which a pattern that begins with a separator is matched against.
struct ScopeStart {
    std::uint64_t dev = 0;
    std::string_view absolute;
};

class Scope {
public:
    // --exclude: a shell pattern (*, ?, [...], letter case ignored). Without a separator it is matched
    // against the name of every folder and file below a start folder; with one, against the path below
    // the start folder, component by component, a component "**" standing for any number of them
    // (none included); one that begins with a separator, against the whole path from the top of the
    // folder tree. A trailing separator limits it to folders (and alone does not make it a path
    // pattern). False, and nothing added, when it is not a pattern.
    bool exclude(std::string_view pattern);
    // The patterns, as given, that have excluded nothing so far (nor in any copy of this scope).
    std::vector<std::string> unmatched() const;
    void setMinSize(std::int64_t bytes) { minSize_ = bytes; }
    void setMaxSize(std::int64_t bytes) { maxSize_ = bytes; }
    std::int64_t minSize() const { return minSize_; }
    std::int64_t maxSize() const { return maxSize_; }
    // Folders more than this many levels below a start folder are not entered; 0 keeps a scan to the
    // start folders' own files. Negative: no limit.
    void setMaxDepth(int levels) { maxDepth_ = levels; }
    // No folder of another device than its start folder's is entered, no file of one taken.
    void setOneFileSystem(bool on) { oneFileSystem_ = on; }
    bool oneFileSystem() const { return oneFileSystem_; }
    // Files and folders whose name starts with a dot are passed over.
    void setNoHidden(bool on) { noHidden_ = on; }
    // A folder that is never entered whatever its name, by device and inode (the user's trash, while
    // the scan feeds it).
    void neverEnter(std::uint64_t dev, std::uint64_t ino) { unentered_.emplace_back(dev, ino); }

    // Whether a sub-folder of the start folder start is entered.
    bool enters(const ScopeEntry& folder, const ScopeStart& start) const;
    // Whether a regular file takes part.
    bool takes(const ScopeEntry& file, const ScopeStart& start) const;
    // Whether the answers depend on ScopeEntry::parentBelow, which callers then have to build.
    bool needsPaths() const { return pathPatterns_; }
    // Whether takes() asks nothing of a file but its name and place, so that it can be asked before the
    // file is stat'ed.
    bool takesByName() const { return minSize_ <= 0 && maxSize_ < 0 && !oneFileSystem_; }
    // Whether enters() depends on a folder's depth.
    bool limitsDepth() const { return maxDepth_ >= 0; }

    // The same rule with patterns of its own, for use on another thread: Qt's classes are reentrant,
    // not thread-safe, and a plain copy shares its compiled patterns with the original.
    Scope separateCopy() const;

private:
    struct Part {
        QRegularExpression re;
        bool anyDepth = false; // "**": any number of components
    };
    struct Pattern {
        QString text;            // as given, for separateCopy
        std::vector<Part> parts; // a name pattern has one; a path pattern one per component
        bool path = false;
        bool absolute = false; // matched against the path from the top
        bool foldersOnly = false;
        // Whether it has excluded anything, shared by the copies made for other threads.
        std::shared_ptr<std::atomic<bool>> matched = std::make_shared<std::atomic<bool>>(false);
    };
    static bool compile(const QString& text, Pattern& out);
    bool excludedByPattern(const ScopeEntry& entry, bool folder, std::string_view absoluteStart) const;

    std::vector<Pattern> patterns_;
    bool pathPatterns_ = false;
    std::int64_t minSize_ = 0;
    std::int64_t maxSize_ = -1; // negative: none
    int maxDepth_ = -1;
    bool oneFileSystem_ = false;
    bool noHidden_ = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unentered_;
};

} // namespace vidivedo
