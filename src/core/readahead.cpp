// SPDX-License-Identifier: MIT
#include "core/readahead.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace vidivedo {

std::atomic<std::uint64_t> ReadAhead::served_{0};

struct ReadAhead::Node {
    // Queued: nobody has started on it. Reading: a worker has. Read: its listing (or the failure to
    // get one) waits for the walk. Gone: taken by the walk, or let go.
    enum class State : std::uint8_t { Queued, Reading, Read, Gone };
    std::atomic<State> state{State::Queued};
    // Written by the worker before it publishes Read, then the walk's:
    bool ok = false; // the listing was had
    platform::Listing listing;
    std::size_t bytes = 0;
    std::vector<Ticket> children; // in index order; the walk's alone once published
    std::size_t nextChild = 0;    // the walk's: children before it have been asked for or let go
    // Fixed once made:
    Node* parent = nullptr;
    std::string name;
    std::string below; // path below the start folder, "" or ending with the separator
    std::uint64_t dev = 0, ino = 0;
    std::size_t index = 0;            // entry index in the parent's listing
    std::vector<std::uint32_t> order; // entry indexes from the start folder down: the walk's order
    // Under the queue's lock:
    bool queued = false; // in the queue, with its parent's handle held for it
    std::size_t queuedChildren = 0;
    std::shared_ptr<const platform::Folder> handle; // while queued children need it
    std::shared_ptr<const platform::Folder> from;   // the parent's, while a worker opens it from there
};

namespace {

using State = ReadAhead::Node::State;

// Heap order: the folder the walk meets first on top.
struct Later {
    bool operator()(const ReadAhead::Ticket& a, const ReadAhead::Ticket& b) const { return a->order > b->order; }
};

std::size_t bytesOf(const platform::Listing& l) {
    return sizeof(platform::Listing) + l.names.capacity() + l.entries.capacity() * sizeof(platform::Listing::Entry);
}

class WorkerReader final : public platform::ReadObserver {
public:
    WorkerReader(const ReadAhead::Options& options, const std::atomic<bool>& stopping)
        : options_(options), stopping_(stopping) {}
    bool wantInfo(std::string_view name, platform::Kind kind) override {
        return statWhileListing(name, kind, options_.detection, options_.filterUtf8, options_.everyFile);
    }
    // A huge folder is given up on soon after the read-ahead ends.
    bool tick() override { return (++ticks_ & 1023) != 0 || !stopping_.load(std::memory_order_relaxed); }

private:
    const ReadAhead::Options& options_;
    const std::atomic<bool>& stopping_;
    unsigned ticks_ = 0;
};

} // namespace

ReadAhead::ReadAhead(ThreadPool& pool, Options options) : pool_(pool), options_(std::move(options)) {
    met_.insert(options_.start);
    root_ = std::make_shared<Node>();
    pool_.begin(*this); // a read-ahead still running (a pass a nested scan interrupts) ends here
}

ReadAhead::~ReadAhead() {
    pool_.end(*this);
    stop();
}

void ReadAhead::stop() noexcept {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workCv_.notify_all();
    doneCv_.notify_all();
}

void ReadAhead::laneFailed() noexcept {
    std::lock_guard lock(mutex_);
    --lanes_;
}

// Under the lock: the first folder in the walk's order that nobody reads yet, if there is room.
ReadAhead::Ticket ReadAhead::pick() {
    while (!queue_.empty()) {
        if (queue_.front()->state.load(std::memory_order_relaxed) == State::Queued &&
            (ahead_.load(std::memory_order_relaxed) >= MaxAhead || bytes_.load(std::memory_order_relaxed) >= MaxBytes))
            return nullptr;
        std::pop_heap(queue_.begin(), queue_.end(), Later());
        Ticket t = std::move(queue_.back());
        queue_.pop_back();
        if (t->state.load(std::memory_order_relaxed) == State::Queued) return t; // else taken or let go meanwhile
    }
    return nullptr;
}

