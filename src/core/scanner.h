// SPDX-License-Identifier: MIT
#pragma once
// The two passes of a scan. The survey pass counts folders so that the detection pass can show
// its progress; the detection pass finds the duplicates. Both run on the caller's thread and hand
// control to the host at fixed points, where the host lets pending events run: a handler run there
// may clear Busy (Stop, Close), change the filter (the save button) or reset the state.

#include "core/flatindex.h"
#include "core/folderchain.h"
#include "core/operation.h"
#include "core/readahead.h"
#include "core/scanstate.h"
#include "core/scope.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace vidivedo {

// Narrowing a scan, and how copies are told, for the headless scanner; the window never sets these.
struct ScanOptions {
    Scope scope;
    // Every file takes part, whatever its extension, those without one too: the filter is not asked.
    bool everyFile = false;
    // Name: the window's rule, same name and size. Content: the detection pass only records every file
    // that takes part (empty ones never do), and the copies are found by their contents afterwards
    // (contentmatch.h).
    enum class Match { Name, Content } match = Match::Name;
};

class Scanner {
public:
    Scanner(ScanState& state, OperationHost& host) : state_(state), host_(host), pump_(host) {}
    ~Scanner();
    void setPumpInterval(int ms) { pump_.setInterval(ms); }
    // How many threads read folders ahead of the walk. 1: the walk reads every folder itself, on its
    // own thread, and no other thread is started.
    void setJobs(int jobs) { jobs_ = std::max(1, jobs); }
    int jobs() const { return jobs_; }
    // The number of cores, up to the point where more threads stop making a scan faster.
    static int defaultJobs();
    static constexpr int MaxDefaultJobs = 8;
    void setOptions(ScanOptions options) { options_ = std::move(options); }

    // Both passes with Busy set over them, for callers with nothing to show between the two.
    void scan(const std::string& path) { scan(std::vector<std::string>{path}); }
    // Several start folders as one scan: each pass takes them in turn, and a folder met already
    // (one given twice, or inside another one given) is not walked again.
    void scan(const std::vector<std::string>& paths) {
        const BusyScope busy(state_);
        visited_.clear();
        countsSubfolders_ = false;
        for (const std::string& path : paths)
            surveyFrom(path);
        visited_.clear();
        for (const std::string& path : paths)
            detectFrom(path);
    }
    // ScanDir: adds the folders of the tree at path (ending with "/") to DirTotal.
    void surveyPass(const std::string& path);
    // ScanDblFiles: fills the table and the result list, updates counters, labels and gauge.
    void detectionPass(const std::string& path);

    // How many folder handles a walk holds at most besides one per this many levels, as a checked
    // chain down to a file does.
    static constexpr std::size_t HeldLevels = FolderChain::HeldLevels;

private:
    struct FolderId {
        std::uint64_t dev, ino;
        bool operator==(const FolderId&) const = default;
    };
    struct FolderIdHash {
        std::size_t operator()(const FolderId& f) const { return std::size_t(inodeHash(f.dev, f.ino)); }
    };
    // One folder on the way from the start folder to the one being read.
    struct Level {
        std::string path;      // ends with the separator
        std::size_t nameOff;   // where the folder's own name starts in path
        std::uint64_t dev = 0; // as listed in the parent
        std::uint64_t ino = 0;
        platform::Folder handle;
        std::uint32_t folderIndex = 0;          // its folder record, once one is made
        std::uint64_t folderGeneration = ~0ull; // the store's generation that record belongs to
        ReadAhead::Ticket ahead;                // its listing, when it is being read ahead
    };
    class Reader;
    friend class Reader;
    struct AheadScope;
    struct LeaveScope;

    void pump(OperationHost::Point where);
    platform::Result readListing(std::size_t depth, platform::Listing& listing, Reader& reader,
                                 std::uint64_t& filterVersion);
    void reportUnreadable(const std::string& path, const platform::Result& why);

    bool enterStart(const std::string& path, bool& metAlready);
    void surveyFrom(const std::string& path);
    void detectFrom(const std::string& path);
    platform::Result enter(std::size_t depth, std::size_t index, std::string_view name,
                           const platform::FileInfo& listed);
    platform::Result ensureOpen(std::size_t depth);
    std::uint32_t folderRecord(std::size_t depth);
    void survey(std::size_t depth);
    void detect(std::size_t depth);
    bool firstVisit(const platform::FileInfo& folder);
    std::string_view pathBelow(std::size_t depth) const;
    bool enters(std::size_t depth, std::string_view name, const platform::FileInfo& folder) const;
    static constexpr std::size_t PrefetchDistance = 6;
    void prefetchFile(const platform::Listing& listing, std::size_t i, std::uint64_t filterAtRead);
    void examineFile(std::size_t depth, std::string_view name, const platform::Listing::Entry& entry);
    void endOfFolder(const std::string& path);

    ScanState& state_;
    OperationHost& host_;
    EventPump pump_;
    ScanOptions options_;
    std::unordered_set<FolderId, FolderIdHash> visited_;
    std::vector<Level> levels_;              // index: depth below the start folder
    std::deque<platform::Listing> listings_; // one per depth, reused; a deque never moves the ones above
    std::uint64_t startDev_ = 0;
    bool countsSubfolders_ = false; // the start folder's file system tells leaf folders by their links
    std::string folded_;
    std::string prefetchFolded_;
    int jobs_ = defaultJobs();
    std::unique_ptr<ReadAhead> ahead_; // only while a pass runs, and only until Busy is cleared
    std::uint64_t aheadFilter_ = 0;    // the filter version the workers test files against
};

} // namespace vidivedo
