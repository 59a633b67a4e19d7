// SPDX-License-Identifier: MIT
#include "compare/hashrecords.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vidivedo::hashrecords {

namespace {

// Where each field lies in a record. The inode is the block's, and its place in it.
enum : std::size_t {
    AtSize = 0,
    AtMtime = 8,
    AtCtime = 16,
    AtHashed = 24,
    AtFirst = 32,
    AtRest = 48,
    AtSeen = 64,
    AtPlace = 68, // 16 bits: the place, and Whole
};
// BlockFiles is a power of two, so one less than it is a mask: 1023 keeps the ten low bits of an
// inode. The five bits between these and Whole stay zero, and decode refuses a record that sets
// one.
constexpr std::uint16_t Place = BlockFiles - 1, Whole = 0x8000;
static_assert(BlockFiles <= Whole && AtPlace + 2 == RecordSize);

// Copied bytewise, since fields need not be aligned: the second record begins at byte 70. As many
// bytes are written as T has, so the argument's type must be the field's.
template <typename T> void put(char* at, const T& value) {
    std::memcpy(at, &value, sizeof value);
}

template <typename T> T take(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

bool decode(const void* bytes, std::size_t size, std::int64_t block, std::vector<Record>& records) {
    records.clear();
    // No more records than the block has inodes, whatever a row says: each is one inode's, once.
    if (!bytes || size == 0 || size % RecordSize != 0 || size / RecordSize > BlockFiles || block < 0) return false;
    const char* p = static_cast<const char*>(bytes);
    records.resize(size / RecordSize);
    for (std::size_t i = 0; i < records.size(); ++i, p += RecordSize) {
        Record& r = records[i];
        const std::uint16_t place = take<std::uint16_t>(p + AtPlace);
        // Place 5 of block 3 is inode 3 * 1024 + 5 = 3077.
        r.ino = std::uint64_t(block) * BlockFiles + (place & Place);
        // Strictly rising, so an inode given twice fails too; merge walks the old records relying
        // on this order.
        if ((i > 0 && r.ino <= records[i - 1].ino) || (place & ~(Place | Whole)) != 0) {
            records.clear();
            return false;
        }
        r.size = take<std::int64_t>(p + AtSize);
        r.mtimeNs = take<std::int64_t>(p + AtMtime);
        r.ctimeNs = take<std::int64_t>(p + AtCtime);
        r.hashedNs = take<std::int64_t>(p + AtHashed);
        r.first = {take<std::uint64_t>(p + AtFirst), take<std::uint64_t>(p + AtFirst + 8)};
        r.rest = {take<std::uint64_t>(p + AtRest), take<std::uint64_t>(p + AtRest + 8)};
        r.seen = take<std::int32_t>(p + AtSeen);
        r.whole = (place & Whole) != 0;
    }
    return true;
}

void encode(const std::vector<Record>& records, std::string& bytes) {
    bytes.assign(records.size() * RecordSize, '\0');
    char* p = bytes.data();
    for (const Record& r : records) {
        put(p + AtSize, r.size);
        put(p + AtMtime, r.mtimeNs);
        put(p + AtCtime, r.ctimeNs);
        put(p + AtHashed, r.hashedNs);
        put(p + AtFirst, r.first.low);
        put(p + AtFirst + 8, r.first.high);
        put(p + AtRest, r.whole ? r.rest.low : 0);
        put(p + AtRest + 8, r.whole ? r.rest.high : 0);
        put(p + AtSeen, r.seen);
        // Without the cast the value would be 64 bits wide and put would write six bytes past the
        // record.
        put(p + AtPlace, std::uint16_t((r.ino & Place) | (r.whole ? Whole : 0)));
        p += RecordSize;
    }
}

void merge(const std::vector<Record>& old, std::vector<Record>& fresh, const std::vector<std::uint64_t>& found,
           std::int32_t today, std::int32_t keptSince, std::vector<Record>& merged) {
    // Stable, so that records of one inode stay in the order they were put and the last of them is
    // the newest.
    std::stable_sort(fresh.begin(), fresh.end(), [](const Record& a, const Record& b) { return a.ino < b.ino; });
    merged.clear();
    std::size_t f = 0, k = 0;
    // One turn more than old has records, to take the fresh ones beyond its last. Old 5, 9 with
    // fresh 7, 9, 9, 12 gives 5, 7, the second fresh 9, and 12.
    for (std::size_t o = 0; o <= old.size(); ++o) {
        const std::uint64_t next = o < old.size() ? old[o].ino : UINT64_MAX;
        for (; f < fresh.size() && fresh[f].ino <= next; ++f)
            if (f + 1 == fresh.size() || fresh[f + 1].ino != fresh[f].ino) merged.push_back(fresh[f]);
        if (o == old.size()) break;
        if (!merged.empty() && merged.back().ino == next) continue; // replaced
        Record r = old[o];
        while (k < found.size() && found[k] < r.ino)
            ++k;
        // Marked before the day is tested, so an entry long unseen but found today stays. With
        // keptSince 19940, one seen on day 19940 is kept and one of 19939 dropped.
        if (k < found.size() && found[k] == r.ino) r.seen = today;
        if (r.seen >= keptSince) merged.push_back(r);
    }
}

} // namespace vidivedo::hashrecords
