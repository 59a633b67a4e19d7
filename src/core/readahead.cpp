#include "core/readahead.h"

#include "core/text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

namespace vidivedo {

struct ReadAhead::Node {
    enum class State : std::uint8_t { Pending, Reading, Read, Failed, Taken, Dropped };
    Ticket parent;
    std::string name;  // within the parent
    std::string below; // its path below the start folder, ending with the separator; only where the scope asks
    std::uint64_t dev = 0, ino = 0;
    std::size_t index = 0; // entry index in the parent's listing
    std::size_t depth = 0;
    State state = State::Pending;
    bool inOrder = false;
    std::list<Ticket>::iterator pos;
    std::vector<std::weak_ptr<Node>> children; // in index order
    std::size_t nextChild = 0;                 // children before it have been asked for or dropped
    std::size_t unopened = 0;                  // children no worker has started on
    std::shared_ptr<const platform::Folder> handle;
    platform::Listing listing;
    std::size_t bytes = 0;
};

namespace {

// At most one pass reads ahead at a time. A scan started from a handler nested inside a stopped one
// ends the stopped pass's workers at once; that pass, when it resumes, reads for itself.
std::mutex activeMutex;
ReadAhead* active = nullptr;

class WorkerReader final : public platform::ReadObserver {
public:
    WorkerReader(const ReadAhead::Options& options, const bool& stopping, std::mutex& mutex)
        : options_(options), stopping_(stopping), mutex_(mutex) {}
    bool wantInfo(std::string_view name, platform::Kind kind) override {
        return statWhileListing(name, kind, options_.detection, options_.filterUtf8, options_.everyFile);
    }
    // A huge folder is given up on soon after the pool stops.
    bool tick() override {
        if ((++ticks_ & 1023) != 0) return true;
        std::lock_guard lock(mutex_);
        return !stopping_;
    }

private:
    const ReadAhead::Options& options_;
    const bool& stopping_;
    std::mutex& mutex_;
    unsigned ticks_ = 0;
};

std::size_t bytesOf(const platform::Listing& l) {
    return sizeof(platform::Listing) + l.names.capacity() + l.entries.capacity() * sizeof(platform::Listing::Entry);
}

} // namespace

ReadAhead::ReadAhead(const platform::Folder& start, Options options) : options_(std::move(options)) {
    {
        std::lock_guard lock(activeMutex);
        if (active) active->stop();
        active = this;
    }
    root_ = std::make_shared<Node>();
    platform::Folder own = start.duplicate();
    if (own.isOpen()) {
        root_->handle = std::make_shared<const platform::Folder>(std::move(own));
        root_->pos = order_.insert(order_.end(), root_);
        root_->inOrder = true;
    } else {
        root_->state = Node::State::Dropped; // the walk reads for itself
    }
    // A few threads to begin with; more only when the walk finds itself waiting (a cold cache, a slow
    // disk), since on a warm cache more threads would only contend with the walk.
    threads_.reserve(std::size_t(std::max(1, options_.workers)));
    for (int i = 0; i < std::min(FirstWorkers, std::max(1, options_.workers)); ++i)
        startWorker();
}

// A thread the system will not give is one worker fewer; with none, the walk reads every folder itself.
void ReadAhead::startWorker() {
    try {
        threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
}

ReadAhead::~ReadAhead() {
    stop();
    std::lock_guard lock(activeMutex);
    if (active == this) active = nullptr;
}

void ReadAhead::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
    }
    workCv_.notify_all();
    doneCv_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    std::lock_guard lock(mutex_);
    for (const Ticket& t : order_) {
        t->inOrder = false;
        t->listing = {};
        t->handle.reset();
    }
    order_.clear();
    seen_.clear();
}

// The first folder in the walk's order that nobody reads yet, if there is room for it. The one the
// walk needs next (the first of all) is always read, so that the walk never waits on a full buffer.
ReadAhead::Node* ReadAhead::pick() {
    for (const Ticket& t : order_) {
        if (t->state == Node::State::Pending) {
            if (t == order_.front() || (ahead_ < MaxAhead && bytes_ < MaxBytes)) return t.get();
            return nullptr;
        }
    }
    return nullptr;
}

// No error leaves a worker: one it cannot handle (memory ran out) ends the reading ahead, and the
// walk, which never waits on a failed pool, reads every folder itself from then on.
void ReadAhead::work() noexcept {
    try {
        serve();
    } catch (...) {
        std::lock_guard lock(mutex_);
        failed_ = true;
        doneCv_.notify_all();
    }
}

