// SPDX-License-Identifier: MIT
#pragma once
// What the hash cache's tests share: waiting for files to settle, the counts a run tells, and a
// database handled by hand, as its user or an intruder would.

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

// Overwrites the page of a small cache's entries: its header and schema stay whole, so that opening
// it shows nothing wrong.
inline bool damageEntries(const std::string& path) {
    const int page = onDatabase(path, "PRAGMA page_size").toInt();
    const int root = onDatabase(path, "SELECT rootpage FROM sqlite_master WHERE name='hashes'").toInt();
    QFile db(QString::fromStdString(path));
    return page > 0 && root > 1 && db.open(QIODevice::ReadWrite) && db.seek(qint64(root - 1) * page) &&
           db.write(QByteArray(page, '\x5a')) == page;
}

} // namespace hashcachetest
