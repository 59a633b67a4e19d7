// SPDX-License-Identifier: MIT
// The hash cache's writing: this run's entries into the rows of their blocks, the days entries were
// found, and once a day the dropping of entries no run has found for long.
#include "compare/hashcache.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace vidivedo {

void HashCache::begin() {
    if (!takeForWriting()) return;
    if (inTransaction_) return;
    if (failed(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr))) return;
    inTransaction_ = true;
}

bool HashCache::tryBegin() {
    if (!takeForWriting()) return false;
    if (inTransaction_) return true;
    // Not waiting: the caller's thread lets events run meanwhile, and what is not written now is later.
    sqlite3_busy_timeout(db_, 0);
    const int code = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db_, 5000);
    if ((code & 0xff) == SQLITE_BUSY) return false;
    if (failed(code)) return false;
    inTransaction_ = true;
    return true;
}

// The finding over: the entries found today in the order of their blocks, for the rows written to
// mark them. False when nothing may be written.
bool HashCache::takeForWriting() {
    stopFinding();
    if (reading_) {
        failed(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr));
        reading_ = false;
    }
    found_ = {}; // other runs may write from now on: rows are read again, in a transaction
    if (foundMarked_.size() != foundToday_.size()) {
        std::sort(foundToday_.begin(), foundToday_.end());
        foundMarked_.assign(foundToday_.size(), false);
    }
    return !broken_;
}

void HashCache::put(const File& file, std::int64_t hashedAt, const Digest& first, const Digest* rest, bool later) {
    if (broken_ || !inTransaction_ || file.fs == 0) return;
    Writing& w = later ? later_ : first_;
    const Block at{file.fs, hashrecords::blockOf(file.ino)};
    if (w.at != at) {
        flush(w, later);
        w.at = at;
    }
    Record r;
    r.ino = file.ino;
    r.size = file.size;
    r.mtimeNs = file.mtimeNs;
    r.ctimeNs = file.ctimeNs;
    r.hashedNs = hashedAt;
    r.first = first;
    r.whole = rest != nullptr;
    if (rest) r.rest = *rest;
    r.seen = std::int32_t(today_);
    w.fresh.push_back(r);
}

// A row of the block written to: in the first, its records with this run's new ones in their place,
// those found today marked so, and those no run has found for KeepDays left out, the later row folded
// in and dropped; in the later one, the new records beside those it holds, unless they would be more
// than a quarter of the first's.
void HashCache::flush(Writing& w, bool later) {
    if (w.at.fs == 0) return;
    const Block at = w.at;
    w.at = {};
    std::vector<Record> old, first;
    bool dropLater = false;
    if (later) {
        loadRows(at, &first, old);
        // Beside a row of few entries, or many new ones: written into the row itself, so that the
        // database stays small.
        if (w.fresh.size() + old.size() > first.size() / 4) {
            hashrecords::merge(first, old, {}, 0, INT32_MIN, merged_);
            old.swap(merged_);
            later = false;
            dropLater = true;
        }
    } else {
        dropLater = load(at, old);
    }
    std::vector<std::uint64_t> found;
    if (!later) {
        const auto [from, to] = std::equal_range(foundToday_.begin(), foundToday_.end(), std::make_pair(at, 0),
                                                 [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto f = from; f != to; ++f) {
            found.push_back(f->second);
            foundMarked_[std::size_t(f - foundToday_.begin())] = true;
        }
    }
    hashrecords::merge(old, w.fresh, found, std::int32_t(today_), std::int32_t(today_ - KeepDays), merged_);
    w.fresh.clear();
    if (!later && dropLater) drop(at, true);
    if (merged_.empty()) return drop(at, later); // a row left with nothing, or none that is whole records
    std::int32_t oldest = merged_.front().seen;
    for (const Record& r : merged_)
        oldest = std::min(oldest, r.seen);
    hashrecords::encode(merged_, bytes_);
    sqlite3_bind_int64(store_, 1, at.fs);
    sqlite3_bind_int64(store_, 2, at.block);
    sqlite3_bind_int64(store_, 3, later ? 1 : 0);
    sqlite3_bind_int64(store_, 4, oldest);
    sqlite3_bind_blob(store_, 5, bytes_.data(), int(bytes_.size()), SQLITE_STATIC);
    failed(sqlite3_step(store_));
    sqlite3_reset(store_);
}

void HashCache::drop(const Block& at, bool later) {
    sqlite3_bind_int64(drop_, 1, at.fs);
    sqlite3_bind_int64(drop_, 2, at.block);
    sqlite3_bind_int64(drop_, 3, later ? 1 : 0);
    failed(sqlite3_step(drop_));
    sqlite3_reset(drop_);
}

// Once a day: the rows that hold entries no run has found for KeepDays, written without them.
void HashCache::prune() {
    sqlite3_stmt* st = nullptr;
    if (failed(sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE key='pruned'", -1, &st, nullptr))) return;
    const bool due = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int64(st, 0) < today_;
    sqlite3_finalize(st);
    if (!due) return;
    std::vector<Block> old;
    if (failed(sqlite3_prepare_v2(db_, "SELECT DISTINCT fs, block FROM entries WHERE oldest < ?", -1, &st, nullptr)))
        return;
    sqlite3_bind_int64(st, 1, today_ - KeepDays);
    int code;
    while ((code = sqlite3_step(st)) == SQLITE_ROW)
        old.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1)});
    failed(code);
    sqlite3_finalize(st);
    for (const Block& at : old) {
        first_.at = at;
        flush(first_, false);
    }
    failed(sqlite3_exec(db_, ("UPDATE meta SET value=" + std::to_string(today_) + " WHERE key='pruned'").c_str(),
                        nullptr, nullptr, nullptr));
}

void HashCache::commit() {
    if (!inTransaction_) return;
    flush(first_, false);
    flush(later_, true);
    failed(sqlite3_exec(db_, broken_ ? "ROLLBACK" : "COMMIT", nullptr, nullptr, nullptr));
    inTransaction_ = false;
}

platform::Result HashCache::end() {
    if (!inTransaction_ && damage_ != 0) return setAsideDamaged();
    if (!inTransaction_)
        return broken_ ? platform::Result::refused("the hash cache failed: this run's hashes were not kept")
                       : platform::Result();
    if (!broken_) {
        flush(first_, false);
        flush(later_, true);
        // The blocks of entries found today that no row written has marked.
        for (std::size_t f = 0; f < foundToday_.size(); ++f)
            if (!foundMarked_[f]) {
                first_.at = foundToday_[f].first;
                flush(first_, false);
            }
        prune();
    }
    foundToday_.clear();
    foundMarked_.clear();
    first_.fresh.clear();
    later_.fresh.clear();
    const char* last = broken_ ? "ROLLBACK" : "COMMIT";
    const int code = sqlite3_exec(db_, last, nullptr, nullptr, nullptr);
    inTransaction_ = false;
    failed(code);
    if (damage_ != 0) return setAsideDamaged();
    if (broken_ || code != SQLITE_OK) {
        broken_ = true;
        return platform::Result::refused(std::string("the hash cache failed (") + sqlite3_errmsg(db_) +
                                         "): this run's hashes were not kept");
    }
    return {};
}

} // namespace vidivedo
