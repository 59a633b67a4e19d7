// SPDX-License-Identifier: MIT
#include "compare/hashcache.h"

#include "platform/fs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <unistd.h>

namespace vidivedo {

namespace {

constexpr int ApplicationId = 0x56445643; // "VDVC"
constexpr int Format = 2;

// The entries of each block of inodes in one row (hashrecords.h), and those this run made after it
// wrote that row in a second (later 1), folded into the first when the block is next written; oldest
// the day the row's least recently found entry was last found. Everything a file is checked by, and
// no path: a file renamed keeps its entry.
#define VIDIVEDO_ENTRIES                                                                                               \
    "CREATE TABLE IF NOT EXISTS entries(fs INTEGER NOT NULL, block INTEGER NOT NULL, later INTEGER NOT NULL,"          \
    " oldest INTEGER NOT NULL, records BLOB NOT NULL, PRIMARY KEY(fs, block, later)) WITHOUT ROWID;"
const char* const Schema =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
    "CREATE TABLE filesystems(id INTEGER PRIMARY KEY, identity BLOB NOT NULL UNIQUE);" VIDIVEDO_ENTRIES;
// The first version kept a row a file: its entries are dropped, the rest of the database kept.
const char* const FromFormat1 =
    "BEGIN IMMEDIATE; DROP TABLE IF EXISTS hashes;" VIDIVEDO_ENTRIES " PRAGMA user_version=2; COMMIT";
#undef VIDIVEDO_ENTRIES

std::int64_t daysSince1970() {
    return std::int64_t(std::time(nullptr) / 86400);
}

// One statement run to its end; false on any failure.
bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::int64_t pragma(sqlite3* db, const char* sql, bool& ok) {
    sqlite3_stmt* st = nullptr;
    std::int64_t value = 0;
    ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW;
    if (ok) value = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return value;
}

// What a damaged database, or another program's, answers.
bool damaged(int code) {
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT;
}

// Renames a damaged database and its journal aside, never removing them: it may be something the user
// wants back. With was, only while name still is that file, and not one another run has made since.
// Under the folder's lock.
platform::Result setAside(const platform::Folder& folder, const std::string& name, const platform::FileInfo* was,
                          std::string& aside) {
    if (was) {
        platform::PathHandle place;
        platform::FileInfo now;
        const auto r = platform::openPath(folder, name, place, now);
        if (!r && r.error() != ENOENT) return r;
        if (!r || now.dev != was->dev || now.ino != was->ino)
            return platform::Result::refused("another run has set it aside already");
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
    aside = name + ".damaged-" + stamp + "-" + std::to_string(::getpid());
    if (const auto r = platform::renameAside(folder, name, aside); !r) return r;
    for (const char* suffix : {"-wal", "-shm"})
        (void)platform::renameAside(folder, name + suffix, aside + suffix);
    return {};
}

} // namespace

std::string HashCache::defaultPath() {
    std::string base;
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && x[0] == '/') {
        base = x;
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h && h[0] == '/')
            home = h;
        else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
        if (home.empty()) return {};
        base = home + "/.cache";
    }
    return base + "/vidivedo/hashes.sqlite";
}

