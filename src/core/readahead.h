// SPDX-License-Identifier: MIT
#pragma once
// Folder listings read on the program's worker threads ahead of a walk, taken by the walk in its own
// order.
//
// The walk reads the start folder itself and hands over the sub-folders that its rule lets in
// (submit). Of the folders handed over and not yet read, a worker always reads the one that comes
// first in the walk's depth-first order, and hands that folder's sub-folders on in the same way, by the
// same rule, while the listings waiting for the walk stay within MaxAhead and MaxBytes. A worker
// opens a folder from its parent's handle by name, never following a link, and only while it is the
// folder (device and inode) that the parent's listing showed, as the walk does; the walk uses such a
// listing as it is.
//
// For each sub-folder it enters, the walk asks for its folder (child) and then for its listing
// (take), without a lock when a worker has read it. A folder no worker has started on, one a worker
// is not done with within SpinMicroseconds, or one a worker could not read, the walk reads itself
// and hands its sub-folders over in turn: the walk never sleeps on a worker, and every folder that
// cannot be read is met, and reported, by the walk alone. The first thread starts once the walk has
// read FirstLaneAfter folders itself (a smaller tree never gets one); each further one is started by
// a worker that finds more folders waiting than there are threads, never by the walk.

#include "core/text.h"
#include "core/threadpool.h"
#include "core/walkrule.h"
#include "platform/fs.h"
#include "platform/lock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vidivedo {

// Which entries a pass reads stat data for while it lists a folder: every folder (its device and
// inode, to meet each folder once) and, in the detection pass, the files the filter lets through
// (every file, with everyFile). The walk and the workers ask the same.
inline bool statWhileListing(std::string_view name, platform::Kind kind, bool detection, std::string_view filterUtf8,
                             bool everyFile) {
    if (kind == platform::Kind::Folder) return true;
    return detection && kind == platform::Kind::File && (everyFile || extensionPasses(ExtKey(name), filterUtf8));
}

class ReadAhead final : private ThreadPool::Job {
public:
    struct Options {
        int workers = 2;
        bool detection = false; // files that pass filterUtf8 get their stat data
        std::string filterUtf8;
        bool everyFile = false;
        WalkRule rule; // the walk's; the workers make copies of their own
        FolderId start{0, 0};
        std::size_t firstLaneAfter = FirstLaneAfter;
    };
    // Listings read and not yet taken by the walk, at most.
    static constexpr std::size_t MaxAhead = 512;
    static constexpr std::size_t MaxBytes = 4u << 20;
    // Folder handles held for sub-folders still to be read; past this, the walk reads those itself.
    static constexpr std::size_t MaxHandles = 128;
    // Folders the walk reads itself before the first thread is started: a tree smaller than that is
    // read as fast by the walk alone as with threads, whose start would cost more than they bring.
    static constexpr std::size_t FirstLaneAfter = 32;
    // How long the walk waits for a worker that has started on the folder it needs next before it
    // reads the folder itself: about what a small folder takes to read.
    static constexpr int SpinMicroseconds = 50;

    struct Node;
    using Ticket = std::shared_ptr<Node>;
    enum class Got {
        Listing, // read by a worker: moved into the walk's listing
        Yours,   // nobody read it (not started, not done in time, failed, or the read-ahead ended):
                 // the walk reads it
    };

    ReadAhead(ThreadPool& pool, Options options);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The start folder's ticket: the walk reads it and submits it.
    Ticket root() const { return root_; }
    // The walk has read folder itself: its sub-folders are for the workers, opened from a handle of
    // their own to it (folder is the walk's, and stays so).
    void submit(const Ticket& ticket, const platform::Listing& listing, const platform::Folder& folder);
    // The sub-folder at entry index of parent's listing, which the walk enters next; null when it was
    // not handed over. Sub-folders of parent before it are not entered: they are let go.
    Ticket child(const Ticket& parent, std::size_t index);
    // The listing, when a worker has read it or is about to be done with it. Yours: parent gets the
    // parent folder's handle when one is still held, for the walk to open the folder from.
    Got take(const Ticket& ticket, platform::Listing& out, std::shared_ptr<const platform::Folder>& parent);
    // The walk is done with parent's listing: its sub-folders not asked for are let go.
    void leave(const Ticket& parent);
    // Ends the workers; afterwards every folder is Yours. Idempotent.
    void stop() noexcept override;
    // Whether a thread has been asked for: until then the walk reads every folder itself (the walk's
    // own: no lock).
    bool threadsAsked() const { return threadsAsked_; }

    // Listings read by workers and taken by the walk, since the program started (the tests assert on it).
    static std::uint64_t served() { return served_.load(std::memory_order_relaxed); }
    // Listings the workers of this read-ahead have read so far, and a wait for a number of them (tests).
    std::size_t readByWorkers() const;
    bool waitForReads(std::size_t count, int timeoutMs);

private:
    void lane() override;
    void laneFailed() noexcept override;
    Ticket pick();
    std::vector<Ticket> childrenOf(const Ticket& node, const platform::Listing& listing, const WalkRule& rule,
                                   MetFolders& scratch);
    bool queue(const Ticket& node, std::vector<Ticket>& children, std::shared_ptr<const platform::Folder>& handle);
    void drop(Node& node);
    void forget(Node& node);
    void tookOne(std::size_t bytes);
    void wakeIfRoom();

    ThreadPool& pool_;
    const Options options_;
    MetFolders submitted_; // the walk's scratch set for submit
    // The queue, the nodes' links and the folders met, so that each is read once and no cycle is
    // followed; a folder counts as met only once its parent's listing is handed on (a listing the
    // walk took over meanwhile is not). The walk takes a listing that is read without it: only the walk
    // moves a node on from Read, and a worker publishes one (state, with release) only when it is done with it.
    mutable platform::SpinningLock mutex_;
    std::condition_variable_any workCv_; // something to read, or room to read it
    std::condition_variable_any doneCv_; // a listing was read, for waitForReads
    std::atomic<bool> stopping_{false};
    MetFolders met_;
    std::vector<Ticket> queue_;         // folders to read: a heap, the first in the walk's order on top
    std::atomic<std::size_t> ahead_{0}; // listings being read, or read and not taken
    std::atomic<std::size_t> bytes_{0}; // of those read and not taken
    std::size_t handles_ = 0;           // parents' handles held for their sub-folders
    std::size_t reads_ = 0;             // listings read by workers
    int lanes_ = 0;
    int idle_ = 0;
    bool woken_ = false;    // idle workers have been told to look for work and are on their way
    bool starting_ = false; // a thread is being started
    int waitingForReads_ = 0;
    std::size_t ownReads_ = 0; // folders the walk read itself (its own: no lock)
    bool threadsAsked_ = false;
    Ticket root_;
    static std::atomic<std::uint64_t> served_;
};

} // namespace vidivedo
