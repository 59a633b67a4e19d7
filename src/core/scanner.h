// SPDX-License-Identifier: MIT
#pragma once
// The two passes of a scan. The survey pass counts folders so that the detection pass can show
// its progress; the detection pass finds the duplicates. Both run on the caller's thread and hand
// control to the host at fixed points, where the host lets pending events run: a handler run there
// may clear Busy (Stop, Close), change the filter (the save button) or reset the state.

#include "core/flatindex.h"
#include "core/folderchain.h"
#include "core/foldercount.h"
#include "core/operation.h"
#include "core/readahead.h"
#include "core/scanstate.h"
#include "core/scope.h"
#include "core/walkrule.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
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
    // Told of each entry of a folder walked that an interrupted run left behind (a name of
    // platform::isTemporaryName), which is then no file of the scan's; unset, such an entry is a file
    // as any other.
    std::function<void(std::uint32_t folder, std::string_view name)> leftover;
};

class Scanner {
public:
    Scanner(ScanState& state, OperationHost& host) : state_(state), host_(host), pump_(host) {}
    ~Scanner();
    void setPumpInterval(int ms) { pump_.setInterval(ms); }
    // How many threads read folders ahead of the walk. 1: the walk reads every folder itself, on its
    // own thread, and no other thread is started.
    void setJobs(int jobs) { jobs_ = std::max(1, jobs); }
    // The number of cores, up to the point where more threads stop making a scan faster.
    static int defaultJobs();
    static constexpr int MaxDefaultJobs = 8;
    void setOptions(ScanOptions options) { options_ = std::move(options); }
    // Whether scan() counts the folders first, for the gauge and a progress line. A host that shows
    // neither is spared that whole walk: DirTotal then stays as reset and the gauge is not set, and
    // the rows, the counters and the labels are the same, since the detection pass reads nothing the
    // survey leaves behind.
    void setCountFolders(bool on) { countFolders_ = on; }

