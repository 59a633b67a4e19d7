// SPDX-License-Identifier: MIT
// The hashes kept between runs: trusted only for a file that is still, in every respect the scan sees,
// the one hashed, and settled before it was; never the reason a copy is removed; and a cache that is a
// link, another's file or damaged is told and done without, or set aside.

#include "clifixture.h"
#include "compare/hashcache.h"
#include "compare/verify.h"
#include "hashcachefixture.h"
#include "testutil.h"

#include <QDir>
#include <QTest>

#include <sqlite3.h>

#include <ctime>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

using testutil::contentsOf;
using vidivedo::Digest;
using vidivedo::HashCache;
using vidivedo::Verifier;

using namespace hashcachetest;

class TestHashCache : public QObject, private testutil::CliFixture {
    Q_OBJECT

    testutil::TempDir dir_;
    std::string root_;
    std::vector<std::string> files_;

    QString cacheFolder() const { return config_.path() + QStringLiteral("/cache/vidivedo"); }
    std::string cacheFile() const {
        return QFile::encodeName(cacheFolder() + QStringLiteral("/hashes.sqlite")).toStdString();
    }

    // Three pairs of copies, two files of a size they share with nothing else's contents, one alone.
    void makeTree() {
        files_.clear();
        const std::string big(100 * 1024, 'b'); // beyond the first block: read in two steps
        for (const char* f : {"a/", "b/"}) {
            for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"small.txt", "same words\n"},
                                              {"big.bin", big},
                                              {"other.bin", std::string(100 * 1024, 'o')}}) {
                files_.push_back(root_ + f + name);
                QVERIFY(testutil::writeFile(files_.back(), bytes));
            }
        }
        std::string differs = big;
        differs.back() = 'x'; // the same first block, another end
        files_.push_back(root_ + "c/big-but-not.bin");
        QVERIFY(testutil::writeFile(files_.back(), differs));
        files_.push_back(root_ + "c/alone.txt");
        QVERIFY(testutil::writeFile(files_.back(), "nothing like it"));
    }

    Result scan(QStringList extra = {}) {
        extra << QStringLiteral("--match") << QStringLiteral("content") << QString::fromStdString(root_);
        return run(extra);
    }

    bool cacheable() const {
        struct statfs fs;
        return ::statfs(root_.c_str(), &fs) == 0 && (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == BTRFS_SUPER_MAGIC);
    }

