// SPDX-License-Identifier: MIT
// The content comparison's reading of files, on the lanes: each file reached as deletion reaches it,
// its bytes hashed in two parts (its first block, and the rest), and checked to be the scanned file
// before and after. What the lanes read of the scan is the store the comparison holds meanwhile
// (files_), never the state.
#include "compare/verify.h"
#include "compare/verifyitem.h"

#include "core/folderchain.h"
#include "core/lanes.h"

#include <algorithm>
#include <array>
#include <functional>

namespace vidivedo {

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

} // namespace

// What each lane keeps of its own: a buffer, a hash's state, its checked way to the files' folders,
// and the files it read last. Files of one size in one folder lie together in the lanes' order, and
// copies are mostly among them (a module compiled at two levels, "photo (1).jpg"): one whose first
// block matches a neighbour's is read on at once, and so is the neighbour, through the files still
// open, where the second step would open both again.
struct Verifier::Lane {
    std::vector<char> buffer = std::vector<char>(Chunk);
    HashState hash;
    FolderChain chain;
    struct Read {
        std::uint32_t item = ~0u;
        std::uint32_t group = 0;
        XXH128_hash_t first{0, 0};
        platform::File file; // open while the rest of it is not read
    };
    static constexpr std::size_t Held = 4; // files it holds open, beside its chain's
    std::array<Read, Held> last;
    std::size_t next = 0;

    void remember(std::uint32_t i, const Item& item, platform::File file) {
        last[next] = Read{i, item.group, item.first, std::move(file)};
        next = (next + 1) % last.size();
    }
    Read* twin(const Item& item) {
        for (Read& r : last)
            if (r.item != ~0u && r.group == item.group && XXH128_isEqual(r.first, item.first)) return &r;
        return nullptr;
    }
};

// Reached as deletion reaches it: folder by folder from the start folder, each checked, then the file
// itself (openRecorded).
bool Verifier::openItem(Item& item, FolderChain& chain, platform::File& file) {
    item.read = true;
    const platform::Folder* folder = chain.open(files_, files_.at(item.file).folder);
    if (!folder) {
        const int error = chain.failure().error();
        return error == platform::Result::NotTheListedOne ? item.fail(Item::FolderChanged, 0)
                                                          : item.fail(Item::FolderUnopened, error);
    }
    platform::FileInfo info;
    if (const auto r = openRecorded(files_, item.file, *folder, file, info); !r)
        return r.error() == platform::Result::NotTheListedOne ? item.fail(Item::NotTheFile, 0)
                                                              : item.fail(Item::CannotOpen, r.error());
    return true;
}

// Reads bytes from to to: into the buffer from its start, or else through the lane's hash. False when
// it failed, or stopped (the item left as it was: its group is not listed). Checks nothing after.
bool Verifier::readBytes(Item& item, const platform::File& file, std::int64_t from, std::int64_t to, Lane& lane,
                         bool hashing, bool onCaller) {
    std::size_t filled = 0;
    for (std::int64_t pos = from; pos < to;) {
        if (stop_.load(std::memory_order_relaxed)) return false;
        const std::size_t want = std::size_t(std::min<std::int64_t>(to - pos, std::int64_t(Chunk)));
        char* into = lane.buffer.data() + (hashing ? 0 : filled);
        std::size_t n = 0;
        if (const auto r = platform::readAt(file, into, want, pos, n); !r)
            return item.fail(Item::CannotRead, r.error());
        if (n == 0) return item.fail(Item::ChangedWhileRead, 0); // shorter than scanned
        if (hashing) XXH3_128bits_update(lane.hash.get(), into, n);
        filled += n;
        pos += std::int64_t(n);
        verified_.fetch_add(std::int64_t(n), std::memory_order_relaxed);
        if (onCaller) {
            pump_(OperationHost::Point::Verify);
            if (!state_.Busy) stop_ = true;
        }
    }
    return true;
}

// Still the scanned file once read: one written meanwhile shows a later last change.
bool Verifier::stillAfter(Item& item, const platform::File& file) {
    platform::FileInfo info;
    if (const auto r = platform::statOf(file, info); !r) return item.fail(Item::CannotRead, r.error());
    if (!stillTheScannedFile(files_.at(item.file), files_.dev(item.file), info))
        return item.fail(Item::ChangedWhileRead, 0);
    return true;
}

// The bytes after the first block, through a file open already.
void Verifier::readRest(Item& item, const platform::File& file, Lane& lane, bool onCaller) {
    const std::int64_t size = files_.at(item.file).size;
    if (size > WholeFirst) platform::adviseSequential(file, FirstBlock);
    XXH3_128bits_reset_withSecret(lane.hash.get(), secret_, sizeof secret_);
    if (!readBytes(item, file, std::min(size, FirstBlock), size, lane, true, onCaller) || !stillAfter(item, file))
        return;
    item.rest = XXH3_128bits_digest(lane.hash.get());
    item.whole = true;
    item.status = Item::Done;
}