    // Both passes with Busy set over them, for callers with nothing to show between the two.
    void scan(const std::string& path) { scan(std::vector<std::string>{path}); }
    // Several start folders as one scan: each pass takes them in turn, and a folder met already
    // (one given twice, or inside another one given) is not walked again.
    void scan(const std::vector<std::string>& paths) {
        const BusyScope busy(state_);
        visited_.clear();
        countsSubfolders_ = false;
        if (countFolders_)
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

    // For the tests: threads start once the walk has read this many folders itself (by default
    // ReadAhead::FirstLaneAfter, so that a small tree never waits for a thread to start).
    void setReadAheadAfter(std::size_t folders) { readAheadAfter_ = std::max<std::size_t>(1, folders); }
    // For the tests: waits until the threads reading ahead of the pass now running (or counting the
    // survey's folders) have read this many listings; false when they had not after timeoutMs (or
    // none reads).
    bool waitForReadAhead(std::size_t listings, int timeoutMs);
    // For the tests: how many files the detection pass leaves unstat'ed before it judges whether that
    // pays; and how many it had (or has) left so in the pass last run, read later or not.
    static constexpr std::size_t DeferTrial = 4096;
    void setDeferTrial(std::size_t files) { deferTrial_ = files; }
    std::size_t deferredFiles() const { return deferred_; }
    // For the tests: the handles the survey's count may keep open before it gives up.
    void setCountHandles(std::size_t handles) { countHandles_ = handles; }

private:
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
        QString shown;                          // path as the status line shows it, once asked for
        bool hasShown = false;
        // Its own listing left the files unstat'ed that a namesake may never need (Reader).
        bool defers = false;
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
    enum class Counted { Whole, Stopped, GaveUp };
    Counted surveyTree(bool inParallel);
    void handOver(std::size_t depth, const platform::Listing& listing, std::size_t from);
    void detectFrom(const std::string& path);
    platform::Result enter(std::size_t depth, std::size_t index, std::string_view name,
                           const platform::FileInfo& listed);
    platform::Result enterListed(std::size_t depth, std::size_t index, std::string_view name,
                                 const platform::FileInfo& listed, bool& entered);
    Level& newLevel(std::size_t depth, std::size_t index, std::string_view name, const platform::FileInfo& listed);
    void holdNearestLevels(std::size_t depth);
    platform::Result ensureOpen(std::size_t depth);
    std::uint32_t folderRecord(std::size_t depth);
    void survey(std::size_t depth);
    void detect(std::size_t depth);
    WalkRule::Verdict verdict(std::size_t depth, std::string_view name, const platform::FileInfo& info);
    std::string_view pathBelow(std::size_t depth) const;
    static constexpr std::size_t PrefetchDistance = 6;
    void prefetchFile(std::size_t depth, const platform::Listing& listing, std::size_t i, std::uint64_t filterAtRead,
                      std::uint64_t serial);
    void examineFile(std::size_t depth, std::string_view name, const platform::Listing::Entry& entry,
                     const std::string* foldedAlready);
    void recordFile(std::size_t depth, std::string_view name, const platform::FileInfo& info, const std::string& folded,
                    int row);
    bool defersFiles(std::size_t depth);
    bool defersFolders(std::size_t depth);
    bool listingGivesInodes(std::size_t depth);
    void keyBySize(std::size_t depth);
    const platform::Folder* listedFolder(std::size_t depth, std::uint32_t f);
    bool readListedFile(std::size_t depth, std::uint32_t file);
    const QString& shownPath(std::size_t depth);
    void endOfFolder(std::size_t depth);

    ScanState& state_;
    OperationHost& host_;
    EventPump pump_;
    ScanOptions options_;
    MetFolders visited_;
    WalkRule rule_;                          // the pass's
    std::size_t startLength_ = 0;            // of levels_[0].path
    std::vector<Level> levels_;              // index: depth below the start folder
    std::deque<platform::Listing> listings_; // one per depth, reused; a deque never moves the ones above
    std::uint64_t startDev_ = 0;
    bool countsSubfolders_ = false; // the start folder's file system tells leaf folders by their links
    std::string folded_;
    // Names folded for a prefetch, by listing (a serial number each) and entry index, for the file's
    // examination a few entries later.
    struct Prefetched {
        std::uint64_t listing = 0;
        std::size_t index = 0;
        std::string folded;
    };
    std::array<Prefetched, PrefetchDistance + 1> prefetched_;
    std::uint64_t listingSerial_ = 0;
    int jobs_ = defaultJobs();
    bool countFolders_ = true;
    std::unique_ptr<ReadAhead> ahead_; // only while a pass runs, and only until Busy is cleared
    // The survey reads the first readAheadAfter_ folders itself and then hands the rest of the count
    // to the workers, when its rule counts the same in any order.
    bool countInParallel_ = false;
    std::size_t surveyReads_ = 0;
    std::unique_ptr<FolderCount> count_;
    std::size_t countHandles_ = FolderCount::MaxHandles;
    std::uint64_t aheadFilter_ = 0; // the filter version the workers test files against
    // The detection pass stats a file only once its size is needed, where its rule and the file
    // system allow it; the devices asked about, and whether each does.
    bool mayDefer_ = false;
    std::vector<std::pair<std::uint64_t, bool>> inodeDevices_;
    FolderChain firstChain_; // to the files recorded by their listing alone
    bool firstChainStarted_ = false;
    // The folders last opened below the start folder for such files, the least used given up first.
    struct HeldFolder {
        std::uint32_t index = FolderRec::None;
        std::uint64_t generation = 0;
        std::uint64_t used = 0;
        platform::Folder folder;
    };
    std::array<HeldFolder, 32> heldFolders_;
    std::uint64_t heldUses_ = 0;
    // Files recorded by their listing alone, those read later after all, and the folders opened to.
    static constexpr std::size_t ReopenedPercent = 6, NeededPercent = 15;
    static constexpr std::size_t ReadsBetweenEvents = 64;
    std::size_t deferTrial_ = DeferTrial;
    std::size_t deferred_ = 0, readLater_ = 0, reopened_ = 0;
    bool trialJudged_ = false;
    bool belowWorks_ = true;
    std::size_t readAheadAfter_ = ReadAhead::FirstLaneAfter;
};

} // namespace vidivedo
