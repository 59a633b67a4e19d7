#pragma once
// The two passes of a scan. The survey pass counts folders so that the detection pass can show
// its progress; the detection pass finds the duplicates. Both run on the caller's thread and hand
// control to the host at fixed points, where the host lets pending events run: a handler run there
// may clear Busy (Stop, Close), change the filter (the save button) or reset the state.

#include "core/readahead.h"
#include "core/scanstate.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

namespace vidivedo {

// What a long operation needs from whoever runs it: the window, the headless scanner or a test.
class OperationHost {
public:
    enum class Point {
        SurveyFolder, // survey pass, entering a folder
        ScanFolder,   // detection pass, entering a folder
        ScanEntry,    // detection pass, before a directory entry
        ReadEntry,    // while a large folder is read
        DeleteRow,    // deletion, before a row
    };
    virtual ~OperationHost() = default;
    // Let pending events run. Nested handlers may change the state in any way.
    virtual void processEvents(Point where) = 0;
    virtual QString dirLabel() const = 0;
    virtual void setDirLabel(const QString& text) = 0;
    virtual void setInfoLabel(const QString& text) = 0;
    virtual int gauge() const = 0;
    virtual void setGauge(int percent) = 0; // shown at once
    // New rows have been appended to the result list (possibly several since the last call).
    virtual void rowsAppended() {}
};

// Calls the host's event processing at the points asked for, but not more often than every
// interval; an interval of 0 gives every point (what the tests use).
class EventPump {
public:
    explicit EventPump(OperationHost& host, int intervalMs = 15) : host_(host), intervalMs_(intervalMs) {
        clock_.start();
    }
    void setInterval(int ms) { intervalMs_ = ms; }
    // For a caller that waits on something else: how long until events are due again, and letting
    // them run once they are, however few points have passed.
    int msUntilDue() const { return intervalMs_ <= 0 ? 0 : int(std::max<qint64>(0, intervalMs_ - clock_.elapsed())); }
    void idle(OperationHost::Point where) {
        if (msUntilDue() > 0) return;
        host_.rowsAppended();
        host_.processEvents(where);
        clock_.restart();
    }
    void operator()(OperationHost::Point where) {
        // The clock is read every few points only: there are millions of them in a big scan.
        if (intervalMs_ > 0 && ((++points_ & 15) != 0 || clock_.elapsed() < intervalMs_)) return;
        host_.rowsAppended();
        host_.processEvents(where);
        clock_.restart();
    }

private:
    OperationHost& host_;
    int intervalMs_;
    unsigned points_ = 0;
    QElapsedTimer clock_;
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

    // Both passes with Busy set over them, for callers with nothing to show between the two.
    void scan(const std::string& path) {
        state_.Busy = true;
        surveyPass(path);
        detectionPass(path);
        state_.Busy = false;
    }
    // ScanDir: adds the folders of the tree at path (ending with "/") to DirTotal.
    void surveyPass(const std::string& path);
    // ScanDblFiles: fills the table and the result list, updates counters, labels and gauge.
    void detectionPass(const std::string& path);

    // How many folder handles a walk holds at most besides one per this many levels: a deep chain
    // keeps only the levels nearest to where it is, and re-opens the others from the nearest held one.
    static constexpr std::size_t HeldLevels = 64;

private:
    struct FolderId {
        std::uint64_t dev, ino;
        bool operator==(const FolderId&) const = default;
    };
    struct FolderIdHash {
        std::size_t operator()(const FolderId& f) const { return std::size_t(f.dev * 0x9E3779B97F4A7C15ull ^ f.ino); }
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
    bool readListing(std::size_t depth, platform::Listing& listing, Reader& reader, std::uint64_t& filterVersion);

    bool enterStart(const std::string& path);
    bool enter(std::size_t depth, std::size_t index, std::string_view name, const platform::FileInfo& listed);
    bool ensureOpen(std::size_t depth);
    std::uint32_t folderRecord(std::size_t depth);
    void survey(std::size_t depth);
    void detect(std::size_t depth);
    bool firstVisit(const platform::FileInfo& folder);
    void examineFile(std::size_t depth, std::string_view name, const platform::Listing::Entry& entry);
    void endOfFolder(const std::string& path);

    ScanState& state_;
    OperationHost& host_;
    EventPump pump_;
    std::unordered_set<FolderId, FolderIdHash> visited_;
    std::vector<Level> levels_;              // index: depth below the start folder
    std::deque<platform::Listing> listings_; // one per depth, reused; a deque never moves the ones above
    std::uint64_t startDev_ = 0;
    bool countsSubfolders_ = false; // the start folder's file system tells leaf folders by their links
    std::string folded_;
    int jobs_ = defaultJobs();
    std::unique_ptr<ReadAhead> ahead_; // only while a pass runs, and only until Busy is cleared
    std::uint64_t aheadFilter_ = 0;    // the filter version the workers test files against
};

} // namespace vidivedo