std::unique_ptr<HashCache> HashCache::open(const std::string& path, bool defaultPlace, std::int64_t layout,
                                           std::string& notice) {
    notice.clear();
    const std::size_t slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto refuse = [&](const platform::Result& r) {
        notice = "the hash cache '" + path + "' is not used: " + r.message();
        return nullptr;
    };
    platform::Folder folder;
    if (const auto r = platform::openOwnFolder(folderPath, defaultPlace, folder); !r) return refuse(r);
    // One run at a time makes, checks or sets aside the database; what follows, SQLite's own locks order.
    if (const auto r = platform::lockFolder(folder); !r) return refuse(r);
    // SQLite makes these beside it, by their paths: none may be a link or another's file either.
    for (const char* suffix : {"-wal", "-shm"})
        if (const auto r = platform::checkOwnFile(folder, name + suffix, false); !r && r.error() != ENOENT)
            return refuse(r.because("its journal is not a regular file of yours"));

    for (int attempt = 0; attempt < 2; ++attempt) {
        if (const auto r = platform::checkOwnFile(folder, name, true); !r) return refuse(r);
        std::unique_ptr<HashCache> cache(new HashCache);
        cache->path_ = path;
        cache->folderPath_ = folderPath;
        cache->name_ = name;
        cache->defaultPlace_ = defaultPlace;
        {
            platform::PathHandle place;
            if (const auto r = platform::openPath(folder, name, place, cache->file_); !r) return refuse(r);
        }
        sqlite3* db = nullptr;
        int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
        cache->db_ = db;
        bool ok = code == SQLITE_OK;
        if (ok) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_extended_result_codes(db, 1);
            bool read = false;
            const std::int64_t app = pragma(db, "PRAGMA application_id", read);
            const std::int64_t format = read ? pragma(db, "PRAGMA user_version", read) : 0;
            const std::int64_t tables = read ? pragma(db, "SELECT count(*) FROM sqlite_master", read) : 0;
            code = sqlite3_errcode(db);
            if (!read) {
                ok = false;
            } else if (tables == 0 && app == 0) { // new: ours from now on
                // Looked at again once this run alone may write: another may have made it meanwhile.
                ok = exec(db, "PRAGMA journal_mode=WAL") && exec(db, "BEGIN IMMEDIATE");
                const bool made = ok && pragma(db, "SELECT count(*) FROM sqlite_master", read) > 0;
                ok = ok && read;
                if (made) {
                    ok = exec(db, "COMMIT");
                } else {
                    ok = ok && exec(db, Schema) &&
                         exec(db, ("PRAGMA application_id=" + std::to_string(ApplicationId)).c_str()) &&
                         exec(db, ("PRAGMA user_version=" + std::to_string(Format)).c_str());
                    unsigned char seed[SeedSize];
                    ok = ok && platform::randomBytes(seed, sizeof seed);
                    sqlite3_stmt* st = nullptr;
                    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO meta VALUES('seed', ?), ('block', ?), ('pruned', ?)",
                                                  -1, &st, nullptr) == SQLITE_OK;
                    if (ok) {
                        sqlite3_bind_blob(st, 1, seed, sizeof seed, SQLITE_TRANSIENT);
                        sqlite3_bind_int64(st, 2, layout);
                        sqlite3_bind_int64(st, 3, daysSince1970());
                        ok = sqlite3_step(st) == SQLITE_DONE;
                    }
                    sqlite3_finalize(st);
                    ok = ok && exec(db, "COMMIT");
                }
                if (!ok) code = sqlite3_errcode(db);
            } else if (app == ApplicationId && format == 1) {
                ok = exec(db, "PRAGMA journal_mode=WAL") && exec(db, FromFormat1);
                if (!ok) code = sqlite3_errcode(db);
            } else if (app != ApplicationId || format != Format) {
                ok = false;
                code = SQLITE_NOTADB; // another program's, or another version's: set aside, not read
            } else {
                ok = exec(db, "PRAGMA journal_mode=WAL");
                if (!ok) code = sqlite3_errcode(db);
            }
        }
        if (ok) ok = cache->prepare();
        if (ok) {
            sqlite3_stmt* st = nullptr;
            ok = sqlite3_prepare_v2(db,
                                    "SELECT (SELECT value FROM meta WHERE key='seed'),"
                                    " (SELECT value FROM meta WHERE key='block')",
                                    -1, &st, nullptr) == SQLITE_OK &&
                 sqlite3_step(st) == SQLITE_ROW;
            const void* seed = ok ? sqlite3_column_blob(st, 0) : nullptr;
            const bool sameLayout = ok && sqlite3_column_int64(st, 1) == layout;
            if (ok && seed && sqlite3_column_bytes(st, 0) == int(SeedSize))
                std::memcpy(cache->seed_, seed, SeedSize);
            else
                code = SQLITE_NOTADB, ok = false;
            sqlite3_finalize(st);
            // Hashes of other bytes, an earlier version's, answer nothing: gone, and this version's from now on.
            if (ok && !sameLayout)
                ok = exec(db, ("BEGIN IMMEDIATE; DELETE FROM entries; UPDATE meta SET value=" + std::to_string(layout) +
                               " WHERE key='block'; COMMIT")
                                  .c_str());
        }
        if (ok) {
            cache->today_ = daysSince1970();
            return cache;
        }
        cache.reset(); // closes it
        if (!damaged(code) || attempt > 0) {
            notice = "the hash cache '" + path + "' is not used: " + sqlite3_errstr(code);
            return nullptr;
        }
        // A file the user named is theirs to look at: another program's database, or a document given
        // by mistake, stays where it is. Only the cache's own place is tidied.
        if (!defaultPlace) {
            notice = "the hash cache '" + path + "' is not used: it is not a hash cache of ours, or it is damaged";
            return nullptr;
        }
        std::string aside;
        if (const auto r = setAside(folder, name, nullptr, aside); !r) return refuse(r);
        notice = "the hash cache '" + path + "' was damaged or not ours; set aside as '" + aside + "', a new one made";
    }
    return nullptr;
}