// Taken before anything is read: a file written after it shows a later last change. Rounded down, so
// that it is never later than the moment it tells.
void Verifier::stampHashed(Item& item) const {
    const std::int64_t ms = (realTimeNs() - runStartNs_) / 1000000;
    item.hashedAt = std::uint32_t(std::clamp<std::int64_t>(ms, 0, UINT32_MAX));
}

void Verifier::readFirst(std::vector<Item>& items, std::uint32_t i, Lane& lane, bool onCaller) {
    Item& item = items[i];
    const std::int64_t size = files_.at(item.file).size;
    stampHashed(item);
    platform::File file;
    if (!openItem(item, lane.chain, file)) return;
    const std::int64_t to = item.firstBytes(size);
    // Checked once it is read as far as this step goes, whichever way that turns out to be.
    if (!readBytes(item, file, 0, to, lane, false, onCaller)) return;
    const std::size_t block = std::size_t(std::min(to, FirstBlock));
    item.first = XXH3_128bits_withSecret(lane.buffer.data(), block, secret_, sizeof secret_);
    Lane::Read* twin = to == size ? nullptr : lane.twin(item);
    if (!twin && !stillAfter(item, file)) return;
    if (to == size) {
        item.rest =
            XXH3_128bits_withSecret(lane.buffer.data() + block, std::size_t(to) - block, secret_, sizeof secret_);
        item.whole = true;
        item.status = Item::Done;
        return lane.remember(i, item, {});
    }
    item.status = Item::FirstRead;
    if (!twin) return lane.remember(i, item, std::move(file));
    const auto more = [&](const Item& it) { // no longer left for the second step: told to the progress line
        const std::int64_t n = files_.at(it.file).size;
        toVerify_.fetch_add(n - std::min(n, FirstBlock), std::memory_order_relaxed);
    };
    if (twin->file.isOpen()) {
        more(items[twin->item]);
        readRest(items[twin->item], twin->file, lane, onCaller);
        twin->file.reset();
    }
    more(item);
    readRest(item, file, lane, onCaller);
}

// Small files read whole in the first step: those of up to WholeSmall bytes, and those of up to
// WholeFirst that share their size and their name with another, most such being copies. Names compared
// by a hash of their bytes: a collision costs only a read that is whole where it could have been short.
void Verifier::markWholeFirst(std::vector<Item>& items) const {
    struct Named {
        std::uint32_t group;
        std::size_t name;
        std::uint32_t item;
        bool operator<(const Named& o) const { return group != o.group ? group < o.group : name < o.name; }
    };
    std::vector<Named> small;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Item& it = items[i];
        const std::int64_t size = files_.at(it.file).size;
        if (it.status != Item::Pending || size <= FirstBlock || size > WholeFirst) continue;
        if (size <= WholeSmall)
            it.wholeFirst = true;
        else
            small.push_back({it.group, std::hash<std::string_view>()(files_.name(it.file)), std::uint32_t(i)});
    }
    std::sort(small.begin(), small.end());
    for (std::size_t a = 0; a < small.size();) {
        std::size_t b = a + 1;
        while (b < small.size() && small[b].group == small[a].group && small[b].name == small[a].name)
            ++b;
        if (b - a > 1)
            for (std::size_t k = a; k < b; ++k)
                items[small[k].item].wholeFirst = true;
        a = b;
    }
}

void Verifier::readAll(std::vector<Item>& items, std::vector<std::uint32_t>& todo, bool rest) {
    if (todo.empty() || stop_) return;
    const Item::Status unread = rest ? Item::FirstRead : Item::Pending;
    std::vector<std::unique_ptr<Lane>> lanes(std::size_t(jobs_) + 1);
    LaneWork work;
    work.items = todo.size();
    work.threads = jobs_;
    work.handlesEach = int(FolderChain::HeldLevels + Lane::Held + 16);
    // Files of one folder lie together in todo: a lane takes a run of them, so that its chain is reused.
    work.batch = 16;
    work.item = [&](std::size_t k, int lane) {
        Item& item = items[todo[k]];
        if (item.status != unread || stop_.load(std::memory_order_relaxed)) return;
        std::unique_ptr<Lane>& own = lanes[std::size_t(lane)];
        if (!own) own = std::make_unique<Lane>();
        if (!rest) {
            readFirst(items, todo[k], *own, lane == 0);
            if (cache_ && blocks_.ahead) finished(todo[k], item);
            return;
        }
        if (item.cached) stampHashed(item);
        platform::File file;
        if (openItem(item, own->chain, file)) readRest(item, file, *own, lane == 0);
    };
    // The state stays this thread's: the lanes touch only their items and the store the comparison holds,
    // while this thread lets events run, and writes the rows of the cache's blocks read so far.
    const bool ahead = cache_ && blocks_.ahead;
    if (ahead) work.waitMs = 5;
    work.between = [&] {
        pump_(OperationHost::Point::Verify);
        if (!state_.Busy) stop_ = true;
        if (ahead) keepReady(items, rest);
        return !stop_.load();
    };
    runLanes(work);
}

} // namespace vidivedo
