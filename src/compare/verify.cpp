// SPDX-License-Identifier: MIT
#include "compare/verify.h"

#include "compare/hashcache.h"
#include "compare/verifyitem.h"
#include "core/folderchain.h"
#include "core/lanes.h"
#include "core/release.h"
#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vidivedo {

std::vector<std::uint32_t> rowGroups(const ScanState& state) {
    const ResultList& results = state.results;
    const FileStore& files = state.files;
    std::vector<std::uint32_t> groups(results.size(), 0);
    // A group's rows: its numbered row, at once followed by the row of the file met first, and any
    // "*" rows appended later, which the seen-files table leads back to that first file.
    std::vector<std::uint32_t> groupOfFirst;
    std::string folded;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ResultRow& r = results.at(i);
        if (r.group != 0) {
            groups[i] = r.group;
            continue;
        }
        if (i > 0 && results.at(i - 1).group != 0) {
            groups[i] = results.at(i - 1).group;
            if (groupOfFirst.size() <= r.file) groupOfFirst.resize(files.count(), 0);
            groupOfFirst[r.file] = groups[i];
            continue;
        }
        if (!state.table.exists()) continue;
        folded.clear();
        foldName(files.name(r.file), folded);
        const int seen = state.table.lookup(files, folded, files.at(r.file).size);
        if (seen == SeenTable::NotFound) continue;
        const std::uint32_t first = state.table.file(seen);
        if (first < groupOfFirst.size()) groups[i] = groupOfFirst[first];
    }
    return groups;
}

namespace {

constexpr std::size_t Chunk = 256 * 1024;

// A streaming hash's state, freed on every way out.
class HashState {
public:
    HashState() : state_(XXH3_createState()) {
        if (!state_) throw std::bad_alloc();
    }
    ~HashState() { XXH3_freeState(state_); }
    HashState(const HashState&) = delete;
    HashState& operator=(const HashState&) = delete;
    XXH3_state_t* get() const { return state_; }

private:
    XXH3_state_t* state_;
};

bool operator<(const XXH128_hash_t& a, const XXH128_hash_t& b) {
    return a.high64 != b.high64 ? a.high64 < b.high64 : a.low64 < b.low64;
}

} // namespace

void Verifier::readOne(Item& item, bool rest, std::vector<char>& buffer, void* hashState, FolderChain& chain,
                       bool onCaller) {
    auto* hs = static_cast<XXH3_state_t*>(hashState);
    const auto fail = [&](Item::Why why, int err) {
        item.status = Item::Failed;
        item.why = why;
        item.error = std::int16_t(err);
    };
    // Reached as deletion reaches it: folder by folder from the start folder, each checked, and the
    // file itself checked to be the scanned one (its last change included) before and after reading.
    // What the threads read is the store the comparison holds, never the scan's state.
    const FileStore& files = files_;
    const FileRec& rec = files.at(item.file);
    const std::uint64_t dev = files.dev(item.file);
    // Taken before anything is read: a file written after it shows a later last change.
    if (!rest || item.cached) {
        // Rounded down, so that it is never later than the moment it tells.
        const std::int64_t ms = (realTimeNs() - runStartNs_) / 1000000;
        item.hashedAt = std::uint32_t(std::clamp<std::int64_t>(ms, 0, UINT32_MAX));
    }
    item.read = true;
    const platform::Folder* folder = chain.open(files, rec.folder);
    if (!folder) return fail(Item::FolderChanged, 0);
    // Its place is held and checked before anything opens it: a FIFO or device put there is never opened.
    platform::PathHandle place;
    platform::FileInfo info;
    if (const auto r = platform::openPath(*folder, files.name(item.file), place, info); !r)
        return fail(Item::CannotOpen, r.error());
    if (!stillTheScannedFile(rec, dev, info)) return fail(Item::NotTheFile, 0);
    platform::File file;
    if (const auto r = platform::openForReading(place, file, info); !r) {
        if (r.error() == platform::Result::NotTheListedOne) return fail(Item::NotTheFile, 0);
        return fail(Item::CannotOpen, r.error());
    }
    if (!stillTheScannedFile(rec, dev, info)) return fail(Item::NotTheFile, 0);

    const std::int64_t from = rest ? firstStep(rec.size) : 0;
    const std::int64_t to = rest ? rec.size : firstStep(rec.size);
    if (rest) {
        platform::adviseSequential(file, from);
        XXH3_128bits_reset_withSecret(hs, secret_, sizeof secret_);
    }
    std::int64_t pos = from;
    std::size_t filled = 0; // the first block is hashed in one go, from the buffer
    while (pos < to) {
        if (stop_.load(std::memory_order_relaxed)) return; // left pending: its group is not listed
        const std::size_t want = std::size_t(std::min<std::int64_t>(to - pos, std::int64_t(Chunk)));
        char* into = rest ? buffer.data() : buffer.data() + filled;
        std::size_t n = 0;
        if (const auto r = platform::readAt(file, into, want, pos, n); !r) return fail(Item::CannotRead, r.error());
        if (n == 0) return fail(Item::ChangedWhileRead, 0); // shorter than scanned
        if (rest)
            XXH3_128bits_update(hs, into, std::size_t(n));
        else
            filled += std::size_t(n);
        pos += std::int64_t(n);
        verified_.fetch_add(std::int64_t(n), std::memory_order_relaxed);
        if (onCaller) {
            pump_(OperationHost::Point::Verify);
            if (!state_.Busy) stop_ = true;
        }
    }
    if (const auto r = platform::statOf(file, info); !r) return fail(Item::CannotRead, r.error());
    if (!stillTheScannedFile(rec, dev, info)) return fail(Item::ChangedWhileRead, 0);
    if (rest) {
        item.rest = XXH3_128bits_digest(hs);
        item.whole = true;
        item.status = Item::Done;
    } else {
        item.first = XXH3_128bits_withSecret(buffer.data(), filled, secret_, sizeof secret_);
        item.status = rec.size > WholeFirst ? Item::FirstRead : Item::Done;
    }
}