void ReadAhead::serve() {
    std::unique_lock lock(mutex_);
    while (true) {
        Node* picked = nullptr;
        while (!stopping_ && !failed_ && (picked = pick()) == nullptr) {
            ++idle_;
            workCv_.wait(lock);
            --idle_;
            wakeSent_ = false;
        }
        if (stopping_ || failed_) return;
        const Ticket node = *picked->pos;
        node->state = Node::State::Reading;
        ++ahead_;
        // The parent's handle, or the folders to walk down through from the nearest one still held.
        std::shared_ptr<const platform::Folder> from;
        std::vector<Ticket> chain;
        if (node->parent) {
            for (Ticket a = node->parent; a; a = a->parent) {
                if (a->handle) {
                    from = a->handle;
                    break;
                }
                chain.push_back(a);
            }
            std::reverse(chain.begin(), chain.end());
            Node& parent = *node->parent;
            if (parent.unopened > 0 && --parent.unopened == 0) releaseHandle(parent);
        } else {
            from = node->handle;
        }
        lock.unlock();

        platform::Folder own;
        bool ok = from != nullptr;
        if (ok && node->parent) {
            platform::Folder step;
            const platform::Folder* at = from.get();
            for (const Ticket& a : chain) {
                platform::Folder next;
                if (!platform::openSubfolder(*at, a->name, a->dev, a->ino, next)) {
                    ok = false;
                    break;
                }
                step = std::move(next);
                at = &step;
            }
            ok = ok && platform::openSubfolder(*at, node->name, node->dev, node->ino, own);
        }
        platform::Listing listing;
        if (ok) {
            WorkerReader reader(options_, stopping_, mutex_);
            ok = bool(platform::readFolder(node->parent ? own : *from, listing, reader));
        }
        from.reset();

        lock.lock();
        if (node->state == Node::State::Dropped || stopping_) {
            --ahead_;
            continue;
        }
        std::size_t spawned = 0;
        if (ok) {
            node->listing = std::move(listing);
            node->bytes = bytesOf(node->listing);
            bytes_ += node->bytes;
            node->state = Node::State::Read;
            spawned = spawn(node, node->listing, std::next(node->pos));
            if (node->parent && node->unopened > 0 && heldHandles_ < MaxHeldHandles) {
                node->handle = std::make_shared<const platform::Folder>(std::move(own));
                ++heldHandles_;
            }
        } else {
            node->state = Node::State::Failed;
        }
        if (node == awaited_) doneCv_.notify_one();
        // This worker takes one of the new folders itself; the others are for idle workers.
        for (std::size_t k = 1; k < spawned && k <= idle_; ++k)
            workCv_.notify_one();
    }
}

// The sub-folders the walk may enter, placed right after their folder: in a depth-first walk a
// folder's sub-tree comes straight after it, and none of it was known before the folder was read.
std::size_t ReadAhead::spawn(const Ticket& node, const platform::Listing& listing, std::list<Ticket>::iterator at) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const platform::Listing::Entry& e = listing.entries[i];
        if (e.info.kind != platform::Kind::Folder) continue;
        // What the walk would not enter is not read for it either.
        if (!options_.scope.enters({listing.name(e), node->below, node->depth + 1, e.info}, options_.startDev))
            continue;
        // The survey pass counts a folder known to hold no sub-folder without reading it.
        if (!options_.detection && options_.countsSubfolders && e.info.dev == options_.startDev && e.info.links == 2)
            continue;
        if (!seen_.insert({e.info.dev, e.info.ino}).second) continue;
        auto c = std::make_shared<Node>();
        c->parent = node;
        c->name = listing.name(e);
        if (options_.scope.needsPaths()) c->below = node->below + c->name + platform::Separator;
        c->dev = e.info.dev;
        c->ino = e.info.ino;
        c->index = i;
        c->depth = node->depth + 1;
        c->pos = order_.insert(at, c);
        c->inOrder = true;
        node->children.push_back(c);
        ++node->unopened;
        ++n;
    }
    return n;
}

void ReadAhead::releaseHandle(Node& node) {
    if (!node.handle || !node.parent) return; // the start folder's handle stays for the whole pass
    node.handle.reset();
    --heldHandles_;
}

void ReadAhead::drop(Node& node) {
    switch (node.state) {
    case Node::State::Pending:
        if (node.parent && node.parent->unopened > 0 && --node.parent->unopened == 0) releaseHandle(*node.parent);
        break;
    case Node::State::Reading: break; // its worker sees it and lets the listing go
    case Node::State::Read:
    case Node::State::Failed:
        --ahead_;
        bytes_ -= node.bytes;
        node.listing = {};
        break;
    default: break;
    }
    node.state = Node::State::Dropped;
    releaseHandle(node);
}

