// SPDX-License-Identifier: MIT
#pragma once
// The survey's count of the folders of a tree, read on the program's worker threads in whatever order
// they come, while the walk's thread lets events run and reads folders too.
//
// The total is the number of folders the walk would enter, each folder (device and inode) once. It
// does not depend on the order in which they are met as long as the walk's rule does not
// (WalkRule::sameInAnyOrder): a folder is counted when it is reached through folders that can be read,
// however it is reached. The walk counts the first folders itself, in its own order, and then hands
// the rest over (adopt): the sub-folders it has not come to yet of each folder on its way down. A
// worker opens a folder from its parent's handle by name, never following a link, and only while it
// is the folder (device and inode) that its parent's listing showed, as the walk does. A folder that
// cannot be read is counted and not read, as the walk counts it.
//
// The folders waiting to be read are taken last in, first out, so that the handles kept open for them
// stay about as many as the tree is deep. Past Options::maxHandles, or when the system has no
// descriptor left, the count gives up, and the walk counts the tree itself.

#include "core/threadpool.h"
#include "core/walkrule.h"
#include "platform/fs.h"
#include "platform/lock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vidivedo {

class FolderCount final : private ThreadPool::Job {
public:
    static constexpr std::size_t MaxHandles = 256;
    struct Options {
        int workers = 2;
        WalkRule rule; // the walk's; the workers make copies of their own
        std::size_t maxHandles = MaxHandles;
    };
    // met: the folders the walk has met so far; the count goes on from them.
    FolderCount(ThreadPool& pool, Options options, MetFolders met);
    ~FolderCount();
    FolderCount(const FolderCount&) = delete;
    FolderCount& operator=(const FolderCount&) = delete;

    // The sub-folders of a folder the walk has read, from entry from of its listing on, are the
    // count's. folder: a handle of the count's own to that folder, or none when the walk could not
    // have one (they are counted then, not read); depth: its level below the start folder.
    void adopt(platform::Folder folder, const platform::Listing& listing, std::size_t from, std::size_t depth);

    enum class Step {
        Read,   // the caller read a folder
        Waited, // the workers read; the caller waited for them up to the time it gave
        Done,
        GaveUp, // the count cannot be had this way: the caller counts the tree itself
    };
    // One turn of the caller's thread (the one that made the count): it reads one waiting folder
    // itself, observer letting events run while a large one is read, or else it waits up to waitMs.
    Step step(platform::ReadObserver& observer, int waitMs);
    // Folders counted so far, those adopted included.
    std::size_t counted() const { return counted_.load(std::memory_order_relaxed); }
    // Ends the workers and gives back the folders met, for the walk to go on with.
    MetFolders finish();

    // Listings read by the workers of any count since the program started (the tests assert on it).
    static std::uint64_t readByWorkers() { return workerReads_.load(std::memory_order_relaxed); }
    // Waits until the workers of this count have read count listings (tests); false after timeoutMs.
    bool waitForReads(std::size_t count, int timeoutMs);

private:
    struct Parent;
    struct Item {
        std::shared_ptr<Parent> parent; // held while the folder waits to be read; none: counted only
        std::string name;
        std::uint64_t dev = 0, ino = 0;
        std::size_t depth = 0;
    };
    // What a read found, gathered outside the lock.
    struct Found {
        std::vector<Item> folders;
        bool gaveUp = false;
    };

    void lane() override;
    void stop() noexcept override;
    void laneFailed() noexcept override;
    void read(Item& item, const WalkRule& rule, MetFolders& scratch, platform::ReadObserver& observer, Found& found);
    void gather(platform::Folder& own, const platform::Listing& listing, std::size_t from, std::size_t depth,
                const WalkRule& rule, MetFolders& scratch, Found& found);
    void merge(Found& found, bool byWorker, std::unique_lock<platform::SpinningLock>& lock);

    ThreadPool& pool_;
    const Options options_;
    MetFolders scratch_; // the caller's
    mutable platform::SpinningLock mutex_;
    std::condition_variable_any workCv_; // for idle workers: something to read, or the end
    std::condition_variable_any doneCv_; // for the caller and waitForReads: something happened
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> counted_{0};
    std::atomic<std::size_t> handles_{0}; // parents' handles kept for their waiting sub-folders
    // Under the lock:
    MetFolders met_;
    std::vector<Item> stack_; // folders to read, the last one in taken first
    std::size_t active_ = 0;  // reads under way, the caller's included
    std::size_t reads_ = 0;   // by this count's workers
    int lanes_ = 0;
    int idle_ = 0;
    int waiters_ = 0;
    bool starting_ = false;
    bool gaveUp_ = false;
    static std::atomic<std::uint64_t> workerReads_;
};

} // namespace vidivedo
