// SPDX-License-Identifier: MIT
#include "core/foldercount.h"

#include <cerrno>
#include <chrono>
#include <mutex>

namespace vidivedo {

std::atomic<std::uint64_t> FolderCount::workerReads_{0};

// A folder's handle, kept open while sub-folders of it wait to be read.
struct FolderCount::Parent {
    platform::Folder folder;
    std::atomic<std::size_t>& held;
    Parent(platform::Folder f, std::atomic<std::size_t>& count) : folder(std::move(f)), held(count) {
        held.fetch_add(1, std::memory_order_relaxed);
    }
    ~Parent() { held.fetch_sub(1, std::memory_order_relaxed); }
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;
};

namespace {

// The count needs the device and inode of folders only.
class LaneReader final : public platform::ReadObserver {
public:
    explicit LaneReader(const std::atomic<bool>& stopping) : stopping_(stopping) {}
    bool wantInfo(std::string_view, platform::Kind kind) override { return kind == platform::Kind::Folder; }
    // A huge folder is given up on soon after the count ends.
    bool tick() override { return (++ticks_ & 1023) != 0 || !stopping_.load(std::memory_order_relaxed); }

private:
    const std::atomic<bool>& stopping_;
    unsigned ticks_ = 0;
};

} // namespace

FolderCount::FolderCount(ThreadPool& pool, Options options, MetFolders met)
    : pool_(pool), options_(std::move(options)), met_(std::move(met)) {
    pool_.begin(*this); // a job still running (a pass a nested scan interrupts) ends here
}

FolderCount::~FolderCount() {
    pool_.end(*this);
    stop();
}

void FolderCount::stop() noexcept {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workCv_.notify_all();
    doneCv_.notify_all();
}

// The folder the lane held is lost to the count: the caller counts the tree itself.
void FolderCount::laneFailed() noexcept {
    {
        std::lock_guard lock(mutex_);
        gaveUp_ = true;
        stopping_ = true;
    }
    workCv_.notify_all();
    doneCv_.notify_all();
}

// The sub-folders of a folder read (own, its handle), from entry from on, that the walk's rule enters.
// Those that are met elsewhere already are told apart under the lock (merge); here the rule meets
// them in a set of this listing's alone.
void FolderCount::gather(platform::Folder& own, const platform::Listing& listing, std::size_t from, std::size_t depth,
                         const WalkRule& rule, MetFolders& scratch, Found& found) {
    std::shared_ptr<Parent> parent;
    for (std::size_t i = from; i < listing.entries.size(); ++i) {
        const platform::Listing::Entry& e = listing.entries[i];
        if (e.info.kind != platform::Kind::Folder) continue;
        const std::string_view name = listing.name(e);
        const WalkRule::Verdict v = rule.verdict({name, {}, depth + 1, e.info}, scratch);
        if (v == WalkRule::Verdict::Skip) continue;
        Item item;
        item.dev = e.info.dev;
        item.ino = e.info.ino;
        if (v == WalkRule::Verdict::Read && (parent || own.isOpen())) {
            if (!parent) {
                if (handles_.load(std::memory_order_relaxed) >= options_.maxHandles) {
                    found.gaveUp = true;
                    scratch.erase({item.dev, item.ino});
                    break;
                }
                parent = std::make_shared<Parent>(std::move(own), handles_);
            }
            item.parent = parent;
            item.name = name;
            item.depth = depth + 1;
        }
        found.folders.push_back(std::move(item));
    }
    // Emptied entry by entry: clearing the whole set would cost as much as the largest folder it held.
    for (const Item& item : found.folders)
        scratch.erase({item.dev, item.ino});
}

void FolderCount::read(Item& item, const WalkRule& rule, MetFolders& scratch, platform::ReadObserver& observer,
                       Found& found) {
    platform::Folder own;
    platform::Listing listing;
    auto result = platform::openSubfolder(item.parent->folder, item.name, item.dev, item.ino, own);
    item.parent.reset(); // its last waiting sub-folder closes the parent's handle
    if (result) result = platform::readFolder(own, listing, observer);
    if (!result) {
        // Counted, and not read, as the walk leaves a folder it cannot read; but a count that ran out of
        // descriptors would be short.
        found.gaveUp = result.error() == EMFILE || result.error() == ENFILE;
        return;
    }
    gather(own, listing, 0, item.depth, rule, scratch, found);
}

// Under the lock: the folders found are counted, each once, and those to read are stacked; the ones
// met already stay in found, to be freed outside the lock. Tells whoever waits, and starts another
// worker when more folders wait than twice the workers.
void FolderCount::merge(Found& found, bool byWorker, std::unique_lock<platform::SpinningLock>& lock) {
    std::size_t pushed = 0;
    try {
        if (found.gaveUp) {
            gaveUp_ = true;
            stopping_ = true;
        }
        std::size_t n = 0;
        stack_.reserve(stack_.size() + found.folders.size());
        for (Item& item : found.folders) {
            if (gaveUp_) break;
            if (!met_.insert({item.dev, item.ino})) continue;
            ++n;
            if (item.parent) {
                stack_.push_back(std::move(item));
                ++pushed;
            }
        }
        counted_.fetch_add(n, std::memory_order_relaxed);
    } catch (...) {
        gaveUp_ = true;
        stopping_ = true;
    }
    if (byWorker) {
        ++reads_;
        workerReads_.fetch_add(1, std::memory_order_relaxed);
    }
    const bool over = stopping_ || (stack_.empty() && active_ == 0);
    const int wake = over ? idle_ : int(std::min<std::size_t>(pushed, std::size_t(idle_)));
    const bool tell = waiters_ > 0 && (over || pushed > 0 || byWorker);
    const bool more = !stopping_ && lanes_ < options_.workers && !starting_ && stack_.size() > std::size_t(2 * lanes_);
    if (more) starting_ = true;
    if (wake == 0 && !tell && !more) return;
    lock.unlock();
    if (over)
        workCv_.notify_all();
    else
        for (int k = 0; k < wake; ++k)
            workCv_.notify_one();
    if (tell) doneCv_.notify_all();
    const bool started = more && pool_.addLane(*this);
    lock.lock();
    if (more) starting_ = false;
    if (started) ++lanes_;
}

void FolderCount::adopt(platform::Folder folder, const platform::Listing& listing, std::size_t from,
                        std::size_t depth) {
    Found found;
    gather(folder, listing, from, depth, options_.rule, scratch_, found);
    std::unique_lock lock(mutex_);
    if (gaveUp_ || stopping_) return;
    merge(found, false, lock);
    lock.unlock();
}

void FolderCount::lane() {
    const WalkRule rule = options_.rule.separateCopy();
    MetFolders scratch;
    LaneReader reader(stopping_);
    Found found;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (stack_.empty()) {
            if (active_ == 0) break; // nothing left to read, and nobody reading who could add some
            ++idle_;
            workCv_.wait(lock);
            --idle_;
            continue;
        }
        Item item = std::move(stack_.back());
        stack_.pop_back();
        ++active_;
        lock.unlock();
        found = {}; // what the last read left over, freed outside the lock
        try {
            read(item, rule, scratch, reader, found);
        } catch (...) {
            found = {};
            found.gaveUp = true;
        }
        item = {};
        lock.lock();
        --active_;
        merge(found, true, lock);
    }
    lock.unlock();
    workCv_.notify_all();
    doneCv_.notify_all();
}

