// SPDX-License-Identifier: MIT
#pragma once
// Content comparison of the groups a scan found: a group splits into sets of byte-identical files,
// and only files that share their contents with another file of their group stay listed.

#include "core/operation.h"
#include "core/scanstate.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vidivedo {

class FolderChain;
class HashCache;

// The group number of every result row: the numbered row's number, also on the "*" rows of its group.
std::vector<std::uint32_t> rowGroups(const ScanState& state);

struct VerifyCounts {
    std::int64_t copies = 0;     // files kept: each shares its contents with another of its group
    std::int64_t sets = 0;       // sets of byte-identical files
    std::int64_t differ = 0;     // files whose contents no other file of their group shares
    std::int64_t unreadable = 0; // files that could not be read, or changed while being read
    std::int64_t fromCache = 0;  // files whose hashes an earlier run's cache gave: not read
    std::int64_t hashed = 0;     // files read and hashed by this run
    bool complete = true;        // false when Busy was cleared before every group was compared
    platform::Result failure;    // why nothing could be compared, when nothing could
    platform::Result cacheKept;  // why this run's hashes could not be kept in the cache
};

class Verifier {
public:
    Verifier(ScanState& state, OperationHost& host) : state_(state), host_(host), pump_(host) {}
    void setPumpInterval(int ms) { pump_.setInterval(ms); }
    // Reading threads; 1 reads on the caller's thread alone.
    void setJobs(int jobs) { jobs_ = jobs < 1 ? 1 : jobs; }
    // Told, on the caller's thread, of every file that is not taken for a copy because it could not
    // be read or was not the scanned file any more.
    using Problem = std::function<void(std::uint32_t file, const std::string& why)>;
    void setProblemReport(Problem report) { problem_ = std::move(report); }

    // Hashes kept between runs: found there for files unchanged since, and kept there for the files
    // read. Used only in a comparison by hashes; the cache must outlive the run.
    void setCache(HashCache* cache) { cache_ = cache; }

    // Replaces the result rows by the rows of the sets, in their order: the first row of each set
    // numbered (1, 2, ... in the order of these rows), the others captioned "*"; no ticks are set.
    // groups receives each remaining row's set number. Groups not compared to the end when Busy is
    // found cleared leave the list.
    VerifyCounts run(std::vector<std::uint32_t>& groups);
    // The same for rows grouped by the caller: rowGroup[i] is row i's group (a number from 1 to the
    // number of rows), whatever the names of its files.
    VerifyCounts run(std::vector<std::uint32_t> rowGroup, std::vector<std::uint32_t>& groups);

    // For a progress line, from any thread.
    std::int64_t bytesToVerify() const { return toVerify_.load(std::memory_order_relaxed); }
    std::int64_t bytesVerified() const { return verified_.load(std::memory_order_relaxed); }

    // A file's hashes are of its first FirstBlock bytes (a page of most file systems) and of the rest.
    // The first step reads the first block alone, and a file whose first block no other file of its
    // size shares is read no further. But a file of up to WholeSmall bytes, where a second opening
    // costs more than the bytes it spares, and one of up to WholeFirst bytes with a namesake of its
    // size, most likely its copy, are read whole at once.
    static constexpr std::int64_t FirstBlock = 4 * 1024;
    static constexpr std::int64_t WholeSmall = 16 * 1024;
    static constexpr std::int64_t WholeFirst = 64 * 1024;
    // What the hashes are of, for a cache kept by another version: changes with the block above.
    static constexpr std::int64_t HashLayout = std::int64_t(2) << 40 | FirstBlock;

private:
    struct Item;
    struct Lane;
    void markWholeFirst(std::vector<Item>& items) const;
    void readAll(std::vector<Item>& items, std::vector<std::uint32_t>& todo, bool rest);
    void readFirst(std::vector<Item>& items, std::uint32_t i, Lane& lane, bool onCaller);
    void readRest(Item& item, const platform::File& file, Lane& lane, bool onCaller);
    bool openItem(Item& item, FolderChain& chain, platform::File& file);
    bool readBytes(Item& item, const platform::File& file, std::int64_t from, std::int64_t to, Lane& lane, bool hashing,
                   bool onCaller);
    bool stillAfter(Item& item, const platform::File& file);
    void stampHashed(Item& item) const;
    void findInCache(std::vector<Item>& items);
    void waitForFirstStep(const std::vector<std::uint32_t>& todo);
    void finished(std::uint32_t i, const Item& item);
    void keepReady(const std::vector<Item>& items, bool all);
    void putInCache(const Item& item, bool whole, bool later);
    void keepInCache(std::vector<Item>& items, VerifyCounts& counts);
    // The store back to the state, unless a scan begun meanwhile has filled it: whether it went back.
    bool giveBackStore(std::uint64_t emptied);

    ScanState& state_;
    OperationHost& host_;
    EventPump pump_;
    FileStore files_; // the scan's, while the threads read it: the state holds none meanwhile
    int jobs_ = 1;
    Problem problem_;
    HashCache* cache_ = nullptr;
    std::vector<std::int64_t> fileSystems_; // the cache's number of each device of files_
    std::vector<std::uint32_t> cacheOrder_; // the items in the order of their entries' keys
    // The cache's blocks of inodes, whose rows are written while the lanes read, once the first step
    // has read all their files: each item's block, each block's first place in cacheOrder_, the
    // files of its first step not yet read, whether its row is written, and those ready to be;
    // what each item's entry was then; and the files the lanes have read, for the caller's thread.
    struct CacheBlocks {
        static constexpr std::uint32_t None = UINT32_MAX;
        enum Kept : std::uint8_t { NotKept, FirstOnly, Whole };
        std::vector<std::uint32_t> of, start, waiting, ready;
        std::vector<bool> written;
        bool ahead = false;   // rows written while the lanes read: there are lanes
        std::vector<Kept> kept;
        std::mutex mutex;
        std::vector<std::pair<std::uint32_t, Kept>> read; // under the mutex
    } blocks_;
    std::int64_t runStartNs_ = 0; // the wall clock when the comparison began
    std::atomic<std::int64_t> toVerify_{0};
    std::atomic<std::int64_t> verified_{0};
    std::atomic<bool> stop_{false};
    unsigned char secret_[192];
};

} // namespace vidivedo
