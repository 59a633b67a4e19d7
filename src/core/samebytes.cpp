// SPDX-License-Identifier: MIT
#include "core/samebytes.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vidivedo {

namespace {

// Compares open files chunk by chunk, either against each other or one against bytes already in
// memory. The returned Result tells only whether reading worked; the verdict goes out through
// same. Kept files up to MaxFile are cached in a list ordered by last use, with a map from index
// to list node and a running byte total, and these three must change together.
constexpr std::size_t Chunk = 256 * 1024;

using platform::readAt;

// Compares file with the bytes held, or with other when nothing is held.
platform::Result compare(const platform::File& file, const platform::File* other, const std::string* held,
                         std::int64_t size, bool& same) {
    same = false;
    const std::size_t chunk = std::size_t(std::min<std::int64_t>(size, Chunk));
    std::unique_ptr<char[]> a(new char[chunk + 1]), b(held ? nullptr : new char[chunk + 1]);
    for (std::int64_t pos = 0; pos < size;) {
        // The last round takes what is left: 600 KiB is read as 256, 256 and 88. With size 0 no
        // round runs and the files count as the same.
        const std::size_t want = std::size_t(std::min<std::int64_t>(size - pos, std::int64_t(chunk)));
        std::size_t got = 0, otherGot = 0;
        if (const auto r = readAt(file, a.get(), want, pos, got); !r) return r;
        // A short read means the file ends before size: a difference, not an error, so same stays
        // false.
        if (got != want) return {};
        const char* with = held ? held->data() + pos : b.get();
        if (!held) {
            if (const auto r = readAt(*other, b.get(), want, pos, otherGot); !r) return r;
            if (otherGot != want) return {};
        }
        if (std::memcmp(a.get(), with, want) != 0) return {};
        pos += std::int64_t(want);
    }
    same = true;
    return {};
}

} // namespace

platform::Result sameBytes(const platform::File& a, const platform::File& b, std::int64_t size, bool& same) {
    if (size > std::int64_t(Chunk)) {
        platform::adviseSequential(a);
        platform::adviseSequential(b);
    }
    return compare(a, &b, nullptr, size, same);
}

platform::Result KeptBytes::same(std::uint32_t index, std::int64_t ctimeNs, const platform::File& kept,
                                 const platform::File& copy, std::int64_t size, bool& same) {
    if (size > MaxFile) return sameBytes(kept, copy, size, same);
    auto found = byIndex_.find(index);
    if (found != byIndex_.end() && found->second->ctimeNs != ctimeNs) {
        // The size is taken off the total while the node still exists; found is then reset so that
        // the bytes are read anew below.
        heldBytes_ -= std::int64_t(found->second->bytes.size());
        held_.erase(found->second);
        byIndex_.erase(found);
        found = byIndex_.end();
    }
    if (found == byIndex_.end()) {
        std::string bytes(std::size_t(size), '\0');
        std::size_t got = 0;
        if (const auto r = readAt(kept, bytes.data(), bytes.size(), 0, got); !r) return r;
        if (got != bytes.size()) {
            same = false; // shorter than it was scanned: the caller finds it changed
            return {};
        }
        // Makes room from the least recently used end: with 60 MiB held and 10 coming, entries go
        // until at most 54 remain.
        while (!held_.empty() && heldBytes_ + size > MaxHeld) {
            heldBytes_ -= std::int64_t(held_.back().bytes.size());
            byIndex_.erase(held_.back().index);
            held_.pop_back();
        }
        held_.push_front({index, ctimeNs, std::move(bytes)});
        heldBytes_ += size;
        found = byIndex_.emplace(index, held_.begin()).first;
    } else if (found->second != held_.begin()) {
        // Splicing moves the node without copying its bytes, and the map's iterator to it stays
        // valid.
        held_.splice(held_.begin(), held_, found->second);
    }
    return compare(copy, nullptr, &found->second->bytes, size, same);
}

} // namespace vidivedo