private slots:
    void init() {
        cacheHome_ = config_.path() + QStringLiteral("/cache"); // one cache for all the runs of a case
        root_ = testutil::tempPath(dir_);
        QDir(QString::fromStdString(root_)).removeRecursively();
        QDir().mkpath(QString::fromStdString(root_));
        QDir(config_.path() + QStringLiteral("/cache")).removeRecursively();
        makeTree();
        if (!cacheable()) QSKIP("the temporary folder is not on ext4 or btrfs, whose files the cache keeps");
    }

    // Unchanged files are not read again, and the sets are the same as a run's that reads them all.
    void unchangedFilesAreNotReadAgain() {
        letSettle(files_);
        const Result first = scan(), second = scan(), uncached = scan({"--no-cache"});
        QCOMPARE(first.status, 0);
        QCOMPARE(cacheCounts(first.err), std::make_pair(0, 7));
        QCOMPARE(second.status, 0);
        QCOMPARE(cacheCounts(second.err), std::make_pair(7, 0));
        QCOMPARE(second.out, first.out);
        QCOMPARE(uncached.out, first.out);
        QVERIFY(first.out.contains("big-but-not.bin") == false);
        const struct stat st = testutil::statOf(cacheFile());
        QCOMPARE(st.st_mode & 07777, 0600u);
        QCOMPARE(testutil::statOf(QFile::encodeName(cacheFolder()).toStdString()).st_mode & 07777, 0700u);
        // New copies, read, make sets with the files known from the cache, small and large alike.
        for (const char* f : {"a/small.txt", "a/big.bin"})
            QVERIFY(testutil::writeFile(root_ + "c/new-" + (f + 2), contentsOf(root_ + f).toStdString()));
        const Result third = scan();
        QCOMPARE(cacheCounts(third.err), std::make_pair(7, 2));
        QCOMPARE(third.out, scan({"--no-cache"}).out);
    }

    // The cache holds the entries of other folders between the files of this one, few or many: each
    // file is found whatever lies between.
    void foundAmongOtherEntries() {
        std::vector<std::string> all;
        const std::string x = root_ + "x/", y = root_ + "y/";
        // Pairs of copies, "x0", "x0", "x1", ...
        const auto words = [](char c, int n) {
            std::string w(1, c);
            w += std::to_string(n);
            w += '\n';
            return w;
        };
        // Made in turns, so that their inodes alternate: one of x's after every twelve of y's.
        for (int i = 0; i < 6; ++i) {
            for (int k = 0; k < 12; ++k) {
                all.push_back(y + std::to_string(i * 12 + k) + ".txt");
                QVERIFY(testutil::writeFile(all.back(), words('y', (i * 12 + k) / 2)));
            }
            all.push_back(x + std::to_string(i) + ".txt");
            QVERIFY(testutil::writeFile(all.back(), words('x', i / 2)));
        }
        letSettle(all);
        const auto scanOf = [&](const std::vector<std::string>& folders) {
            QStringList args{"--match", "content"};
            for (const std::string& f : folders)
                args << QString::fromStdString(f);
            return run(args);
        };
        QCOMPARE(cacheCounts(scanOf({x, y}).err), std::make_pair(0, 78));
        QCOMPARE(cacheCounts(scanOf({x}).err), std::make_pair(6, 0));
        QCOMPARE(cacheCounts(scanOf({y}).err), std::make_pair(72, 0));
        QCOMPARE(cacheCounts(scanOf({y, x}).err), std::make_pair(78, 0));
    }

    // A file changed since it was hashed, in any way the scan can see, is read again, and found to be
    // what it is now.
    void changedFilesAreReadAgain_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("rewritten, its last write set back") << "rewrite";
        QTest::newRow("replaced under its name, its last write the old one") << "replace";
    }
    void changedFilesAreReadAgain() {
        QFETCH(QString, change);
        letSettle(files_);
        QCOMPARE(cacheCounts(scan().err), std::make_pair(0, 7));
        const std::string victim = root_ + "b/big.bin";
        const struct stat before = testutil::statOf(victim);
        std::string bytes = contentsOf(victim).toStdString();
        bytes[10] = 'Z'; // in the first block: no longer a copy of a/big.bin
        if (change == "rewrite") {
            QVERIFY(testutil::writeFile(victim, bytes));
            QVERIFY(testutil::setMtime(victim, before.st_mtim.tv_sec, before.st_mtim.tv_nsec));
        } else {
            QVERIFY(testutil::writeFile(victim + ".new", bytes));
            QVERIFY(testutil::setMtime(victim + ".new", before.st_mtim.tv_sec, before.st_mtim.tv_nsec));
            QCOMPARE(::rename((victim + ".new").c_str(), victim.c_str()), 0);
        }
        const Result again = scan();
        QCOMPARE(again.status, 0);
        QCOMPARE(cacheCounts(again.err), std::make_pair(6, 1));
        QVERIFY2(!again.out.contains("big.bin"), again.out.constData());
        QCOMPARE(again.out, scan({"--no-cache"}).out);
    }

    // Hashed within a second of its last change, or before its last write: a write in the same tick
    // of a coarse clock would leave the same times, so the entry is not trusted, however long ago the
    // hashing was.
    void fileChangedJustBeforeItsHashingIsReadAgain_data() {
        QTest::addColumn<bool>("future");
        QTest::newRow("changed, then hashed at once") << false;
        QTest::newRow("its last write set after the hashing") << true;
    }
    void fileChangedJustBeforeItsHashingIsReadAgain() {
        QFETCH(bool, future);
        letSettle(files_);
        const std::string changed = root_ + "a/small.txt";
        QVERIFY(testutil::writeFile(changed, "same wordz\n"));
        if (future) QVERIFY(testutil::setMtime(changed, std::time(nullptr) + 3600));
        const Result first = scan();
        QCOMPARE(first.status, 0);
        // When the machine took more than a second to get from the change to the hashing, the entry
        // is rightly trusted: the database says when the file was hashed.
        const struct stat now = testutil::statOf(changed);
        const std::int64_t hashed = hashedAt(cacheFile(), now.st_ino);
        QVERIFY(hashed > 0);
        const bool settled = !future && ns(now.st_ctim) < hashed - 1000000000;
        struct timespec pause = {1, 100 * 1000 * 1000}; // past the second the entry waits for, at least
        while (::nanosleep(&pause, &pause) != 0) {
        }
        const Result second = scan();
        QCOMPARE(second.status, 0);
        QCOMPARE(cacheCounts(second.err), settled ? std::make_pair(7, 0) : std::make_pair(6, 1));
        QCOMPARE(second.out, first.out);
    }

    // What the cache says is a reason to compare, never to remove: a hand-edited entry that makes two
    // different files copies lists them, but the copy is compared byte for byte and stays.
    void aCachedHashNeverCostsAFile() {
        letSettle(files_);
        QCOMPARE(scan().status, 0);
        QVERIFY(copyHashes(cacheFile(), testutil::statOf(root_ + "a/big.bin").st_ino,
                           testutil::statOf(root_ + "a/other.bin").st_ino));
        const QByteArray other = contentsOf(root_ + "a/other.bin");
        const Result acted = scan({"--keep", "shortest-path", "--delete"});
        QCOMPARE(acted.status, 3);
        QVERIFY2(acted.err.contains("its bytes are not those of the copy kept of its set"), acted.err.constData());
        QCOMPARE(contentsOf(root_ + "a/other.bin"), other);
        QVERIFY(testutil::exists(root_ + "b/other.bin")); // its true copy, in no set now, stays too
    }

    // So with folders: an entry edited to make a folder seem a copy of two others loses none of its files.
    void aCachedHashNeverCostsAFolder() {
        const std::string other = root_ + "d/other.bin";
        QVERIFY(testutil::writeFile(root_ + "d/small.txt", "same words\n"));
        QVERIFY(testutil::writeFile(root_ + "d/big.bin", std::string(100 * 1024, 'b')));
        QVERIFY(testutil::writeFile(other, std::string(100 * 1024, 'p')));
        files_.insert(files_.end(), {root_ + "d/small.txt", root_ + "d/big.bin", other});
        letSettle(files_);
        const QStringList folders{QStringLiteral("--match"), QStringLiteral("folders"), QString::fromStdString(root_)};
        QCOMPARE(run(folders).status, 0);
        QVERIFY(
            copyHashes(cacheFile(), testutil::statOf(root_ + "a/other.bin").st_ino, testutil::statOf(other).st_ino));
        const Result listed = run(folders);
        QVERIFY2(listed.out.contains("/d/\n"), listed.out.constData()); // taken for a copy on the cache's word
        const Result acted = run(QStringList{QStringLiteral("--delete")} + folders);
        QCOMPARE(acted.status, 3);
        QVERIFY2(acted.err.contains("its bytes are not those of the copy kept of its set"), acted.err.constData());
        QCOMPARE(contentsOf(other), QByteArray(100 * 1024, 'p'));
        QVERIFY(testutil::exists(root_ + "a/other.bin") || testutil::exists(root_ + "b/other.bin"));
    }

    // A cache that is a link, or not a file, is not used: the run goes on without it, and what the
    // link leads to is left as it was.
    void cacheThatIsNotARegularFileIsRefused_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QByteArray>("told");
        QTest::newRow("a link to a file") << "link" << QByteArray("it is a symbolic link");
        QTest::newRow("a folder") << "folder" << QByteArray("it is not a regular file");
        QTest::newRow("a FIFO") << "fifo" << QByteArray("it is not a regular file");
        QTest::newRow("its journal a link") << "journal" << QByteArray("its journal is not a regular file of yours");
    }
    void cacheThatIsNotARegularFileIsRefused() {
        QFETCH(QString, what);
        QFETCH(QByteArray, told);
        QVERIFY(QDir().mkpath(cacheFolder()));
        const std::string target = root_ + "c/alone.txt";
        const QByteArray before = contentsOf(target);
        if (what == "link") QCOMPARE(::symlink(target.c_str(), cacheFile().c_str()), 0);
        if (what == "folder") QCOMPARE(::mkdir(cacheFile().c_str(), 0700), 0);
        if (what == "fifo") QCOMPARE(::mkfifo(cacheFile().c_str(), 0600), 0);
        if (what == "journal") QCOMPARE(::symlink(target.c_str(), (cacheFile() + "-wal").c_str()), 0);
        const Result r = scan();
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.contains("vidivedo-scan: the hash cache '" + QByteArray::fromStdString(cacheFile()) +
                                "' is not used: " + told),
                 r.err.constData());
        QCOMPARE(cacheCounts(r.err), std::make_pair(-1, -1));
        QCOMPARE(r.out, scan({"--no-cache"}).out);
        QCOMPARE(contentsOf(target), before);
    }

    // A damaged database, or another program's, is set aside under a new name, never removed, and a
    // new one made.
    void damagedOrForeignCacheIsSetAside_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("not a database") << "garbage";
        QTest::newRow("another program's database") << "foreign";
    }
    void damagedOrForeignCacheIsSetAside() {
        QFETCH(QString, what);
        QVERIFY(QDir().mkpath(cacheFolder()));
        if (what == "garbage") {
            QVERIFY(testutil::writeFile(cacheFile(), std::string(8192, '\x5a')));
        } else {
            QCOMPARE(onDatabase(cacheFile(), "CREATE TABLE notes(x)"), QByteArray());
            QCOMPARE(onDatabase(cacheFile(), "INSERT INTO notes VALUES('keep me')"), QByteArray());
        }
        const QByteArray was = contentsOf(cacheFile());
        letSettle(files_);
        const Result r = scan();
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.contains("was damaged or not ours; set aside as 'hashes.sqlite.damaged-"), r.err.constData());
        QCOMPARE(cacheCounts(r.err), std::make_pair(0, 7));
        const QStringList aside = QDir(cacheFolder()).entryList({"hashes.sqlite.damaged-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(contentsOf(QFile::encodeName(cacheFolder() + "/" + aside[0]).toStdString()), was);
        QCOMPARE(cacheCounts(scan().err), std::make_pair(7, 0)); // the new one works
    }

    // Damage that opening does not show, met only when the entries are read: the run compares as one
    // without a cache would, and says so; the cache's own place then gets a new one, while a file named
    // with --cache is left as it is.
    void cacheDamagedInsideIsSetAside_data() {
        QTest::addColumn<bool>("named");
        QTest::newRow("the cache's own place") << false;
        QTest::newRow("named with --cache") << true;
    }
    void cacheDamagedInsideIsSetAside() {
        QFETCH(bool, named);
        const std::string file = named ? root_ + "c/named.sqlite" : cacheFile();
        const QStringList use = named ? QStringList{"--cache", QString::fromStdString(file)} : QStringList{};
        letSettle(files_);
        QCOMPARE(cacheCounts(scan(use).err), std::make_pair(0, 7));
        QVERIFY(damageEntries(file));
        const QByteArray was = contentsOf(file);

        const Result r = scan(use);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, scan({"--no-cache"}).out);
        QVERIFY2(r.err.contains("vidivedo-scan: the hash cache '" + QByteArray::fromStdString(file) +
                                "' is damaged (database disk image is malformed): this run's hashes were not kept"),
                 r.err.constData());
        const QString folder = QFileInfo(QString::fromStdString(file)).path();
        const QStringList aside = QDir(folder).entryList({"*.sqlite.damaged-*"}, QDir::Files);
        if (named) {
            QCOMPARE(aside.size(), 0);
            QCOMPARE(contentsOf(file), was);
            return;
        }
        QVERIFY2(r.err.contains("; set aside as 'hashes.sqlite.damaged-"), r.err.constData());
        QCOMPARE(aside.size(), 1);
        QCOMPARE(contentsOf(QFile::encodeName(folder + "/" + aside[0]).toStdString()), was);
        const Result next = scan();
        QVERIFY2(!next.err.contains("vidivedo-scan:"), next.err.constData());
        QCOMPARE(cacheCounts(next.err), std::make_pair(0, 7));
        QCOMPARE(cacheCounts(scan().err), std::make_pair(7, 0)); // the new one works
    }

    // A run that met damage sets aside the database it opened, never the new one that another run has
    // made at its name since.
    void anotherRunsNewCacheIsNotSetAside() {
        QVERIFY(QDir().mkpath(cacheFolder()));
        const std::string path = cacheFile();
        std::string notice;
        HashCache::File entry{0, 1, 100, 1, 1};
        {
            const auto cache = HashCache::open(path, true, Verifier::HashLayout, notice);
            QVERIFY2(cache, notice.c_str());
            entry.fs = cache->fileSystem("a file system");
            cache->begin();
            cache->put(entry, 5000000000, Digest{1, 2}, nullptr);
            QVERIFY(cache->end());
        }
        QVERIFY(damageEntries(path));
        const auto damaged = HashCache::open(path, true, Verifier::HashLayout, notice);
        QVERIFY2(damaged, notice.c_str());
        damaged->startFinding();
        Digest first, rest;
        bool whole = false;
        QVERIFY(!damaged->find(entry, first, rest, whole));
        // Meanwhile: another run sets it aside, and a third makes a new one.
        QCOMPARE(::rename(path.c_str(), (path + ".set-aside").c_str()), 0);
        for (const char* suffix : {"-wal", "-shm"})
            (void)::rename((path + suffix).c_str(), (path + ".set-aside" + suffix).c_str());
        QVERIFY2(HashCache::open(path, true, Verifier::HashLayout, notice), notice.c_str());
        const ino_t made = testutil::statOf(path).st_ino;

        damaged->begin();
        const platform::Result r = damaged->end();
        QVERIFY(!r);
        QVERIFY2(r.message().find("could not be set aside: another run has set it aside already") != std::string::npos,
                 r.message().c_str());
        QCOMPARE(testutil::statOf(path).st_ino, made);
        QCOMPARE(QDir(cacheFolder()).entryList({"hashes.sqlite.damaged-*"}, QDir::Files).size(), 0);
    }

    // Entries put after their block's row was written are kept beside it, found, and folded into it
    // when the block is next written; beside a row of few entries, they go into the row itself.
    void laterEntriesAreFoundAndFolded() {
        QVERIFY(QDir().mkpath(cacheFolder()));
        std::string notice;
        const auto cache = HashCache::open(cacheFile(), true, Verifier::HashLayout, notice);
        QVERIFY2(cache, notice.c_str());
        const std::int64_t fs = cache->fileSystem("a file system");
        const auto put = [&](std::uint64_t ino, bool whole, bool later) {
            const Digest rest{ino, 2};
            cache->put(HashCache::File{fs, ino, 100, 1, 1}, 5000000000, Digest{ino, 1}, whole ? &rest : nullptr, later);
        };
        const auto laterRows = [&] {
            return onDatabase(cacheFile(), "SELECT count(*) FROM entries WHERE later=1").toInt();
        };
        const auto known = [&](std::uint64_t ino) { // 0: not found, 1: its first block, 2: whole
            Digest first, rest;
            bool whole = false;
            cache->startFinding();
            if (!cache->find(HashCache::File{fs, ino, 100, 1, 1}, first, rest, whole)) return 0;
            if (first.low != ino || first.high != 1) return -1;
            return whole ? (rest.low == ino && rest.high == 2 ? 2 : -1) : 1;
        };
        cache->begin();
        for (std::uint64_t ino = 10; ino < 20; ++ino)
            put(ino, false, false);
        cache->commit();
        cache->begin();
        put(13, true, true);
        put(17, true, true);
        QVERIFY(cache->end());
        QCOMPARE(laterRows(), 1);
        QCOMPARE(known(13), 2);
        QCOMPARE(known(17), 2);
        QCOMPARE(known(14), 1);
        // The block written again: one row.
        cache->begin();
        put(20, false, false);
        QVERIFY(cache->end());
        QCOMPARE(laterRows(), 0);
        QCOMPARE(known(13), 2);
        QCOMPARE(known(20), 1);
        // More than a quarter of the row's entries: into the row itself.
        cache->begin();
        for (std::uint64_t ino = 10; ino < 14; ++ino)
            put(ino, true, true);
        QVERIFY(cache->end());
        QCOMPARE(laterRows(), 0);
        for (std::uint64_t ino = 10; ino < 14; ++ino)
            QCOMPARE(known(ino), 2);
        QCOMPARE(known(19), 1);
    }

    // A file named with --cache that is not a cache of ours (a document given by mistake, another
    // program's database) is not used, and stays as it was.
    void namedFileThatIsNotACacheIsLeftAlone() {
        const std::string named = root_ + "c/notes.txt";
        QVERIFY(testutil::writeFile(named, std::string(5000, 'n')));
        const Result r = scan({"--cache", QString::fromStdString(named)});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.contains("is not used: it is not a hash cache of ours, or it is damaged"), r.err.constData());
        QCOMPARE(contentsOf(named), QByteArray(5000, 'n'));
        QCOMPARE(QDir(QString::fromStdString(root_ + "c")).entryList({"notes.txt*"}, QDir::Files).size(), 1);
    }

    // The hashes of a version that hashed other bytes (another first step), or kept them otherwise (a
    // row a file), answer nothing, and are replaced, not set aside.
    void anotherVersionsHashesAreDropped_data() {
        QTest::addColumn<QStringList>("change");
        QTest::newRow("another first step") << QStringList{"UPDATE meta SET value=65536 WHERE key='block'"};
        QTest::newRow("a row a file") << QStringList{"DROP TABLE entries",
                                                     "CREATE TABLE hashes(fs INTEGER NOT NULL, ino INTEGER NOT NULL,"
                                                     " PRIMARY KEY(fs, ino)) WITHOUT ROWID",
                                                     "INSERT INTO hashes VALUES(1, 1)", "PRAGMA user_version=1"};
    }
    void anotherVersionsHashesAreDropped() {
        QFETCH(QStringList, change);
        letSettle(files_);
        QCOMPARE(cacheCounts(scan().err), std::make_pair(0, 7));
        for (const QString& sql : change)
            QCOMPARE(onDatabase(cacheFile(), sql.toUtf8().constData()), QByteArray());
        const Result r = scan();
        QCOMPARE(r.status, 0);
        QVERIFY2(!r.err.contains("vidivedo-scan:"), r.err.constData());
        QCOMPARE(cacheCounts(r.err), std::make_pair(0, 7));
        QCOMPARE(cacheCounts(scan().err), std::make_pair(7, 0));
    }

    // Two runs at once, on a cache that one of them makes and on one they share: neither fails, and the
    // cache is whole afterwards. A race, so run again and again.
    void twoRunsAtOnce() {
        letSettle(files_);
        for (int round = 0; round < 6; ++round) {
            if (round % 2 == 0) QDir(cacheFolder()).removeRecursively();
            QProcess a, b;
            for (QProcess* p : {&a, &b}) {
                p->setProcessEnvironment(env());
                p->start(QStringLiteral(VIDIVEDO_SCAN_BIN), {"--match", "content", QString::fromStdString(root_)});
            }
            QVERIFY(a.waitForFinished(60000) && b.waitForFinished(60000));
            QCOMPARE(a.exitCode(), 0);
            QCOMPARE(b.exitCode(), 0);
            const QByteArray errA = a.readAllStandardError(), errB = b.readAllStandardError();
            QVERIFY2(!errA.contains("vidivedo-scan:") && !errB.contains("vidivedo-scan:"), errA + errB);
            QCOMPARE(a.readAllStandardOutput(), b.readAllStandardOutput());
        }
        QCOMPARE(cacheCounts(scan().err), std::make_pair(7, 0));
        QCOMPARE(onDatabase(cacheFile(), "PRAGMA integrity_check"), QByteArray("ok"));
    }

    // A row of entries edited or damaged, past what the database itself can tell, answers nothing: its
    // files are read again, and the row made anew.
    void editedEntriesAnswerNothing_data() {
        QTest::addColumn<QString>("edit");
        QTest::newRow("cut short") << "short";
        QTest::newRow("out of order") << "order";
        QTest::newRow("an unknown mark") << "mark";
    }
    void editedEntriesAnswerNothing() {
        QFETCH(QString, edit);
        constexpr std::size_t size = vidivedo::hashrecords::RecordSize;
        letSettle(files_);
        QCOMPARE(cacheCounts(scan().err), std::make_pair(0, 7));
        int entries = 0;
        QVERIFY(editRows(cacheFile(), [&](std::string& bytes, std::int64_t) {
            entries += int(bytes.size() / size);
            if (edit == "short") bytes.pop_back();
            if (edit == "order" && bytes.size() >= 2 * size)
                std::swap_ranges(bytes.begin(), bytes.begin() + size, bytes.end() - size);
            if (edit == "mark") bytes[size - 1] |= 0x40; // in the inode's place, above the mark of a whole file
        }));
        QVERIFY(entries == 7);
        const Result again = scan();
        QCOMPARE(again.status, 0);
        QVERIFY2(!again.err.contains("vidivedo-scan:"), again.err.constData());
        // An out-of-order row of one entry is in order: only rows of two or more were changed.
        const std::pair<int, int> counts = cacheCounts(again.err);
        QCOMPARE(counts.first + counts.second, 7);
        QVERIFY2(edit == "order" ? counts.second >= 2 : counts.first == 0, again.err.constData());
        QCOMPARE(again.out, scan({"--no-cache"}).out);
        QCOMPARE(cacheCounts(scan().err), std::make_pair(7, 0));
    }

    // Entries found today are kept for another while; those no run has found for 60 days are dropped,
    // once a day.
    void entriesNotFoundForLongAreDropped() {
        letSettle(files_);
        QCOMPARE(cacheCounts(scan().err), std::make_pair(0, 7));
        const std::int32_t today = std::int32_t(std::time(nullptr) / 86400), longAgo = today - 61;
        QVERIFY(editRows(
            cacheFile(),
            [&](std::string& bytes, std::int64_t block) {
                std::vector<vidivedo::hashrecords::Record> records;
                QVERIFY(vidivedo::hashrecords::decode(bytes.data(), bytes.size(), block, records));
                for (auto& r : records)
                    r.seen = longAgo;
                vidivedo::hashrecords::encode(records, bytes);
            },
            longAgo));
        QCOMPARE(onDatabase(cacheFile(), "UPDATE meta SET value=? WHERE key='pruned'", {today - 1}), QByteArray());
        // a/ and b/ alone: their six files are found; c/big-but-not.bin is not, and its entry goes.
        const Result some =
            run({"--match", "content", QString::fromStdString(root_ + "a"), QString::fromStdString(root_ + "b")});
        QCOMPARE(cacheCounts(some.err), std::make_pair(6, 0));
        QCOMPARE(onDatabase(cacheFile(), "SELECT value FROM meta WHERE key='pruned'").toInt(), today);
        QCOMPARE(cacheCounts(scan().err), std::make_pair(6, 1));
    }

    // --no-cache reads every file and leaves nothing behind.
    void noCacheLeavesNothing() {
        const Result r = scan({"--no-cache"});
        QCOMPARE(r.status, 0);
        QCOMPARE(cacheCounts(r.err), std::make_pair(-1, -1));
        QVERIFY(!QFileInfo::exists(config_.path() + QStringLiteral("/cache")));
    }
};

QTEST_GUILESS_MAIN(TestHashCache)
#include "tst_hashcache.moc"
