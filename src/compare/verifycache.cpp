// SPDX-License-Identifier: MIT
// The content comparison's use of the hash cache: the hashes of files unchanged since an earlier run
// found before the lanes read, and those this run makes written while they read, a block of inodes once
// its files are read, and once they are done.
#include "compare/hashcache.h"
#include "compare/verify.h"
#include "compare/verifyitem.h"

#include "core/folderchain.h"
#include "core/release.h"

#include <algorithm>
#include <numeric>
#include <span>

namespace vidivedo {

namespace {

Digest digest(const XXH128_hash_t& h) {
    return {h.low64, h.high64};
}

XXH128_hash_t hash(const Digest& d) {
    return {d.low, d.high};
}

} // namespace

// Each file unchanged since an earlier run hashed it takes that run's hashes, and is not read; on the
// caller's thread, before the lanes start.
void Verifier::findInCache(std::vector<Item>& items) {
    constexpr std::int64_t Unknown = -1;
    FolderChain chain;
    std::string identity;
    // In the order of the entries' keys, so that each block of them is read once, and written once.
    std::vector<std::uint32_t>& order = cacheOrder_;
    order.resize(items.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const FileRec &x = files_.at(items[a].file), &y = files_.at(items[b].file);
        return x.device != y.device ? x.device < y.device : x.ino < y.ino;
    });
    // A file no larger than its first block has nothing after it: the entry keeps no hash of that.
    const XXH128_hash_t nothing = XXH3_128bits_withSecret(nullptr, 0, secret_, sizeof secret_);
    cache_->startFinding();
    for (const std::uint32_t i : order) {
        Item& it = items[i];
        const FileRec& rec = files_.at(it.file);
        if (rec.device >= fileSystems_.size()) fileSystems_.resize(std::size_t(rec.device) + 1, Unknown);
        std::int64_t& fs = fileSystems_[rec.device];
        if (fs == Unknown) {
            fs = 0;
            // Told by the file's own folder, reached as its reading would reach it.
            if (const platform::Folder* folder = chain.open(files_, rec.folder))
                if (platform::fileSystemIdentity(*folder, files_.dev(it.file), identity))
                    fs = cache_->fileSystem(identity);
        }
        if (fs == 0) continue;
        Digest first, rest;
        bool whole = false;
        const HashCache::File key{fs, rec.ino, rec.size, nanoseconds(rec.mtimeSec, rec.mtimeNsec), rec.ctimeNs};
        if (!cache_->find(key, first, rest, whole)) continue;
        it.cached = true;
        it.first = hash(first);
        if (rec.size <= FirstBlock) {
            it.rest = nothing;
            it.whole = true;
            it.status = Item::Done;
        } else if (whole) {
            it.rest = hash(rest);
            it.whole = true;
            it.status = Item::Done;
        } else {
            it.status = Item::FirstRead;
        }
    }
    // The blocks, each a run of cacheOrder_ of one file system and block of inodes.
    blocks_.of.assign(items.size(), CacheBlocks::None);
    blocks_.kept.assign(items.size(), CacheBlocks::NotKept);
    blocks_.start.clear();
    std::pair<std::int64_t, std::int64_t> last{0, 0};
    for (std::size_t k = 0; k < order.size(); ++k) {
        const FileRec& rec = files_.at(items[order[k]].file);
        const std::int64_t fs = fileSystems_[rec.device];
        if (fs <= 0) continue;
        const std::pair<std::int64_t, std::int64_t> at{fs, hashrecords::blockOf(rec.ino)};
        if (blocks_.start.empty() || at != last) blocks_.start.push_back(std::uint32_t(k));
        last = at;
        blocks_.of[order[k]] = std::uint32_t(blocks_.start.size() - 1);
    }
    blocks_.start.push_back(std::uint32_t(order.size()));
}

// The files the first step reads, counted in their blocks.
void Verifier::waitForFirstStep(const std::vector<std::uint32_t>& todo) {
    const std::size_t n = blocks_.start.size() - 1;
    blocks_.waiting.assign(n, 0);
    blocks_.written.assign(n, false);
    blocks_.ready.clear();
    blocks_.read.clear();
    blocks_.ahead = jobs_ > 1; // one thread alone would only wait for the disk sooner
    for (const std::uint32_t i : todo)
        if (blocks_.of[i] != CacheBlocks::None) ++blocks_.waiting[blocks_.of[i]];
}

