// SPDX-License-Identifier: MIT
#pragma once
// What the content comparison holds of each file it compares, for its own files alone (verify.cpp,
// verifycache.cpp).

#include "compare/verify.h"

#define XXH_STATIC_LINKING_ONLY // XXH3_generateSecret
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

namespace vidivedo {

// Kept small, since a comparison by contents alone may hold one for nearly every file scanned: the
// file's record is read from the store, and a failure is told by a fixed text and an error code.
struct Verifier::Item {
    enum Status : std::uint8_t { Pending, FirstRead, Done, Failed };
    XXH128_hash_t first{0, 0}, rest{0, 0};
    std::uint32_t file = 0;  // in the scan's store
    std::uint32_t local = 0; // in the comparison's own (files_), which the threads read
    std::uint32_t group = 0;
    const char* why = nullptr;  // a failure's text
    int error = 0;              // and the system's error code, or 0
    std::uint32_t hashedAt = 0; // when this run began to read it: milliseconds after the run began
    Status status = Pending;
    bool cached = false; // its hashes, or its first block's, came from the cache
    bool read = false;   // and this run read it
    bool whole = false;  // the hash of its bytes after the first block is known
    bool kept = false;   // written to the cache (by the caller's thread alone)

    std::string reason() const {
        std::string text = why ? why : "";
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
