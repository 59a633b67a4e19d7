// SPDX-License-Identifier: MIT
#pragma once
// The content hashes of earlier runs, kept in an SQLite database, so that a file unchanged since is
// not read again. An entry is keyed by its file system's lasting name and the inode, and holds the
// size, the last write and the last change, to the nanosecond, as they were when the file was hashed;
// it answers only while all of them still match, and only for a file whose last write and last change
// were more than a second older than its hashing (a write in the same tick of a coarse clock would not
// show). The hashes are keyed with a secret kept in the database. An answer is a reason to compare,
// never to act: whatever removes or replaces a copy compares its bytes first.

#include "compare/hashrecords.h"
#include "platform/fs.h"
#include "platform/result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vidivedo {

class HashCache {
public:
    // Where the cache lives unless told: $XDG_CACHE_HOME/vidivedo/hashes.sqlite, or ~/.cache/...
    static std::string defaultPath();

    // Opens the cache at path, or makes it. The default place's folder is made for its owner alone. A
    // link or anything but a regular file of the user's at path is refused (nullptr, notice says why);
    // a damaged database, or one that is not ours, is set aside under a new name and a new one made
    // (notice says so) in the default place, and elsewhere refused. layout tells what the hashes are of: entries made
    // by a version that hashed other bytes answer nothing.
    static std::unique_ptr<HashCache> open(const std::string& path, bool defaultPlace, std::int64_t layout,
                                           std::string& notice);
    ~HashCache();
    HashCache(const HashCache&) = delete;
    HashCache& operator=(const HashCache&) = delete;

    // The secret the hashes are keyed with.
    const unsigned char* seed() const { return seed_; }
    static constexpr std::size_t SeedSize = 32;

    // The number of a file system by its lasting name (platform::fileSystemIdentity); 0 when it cannot
    // be kept.
    std::int64_t fileSystem(const std::string& identity);

    struct File {
        std::int64_t fs = 0;
        std::uint64_t ino = 0;
        std::int64_t size = 0, mtimeNs = 0, ctimeNs = 0;
    };
    // Before the files are looked for: one read of the database for them all. Files looked for in the
    // order of their file system and inode are found with one step of it for each block of inodes.
    void startFinding();
    // The hashes of a file as the scan saw it: first of its first block, and rest of the bytes after it
    // (whole false when only the first block was ever read). False when no entry holds.
    bool find(const File& file, Digest& first, Digest& rest, bool& whole);

    // Writes entries after the finding, in transactions: begin (or tryBegin, which takes the database
    // only when no other run holds it, false otherwise), put each, and commit to go on later or end.
    // hashedAt is when the file's reading began, in nanoseconds since 1970. Put in the order of file
    // system and inode, each block of inodes is written once; in another order, more often. later: an
    // entry of a block whose row this run has written already, kept beside that row until the block
    // is next written, which costs less than writing the row again.
    void begin();
    bool tryBegin();
    void put(const File& file, std::int64_t hashedAt, const Digest& first, const Digest* rest, bool later = false);
    void commit();
    // Ends the last transaction, with the days of the entries found today that no row written has
    // marked, and once a day drops the entries no run has found for KeepDays. Fails when the database
    // was busy or failed; the reason then says what was not kept. A database found damaged meanwhile
    // is closed, and in the default place set aside.
    platform::Result end();
    static constexpr std::int64_t KeepDays = 60;

    // Entries found and not found so far.
    std::int64_t hits() const { return hits_; }
    std::int64_t misses() const { return misses_; }

private:
    using Record = hashrecords::Record;
    struct Block {
        std::int64_t fs = 0, block = 0; // fs 0: none
        bool operator==(const Block&) const = default;
        auto operator<=>(const Block&) const = default;
    };
    struct Writing {
        Block at; // fs 0: none
        std::vector<Record> fresh;
    };
    HashCache() = default;
    bool prepare();
    bool loadRows(const Block& at, std::vector<Record>* first, std::vector<Record>& later);
    bool load(const Block& at, std::vector<Record>& records);
    bool takeForWriting();
    void flush(Writing& w, bool later);
    void drop(const Block& at, bool later);
    void prune();
    void stopFinding();
    bool failed(int code);
    void close();
    platform::Result setAsideDamaged();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* find_ = nullptr;  // one block's row
    sqlite3_stmt* store_ = nullptr; // one block's row written
    sqlite3_stmt* drop_ = nullptr;  // one block's row dropped
    unsigned char seed_[SeedSize] = {};
    std::int64_t today_ = 0;
    std::int64_t hits_ = 0, misses_ = 0;
    Block found_; // the block whose records foundRecords_ holds
    std::vector<Record> foundRecords_;
    Writing first_, later_;      // the blocks being written, and their new records
    std::vector<Record> merged_; // the row written: kept, to spare allocations
    std::string bytes_;
    // Found, last found before today: the day is written with the next entries, at most once a day.
    std::vector<std::pair<Block, std::uint64_t>> foundToday_;
    std::vector<bool> foundMarked_; // of each of them, whether a row written marked it
    bool reading_ = false;
    bool inTransaction_ = false;
    bool broken_ = false; // a call failed: found nothing more, kept nothing more
    int damage_ = 0;      // the first failure that told of damage
    std::string path_, folderPath_, name_;
    bool defaultPlace_ = false;
    platform::FileInfo file_; // the database as opened: set aside only while it is still the one
};

} // namespace vidivedo