void Verifier::readAll(std::vector<Item>& items, std::vector<std::uint32_t>& todo, bool rest) {
    if (todo.empty() || stop_) return;
    const Item::Status unread = rest ? Item::FirstRead : Item::Pending;
    // What each lane keeps of its own: a buffer, a hash's state, its checked way to the files' folders.
    struct Lane {
        std::vector<char> buffer = std::vector<char>(Chunk);
        HashState hash;
        FolderChain chain;
    };
    std::vector<std::unique_ptr<Lane>> lanes(std::size_t(jobs_) + 1);
    LaneWork work;
    work.items = todo.size();
    work.threads = jobs_;
    // Files of one folder lie together in todo: a lane takes a run of them, so that its chain is reused.
    work.batch = 16;
    work.item = [&](std::size_t k, int lane) {
        Item& item = items[todo[k]];
        if (item.status != unread || stop_.load(std::memory_order_relaxed)) return;
        std::unique_ptr<Lane>& own = lanes[std::size_t(lane)];
        if (!own) own = std::make_unique<Lane>();
        readOne(item, rest, own->buffer, own->hash.get(), own->chain, lane == 0);
        if (cache_ && item.status == Item::Done) {
            std::lock_guard lock(finishedMutex_);
            finished_.push_back(todo[k]);
        }
    };
    // The state stays this thread's: the lanes touch only their items and the store the comparison holds,
    // while this thread lets events run, and writes what they have hashed to the cache.
    if (cache_) work.waitMs = 5;
    work.between = [&] {
        pump_(OperationHost::Point::Verify);
        if (!state_.Busy) stop_ = true;
        if (cache_) keepFinished(items);
        return !stop_.load();
    };
    runLanes(work);
}

bool Verifier::giveBackStore(std::uint64_t emptied) {
    const FileStore& now = state_.files;
    const bool untouched = now.generation() == emptied && now.count() == 0 && now.folderCount() == 0;
    if (untouched) state_.files = std::move(files_);
    files_ = FileStore();
    return untouched;
}

VerifyCounts Verifier::run(std::vector<std::uint32_t>& groups) {
    return run(rowGroups(state_), groups);
}