// Drops the folder at first and the part of its sub-tree that is still waiting, which follows it.
void ReadAhead::dropRange(std::list<Ticket>::iterator first) {
    const Ticket top = *first;
    auto within = [&](const Ticket& n) {
        const Node* a = n.get();
        while (a && a->depth > top->depth)
            a = a->parent.get();
        return a == top.get();
    };
    auto it = first;
    do {
        drop(**it);
        (*it)->inOrder = false;
        it = order_.erase(it);
    } while (it != order_.end() && within(*it));
    wakeIfRoom();
}

// A new first folder, or a buffer half empty, sends the idle workers back to work, all at once: one
// wake-up per folder the walk takes would cost the walk more than the reading saves.
void ReadAhead::wakeIfRoom() {
    if (idle_ == 0 || wakeSent_) return;
    const bool firstWaits = !order_.empty() && order_.front()->state == Node::State::Pending;
    if (!firstWaits && (ahead_ > MaxAhead / 2 || bytes_ > MaxBytes / 2)) return;
    wakeSent_ = true;
    workCv_.notify_all();
}

ReadAhead::Ticket ReadAhead::child(const Ticket& parent, std::size_t index) {
    if (!parent) return {};
    std::lock_guard lock(mutex_);
    if (stopping_ || failed_) return {};
    auto& children = parent->children;
    while (parent->nextChild < children.size()) {
        const Ticket c = children[parent->nextChild].lock();
        if (c && c->index == index) return c; // stays until taken, or dropped by the next request
        if (c && c->index > index) return {};
        if (c && c->inOrder) dropRange(c->pos);
        ++parent->nextChild;
    }
    return {};
}

void ReadAhead::leave(const Ticket& parent) {
    if (!parent) return;
    std::lock_guard lock(mutex_);
    for (; parent->nextChild < parent->children.size(); ++parent->nextChild)
        if (const Ticket c = parent->children[parent->nextChild].lock(); c && c->inOrder) dropRange(c->pos);
    parent->children.clear();
    parent->nextChild = 0;
    releaseHandle(*parent);
}

ReadAhead::Result ReadAhead::take(const Ticket& ticket, platform::Listing& out, int waitMs) {
    if (!ticket) return Result::Unavailable;
    std::unique_lock lock(mutex_);
    if (failed_) return Result::Unavailable;
    if (!stopping_ && ticket->state == Node::State::Pending) {
        // No worker has started on it: handing it over would only add a wait to the read.
        if (ticket->inOrder) order_.erase(ticket->pos);
        ticket->inOrder = false;
        ticket->state = Node::State::Taken;
        if (ticket->parent && ticket->parent->unopened > 0 && --ticket->parent->unopened == 0)
            releaseHandle(*ticket->parent);
        return Result::YoursToRead;
    }
    const auto settled = [&] {
        return stopping_ || failed_ || (ticket->state != Node::State::Pending && ticket->state != Node::State::Reading);
    };
    if (!settled()) {
        if (threads_.size() < std::size_t(options_.workers)) startWorker();
        awaited_ = ticket;
        doneCv_.wait_for(lock, std::chrono::milliseconds(waitMs), settled);
        awaited_.reset();
    }
    if (stopping_ || failed_) return Result::Unavailable;
    switch (ticket->state) {
    case Node::State::Pending:
    case Node::State::Reading: return Result::Waiting;
    case Node::State::Read:
    case Node::State::Failed: {
        const bool read = ticket->state == Node::State::Read;
        if (ticket->inOrder) order_.erase(ticket->pos);
        ticket->inOrder = false;
        --ahead_;
        bytes_ -= ticket->bytes;
        if (read) std::swap(out, ticket->listing);
        ticket->listing = {};
        ticket->state = Node::State::Taken;
        wakeIfRoom();
        return read ? Result::Ready : Result::Unavailable;
    }
    default: return Result::Unavailable;
    }
}

void ReadAhead::adopt(const Ticket& ticket, const platform::Listing& listing, const platform::Folder& folder) {
    if (!ticket) return;
    std::lock_guard lock(mutex_);
    if (stopping_ || failed_) return;
    // Everything the walk meets before this folder's sub-tree has been taken or dropped: the
    // sub-folders go first.
    if (spawn(ticket, listing, order_.begin()) == 0) return;
    if (ticket->parent && !ticket->handle && heldHandles_ < MaxHeldHandles) {
        if (platform::Folder own = folder.duplicate(); own.isOpen()) {
            ticket->handle = std::make_shared<const platform::Folder>(std::move(own));
            ++heldHandles_;
        }
    }
    wakeIfRoom();
}

} // namespace vidivedo