bool HashCache::prepare() {
    return sqlite3_prepare_v3(db_, "SELECT later, records FROM entries WHERE fs=? AND block=?", -1,
                              SQLITE_PREPARE_PERSISTENT, &find_, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v3(db_, "INSERT OR REPLACE INTO entries VALUES(?, ?, ?, ?, ?)", -1,
                              SQLITE_PREPARE_PERSISTENT, &store_, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v3(db_, "DELETE FROM entries WHERE fs=? AND block=? AND later=?", -1,
                              SQLITE_PREPARE_PERSISTENT, &drop_, nullptr) == SQLITE_OK;
}

HashCache::~HashCache() {
    close();
}

void HashCache::close() {
    if (!db_) return;
    sqlite3_reset(find_);
    if (inTransaction_ || reading_) exec(db_, "ROLLBACK");
    inTransaction_ = reading_ = false;
    sqlite3_finalize(find_);
    sqlite3_finalize(store_);
    sqlite3_finalize(drop_);
    find_ = store_ = drop_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
}

bool HashCache::failed(int code) {
    if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW) return false;
    broken_ = true;
    if (damaged(code) && damage_ == 0) damage_ = code;
    return true;
}

// Damage that opening did not show, but a read or a write met: the database is closed, and in the
// cache's own place set aside, so that the next run makes a new one rather than fail the same way.
platform::Result HashCache::setAsideDamaged() {
    const std::string told = "the hash cache '" + path_ + "' is damaged (" + sqlite3_errstr(damage_) + ")";
    const std::string lost = ": this run's hashes were not kept";
    damage_ = 0;
    close();
    if (!defaultPlace_) return platform::Result::refused(told + lost); // the user's file, to look at
    platform::Folder folder;
    std::string aside;
    platform::Result r = platform::openOwnFolder(folderPath_, true, folder);
    if (r) r = platform::lockFolder(folder);
    if (r) r = setAside(folder, name_, &file_, aside);
    if (!r) return platform::Result::refused(told + lost + "; it could not be set aside: " + r.message());
    return platform::Result::refused(told + lost + "; set aside as '" + aside + "', the next run makes a new one");
}

std::int64_t HashCache::fileSystem(const std::string& identity) {
    if (identity.empty() || broken_) return 0;
    // Written on its own, outside the read of the entries, which must not turn into a write: another
    // run's writes since it began would make it fail rather than wait.
    const bool wasReading = reading_;
    stopFinding();
    if (reading_) {
        failed(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr));
        reading_ = false;
    }
    std::int64_t id = 0;
    for (const char* sql :
         {"INSERT OR IGNORE INTO filesystems(identity) VALUES(?)", "SELECT id FROM filesystems WHERE identity=?"}) {
        sqlite3_stmt* st = nullptr;
        if (!failed(sqlite3_prepare_v2(db_, sql, -1, &st, nullptr))) {
            sqlite3_bind_blob(st, 1, identity.data(), int(identity.size()), SQLITE_TRANSIENT);
            const int code = sqlite3_step(st);
            if (code == SQLITE_ROW)
                id = sqlite3_column_int64(st, 0);
            else
                failed(code);
        }
        sqlite3_finalize(st);
    }
    if (wasReading) startFinding();
    return broken_ ? 0 : id;
}

// The records of a block's rows as the database holds them now: first (unless null), later (none for a row that
// is not there, or not whole records of that block). False when there is no later row.
bool HashCache::loadRows(const Block& at, std::vector<Record>* first, std::vector<Record>& later) {
    if (first) first->clear();
    later.clear();
    bool there = false;
    sqlite3_reset(find_);
    sqlite3_bind_int64(find_, 1, at.fs);
    sqlite3_bind_int64(find_, 2, at.block);
    int code;
    while ((code = sqlite3_step(find_)) == SQLITE_ROW) {
        const bool second = sqlite3_column_int64(find_, 0) != 0;
        there = there || second;
        if (second || first)
            (void)hashrecords::decode(sqlite3_column_blob(find_, 1), std::size_t(sqlite3_column_bytes(find_, 1)),
                                      at.block, second ? later : *first);
    }
    failed(code);
    sqlite3_reset(find_);
    return there;
}

// The records of a block, those written later in the place of the first row's.
bool HashCache::load(const Block& at, std::vector<Record>& records) {
    std::vector<Record> first;
    const bool there = loadRows(at, &first, records);
    if (!records.empty()) {
        std::vector<Record> later = std::move(records);
        hashrecords::merge(first, later, {}, 0, INT32_MIN, records);
    } else {
        records = std::move(first);
    }
    return there;
}

bool HashCache::find(const File& file, Digest& first, Digest& rest, bool& whole) {
    if (broken_ || file.fs == 0) return false;
    const Block at{file.fs, hashrecords::blockOf(file.ino)};
    if (found_ != at) {
        load(at, foundRecords_);
        found_ = broken_ ? Block{} : at;
    }
    const auto r = std::lower_bound(foundRecords_.begin(), foundRecords_.end(), file.ino,
                                    [](const Record& x, std::uint64_t ino) { return x.ino < ino; });
    // As the scan saw it, and written and changed more than a second before it was hashed: a file
    // changed in the same tick of a coarse clock would show the same times with other bytes.
    const bool found = r != foundRecords_.end() && r->ino == file.ino && r->size == file.size &&
                       r->mtimeNs == file.mtimeNs && r->ctimeNs == file.ctimeNs &&
                       file.mtimeNs < r->hashedNs - 1000000000 && file.ctimeNs < r->hashedNs - 1000000000;
    if (!found) {
        ++misses_;
        return false;
    }
    ++hits_;
    first = r->first;
    rest = r->rest;
    whole = r->whole;
    // Found today: kept for another while, written at most once a day, with this run's entries.
    if (r->seen < today_) foundToday_.emplace_back(at, file.ino);
    return true;
}

void HashCache::stopFinding() {
    sqlite3_reset(find_);
}

void HashCache::startFinding() {
    // One read of the database for all the files: a run writing meanwhile neither waits for it nor
    // changes what it reads.
    if (!broken_ && !reading_ && !failed(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr))) reading_ = true;
}

} // namespace vidivedo