FolderCount::Step FolderCount::step(platform::ReadObserver& observer, int waitMs) {
    std::unique_lock lock(mutex_);
    // Ended from outside (a scan nested in a stopped one has the threads now): not a whole count.
    if (gaveUp_ || stopping_) return Step::GaveUp;
    if (!stack_.empty()) {
        Item item = std::move(stack_.back());
        stack_.pop_back();
        ++active_;
        lock.unlock();
        Found found;
        // The observer lets events run, and a handler may throw: the read is over either way.
        struct Over {
            FolderCount& count;
            std::unique_lock<platform::SpinningLock>& lock;
            ~Over() {
                if (!lock.owns_lock()) lock.lock();
                --count.active_;
            }
        };
        {
            const Over over{*this, lock};
            read(item, options_.rule, scratch_, observer, found);
            item = {};
            lock.lock();
        }
        merge(found, false, lock);
        lock.unlock();
        return Step::Read;
    }
    if (active_ == 0) return Step::Done;
    ++waiters_;
    doneCv_.wait_for(lock, std::chrono::milliseconds(waitMs),
                     [&] { return stopping_ || gaveUp_ || !stack_.empty() || active_ == 0; });
    --waiters_;
    return Step::Waited;
}

MetFolders FolderCount::finish() {
    pool_.end(*this);
    std::lock_guard lock(mutex_);
    return std::move(met_);
}

bool FolderCount::waitForReads(std::size_t count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    ++waiters_;
    doneCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return stopping_ || reads_ >= count; });
    --waiters_;
    return reads_ >= count;
}

} // namespace vidivedo
