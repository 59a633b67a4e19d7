// SPDX-License-Identifier: MIT
#pragma once
// Byte-for-byte comparison of open files: the last word on whether a copy may go, where its bytes
// could have changed since they were compared (a plan days old, a kept file written meanwhile).

#include "platform/fs.h"

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

namespace vidivedo {

// Whether a and b hold the same first size bytes: read from their start, through the descriptors
// themselves. A file shorter than size differs; one longer is not told, which the caller learns from
// its size as a stat of it after the comparison gives it.
platform::Result sameBytes(const platform::File& a, const platform::File& b, std::int64_t size, bool& same);

// The bytes of the files that sets keep, each read once where memory allows, so that a set's copies
// are each read once to be compared with it. A file is known by its index and its last change when it
// was read: the caller has checked that it still has that last change, else the bytes are read anew.
class KeptBytes {
public:
    static constexpr std::int64_t MaxFile = 16 << 20; // larger ones are read again beside each copy
    static constexpr std::int64_t MaxHeld = 64 << 20;

    // Whether the bytes of the kept file of this index are held.
    bool holds(std::uint32_t index) const { return byIndex_.count(index) != 0; }
    // Whether copy holds the size bytes that kept holds.
    platform::Result same(std::uint32_t index, std::int64_t ctimeNs, const platform::File& kept,
                          const platform::File& copy, std::int64_t size, bool& same);

private:
    struct Held {
        std::uint32_t index;
        std::int64_t ctimeNs;
        std::string bytes;
    };
    std::list<Held> held_; // the last one used first
    std::unordered_map<std::uint32_t, std::list<Held>::iterator> byIndex_;
    std::int64_t heldBytes_ = 0;
};

} // namespace vidivedo
