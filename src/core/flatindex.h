// SPDX-License-Identifier: MIT
#pragma once
// An open-addressing hash table of indexes, and the one hash by which a file or folder is known.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vidivedo {

// splitmix64's finaliser: spreads both halves, since the low bits pick the slot and the high bits
// make the tag.
inline std::uint64_t mixHash(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

// "Have we met this file or folder?" is asked by device and inode, with this hash for both.
inline std::uint64_t inodeHash(std::uint64_t dev, std::uint64_t ino) {
    return mixHash(dev ^ mixHash(ino));
}

// A small open-addressing hash table of 32-bit values, keyed by a 64-bit hash and an equality test
// the caller supplies. Flat, so that a million entries cost 8 bytes a slot.
class FlatIndex {
public:
    static constexpr std::uint32_t None = 0xFFFFFFFFu;

    template <class Eq> std::uint32_t find(std::uint64_t hash, Eq&& equals) const {
        if (slots_.empty()) return None;
        const std::uint32_t tag = tagOf(hash);
        for (std::size_t i = start(tag);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.value == None) return None;
            if (s.tag == tag && equals(s.value)) return s.value;
        }
    }
    void insert(std::uint64_t hash, std::uint32_t value);
    // Puts to in the place of the value from that this hash holds (none when it holds no such value).
    void replace(std::uint64_t hash, std::uint32_t from, std::uint32_t to) {
        if (slots_.empty()) return;
        const std::uint32_t tag = tagOf(hash);
        for (std::size_t i = start(tag); slots_[i].value != None; i = (i + 1) & mask_) {
            if (slots_[i].tag == tag && slots_[i].value == from) {
                slots_[i].value = to;
                return;
            }
        }
    }
    // Starts loading the slot a find or insert of this hash begins at, for a caller that knows early.
    void prefetch(std::uint64_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[start(tagOf(hash))]);
    }
    template <class Fn> void forEach(Fn&& fn) const {
        for (const Slot& s : slots_)
            if (s.value != None) fn(s.value);
    }
    void clear();
    std::size_t size() const { return size_; }

private:
    struct Slot {
        std::uint32_t tag;
        std::uint32_t value;
    };
    // Only the high half of the hash is kept; it also picks the first slot, so a table can be
    // rebuilt from its slots alone.
    static std::uint32_t tagOf(std::uint64_t hash) { return std::uint32_t(hash >> 32); }
    std::size_t start(std::uint32_t tag) const { return std::size_t((std::uint64_t(tag) * slots_.size()) >> 32); }
    void grow();
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

} // namespace vidivedo