// Under the lock: no worker will start on the node, and its parent's handle is not kept for it any more.
void ReadAhead::forget(Node& node) {
    if (!node.queued) return;
    node.queued = false;
    Node& parent = *node.parent;
    if (--parent.queuedChildren == 0 && parent.handle) {
        parent.handle.reset();
        --handles_;
    }
}

// The sub-folders of node that the walk's rule lets in, in the walk's order, made outside the queue's
// lock. Whether one was met already elsewhere is asked of the queue's own set when they are queued:
// here the rule meets them in a set of this listing's alone.
std::vector<ReadAhead::Ticket> ReadAhead::childrenOf(const Ticket& node, const platform::Listing& listing,
                                                     const WalkRule& rule, MetFolders& scratch) {
    std::vector<std::size_t> entered;
    std::vector<std::size_t> met; // entries the scratch set took in, taken out again after
    const std::size_t depth = node->order.size() + 1;
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const platform::Listing::Entry& e = listing.entries[i];
        if (e.info.kind != platform::Kind::Folder) continue;
        const WalkRule::Verdict v = rule.verdict({listing.name(e), node->below, depth, e.info}, scratch);
        if (v != WalkRule::Verdict::Skip) met.push_back(i);
        if (v == WalkRule::Verdict::Read) entered.push_back(i);
    }
    // Emptied entry by entry: clearing the whole set would cost as much as the largest folder it held.
    for (const std::size_t i : met)
        scratch.erase({listing.entries[i].info.dev, listing.entries[i].info.ino});
    std::vector<Ticket> children;
    children.reserve(entered.size());
    for (const std::size_t i : entered) {
        const platform::Listing::Entry& e = listing.entries[i];
        const std::string_view name = listing.name(e);
        auto c = std::make_shared<Node>();
        c->parent = node.get();
        c->name = name;
        if (rule.needsPaths()) {
            c->below.reserve(node->below.size() + name.size() + 1);
            c->below.append(node->below).append(name).push_back(platform::Separator);
        }
        c->dev = e.info.dev;
        c->ino = e.info.ino;
        c->index = i;
        c->order.reserve(depth);
        c->order = node->order;
        c->order.push_back(std::uint32_t(i));
        children.push_back(std::move(c));
    }
    return children;
}

// Under the lock: node's sub-folders go into the queue when its handle can be kept for them; else they
// are left for the walk, and handle is given back to be closed outside the lock.
bool ReadAhead::queue(const Ticket& node, std::vector<Ticket>& children,
                      std::shared_ptr<const platform::Folder>& handle) {
    // Met already (a folder reached twice, a cycle through a bind mount): not read again.
    std::erase_if(children, [&](const Ticket& c) { return !met_.insert({c->dev, c->ino}); });
    node->children = std::move(children);
    if (node->children.empty() || !handle || handles_ >= MaxHandles) return false;
    queue_.reserve(queue_.size() + node->children.size());
    for (const Ticket& c : node->children) {
        c->queued = true;
        queue_.push_back(c);
        std::push_heap(queue_.begin(), queue_.end(), Later());
    }
    node->queuedChildren = node->children.size();
    node->handle = std::move(handle);
    ++handles_;
    return true;
}

