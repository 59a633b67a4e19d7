// SPDX-License-Identifier: MIT
#pragma once
// The entries of one block of inodes, as one row of the hash cache keeps them: records of a fixed
// size in the order of their inodes, so that a run reads and writes some hundred files' entries with
// one step of the database rather than one each.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vidivedo {

struct Digest {
    std::uint64_t low = 0, high = 0;
};

namespace hashrecords {

struct Record {
    std::uint64_t ino = 0;
    std::int64_t size = 0, mtimeNs = 0, ctimeNs = 0;
    std::int64_t hashedNs = 0; // when its reading began
    Digest first, rest;        // rest only when whole
    std::int32_t seen = 0;     // the day a run last found or made it, since 1970
    bool whole = false;        // read to its end: rest is known
};

// Inodes a row covers: ino / BlockFiles is its block.
constexpr std::uint64_t BlockFiles = 1024;
inline std::int64_t blockOf(std::uint64_t ino) {
    return std::int64_t(ino / BlockFiles);
}

constexpr std::size_t RecordSize = 70;

// The records of a row of block, in this machine's byte order. False, records empty, unless the bytes
// are whole records, of inodes of that block, each inode once and in rising order: a row edited or
// damaged answers nothing, and is replaced when its block is next written.
bool decode(const void* bytes, std::size_t size, std::int64_t block, std::vector<Record>& records);
void encode(const std::vector<Record>& records, std::string& bytes);

// A block's records written anew: old, with fresh in their place (of an inode put twice, the last
// holds), those whose inodes found lists (rising) marked seen today, and those no run has seen since
// keptSince left out. fresh is sorted.
void merge(const std::vector<Record>& old, std::vector<Record>& fresh, const std::vector<std::uint64_t>& found,
           std::int32_t today, std::int32_t keptSince, std::vector<Record>& merged);

} // namespace hashrecords
} // namespace vidivedo
