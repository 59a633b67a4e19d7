// SPDX-License-Identifier: MIT
// The reading ahead of a depth-first walk (FolderReading::Way::Ahead): what the threads hand on, and
// what the walk takes, in its own order.
#include "core/folderreading.h"
#include "core/folderreadingnode.h"

#include <algorithm>
#include <mutex>

namespace vidivedo {

using State = FolderReading::Node::State;

namespace {

std::size_t bytesOf(const platform::Listing& l) {
    return sizeof(platform::Listing) + l.names.capacity() + l.entries.capacity() * sizeof(platform::Listing::Entry);
}

} // namespace

// Under the lock: node's sub-folders go into the queue when a handle is had for them; else they are
// left for the walk. Those met already (a folder reached twice, a cycle through a bind mount) are not
// read again.
static std::size_t queueChildren(FolderReading::Node& node, std::vector<FolderReading::Ticket>& children,
                                 const std::shared_ptr<const platform::Folder>& handle, MetFolders& met,
                                 const std::function<void(FolderReading::Ticket)>& push) {
    std::erase_if(children, [&](const FolderReading::Ticket& c) { return !met.insert({c->dev, c->ino}); });
    node.children = std::move(children);
    if (node.children.empty() || !handle) return 0;
    for (const FolderReading::Ticket& c : node.children) {
        c->from = handle;
        push(c);
    }
    return node.children.size();
}

// Under the lock: a thread's read of node, published for the walk.
void FolderReading::aheadRead(const Ticket& node, platform::Listing& listing, Found& found, bool ok, Lock& lock) {
    if (node->state.load(std::memory_order_relaxed) == State::Gone || stopping_) {
        ahead_.fetch_sub(1, std::memory_order_relaxed);
        lock.unlock();
        found = {}; // closed, and the listing freed, outside the lock
        listing = {};
        lock.lock();
        return;
    }
    node->ok = ok;
    if (ok) {
        node->listing = std::move(listing);
        node->bytes = bytesOf(node->listing);
        bytes_.fetch_add(node->bytes, std::memory_order_relaxed);
    }
    std::size_t spawned = 0;
    try {
        queue_.reserve(queue_.size() + found.children.size());
        spawned = queueChildren(*node, found.children, found.handle, met_, [this](Ticket c) { push(std::move(c)); });
    } catch (...) {
        // Out of memory: the walk reads the folder itself, and its sub-folders with it.
        node->children.clear();
        node->ok = false;
        bytes_.fetch_sub(node->bytes, std::memory_order_relaxed);
        node->bytes = 0;
        node->listing = {};
    }
    // From here on the node is the walk's.
    node->state.store(State::Read, std::memory_order_release);
    // This thread takes one of the new folders itself; idle ones are told of the others.
    const int wake = int(std::min<std::size_t>(spawned > 0 ? spawned - 1 : 0, std::size_t(idle_)));
    tellAndGrow(wake, false, std::move(found.handle), lock);
}

void FolderReading::submit(const Ticket& ticket, const platform::Listing& listing, const platform::Folder& folder,
                           std::chrono::steady_clock::duration took) {
    if (!ticket || stopping_) return;
    ++ownReads_; // those without a sub-folder too: in most trees most folders have none
    noteListing(took, listing);
    std::vector<Ticket> children;
    std::shared_ptr<const platform::Folder> handle;
    try {
        // The walk's thread: the walk's own rule.
        children = childrenOf(*ticket, listing, 0, options_.rule, submitted_);
        if (children.empty()) return;
        platform::Folder own = folder.duplicate();
        bool gaveUp = false;
        handle = handleFor(children, own, gaveUp);
    } catch (...) {
        return; // the walk reads them itself
    }
    Lock lock(mutex_);
    if (stopping_ || !ticket->children.empty()) return;
    queue_.reserve(queue_.size() + children.size());
    if (queueChildren(*ticket, children, handle, met_, [this](Ticket c) { push(std::move(c)); }) == 0) return;
    wakeIfRoom();
    // The first thread is started by the walk, once it has read enough folders itself, or at once where
    // the file system keeps it waiting; each further one by a thread that finds enough left to read.
    if (lanes_ == 0 && (ownReads_ >= options_.firstLaneAfter || slow() || sleeps())) tellAndGrow(0, false, {}, lock);
}

FolderReading::Ticket FolderReading::child(const Ticket& parent, std::size_t index) {
    if (!parent || stopping_) return {};
    // The children were made before the parent's listing was handed to the walk: no lock to read them.
    auto& children = parent->children;
    while (parent->nextChild < children.size()) {
        Node& c = *children[parent->nextChild];
        if (c.index == index) return children[parent->nextChild++];
        if (c.index > index) return {};
        std::lock_guard lock(mutex_);
        drop(c); // met already on the walk's way, which the threads' order did not know
        ++parent->nextChild;
    }
    return {};
}

// Under the lock: lets the node and everything below it go.
void FolderReading::drop(Node& node) {
    switch (node.state.load(std::memory_order_relaxed)) {
    case State::Queued:
        node.queued = false;
        node.from.reset();
        break;
    case State::Reading: break; // its thread finds it gone, and counts it off
    case State::Read:
        ahead_.fetch_sub(1, std::memory_order_relaxed);
        bytes_.fetch_sub(node.bytes, std::memory_order_relaxed);
        node.listing = {};
        for (const Ticket& c : node.children)
            drop(*c);
        node.children.clear();
        break;
    case State::Gone: break;
    }
    node.state.store(State::Gone, std::memory_order_relaxed);
    wakeIfRoom();
}

void FolderReading::leave(const Ticket& parent) {
    if (!parent) return;
    if (parent->nextChild < parent->children.size() && !stopping_) {
        std::lock_guard lock(mutex_);
        for (; parent->nextChild < parent->children.size(); ++parent->nextChild)
            drop(*parent->children[parent->nextChild]);
    }
    parent->children.clear();
    parent->nextChild = 0;
}

// Under the lock. Idle threads are sent back to work all at once when the buffer is half empty, not once
// per listing the walk takes: a wake-up per folder would cost the walk more than the reading saves.
void FolderReading::wakeIfRoom() {
    if (idle_ == 0 || woken_ || queue_.empty()) return;
    if (ahead_.load(std::memory_order_relaxed) > MaxAhead / 2 || bytes_.load(std::memory_order_relaxed) > MaxBytes / 2)
        return;
    woken_ = true;
    workCv_.notify_all();
}

// A listing taken without the lock: the threads are woken only when that frees half the buffer.
void FolderReading::tookOne(std::size_t bytes) {
    const std::size_t a = ahead_.fetch_sub(1, std::memory_order_relaxed);
    const std::size_t b = bytes_.fetch_sub(bytes, std::memory_order_relaxed);
    if (a - 1 == MaxAhead / 2 || (b > MaxBytes / 2 && b - bytes <= MaxBytes / 2)) {
        std::lock_guard lock(mutex_);
        wakeIfRoom();
    }
}

FolderReading::Got FolderReading::take(const Ticket& ticket, platform::Listing& out,
                                       std::shared_ptr<const platform::Folder>& parent) {
    if (!ticket || stopping_) return Got::Yours;
    Node& node = *ticket;
    // A thread on it now is likely done soon: the walk waits for it about as long as a few listings take
    // (a small folder's, on a fast disk; on a slow one, the wait a call there costs) rather than do its
    // work again; past that it reads the folder itself, and what the thread reads is let go.
    if (node.state.load(std::memory_order_acquire) == State::Reading) {
        const auto until = std::chrono::steady_clock::now() + ShortestWait;
        for (unsigned n = 1; node.state.load(std::memory_order_acquire) == State::Reading; ++n)
            if ((n & 63) == 0 && std::chrono::steady_clock::now() > until) break;
        const auto longest = std::chrono::nanoseconds(WaitListings * listingNs_.load(std::memory_order_relaxed));
        if (node.state.load(std::memory_order_acquire) == State::Reading && longest > ShortestWait) {
            Lock lock(mutex_);
            ++waiters_;
            doneCv_.wait_for(lock, longest - ShortestWait,
                             [&] { return stopping_ || node.state.load(std::memory_order_relaxed) != State::Reading; });
            --waiters_;
        }
    }
    if (node.state.load(std::memory_order_acquire) != State::Read) {
        std::lock_guard lock(mutex_);
        if (stopping_) return Got::Yours;
        const State s = node.state.load(std::memory_order_relaxed);
        if (s != State::Read) {
            parent = node.from;
            // Queued: nobody has started on it, and handing it over would only add a wait. Reading: its
            // thread finds it gone and counts it off.
            if (s == State::Queued) {
                node.queued = false;
                node.from.reset();
            }
            node.state.store(State::Gone, std::memory_order_relaxed);
            return Got::Yours;
        }
    }
    // Read: no thread touches the node again.
    node.state.store(State::Gone, std::memory_order_relaxed);
    const bool ok = node.ok;
    if (ok) std::swap(out, node.listing);
    tookOne(node.bytes);
    node.listing = {};
    if (!ok) return Got::Yours;
    served_.fetch_add(1, std::memory_order_relaxed);
    return Got::Listing;
}

} // namespace vidivedo
