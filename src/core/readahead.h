#pragma once
// Folder listings read on worker threads ahead of a walk, handed to the walk in its own order.
//
// The walk (on the caller's thread) asks for the listing of the start folder, then, for each
// sub-folder it enters, for the listing of that sub-folder, named by the listing it was found in and
// its entry index there. Workers read the folders the walk is likely to need next: those that come
// first in the walk's depth-first order among the folders known so far. Every folder is opened from
// its parent's handle by its name alone, never following a link, and only when it is still the
// folder (device and inode) that the parent's listing showed, exactly as the walk opens them.
//
// Workers touch nothing but the pool: no scan state, no host. The listings held ahead are bounded
// in number and in bytes, whatever the size of the tree; a listing the pool cannot give (not read
// ahead, failed, the pool stopped) is for the walk to read itself.

#include "core/flatindex.h"
#include "core/scope.h"
#include "core/text.h"
#include "platform/fs.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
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

class ReadAhead {
public:
    struct Options {
        int workers = 2;
        // Detection pass: files that pass filterUtf8 get their stat data. Survey pass: only folders.
        bool detection = false;
        std::string filterUtf8;
        bool everyFile = false;
        // The folders the walk enters: no worker opens one it would not. Used under the pool's lock
        // only, and a copy of the walk's own that shares nothing with it.
        Scope scope;
        // The survey pass leaves folders that hold no sub-folder unread (see Scanner::survey).
        bool countsSubfolders = false;
        std::uint64_t startDev = 0;
    };
    // Listings held ahead of the walk, at most (the one the walk needs next is always read).
    static constexpr std::size_t MaxAhead = 256;
    static constexpr std::size_t MaxBytes = 4u << 20;
    // Folder handles held for sub-folders still to be read; past this, a worker re-opens a parent by
    // walking down from the nearest folder still held, checking each step.
    static constexpr std::size_t MaxHeldHandles = 32;
    // Threads a pass starts with; one more joins each time the walk has to wait, up to Options::workers.
    static constexpr int FirstWorkers = 2;

    struct Node;
    using Ticket = std::shared_ptr<Node>;
    // YoursToRead: no worker had started on it, so the walk reads it itself rather than wait, and
    // hands the listing back through adopt() so that its sub-folders are read ahead all the same.
    enum class Result { Ready, Waiting, Unavailable, YoursToRead };

    // start: the walk's open start folder (the pool keeps a handle of its own).
    ReadAhead(const platform::Folder& start, Options options);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Ends and joins every worker; afterwards every listing is Unavailable. Idempotent.
    void stop();

    Ticket root() const { return root_; }
    // The sub-folder at entry index of parent's listing, the next one the walk enters; null when it
    // was not read ahead. Sub-folders of parent before it will not be entered: they are dropped.
    Ticket child(const Ticket& parent, std::size_t index);
    // The walk is done with parent's listing: sub-folders of it not yet asked for are dropped.
    void leave(const Ticket& parent);
    // Waits up to waitMs for the listing; Ready moves it into out.
    Result take(const Ticket& ticket, platform::Listing& out, int waitMs);
    // The walk has read ticket's folder itself (after YoursToRead): its sub-folders are for the workers.
    // folder is the walk's own handle to it, which the workers may take a copy of.
    void adopt(const Ticket& ticket, const platform::Listing& listing, const platform::Folder& folder);

private:
    void work() noexcept;
    void serve();
    void startWorker();
    Node* pick();
    std::size_t spawn(const Ticket& node, const platform::Listing& listing, std::list<Ticket>::iterator at);
    void wakeIfRoom();
    void dropRange(std::list<Ticket>::iterator first);
    void drop(Node& node);
    void releaseHandle(Node& node);

    const Options options_;
    std::mutex mutex_;
    std::condition_variable workCv_; // a folder became pending, or room became free
    std::condition_variable doneCv_; // a listing was read
    bool stopping_ = false;
    bool failed_ = false;     // a worker met an error it could not handle: the walk reads for itself
    std::list<Ticket> order_; // folders not yet taken by the walk, in the walk's order
    struct FolderKey {
        std::uint64_t dev, ino;
        bool operator==(const FolderKey&) const = default;
    };
    struct FolderKeyHash {
        std::size_t operator()(const FolderKey& k) const { return std::size_t(inodeHash(k.dev, k.ino)); }
    };
    std::unordered_set<FolderKey, FolderKeyHash> seen_; // folders met, so that no cycle is followed
    std::size_t ahead_ = 0;                             // being read or read and not taken
    std::size_t bytes_ = 0;
    std::size_t heldHandles_ = 0;
    std::size_t idle_ = 0;  // workers waiting for something to read
    bool wakeSent_ = false; // they have been woken and are on their way
    Ticket awaited_;        // the listing the walk waits for
    Ticket root_;
    std::vector<std::thread> threads_;
};

} // namespace vidivedo
