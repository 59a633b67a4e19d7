// SPDX-License-Identifier: MIT
#pragma once
// What the hash cache's tests share: waiting for files to settle, the counts a run tells, and a
// database handled by hand, as its user or an intruder would.

#include "compare/hashrecords.h"
#include "testutil.h"

#include <QByteArray>
#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace hashcachetest {

inline std::int64_t ns(const struct timespec& t) {
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Waits until each file was last written and changed more than a second ago, as an entry must be
// for the cache to trust it: the clock is what is waited for, and it always comes.
inline void letSettle(const std::vector<std::string>& paths) {
    std::int64_t latest = 0;
    for (const std::string& p : paths) {
        const struct stat st = testutil::statOf(p);
        latest = std::max({latest, ns(st.st_mtim), ns(st.st_ctim)});
    }
    for (;;) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        if (ns(now) > latest + 1100000000) return;
        const struct timespec pause = {0, 50 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

// "Hash cache: K file(s) known from earlier runs, R read." as {K, R}; {-1, -1} when not told.
inline std::pair<int, int> cacheCounts(const QByteArray& err) {
    const int at = err.indexOf("Hash cache: ");
    if (at < 0) return {-1, -1};
    int known = -1, read = -1;
    std::sscanf(err.constData() + at, "Hash cache: %d file(s) known from earlier runs, %d read.", &known, &read);
    return {known, read};
}

// One statement run on a database by hand, as its user or an intruder would, the inodes given bound
// in turn: the first column of its first row as text, empty when it gave none, "error: ..." when it failed.
inline QByteArray onDatabase(const std::string& path, const char* sql, const std::vector<std::int64_t>& binds = {}) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    QByteArray result;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        result = QByteArray("error: ") + sqlite3_errmsg(db);
    } else {
        for (std::size_t i = 0; i < binds.size(); ++i)
            sqlite3_bind_int64(st, int(i) + 1, binds[i]);
        const int code = sqlite3_step(st);
        if (code == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        else if (code != SQLITE_DONE)
            result = QByteArray("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
}

// Every row of entries rewritten by hand, in the order of their keys: edit gets its bytes and its
// block, and may change the bytes. The day its oldest entry was seen is set to the one given, unless
// that is 0.
template <typename Edit> bool editRows(const std::string& path, Edit edit, std::int64_t oldest = 0) {
    struct Row {
        std::int64_t fs, block, later;
        std::string bytes;
    };
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    std::vector<Row> rows;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "SELECT fs, block, later, records FROM entries ORDER BY fs, block, later", -1, &st,
                                 nullptr) == SQLITE_OK;
    while (ok && sqlite3_step(st) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2),
                        std::string(static_cast<const char*>(sqlite3_column_blob(st, 3)),
                                    std::size_t(sqlite3_column_bytes(st, 3)))});
    sqlite3_finalize(st);
    st = nullptr;
    ok = ok && !rows.empty() &&
         sqlite3_prepare_v2(db,
                            "UPDATE entries SET records=?, oldest=iif(?=0, oldest, ?)"
                            " WHERE fs=? AND block=? AND later=?",
                            -1, &st, nullptr) == SQLITE_OK;
    for (Row& row : rows) {
        if (!ok) break;
        edit(row.bytes, row.block);
        sqlite3_reset(st);
        sqlite3_bind_blob(st, 1, row.bytes.data(), int(row.bytes.size()), SQLITE_STATIC);
        sqlite3_bind_int64(st, 2, oldest);
        sqlite3_bind_int64(st, 3, oldest);
        sqlite3_bind_int64(st, 4, row.fs);
        sqlite3_bind_int64(st, 5, row.block);
        sqlite3_bind_int64(st, 6, row.later);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

// The entry of an inode, edited by hand in every row of its block that holds it (the later row's
// holds over the first's): false when none does, edit changed nothing, or the database could not be
// written.
template <typename Edit> bool editEntry(const std::string& path, std::uint64_t ino, Edit edit) {
    namespace records = vidivedo::hashrecords;
    const std::int64_t block = records::blockOf(ino);
    bool changed = false;
    const bool written = editRows(path, [&](std::string& bytes, std::int64_t of) {
        std::vector<records::Record> all;
        if (of != block || !records::decode(bytes.data(), bytes.size(), of, all)) return;
        bool here = false;
        for (records::Record& r : all)
            if (r.ino == ino) here = edit(r);
        if (here) records::encode(all, bytes);
        changed = changed || here;
    });
    return written && changed;
}

// When the file of an inode was hashed, as its entry says; -1 when it has none.
inline std::int64_t hashedAt(const std::string& path, std::uint64_t ino) {
    std::int64_t hashed = -1;
    editEntry(path, ino, [&](const vidivedo::hashrecords::Record& r) {
        hashed = r.hashedNs;
        return false; // read only
    });
    return hashed;
}

// The hashes of one inode's entry given to another's, as an intruder would to make them copies.
inline bool copyHashes(const std::string& path, std::uint64_t from, std::uint64_t to) {
    vidivedo::hashrecords::Record source;
    bool found = false;
    editEntry(path, from, [&](const vidivedo::hashrecords::Record& r) {
        source = r;
        found = true;
        return false;
    });
    return found && editEntry(path, to, [&](vidivedo::hashrecords::Record& r) {
               r.first = source.first;
               r.rest = source.rest;
               r.whole = source.whole;
               return true;
           });
}

// Overwrites the page of a small cache's entries: its header and schema stay whole, so that opening
// it shows nothing wrong.
inline bool damageEntries(const std::string& path) {
    const int page = onDatabase(path, "PRAGMA page_size").toInt();
    const int root = onDatabase(path, "SELECT rootpage FROM sqlite_master WHERE name='entries'").toInt();
    QFile db(QString::fromStdString(path));
    return page > 0 && root > 1 && db.open(QIODevice::ReadWrite) && db.seek(qint64(root - 1) * page) &&
           db.write(QByteArray(page, '\x5a')) == page;
}

} // namespace hashcachetest