void ReadAhead::lane() {
    const WalkRule rule = options_.rule.separateCopy();
    MetFolders scratch;
    std::unique_lock lock(mutex_);
    while (true) {
        Ticket node;
        while (!stopping_ && !(node = pick())) {
            ++idle_;
            workCv_.wait(lock);
            --idle_;
            woken_ = false;
        }
        if (stopping_) return;
        node->state.store(State::Reading, std::memory_order_relaxed);
        ahead_.fetch_add(1, std::memory_order_relaxed);
        node->from = node->parent->handle;
        const platform::Folder& from = *node->from;
        forget(*node);
        lock.unlock();

        platform::Folder own;
        platform::Listing listing;
        std::vector<Ticket> children;
        std::shared_ptr<const platform::Folder> handle;
        bool ok = false;
        try {
            WorkerReader reader(options_, stopping_);
            ok = platform::openSubfolder(from, node->name, node->dev, node->ino, own) &&
                 platform::readFolder(own, listing, reader);
            if (ok) {
                children = childrenOf(node, listing, rule, scratch);
                if (!children.empty()) handle = std::make_shared<const platform::Folder>(std::move(own));
            }
        } catch (...) {
            ok = false; // the walk reads it itself
            listing = {};
            children.clear();
        }

        lock.lock();
        node->from.reset();
        if (node->state.load(std::memory_order_relaxed) == State::Gone || stopping_) {
            ahead_.fetch_sub(1, std::memory_order_relaxed);
            lock.unlock();
            handle.reset(); // closed, and the listing freed, outside the lock
            listing = {};
            children.clear();
            lock.lock();
            continue;
        }
        ++reads_;
        node->ok = ok;
        if (ok) {
            node->listing = std::move(listing);
            node->bytes = bytesOf(node->listing);
            bytes_.fetch_add(node->bytes, std::memory_order_relaxed);
        }
        std::size_t spawned = 0;
        try {
            spawned = queue(node, children, handle) ? node->children.size() : 0;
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
        const bool awaited = waitingForReads_ > 0;
        // This worker takes one of the new folders itself; idle ones are told of the others.
        const int wake = int(std::min<std::size_t>(spawned > 0 ? spawned - 1 : 0, std::size_t(idle_)));
        // Another thread pays when more folders wait than there are threads to read them.
        const bool more =
            !stopping_ && lanes_ < options_.workers && !starting_ && queue_.size() > std::size_t(2 * lanes_);
        if (more) starting_ = true;
        if (awaited || wake > 0 || handle || more) {
            lock.unlock();
            if (awaited) doneCv_.notify_all();
            for (int k = 0; k < wake; ++k)
                workCv_.notify_one();
            handle.reset();
            const bool started = more && pool_.addLane(*this);
            lock.lock();
            if (more) starting_ = false;
            if (started) ++lanes_;
        }
    }
}

void ReadAhead::submit(const Ticket& ticket, const platform::Listing& listing, const platform::Folder& folder) {
    if (!ticket || stopping_) return;
    ++ownReads_; // those without a sub-folder too: in most trees most folders have none
    std::vector<Ticket> children;
    std::shared_ptr<const platform::Folder> handle;
    try {
        // The walk's thread: the walk's own rule.
        children = childrenOf(ticket, listing, options_.rule, submitted_);
        if (children.empty()) return;
        if (platform::Folder own = folder.duplicate(); own.isOpen())
            handle = std::make_shared<const platform::Folder>(std::move(own));
    } catch (...) {
        return; // the walk reads them itself
    }
    bool firstLane = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || !ticket->children.empty()) return;
        if (!queue(ticket, children, handle)) return;
        wakeIfRoom();
        firstLane = lanes_ == 0 && !starting_ && ownReads_ >= options_.firstLaneAfter;
        if (firstLane) starting_ = true;
    }
    if (!firstLane) return;
    threadsAsked_ = true;
    // The first thread is started here; each further one by a worker that finds enough left to read.
    const bool started = pool_.addLane(*this);
    std::lock_guard lock(mutex_);
    starting_ = false;
    if (started) ++lanes_;
}

ReadAhead::Ticket ReadAhead::child(const Ticket& parent, std::size_t index) {
    if (!parent || stopping_) return {};
    // The children were made before the parent's listing was handed to the walk: no lock to read them.
    auto& children = parent->children;
    while (parent->nextChild < children.size()) {
        Node& c = *children[parent->nextChild];
        if (c.index == index) return children[parent->nextChild++];
        if (c.index > index) return {};
        std::lock_guard lock(mutex_);
        drop(c); // met already on the walk's way, which the workers' order did not know
        ++parent->nextChild;
    }
    return {};
}

