// SPDX-License-Identifier: MIT
#pragma once
// Folders read on the program's threads for a walk: the one job that reads folder listings, in either
// of two ways.
//
//   Ahead: ahead of a depth-first walk, for the walk to take in its own order (readahead.cpp). Of the
//   folders handed over and not yet read, a thread always reads the one the walk meets first, and hands
//   that folder's sub-folders on by the walk's rule, while the listings waiting for the walk stay within
//   MaxAhead and MaxBytes.
//   Count: for the survey's count, in whatever order they come (foldercount.cpp): a listing is counted
//   and let go; the walk's thread reads folders too while it waits.
//
// A thread opens a folder from its parent's handle by name, never following a link, and only while it
// is the folder (device and inode) that its parent's listing showed, as the walk does; it enters only
// what the walk's rule enters, each folder once. A parent's handle is held while sub-folders of it wait
// to be read, by the waiting folders themselves.
//
// One rule adds threads, whichever way: the first one once the walk has read firstLaneAfter folders
// itself, or sooner where the file system is slow to answer (a listing's calls wait more than
// SlowListing, or a folder's opening SlowOpen, on average) or most listings sleep on it (a disk not yet
// in memory), when a thread pays at once; each further one by a thread that finds more folders waiting
// than twice the threads. Up to the number of workers asked for; past that, up to the pool's size while
// the file system is slow, when threads wait on it rather than work, and up to a thread a core while
// listings sleep, when the system's own work of reading the disk in takes as long as the wait.

#include "core/text.h"
#include "core/threadpool.h"
#include "core/walkrule.h"
#include "platform/fs.h"
#include "platform/lock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vidivedo {

// Which entries a pass reads stat data for while it lists a folder: every folder (its device and
// inode, to meet each folder once) and, in the detection pass, the files the filter lets through
// (every file, with everyFile). The walk and the threads ask the same.
inline bool statWhileListing(std::string_view name, platform::Kind kind, bool detection, std::string_view filterUtf8,
                             bool everyFile) {
    if (kind == platform::Kind::Folder) return true;
    return detection && kind == platform::Kind::File && (everyFile || extensionPasses(ExtKey(name), filterUtf8));
}

class FolderReading final : private ThreadPool::Job {
public:
    enum class Way { Ahead, Count };
    struct Options {
        Way way = Way::Ahead;
        int workers = 2;        // threads asked for
        bool elastic = false;   // more, up to the pool's size, while listings are slow
        bool detection = false; // files that pass filterUtf8 get their stat data
        std::string filterUtf8;
        bool everyFile = false;
        WalkRule rule;        // the walk's; the threads make copies of their own
        FolderId start{0, 0}; // Ahead: the start folder, met already
        std::size_t firstLaneAfter = FirstLaneAfter;
        std::size_t maxHandles = 0; // parents' handles held at most; 0: MaxHandles
    };
    // Ahead: listings read and not yet taken by the walk, at most. While the walk is deep in one folder,
    // the listings of the folders after it, read before its sub-folders were known, wait here: with too
    // little room, the threads stop and the walk reads those sub-folders alone (on package trees and
    // homes, for half of their walk).
    static constexpr std::size_t MaxAhead = 4096;
    static constexpr std::size_t MaxBytes = 8u << 20;
    // Parents' handles held for sub-folders still to be read. Past it, Ahead leaves those to the walk,
    // and Count gives up (the survey counts the tree itself).
    static constexpr std::size_t MaxHandles = 256;
    // Folders the walk reads itself, or the time it takes, before the first thread is started: a tree
    // smaller than that is read as fast by the walk alone, whose threads would cost more than they bring.
    static constexpr std::size_t FirstLaneAfter = 32;
    // A listing whose calls wait this long, on average, or a folder that takes this long to open, is
    // one a thread mostly waits for. Opening a folder is one call, whatever it holds: on a warm local
    // disk a few microseconds, on a network share or a cold disk a round trip.
    static constexpr std::chrono::microseconds SlowListing{500};
    static constexpr std::chrono::microseconds SlowOpen{100};
    // Ahead: how long the walk waits at least for a thread that is reading the folder it needs next, and
    // at most, as a multiple of the listings' average time, before it reads the folder itself.
    static constexpr std::chrono::microseconds ShortestWait{50};
    static constexpr int WaitListings = 4;
    // Of the listings, the first and then one in this many count the times they sleep on the system:
    // a cold disk puts nearly every listing to sleep, a warm one almost none, and counting costs two
    // calls a listing.
    static constexpr unsigned WaitSample = 16;