// A file the first step has read, told by the lane that read it, while it is that lane's alone: how
// far its hashes are known. What the lane reads of it later (a copy's rest) is kept once all is read.
void Verifier::finished(std::uint32_t i, const Item& item) {
    const CacheBlocks::Kept kept = item.status == Item::Done        ? CacheBlocks::Whole
                                   : item.status == Item::FirstRead ? CacheBlocks::FirstOnly
                                                                    : CacheBlocks::NotKept;
    std::lock_guard lock(blocks_.mutex);
    blocks_.read.emplace_back(i, kept);
}

// On the caller's thread while the lanes read: the rows of the blocks whose files are all read, a few
// at a time (each transaction ends waiting for the disk: not for every block), and not too many, so
// that the caller is soon back to let events run and see the lanes done; the first step's last
// blocks are written while the second reads. Only when no other run is writing. Of the files, only
// what the lanes no longer write is read: the first block's hash and the moment of hashing, and the
// rest's hash of a file read whole.
void Verifier::keepReady(const std::vector<Item>& items, bool all) {
    constexpr std::size_t AtOnce = 16, AtMost = 32;
    std::vector<std::pair<std::uint32_t, CacheBlocks::Kept>> read;
    {
        std::lock_guard lock(blocks_.mutex);
        read.swap(blocks_.read);
    }
    for (const auto& [i, kept] : read) {
        blocks_.kept[i] = kept;
        const std::uint32_t b = blocks_.of[i];
        if (b != CacheBlocks::None && --blocks_.waiting[b] == 0) blocks_.ready.push_back(b);
    }
    if (blocks_.ready.empty() || (!all && blocks_.ready.size() < AtOnce) || !cache_->tryBegin()) return;
    std::sort(blocks_.ready.begin(), blocks_.ready.end());
    const std::size_t n = std::min(blocks_.ready.size(), AtMost);
    for (const std::uint32_t b : std::span(blocks_.ready).first(n)) {
        for (std::uint32_t k = blocks_.start[b]; k < blocks_.start[b + 1]; ++k) {
            const std::uint32_t j = cacheOrder_[k];
            if (blocks_.of[j] == b && blocks_.kept[j] != CacheBlocks::NotKept)
                putInCache(items[j], blocks_.kept[j] == CacheBlocks::Whole, false);
        }
        blocks_.written[b] = true;
    }
    blocks_.ready.erase(blocks_.ready.begin(), blocks_.ready.begin() + std::ptrdiff_t(n));
    cache_->commit();
}

// One file's hashes, for the next run; on the caller's thread, in a transaction. whole: its rest is
// known. Reads nothing a lane may still write.
void Verifier::putInCache(const Item& it, bool whole, bool later) {
    const FileRec& rec = files_.at(it.file);
    if (rec.device >= fileSystems_.size() || fileSystems_[rec.device] <= 0) return;
    const HashCache::File key{fileSystems_[rec.device], rec.ino, rec.size, nanoseconds(rec.mtimeSec, rec.mtimeNsec),
                              rec.ctimeNs};
    // Read whole, or its first block alone: the rest of one whose first block no other file shared is
    // not known. Of one no larger than its first block, there is no rest to keep.
    const bool keepRest = whole && rec.size > FirstBlock;
    const Digest rest = keepRest ? digest(it.rest) : Digest{}; // a lane may still be writing it otherwise
    cache_->put(key, runStartNs_ + std::int64_t(it.hashedAt) * 1000000, digest(it.first), keepRest ? &rest : nullptr,
                later);
}

// The rest of the hashes this run made; on the caller's thread, once the lanes are done. In the order
// the entries were looked for in, that of their keys. Of a block written already, only what is known
// since: the rest of a file then known by its first block alone.
void Verifier::keepInCache(std::vector<Item>& items, VerifyCounts& counts) {
    cache_->begin();
    for (const std::uint32_t i : cacheOrder_) {
        const Item& it = items[i];
        if (it.cached) ++counts.fromCache;
        if (!it.read || it.status == Item::Failed || it.status == Item::Pending) continue;
        ++counts.hashed;
        const std::uint32_t b = blocks_.of[i];
        if (b == CacheBlocks::None || !blocks_.written[b])
            putInCache(it, it.whole, false);
        else if (it.whole && blocks_.kept[i] != CacheBlocks::Whole)
            putInCache(it, true, true);
    }
    cacheOrder_ = {};
    release(blocks_.of);
    release(blocks_.kept);
    counts.cacheKept = cache_->end();
}

} // namespace vidivedo