// Under the lock: lets the node and everything below it go.
void ReadAhead::drop(Node& node) {
    switch (node.state.load(std::memory_order_relaxed)) {
    case State::Queued: forget(node); break;
    case State::Reading: break; // its worker finds it gone, and counts it off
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
    if (node.handle) {
        node.handle.reset();
        --handles_;
    }
    wakeIfRoom();
}

void ReadAhead::leave(const Ticket& parent) {
    if (!parent) return;
    if (parent->nextChild < parent->children.size() && !stopping_) {
        std::lock_guard lock(mutex_);
        for (; parent->nextChild < parent->children.size(); ++parent->nextChild)
            drop(*parent->children[parent->nextChild]);
    }
    // Every child has been started on, taken or let go: the parent's handle is given back already.
    parent->children.clear();
    parent->nextChild = 0;
}

// Under the lock. Idle workers are sent back to work all at once when the buffer is half empty, not once
// per listing the walk takes: a wake-up per folder would cost the walk more than the reading saves.
void ReadAhead::wakeIfRoom() {
    if (idle_ == 0 || woken_ || queue_.empty()) return;
    if (ahead_.load(std::memory_order_relaxed) > MaxAhead / 2 || bytes_.load(std::memory_order_relaxed) > MaxBytes / 2)
        return;
    woken_ = true;
    workCv_.notify_all();
}

// A listing taken without the lock: the workers are woken only when that frees half the buffer.
void ReadAhead::tookOne(std::size_t bytes) {
    const std::size_t a = ahead_.fetch_sub(1, std::memory_order_relaxed);
    const std::size_t b = bytes_.fetch_sub(bytes, std::memory_order_relaxed);
    if (a - 1 == MaxAhead / 2 || (b > MaxBytes / 2 && b - bytes <= MaxBytes / 2)) {
        std::lock_guard lock(mutex_);
        wakeIfRoom();
    }
}

ReadAhead::Got ReadAhead::take(const Ticket& ticket, platform::Listing& out,
                               std::shared_ptr<const platform::Folder>& parent) {
    if (!ticket || stopping_) return Got::Yours;
    Node& node = *ticket;
    // A worker on it now is likely done within a few microseconds; past that, the walk reads the folder
    // itself rather than sleep on it, and what the worker reads is let go.
    if (node.state.load(std::memory_order_acquire) == State::Reading) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(SpinMicroseconds);
        for (unsigned n = 1; node.state.load(std::memory_order_acquire) == State::Reading; ++n)
            if ((n & 63) == 0 && std::chrono::steady_clock::now() > until) break;
    }
    if (node.state.load(std::memory_order_acquire) != State::Read) {
        std::lock_guard lock(mutex_);
        if (stopping_) return Got::Yours;
        const State s = node.state.load(std::memory_order_relaxed);
        if (s != State::Read) {
            parent = s == State::Queued && node.queued ? node.parent->handle : node.from;
            if (s == State::Queued) forget(node);
            // Queued: nobody has started on it, and handing it over would only add a wait. Reading: its
            // worker finds it gone and counts it off.
            node.state.store(State::Gone, std::memory_order_relaxed);
            return Got::Yours;
        }
    }
    // Read: no worker touches the node again.
    node.state.store(State::Gone, std::memory_order_relaxed);
    const bool ok = node.ok;
    if (ok) std::swap(out, node.listing);
    tookOne(node.bytes);
    node.listing = {};
    if (!ok) return Got::Yours;
    served_.fetch_add(1, std::memory_order_relaxed);
    return Got::Listing;
}

std::size_t ReadAhead::readByWorkers() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

bool ReadAhead::waitForReads(std::size_t count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    ++waitingForReads_;
    doneCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return stopping_ || reads_ >= count; });
    --waitingForReads_;
    return reads_ >= count;
}

} // namespace vidivedo