    struct Node;
    using Ticket = std::shared_ptr<Node>;

    // met: Count: the folders the walk has met so far, the count going on from them.
    FolderReading(ThreadPool& pool, Options options, MetFolders met = {});
    ~FolderReading();
    FolderReading(const FolderReading&) = delete;
    FolderReading& operator=(const FolderReading&) = delete;

    // Ahead (readahead.cpp) ---------------------------------------------------------------------------
    enum class Got {
        Listing, // read by a thread: moved into the walk's listing
        Yours,   // nobody read it (not started, not done in time, failed, or the reading ended): the walk reads it
    };
    // The start folder's ticket: the walk reads it and submits it.
    Ticket root() const { return root_; }
    // The walk has read folder itself, which took it took: its sub-folders are for the threads, opened
    // from a handle of their own to it (folder is the walk's, and stays so).
    void submit(const Ticket& ticket, const platform::Listing& listing, const platform::Folder& folder,
                std::chrono::steady_clock::duration took);
    // The sub-folder at entry index of parent's listing, which the walk enters next; null when it was
    // not handed over. Sub-folders of parent before it are not entered: they are let go.
    Ticket child(const Ticket& parent, std::size_t index);
    // The listing, when a thread has read it or is about to be done with it. Yours: parent gets the
    // parent folder's handle when one is still held, for the walk to open the folder from.
    Got take(const Ticket& ticket, platform::Listing& out, std::shared_ptr<const platform::Folder>& parent);
    // The walk is done with parent's listing: its sub-folders not asked for are let go.
    void leave(const Ticket& parent);

    // Count (foldercount.cpp) -------------------------------------------------------------------------
    // The sub-folders of a folder the walk has read, from entry from of its listing on, are the count's.
    // folder: a handle of the count's own to that folder, or none (they are counted then, not read).
    void adopt(platform::Folder folder, const platform::Listing& listing, std::size_t from, std::size_t depth);
    enum class Step {
        Read,   // the caller read a folder
        Waited, // the threads read; the caller waited for them up to the time it gave
        Done,
        GaveUp, // the count cannot be had this way: the caller counts the tree itself
    };
    // One turn of the caller's thread: it reads one waiting folder itself, observer letting events run
    // while a large one is read, or else it waits up to waitMs.
    Step step(platform::ReadObserver& observer, int waitMs);
    // Folders counted so far, those adopted included.
    std::size_t counted() const { return counted_.load(std::memory_order_relaxed); }
    // Ends the threads and gives back the folders met, for the walk to go on with.
    MetFolders finish();

    // Either way ------------------------------------------------------------------------------------
    // Ends the threads; afterwards every folder is the walk's. Idempotent.
    void stop() noexcept override;
    // Listings read by the threads of any reading since the program started, and those of them that a
    // walk took (the tests assert on them).
    static std::uint64_t readByThreads() { return threadReads_.load(std::memory_order_relaxed); }
    static std::uint64_t served() { return served_.load(std::memory_order_relaxed); }
    // Whether the listing about to be read, by the walk or a thread, is one that counts its sleeps.
    bool sampleWaits() { return sampled_.fetch_add(1, std::memory_order_relaxed) % WaitSample == 0; }
    // Waits until the threads of this reading have read count listings (tests); false after timeoutMs.
    bool waitForReads(std::size_t count, int timeoutMs);

private:
    // What a read found, gathered outside the lock.
    struct Found {
        std::vector<Ticket> children; // the sub-folders the rule enters (Count: and those it counts only)
        std::shared_ptr<const platform::Folder> handle; // for them to be opened from
        bool gaveUp = false;
    };
    class LaneReader;
    using Lock = std::unique_lock<platform::SpinningLock>;

