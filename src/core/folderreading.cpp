// SPDX-License-Identifier: MIT
// The threads' side of the reading: what a thread takes, how it reads it, what it hands on, and when
// a thread is added.
#include "core/folderreading.h"

#include "core/folderreadingnode.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

namespace vidivedo {

using State = FolderReading::Node::State;

std::atomic<std::uint64_t> FolderReading::threadReads_{0};
std::atomic<std::uint64_t> FolderReading::served_{0};

// What a thread asks of a listing: the walk's stat data, and an end soon after the reading ends.
class FolderReading::LaneReader final : public platform::ReadObserver {
public:
    explicit LaneReader(FolderReading& reading) : reading_(reading) {}
    bool wantInfo(std::string_view name, platform::Kind kind) override {
        const Options& o = reading_.options_;
        return statWhileListing(name, kind, o.detection, o.filterUtf8, o.everyFile);
    }
    bool tick() override { return (++ticks_ & 1023) != 0 || !reading_.stopping_.load(std::memory_order_relaxed); }
    bool countWaits() override { return reading_.sampleWaits(); }

private:
    FolderReading& reading_;
    unsigned ticks_ = 0;
};

FolderReading::FolderReading(ThreadPool& pool, Options options, MetFolders met)
    : pool_(pool), options_(std::move(options)), cores_(int(std::thread::hardware_concurrency())),
      maxHandles_(options_.maxHandles ? options_.maxHandles : MaxHandles), met_(std::move(met)),
      handleCount_(std::make_shared<std::atomic<std::size_t>>(0)) {
    if (options_.way == Way::Ahead) {
        met_.insert(options_.start);
        root_ = std::make_shared<Node>();
    }
    pool_.begin(*this); // a reading still running (a pass a nested scan interrupts) ends here
}

FolderReading::~FolderReading() {
    pool_.end(*this);
    stop();
}

void FolderReading::stop() noexcept {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workCv_.notify_all();
    doneCv_.notify_all();
}

// The folder the lane held is lost: Ahead, the walk reads it itself; Count, the survey counts the tree.
void FolderReading::laneFailed() noexcept {
    {
        std::lock_guard lock(mutex_);
        --lanes_;
        if (options_.way == Way::Count) {
            gaveUp_ = true;
            stopping_ = true;
        }
    }
    workCv_.notify_all();
    doneCv_.notify_all();
}

std::shared_ptr<const platform::Folder> FolderReading::holdHandle(platform::Folder folder) {
    if (!folder.isOpen()) return {};
    std::shared_ptr<std::atomic<std::size_t>> count = handleCount_;
    count->fetch_add(1, std::memory_order_relaxed);
    return std::shared_ptr<const platform::Folder>(new platform::Folder(std::move(folder)),
                                                   [count](const platform::Folder* f) {
                                                       delete f;
                                                       count->fetch_sub(1, std::memory_order_relaxed);
                                                   });
}

std::size_t FolderReading::handlesHeld() const {
    return handleCount_->load(std::memory_order_relaxed);
}

void FolderReading::noteListing(std::chrono::steady_clock::duration took, const platform::Listing& listing) {
    // Averages that forget: the file system's pace now, not at the start.
    const auto smooth = [](std::atomic<std::int64_t>& average, std::int64_t ns) {
        const std::int64_t was = average.load(std::memory_order_relaxed);
        average.store(was == 0 ? ns : was + (ns - was) / 8, std::memory_order_relaxed);
    };
    smooth(listingNs_, std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
    smooth(waitNs_, listing.waitNs);
    // The start folders' opening is not timed. One opening that the machine set aside for a millisecond
    // counts as twice the slow pace, no more: alone it does not make a fast disk look slow.
    if (listing.openNs > 0)
        smooth(openNs_, std::min<std::int64_t>(listing.openNs, 2 * std::chrono::nanoseconds(SlowOpen).count()));
    if (listing.blocked >= 0) {
        const int slept = listing.blocked > 0 ? Whole : 0, was = sleptShare_.load(std::memory_order_relaxed);
        sleptShare_.store(was < 0 ? slept : was + (slept - was) / 8, std::memory_order_relaxed);
    }
}

bool FolderReading::slow() const {
    using std::chrono::nanoseconds;
    return waitNs_.load(std::memory_order_relaxed) > nanoseconds(SlowListing).count() ||
           openNs_.load(std::memory_order_relaxed) > nanoseconds(SlowOpen).count();
}

bool FolderReading::sleeps() const {
    return sleptShare_.load(std::memory_order_relaxed) > Whole / 2;
}

// Under the lock. The one rule for another thread: more folders wait than twice the threads, and the
// threads asked for are not all running; where the reading may grow, up to the pool's size while the
// listings are slow enough that the threads mostly wait, and up to a thread a core while they sleep on
// a disk not yet in memory, where the system's own work of reading it in takes as much again.
bool FolderReading::wantsLane() const {
    if (stopping_ || starting_) return false;
    int cap = options_.workers;
    if (options_.elastic && slow())
        cap = std::max(cap, pool_.maxThreads());
    else if (options_.elastic && sleeps())
        cap = std::max(cap, std::min(pool_.maxThreads(), cores_));
    return lanes_ < cap && queue_.size() > std::size_t(2 * lanes_);
}

// Under the lock; unlocks it while it tells and starts threads, and lets release go. wake: idle threads
// to tell of new work (all: every one, to look again, or to end).
void FolderReading::tellAndGrow(int wake, bool all, std::shared_ptr<const platform::Folder> release, Lock& lock) {
    const bool tell = waiters_ > 0;
    const bool more = wantsLane();
    if (more) starting_ = true;
    if (wake == 0 && !all && !tell && !more && !release) return;
    lock.unlock();
    if (all)
        workCv_.notify_all();
    else
        for (int k = 0; k < wake; ++k)
            workCv_.notify_one();
    if (tell) doneCv_.notify_all();
    release.reset(); // a handle no sub-folder kept, closed outside the lock
    const bool started = more && pool_.addLane(*this);
    lock.lock();
    if (more) starting_ = false;
    if (started) ++lanes_;
}

// Under the lock: the next folder to read, if there is room: Ahead, the first one in the walk's order
// that nobody reads yet; Count, the last one stacked.
FolderReading::Ticket FolderReading::pick() {
    while (!queue_.empty()) {
        if (options_.way == Way::Count) {
            Ticket t = std::move(queue_.back());
            queue_.pop_back();
            return t;
        }
        if (queue_.front()->state.load(std::memory_order_relaxed) == State::Queued &&
            (ahead_.load(std::memory_order_relaxed) >= MaxAhead || bytes_.load(std::memory_order_relaxed) >= MaxBytes))
            return nullptr;
        std::pop_heap(queue_.begin(), queue_.end(), Node::Later());
        Ticket t = std::move(queue_.back());
        queue_.pop_back();
        if (t->state.load(std::memory_order_relaxed) == State::Queued) return t; // else taken or let go meanwhile
    }
    return nullptr;
}

// Under the lock.
void FolderReading::push(Ticket node) {
    node->queued = true;
    queue_.push_back(std::move(node));
    if (options_.way == Way::Ahead) std::push_heap(queue_.begin(), queue_.end(), Node::Later());
}

// The sub-folders of node, from entry from of its listing on, that the walk's rule lets in (Ahead: only
// those it reads), in the walk's order, made outside the lock. Whether one was met already elsewhere is
// asked of the reading's own set under the lock: here the rule meets them in a set of this listing's alone.
std::vector<FolderReading::Ticket> FolderReading::childrenOf(const Node& node, const platform::Listing& listing,
                                                             std::size_t from, const WalkRule& rule,
                                                             MetFolders& scratch) const {
    std::vector<std::size_t> taken;
    std::vector<WalkRule::Verdict> verdicts;
    const std::size_t depth = node.depth + 1;
    for (std::size_t i = from; i < listing.entries.size(); ++i) {
        const platform::Listing::Entry& e = listing.entries[i];
        if (e.info.kind != platform::Kind::Folder) continue;
        const WalkRule::Verdict v = rule.verdict({listing.name(e), node.below, depth, e.info}, scratch);
        if (v == WalkRule::Verdict::Skip) continue;
        taken.push_back(i);
        verdicts.push_back(v);
    }
    // Emptied entry by entry: clearing the whole set would cost as much as the largest folder it held.
    for (const std::size_t i : taken)
        scratch.erase({listing.entries[i].info.dev, listing.entries[i].info.ino});
    std::vector<Ticket> children;
    children.reserve(taken.size());
    for (std::size_t k = 0; k < taken.size(); ++k) {
        const bool read = verdicts[k] == WalkRule::Verdict::Read;
        if (options_.way == Way::Ahead && !read) continue;
        const platform::Listing::Entry& e = listing.entries[taken[k]];
        const std::string_view name = listing.name(e);
        auto c = std::make_shared<Node>();
        c->name = name;
        if (rule.needsPaths()) c->below.append(node.below).append(name).push_back(platform::Separator);
        c->dev = e.info.dev;
        c->ino = e.info.ino;
        c->index = taken[k];
        c->depth = depth;
        c->read = read;
        if (options_.way == Way::Ahead) {
            c->order.reserve(depth);
            c->order = node.order;
            c->order.push_back(std::uint32_t(taken[k]));
        }
        children.push_back(std::move(c));
    }
    return children;
}

// Opens node from its parent's handle and reads it; found gets its sub-folders and, when any of them is
// to be read, a handle of its own for them to be opened from.
void FolderReading::readNode(Node& node, const platform::Folder& parent, const WalkRule& rule, MetFolders& scratch,
                             platform::ReadObserver& observer, platform::Listing& listing, Found& found, bool& ok) {
    platform::Folder own;
    auto r = platform::openSubfolder(parent, node.name, node.dev, node.ino, own);
    if (r) r = platform::readFolder(own, listing, observer);
    ok = bool(r);
    if (!ok) {
        // Counted, and not read, as the walk leaves a folder it cannot read; but a count that ran out
        // of descriptors would be short.
        found.gaveUp = options_.way == Way::Count && (r.error() == EMFILE || r.error() == ENFILE);
        return;
    }
    found.children = childrenOf(node, listing, 0, rule, scratch);
    found.handle = handleFor(found.children, own, found.gaveUp);
}

// A handle for children to be opened from, when any of them is to be read and one can be held: past
// the handles the reading may hold, Ahead leaves them to the walk, and Count gives up.
std::shared_ptr<const platform::Folder> FolderReading::handleFor(const std::vector<Ticket>& children,
                                                                 platform::Folder& own, bool& gaveUp) {
    if (!own.isOpen() || std::none_of(children.begin(), children.end(), [](const Ticket& c) { return c->read; }))
        return {};
    if (handlesHeld() >= maxHandles_) {
        gaveUp = gaveUp || options_.way == Way::Count;
        return {};
    }
    return holdHandle(std::move(own));
}

void FolderReading::finishRead(const Ticket& node, platform::Listing& listing, Found& found, bool ok, bool byThread,
                               Lock& lock) {
    if (byThread) {
        ++reads_;
        threadReads_.fetch_add(1, std::memory_order_relaxed);
    }
    if (options_.way == Way::Ahead)
        aheadRead(node, listing, found, ok, lock);
    else
        countRead(found, lock);
}

void FolderReading::lane() {
    const WalkRule rule = options_.rule.separateCopy();
    MetFolders scratch;
    LaneReader reader(*this);
    std::unique_lock lock(mutex_);
    while (true) {
        Ticket node;
        while (!stopping_ && !(node = pick())) {
            if (options_.way == Way::Count && active_ == 0) { // nothing left, and nobody to add any
                --lanes_;
                return;
            }
            ++idle_;
            workCv_.wait(lock);
            --idle_;
            woken_ = false;
        }
        if (stopping_) return;
        node->state.store(State::Reading, std::memory_order_relaxed);
        node->queued = false;
        ++active_;
        if (options_.way == Way::Ahead) ahead_.fetch_add(1, std::memory_order_relaxed);
        std::shared_ptr<const platform::Folder> from = node->from;
        lock.unlock();

        platform::Listing listing;
        Found found;
        bool ok = false;
        const auto began = std::chrono::steady_clock::now();
        try {
            readNode(*node, *from, rule, scratch, reader, listing, found, ok);
        } catch (...) {
            ok = false; // Ahead: the walk reads it itself; Count: the count is short, so it is given up
            listing = {};
            found = {};
            found.gaveUp = options_.way == Way::Count;
        }
        noteListing(std::chrono::steady_clock::now() - began, listing);
        // Its parent's handle, which its last waiting sub-folder gives back, is closed outside the lock;
        // the read stays under way until what it found is handed on with the lock held, so that a count
        // is never found over in between.
        lock.lock();
        std::shared_ptr<const platform::Folder> parent = std::move(node->from);
        lock.unlock();
        parent.reset();
        from.reset();
        lock.lock();
        --active_;
        finishRead(node, listing, found, ok, true, lock);
    }
}

bool FolderReading::waitForReads(std::size_t count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    ++waiters_;
    doneCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return stopping_ || reads_ >= count; });
    --waiters_;
    return reads_ >= count;
}

} // namespace vidivedo
