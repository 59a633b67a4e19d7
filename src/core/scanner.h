// SPDX-License-Identifier: MIT
#pragma once
// A scan: the survey pass counts folders so that the detection pass can show its progress; the
// detection pass finds the duplicates. Both run on the caller's thread and hand control to the host at
// fixed points, where the host lets pending events run: a handler run there may clear Busy (Stop,
// Close), change the filter (the save button) or reset the state. The walk is the walker's
// (walker.h); what is here is the detection rule: which files take part, and which are copies.

#include "core/operation.h"
#include "core/scanstate.h"
#include "core/scope.h"
#include "core/survey.h"
#include "core/walker.h"

#include <algorithm>
#include <array>
#include <cstdint>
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
    // Folders: as Content, every file recorded, the empty ones too, and every folder walked, with what
    // in it is no file of the scan's (foldermatch.h).
    enum class Match { Name, Content, Folders } match = Match::Name;
    // Told of each entry of a folder walked that an interrupted run left behind (a name of
    // platform::isTemporaryName), which is then no file of the scan's; unset, such an entry is a file
    // as any other.
    std::function<void(std::uint32_t folder, std::string_view name)> leftover;
};

class Scanner final : private Walker::Client {
public:
    Scanner(ScanState& state, OperationHost& host) : state_(state), host_(host), pump_(host) {}
    ~Scanner();
    void setPumpInterval(int ms) { pump_.setInterval(ms); }
    // How many threads read folders ahead of the walk. 1: the walk reads every folder itself, on its
    // own thread, and no other thread is started. Unless set, defaultJobs(), and more while listings are
    // slow (a network share, a slow disk), up to the pool's size.
    void setJobs(int jobs) {
        jobs_ = std::max(1, jobs);
        elastic_ = false;
    }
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
    void scan(const std::vector<std::string>& paths);
    // The same for folders the caller holds open already (opened[i] is the folder at paths[i]), reached
    // through their parents' handles and checked: none is opened by its path. They are not counted first.
    void scan(const std::vector<std::string>& paths, std::vector<platform::Folder> opened);
    // ScanDir: adds the folders of the tree at path (ending with "/") to DirTotal.
    void surveyPass(const std::string& path);
    // ScanDblFiles: fills the table and the result list, updates counters, labels and gauge.
    void detectionPass(const std::string& path);

    // For the tests: threads start once the walk has read this many folders itself (by default
    // FolderReading::FirstLaneAfter, so that a small tree never waits for a thread to start).
    void setReadAheadAfter(std::size_t folders) { readAheadAfter_ = std::max<std::size_t>(1, folders); }
    // For the tests: waits until the threads reading ahead of the pass now running (or counting the
    // survey's folders) have read this many listings; false when they had not after timeoutMs (or
    // none reads).
    bool waitForReadAhead(std::size_t listings, int timeoutMs);
    // For the tests: the handles the survey's count may keep open before it gives up.
    void setCountHandles(std::size_t handles) { countHandles_ = handles; }

private:
    void survey(const std::string& path);
    void detect(const std::string& path, platform::Folder opened = {});
    void pump(OperationHost::Point where);

    void tick() override;
    bool listed(std::size_t depth, const platform::Listing& listing) override;
    void passedOver(std::size_t depth, const platform::Listing& listing, std::size_t i) override;
    bool byFolders() const { return options_.match == ScanOptions::Match::Folders; }
    void notWhole(std::size_t depth) {
        if (byFolders()) state_.files.setPartial(walker_->folderRecord(depth));
    }
    void before(std::size_t depth, const platform::Listing& listing, std::size_t i) override;
    bool folder(std::size_t depth, WalkRule::Verdict verdict) override;
    void file(std::size_t depth, const platform::Listing& listing, std::size_t i) override;
    void unreadable(std::size_t depth, const platform::Result& why) override;
    void done(std::size_t depth) override;

    static constexpr std::size_t PrefetchDistance = 6;
    void prefetchFile(std::size_t depth, const platform::Listing& listing, std::size_t i);
    void examineFile(std::size_t depth, std::string_view name, const platform::Listing::Entry& entry,
                     const std::string* foldedAlready);
    void recordFile(std::size_t depth, std::string_view name, const platform::FileInfo& info, const std::string& folded,
                    int row);

    ScanState& state_;
    OperationHost& host_;
    EventPump pump_;
    ScanOptions options_;
    MetFolders visited_;
    int jobs_ = defaultJobs();
    bool elastic_ = true;
    bool countFolders_ = true;
    std::size_t readAheadAfter_ = FolderReading::FirstLaneAfter;
    std::size_t countHandles_ = FolderReading::MaxHandles;
    std::unique_ptr<Walker> walker_;        // the detection pass's, while it runs
    std::unique_ptr<SurveyPass> surveying_; // the survey's, while it runs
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
    std::vector<std::uint64_t> serials_; // the listing's serial at each depth
};

} // namespace vidivedo