    void lane() override;
    void laneFailed() noexcept override;
    Ticket pick();
    void push(Ticket node);
    std::vector<Ticket> childrenOf(const Node& node, const platform::Listing& listing, std::size_t from,
                                   const WalkRule& rule, MetFolders& scratch) const;
    void readNode(Node& node, const platform::Folder& parent, const WalkRule& rule, MetFolders& scratch,
                  platform::ReadObserver& observer, platform::Listing& listing, Found& found, bool& ok);
    std::shared_ptr<const platform::Folder> handleFor(const std::vector<Ticket>& children, platform::Folder& own,
                                                      bool& gaveUp);
    void finishRead(const Ticket& node, platform::Listing& listing, Found& found, bool ok, bool byThread, Lock& lock);
    void aheadRead(const Ticket& node, platform::Listing& listing, Found& found, bool ok, Lock& lock);
    void countRead(Found& found, Lock& lock);
    void drop(Node& node);
    void wakeIfRoom();
    void tookOne(std::size_t bytes);
    bool wantsLane() const;
    void tellAndGrow(int wake, bool all, std::shared_ptr<const platform::Folder> release, Lock& lock);
    std::shared_ptr<const platform::Folder> holdHandle(platform::Folder folder);
    std::size_t handlesHeld() const;
    void noteListing(std::chrono::steady_clock::duration took, const platform::Listing& listing);
    bool slow() const;
    bool sleeps() const;

    ThreadPool& pool_;
    const Options options_;
    const int cores_; // asked of the system once: it reads a file for it
    std::size_t maxHandles_;
    MetFolders submitted_; // the walk's scratch set for submit and adopt
    // Under the lock: the queue, the nodes' links and the folders met, so that each is read once and no
    // cycle is followed. Ahead: the walk takes a listing that is read without the lock: only the walk
    // moves a node on from Read, and a thread publishes one (its state, with release) only when it is
    // done with it.
    mutable platform::SpinningLock mutex_;
    std::condition_variable_any workCv_; // something to read, or room to read it
    std::condition_variable_any doneCv_; // a listing was read, for a wait on the threads
    std::atomic<bool> stopping_{false};
    MetFolders met_;
    std::vector<Ticket> queue_;         // Ahead: a heap, the first in the walk's order on top; Count: a stack
    std::atomic<std::size_t> ahead_{0}; // Ahead: listings being read, or read and not taken
    std::atomic<std::size_t> bytes_{0}; // Ahead: of those read and not taken
    std::shared_ptr<std::atomic<std::size_t>> handleCount_; // parents' handles held, counted by the handles
    std::atomic<std::size_t> counted_{0};
    // Listings, on average, smoothed: the time each took, and the time its calls waited on the system.
    std::atomic<std::int64_t> listingNs_{0}, waitNs_{0}, openNs_{0};
    // Of the listings that counted their sleeps, the share (of Whole) that slept at least once; -1: none yet.
    static constexpr int Whole = 1024;
    std::atomic<int> sleptShare_{-1};
    std::atomic<unsigned> sampled_{0};
    std::size_t reads_ = 0;  // listings read by this reading's threads
    std::size_t active_ = 0; // Count: reads under way, the caller's included
    int lanes_ = 0;
    int idle_ = 0;
    int waiters_ = 0;          // on doneCv_
    bool woken_ = false;       // idle threads have been told to look for work and are on their way
    bool starting_ = false;    // a thread is being started
    bool gaveUp_ = false;      // Count
    std::size_t ownReads_ = 0; // Ahead: folders the walk read itself (its own: no lock)
    Ticket root_;
    static std::atomic<std::uint64_t> threadReads_, served_;
};

} // namespace vidivedo
