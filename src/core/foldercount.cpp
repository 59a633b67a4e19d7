// SPDX-License-Identifier: MIT
// The survey's count (FolderReading::Way::Count): the folders of a tree counted in whatever order they
// come, each folder (device and inode) once. The total does not depend on the order in which they are
// met as long as the walk's rule does not (WalkRule::sameInAnyOrder): a folder is counted when it is
// reached through folders that can be read, however it is reached; one that cannot be read is counted
// and not read, as the walk counts it. The folders waiting are taken last in, first out, so that the
// handles kept open for them stay about as many as the tree is deep.
#include "core/folderreading.h"
#include "core/folderreadingnode.h"

#include <algorithm>
#include <mutex>

namespace vidivedo {

using State = FolderReading::Node::State;

// Under the lock: the folders found are counted, each once, and those to read are stacked; the ones met
// already stay in found, to be freed outside the lock. Tells whoever waits, and starts another thread
// by the one rule.
void FolderReading::countRead(Found& found, Lock& lock) {
    std::size_t pushed = 0;
    try {
        if (found.gaveUp) {
            gaveUp_ = true;
            stopping_ = true;
        }
        std::size_t n = 0;
        queue_.reserve(queue_.size() + found.children.size());
        for (Ticket& c : found.children) {
            if (gaveUp_) break;
            if (!met_.insert({c->dev, c->ino})) continue;
            ++n;
            if (c->read && found.handle) {
                c->from = found.handle;
                push(std::move(c));
                ++pushed;
            }
        }
        counted_.fetch_add(n, std::memory_order_relaxed);
    } catch (...) {
        gaveUp_ = true;
        stopping_ = true;
    }
    const bool over = stopping_ || (queue_.empty() && active_ == 0);
    const int wake = over ? 0 : int(std::min<std::size_t>(pushed, std::size_t(idle_)));
    tellAndGrow(wake, over, std::move(found.handle), lock);
    lock.unlock();
    found = {};
    lock.lock();
}

void FolderReading::adopt(platform::Folder folder, const platform::Listing& listing, std::size_t from,
                          std::size_t depth) {
    Node at; // the folder the walk has read, as a node of the count
    at.depth = depth;
    Found found;
    found.children = childrenOf(at, listing, from, options_.rule, submitted_);
    found.handle = handleFor(found.children, folder, found.gaveUp);
    Lock lock(mutex_);
    if (gaveUp_ || stopping_) return;
    countRead(found, lock);
}

FolderReading::Step FolderReading::step(platform::ReadObserver& observer, int waitMs) {
    Lock lock(mutex_);
    // Ended from outside (a scan nested in a stopped one has the threads now): not a whole count.
    if (gaveUp_ || stopping_) return Step::GaveUp;
    if (Ticket node = pick()) {
        node->queued = false;
        ++active_;
        std::shared_ptr<const platform::Folder> from = std::move(node->from);
        lock.unlock();
        platform::Listing listing;
        Found found;
        bool ok = false;
        // The observer lets events run, and a handler may throw: the read is over either way.
        struct Over {
            FolderReading& reading;
            Lock& lock;
            ~Over() {
                if (!lock.owns_lock()) lock.lock();
                --reading.active_;
            }
        };
        {
            const Over over{*this, lock};
            readNode(*node, *from, options_.rule, submitted_, observer, listing, found, ok);
            from.reset();
            listing = {};
            lock.lock();
        }
        finishRead(node, listing, found, ok, false, lock);
        return Step::Read;
    }
    if (active_ == 0) return Step::Done;
    ++waiters_;
    doneCv_.wait_for(lock, std::chrono::milliseconds(waitMs),
                     [&] { return stopping_ || gaveUp_ || !queue_.empty() || active_ == 0; });
    --waiters_;
    return Step::Waited;
}

MetFolders FolderReading::finish() {
    pool_.end(*this);
    std::lock_guard lock(mutex_);
    return std::move(met_);
}

} // namespace vidivedo
