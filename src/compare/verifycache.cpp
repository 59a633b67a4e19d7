// SPDX-License-Identifier: MIT
// The content comparison's use of the hash cache: the hashes of files unchanged since an earlier run
// found before the lanes read, and those this run makes written once they are done.
#include "compare/hashcache.h"
#include "compare/verify.h"
#include "compare/verifyitem.h"

#include "core/folderchain.h"

#include <algorithm>
#include <numeric>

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
}

// One file's hashes, for the next run; on the caller's thread, in a transaction.
void Verifier::putInCache(const Item& it) {
    const FileRec& rec = files_.at(it.file);
    if (rec.device >= fileSystems_.size() || fileSystems_[rec.device] <= 0) return;
    const HashCache::File key{fileSystems_[rec.device], rec.ino, rec.size, nanoseconds(rec.mtimeSec, rec.mtimeNsec),
                              rec.ctimeNs};
    // Read whole, or its first block alone: the rest of one whose first block no other file shared is
    // not known. Of one no larger than its first block, there is no rest to keep.
    const Digest rest = digest(it.rest);
    const bool keepRest = it.whole && rec.size > FirstBlock;
    cache_->put(key, runStartNs_ + std::int64_t(it.hashedAt) * 1000000, digest(it.first), keepRest ? &rest : nullptr);
}

// The hashes this run made; on the caller's thread, once the lanes are done. In the order the entries
// were looked for in, that of their keys.
void Verifier::keepInCache(std::vector<Item>& items, VerifyCounts& counts) {
    cache_->begin();
    for (const std::uint32_t i : cacheOrder_) {
        const Item& it = items[i];
        if (it.cached) ++counts.fromCache;
        if (!it.read || it.status == Item::Failed || it.status == Item::Pending) continue;
        ++counts.hashed;
        putInCache(it);
    }
    cacheOrder_ = {};
    counts.cacheKept = cache_->end();
}

} // namespace vidivedo