VerifyCounts Verifier::run(std::vector<std::uint32_t> rowGroup, std::vector<std::uint32_t>& groups) {
    static_assert(sizeof(Item) == 48, "one for nearly every file a comparison by contents scans");
    VerifyCounts counts;
    runStartNs_ = realTimeNs();
    stop_ = false;
    verified_ = 0;
    toVerify_ = 0;
    // A secret key, drawn anew for each run, or with a cache the one kept in it: contents crafted to
    // collide under the public hash function would have to be made against a key their maker never sees.
    unsigned char seed[HashCache::SeedSize];
    if (cache_) {
        std::memcpy(seed, cache_->seed(), sizeof seed); // the cache's hashes are made with its own key
    } else if (const platform::Result r = platform::randomBytes(seed, sizeof seed); !r) {
        counts.complete = false;
        counts.failure = r.because("no random numbers to key the comparison with");
        state_.results = ResultList(); // none compared, none listed
        groups.clear();
        return counts;
    }
    XXH3_generateSecret(secret_, sizeof secret_, seed, sizeof seed);

    const std::size_t rows = state_.results.size();
    std::vector<Item> items(rows);
    std::vector<std::uint32_t> todo;
    std::int64_t firstBytes = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        items[i].file = state_.results.at(i).file;
        items[i].group = rowGroup[i];
    }
    // The items say all the rows did: what a large comparison holds from here on is its items.
    release(rowGroup);
    state_.results = ResultList();
    // The threads read the scan's store, taken out of the state until they are done: a handler that
    // the events run meanwhile sees no files (and no rows), and a scan it begins fills a store of its own.
    files_ = std::move(state_.files);
    state_.files.clear();
    const std::uint64_t emptied = state_.files.generation();
    struct GiveBack { // on every way out, an exception's too
        Verifier& verifier;
        std::uint64_t emptied;
        bool done = false;
        bool operator()() {
            done = true;
            return verifier.giveBackStore(emptied);
        }
        ~GiveBack() {
            if (!done) verifier.giveBackStore(emptied);
        }
    } giveBack{*this, emptied};
    fileSystems_.clear();
    finished_.clear();
    if (cache_) findInCache(items);
    todo.clear();
    for (std::size_t i = 0; i < rows; ++i) {
        if (items[i].status != Item::Pending) continue;
        todo.push_back(std::uint32_t(i));
        firstBytes += firstStep(files_.at(items[i].file).size);
    }
    toVerify_ = firstBytes;
    const auto byFolder = [&](std::uint32_t a, std::uint32_t b) {
        const std::uint32_t fa = files_.at(items[a].file).folder, fb = files_.at(items[b].file).folder;
        return fa != fb ? fa < fb : a < b;
    };
    std::sort(todo.begin(), todo.end(), byFolder);
    readAll(items, todo, false);

    // Files whose first block another file of their group shares are read to the end.
    const auto byContents = [&](std::uint32_t a, std::uint32_t b) {
        const Item &x = items[a], &y = items[b];
        if (x.group != y.group) return x.group < y.group;
        if (!XXH128_isEqual(x.first, y.first)) return x.first < y.first;
        return x.rest < y.rest;
    };
    // A file the cache knows whole counts among them by its first block, but is not read again.
    const auto knownWhole = [&](const Item& it) { return it.cached && it.whole; };
    const auto sameFirst = [&](const Item& x, const Item& y) {
        return x.group == y.group && XXH128_isEqual(x.first, y.first);
    };
    std::vector<std::uint32_t> order;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].status == Item::FirstRead || knownWhole(items[i])) order.push_back(std::uint32_t(i));
    std::sort(order.begin(), order.end(), byContents);
    todo.clear();
    std::int64_t restBytes = 0;
    for (std::size_t a = 0; a < order.size();) {
        std::size_t b = a + 1;
        while (b < order.size() && sameFirst(items[order[b]], items[order[a]]))
            ++b;
        for (std::size_t k = a; k < b; ++k) {
            Item& it = items[order[k]];
            if (it.status != Item::FirstRead) continue;
            if (b - a == 1) {
                it.status = Item::Done; // alone already: no need to read on
            } else {
                todo.push_back(order[k]);
                restBytes += files_.at(it.file).size - firstStep(files_.at(it.file).size);
            }
        }
        a = b;
    }
    std::sort(todo.begin(), todo.end(), byFolder);
    toVerify_ = firstBytes + restBytes;
    readAll(items, todo, true);
    release(todo);
    if (cache_) keepInCache(items, counts);
    // A handler run meanwhile that began a scan of its own: these rows are not its files.
    if (!giveBack()) {
        counts.complete = false;
        groups.clear();
        return counts;
    }

    // A group with a file not read to its end (stopped) is left out as a whole.
    std::vector<bool> unfinished(rows + 1, false);
    for (const Item& it : items) {
        if (it.status == Item::Pending || it.status == Item::FirstRead) {
            if (it.group < unfinished.size()) unfinished[it.group] = true;
            counts.complete = false;
        }
    }
    const auto left = [&](const Item& it) { return it.group >= unfinished.size() || unfinished[it.group]; };

    order.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].status == Item::Done && !left(items[i])) order.push_back(std::uint32_t(i));
        if (items[i].status == Item::Failed) {
            ++counts.unreadable;
            if (problem_) problem_(items[i].file, items[i].reason());
        }
    }
    std::sort(order.begin(), order.end(), byContents);
    constexpr std::uint32_t NoSet = ~0u;
    std::vector<std::uint32_t> setOf(items.size(), NoSet); // the set's first item in sorted order
    for (std::size_t a = 0; a < order.size();) {
        std::size_t b = a + 1;
        while (b < order.size() && items[order[b]].sameContents(items[order[a]]))
            ++b;
        if (b - a == 1) {
            ++counts.differ;
        } else {
            ++counts.sets;
            counts.copies += std::int64_t(b - a);
            for (std::size_t k = a; k < b; ++k)
                setOf[order[k]] = std::uint32_t(a);
        }
        a = b;
    }
    const std::size_t listed = order.size();
    release(order);

    // Each set numbered by its first file in the order met. The items go before the rows are made,
    // which a large comparison would otherwise hold both of.
    std::vector<std::uint32_t> number(listed + 1, 0), keptFiles;
    keptFiles.reserve(std::size_t(counts.copies));
    groups.clear();
    groups.reserve(std::size_t(counts.copies));
    std::uint32_t sets = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (setOf[i] == NoSet) continue;
        std::uint32_t& n = number[setOf[i]];
        if (n == 0) n = ++sets;
        keptFiles.push_back(items[i].file);
        groups.push_back(n);
    }
    release(number);
    release(setOf);
    release(items);
    ResultList kept;
    kept.reserve(keptFiles.size());
    std::uint32_t numbered = 0;
    for (std::size_t k = 0; k < keptFiles.size(); ++k) {
        const bool firstOfSet = groups[k] > numbered;
        if (firstOfSet) numbered = groups[k];
        kept.append(keptFiles[k], firstOfSet ? groups[k] : 0);
    }
    state_.results = std::move(kept);
    return counts;
}

} // namespace vidivedo
