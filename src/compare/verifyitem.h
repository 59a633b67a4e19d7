// SPDX-License-Identifier: MIT
#pragma once
// What the content comparison holds of each file it compares, for its own files alone (verify.cpp,
// verifycache.cpp).

#include "compare/verify.h"

#define XXH_STATIC_LINKING_ONLY // XXH3_generateSecret
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

namespace vidivedo {

// Kept small, since a comparison by contents alone holds one for nearly every file scanned: the
// file's record is read from the store, and a failure is told by the number of a fixed text and the
// system's error code. An item is written by one thread at a time (a lane while it reads the file,
// the caller's thread before and after), so its flags may share a byte. While the lanes read on, the
// caller's thread reads of a file whose first step a lane has told done only what no lane writes any
// more: file, first and hashedAt, and rest when it was read whole then (Verifier::keepReady).
struct Verifier::Item {
    enum Status : std::uint8_t { Pending, FirstRead, Done, Failed };
    enum Why : std::uint8_t {
        NoFailure,
        FolderChanged,
        CannotOpen,
        NotTheFile,
        CannotRead,
        ChangedWhileRead,
        FolderUnopened
    };
    XXH128_hash_t first{0, 0}, rest{0, 0};
    std::uint32_t file = 0; // in the scan's store
    std::uint32_t group = 0;
    std::uint32_t hashedAt = 0; // when this run began to read it: milliseconds after the run began
    std::int16_t error = 0;     // the system's error code of a failure, or 0
    Why why = NoFailure;
    std::uint8_t status : 2 = Pending;
    bool cached : 1 = false;     // its hashes, or its first block's, came from the cache
    bool read : 1 = false;       // and this run read it
    bool whole : 1 = false;      // the hash of its bytes after the first block is known
    bool wholeFirst : 1 = false; // read whole in the first step

    // The bytes its first step reads.
    std::int64_t firstBytes(std::int64_t size) const {
        return wholeFirst ? size : std::min(size, Verifier::FirstBlock);
    }

    // Marks it failed; false, for the caller to return.
    bool fail(Why failure, int err) {
        status = Failed;
        why = failure;
        error = std::int16_t(err);
        return false;
    }

    std::string reason() const {
        static const char* const texts[] = {"",
                                            "its folder is not the scanned one any more",
                                            "cannot open",
                                            "not the scanned file any more",
                                            "cannot read",
                                            "changed while being read",
                                            "cannot open its folder"};
        std::string text = texts[why];
        if (error != 0) {
            text += ": ";
            text += std::strerror(error);
        }
        return text;
    }

    bool sameContents(const Item& o) const {
        return group == o.group && XXH128_isEqual(first, o.first) && XXH128_isEqual(rest, o.rest);
    }
};

// The wall clock, in nanoseconds since 1970: what a file's times are compared with.
inline std::int64_t realTimeNs() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace vidivedo
