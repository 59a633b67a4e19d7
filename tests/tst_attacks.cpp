// SPDX-License-Identifier: MIT
// A scanned tree is hostile: others may swap folders for links, move them, or rewrite files while
// it is walked and before its copies are deleted. Nothing outside it may ever be listed or deleted.
// Every attack runs through the real passes and the real deletion on real files, timed by the
// host's pump points.

#include "compare/verify.h"
#include "core/deletion.h"
#include "core/marking.h"
#include "core/trashrecord.h"
#include "scanfixture.h"
#include "testutil.h"

#include <QTest>

#include <dirent.h>
#include <sys/resource.h>
#include <thread>

using namespace vidivedo;
using testutil::Point;
using testutil::Scan;

namespace {

using testutil::exists;

std::string readAll(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<unreadable>");
}

struct timespec mtimeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mtim;
}

// The file system stamps changes with a coarse clock: wait until a change made now is told apart
// from the last change of path, so that a rewrite right after a scan is a rewrite to it as well.
// False when the clock never moved on.
[[nodiscard]] bool waitForNextChangeTime(const std::string& path, const std::string& probe) {
    struct stat was {};
    if (::lstat(path.c_str(), &was) != 0) return testutil::failed("lstat", path);
    bool moved = false;
    for (int i = 0; i < 2000 && !moved; ++i) {
        struct stat now {};
        if (!testutil::makeFile(probe, 0) || ::lstat(probe.c_str(), &now) != 0) return false;
        moved = now.st_ctim.tv_sec != was.st_ctim.tv_sec || now.st_ctim.tv_nsec != was.st_ctim.tv_nsec;
        if (!moved) ::usleep(500);
    }
    ::unlink(probe.c_str());
    if (!moved) qWarning("the change times of %s stayed the same", probe.c_str());
    return moved;
}

int openHandles() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// Ticks every row and deletes.
DeleteCounts deleteAll(Scan& scan) {
    for (std::size_t i = 0; i < scan.state.results.size(); ++i)
        scan.state.results.setChecked(i, true);
    scan.state.Busy = true;
    Deleter deleter(scan.state, scan.host);
    deleter.setPumpInterval(0);
    const DeleteCounts counts = deleter.run();
    scan.state.Busy = false;
    return counts;
}

} // namespace

class TestAttacks : public QObject {
    Q_OBJECT

    // A temporary folder holding the scanned tree and, beside it, a folder outside the tree with
    // files that would pair with the tree's own.
    std::unique_ptr<testutil::TempDir> dir_;
    std::string tree_, outside_;

private slots:
    void init() {
        dir_ = std::make_unique<testutil::TempDir>();
        const std::string top = testutil::tempPath(*dir_);
        tree_ = top + "tree/";
        outside_ = top + "outside/";
        QVERIFY(testutil::makeFile(outside_ + "x.txt", 5));
        QVERIFY(testutil::makeFile(outside_ + "deep/x.txt", 5));
        QVERIFY(testutil::makeFile(outside_ + "deep/er/y.txt", 7));
        QVERIFY(testutil::writeFile(outside_ + "x.txt", "OUTER"));
    }
    void cleanup() { dir_.reset(); }

    // The tree's only sub-folder is swapped, at the moment the pass is about to enter it, for a link
    // to the outside folder or for the outside folder itself: it is passed over as if not there.
    // Swapped before the walk gets there: the walk alone passes the swapped folder over; with workers
    // that read it before the swap, it is shown as it was read (inside the tree). Either way nothing
    // outside the tree is listed or deleted.
    void folderSwappedDuringAPass_data() {
        QTest::addColumn<int>("point");
        QTest::addColumn<bool>("moveIn");
        QTest::addColumn<bool>("readAhead");
        for (const bool ahead : {false, true}) {
            const char* how = ahead ? ", read ahead" : "";
            QTest::addRow("survey, link%s", how) << int(Point::SurveyFolder) << false << ahead;
            QTest::addRow("survey, folder moved in%s", how) << int(Point::SurveyFolder) << true << ahead;
            QTest::addRow("detection, link%s", how) << int(Point::ScanFolder) << false << ahead;
            QTest::addRow("detection, folder moved in%s", how) << int(Point::ScanFolder) << true << ahead;
        }
    }
    void folderSwappedDuringAPass() {
        QFETCH(int, point);
        QFETCH(bool, moveIn);
        QFETCH(bool, readAhead);
        QVERIFY(testutil::makeFile(tree_ + "x.txt", 5));
        QVERIFY(testutil::makeFile(tree_ + "sub/y.txt", 7));
        QVERIFY(testutil::makeDir(tree_ + "sub/in"));
        Scan scan(tree_, readAhead ? 8 : 1);
        bool reached = false, swapped = false;
        scan.host.hook = [&](Point p, int n) {
            if (int(p) != point || n != 2 || reached) return; // the first folder below the start folder
            reached = true;
            if (readAhead && !scan.scanner->waitForReadAhead(1, 10000)) return; // sub, read before the swap
            const std::string target = outside_.substr(0, outside_.size() - 1);
            swapped = ::rename((tree_ + "sub").c_str(), (tree_ + "sub.old").c_str()) == 0 &&
                      (moveIn ? ::rename(target.c_str(), (tree_ + "sub").c_str())
                              : ::symlink(target.c_str(), (tree_ + "sub").c_str())) == 0;
        };
        scan.run();
        QVERIFY(swapped);
        // The survey pass counted the start folder and sub as listed, and the folder in sub when it read
        // sub (before the swap).
        QCOMPARE(scan.state.DirTotal, readAhead || point == int(Point::ScanFolder) ? 4 : 3);
        if (point == int(Point::ScanFolder)) {
            // The start folder's own file only, or sub's as read too.
            QCOMPARE(scan.state.FileCount, readAhead ? 2 : 1);
            QCOMPARE(scan.rows(), QStringList());
        }
        // What the detection pass found is all in the tree: sub as it was read, sub.old, and for a
        // survey swap the folder moved in, which has become part of the tree.
        for (std::uint32_t f = 0; f < scan.state.files.count(); ++f) {
            const std::string path = scan.state.files.fullPath(f);
            QVERIFY(path.starts_with(tree_));
            if (!moveIn && !readAhead) QVERIFY(!path.starts_with(tree_ + "sub/"));
            if (readAhead && point == int(Point::ScanFolder) && path.starts_with(tree_ + "sub/"))
                QCOMPARE(path, tree_ + "sub/y.txt");
        }
        deleteAll(scan);
        if (!moveIn || point == int(Point::ScanFolder)) {
            const std::string outer = moveIn ? tree_ + "sub/" : outside_;
            QCOMPARE(readAll(outer + "x.txt"), std::string("OUTER"));
            QVERIFY(exists(outer + "deep/x.txt"));
        }
    }
    // Between the scan and the deletion, the folder of a ticked file, or its file, is changed; each
    // attacked file is left alone, and the untouched copy beside it is still deleted.
    void changedBetweenScanAndDelete_data() {
        QTest::addColumn<QString>("attack");
        for (const char* a : {"folder moved, link to its new place", "folder replaced by a link to a hard link",
                              "start folder replaced by another", "rewritten, last-write time restored",
                              "created again, same size and last-write time"})
            QTest::newRow(a) << a;
    }
    void changedBetweenScanAndDelete() {
        QFETCH(QString, attack);
        QVERIFY(testutil::makeFile(tree_ + "a/x.txt", 5));
        QVERIFY(testutil::makeFile(tree_ + "b/x.txt", 5));
        QVERIFY(testutil::writeFile(tree_ + "a/x.txt", "INNER"));
        Scan scan(tree_);
        scan.run();
        QCOMPARE(scan.state.results.size(), std::size_t(2));
        const std::string file = tree_ + "a/x.txt", moved = outside_ + "moved";
        QVERIFY(waitForNextChangeTime(file, outside_ + "probe"));
        // Where the attacked file's contents end up, to be found intact afterwards.
        std::string survivor = file;
        if (attack == "folder moved, link to its new place") {
            QVERIFY(::rename((tree_ + "a").c_str(), moved.c_str()) == 0);
            QVERIFY(::symlink(moved.c_str(), (tree_ + "a").c_str()) == 0);
            survivor = moved + "/x.txt";
        } else if (attack == "folder replaced by a link to a hard link") {
            QVERIFY(testutil::makeDir(moved));
            QVERIFY(::link(file.c_str(), (moved + "/x.txt").c_str()) == 0);
            QVERIFY(::rename((tree_ + "a").c_str(), (tree_ + "a.old").c_str()) == 0);
            QVERIFY(::symlink(moved.c_str(), (tree_ + "a").c_str()) == 0);
            survivor = moved + "/x.txt";
        } else if (attack == "start folder replaced by another") {
            // The same names and sizes in a new folder of the start folder's name.
            const std::string start = tree_.substr(0, tree_.size() - 1);
            QVERIFY(::rename(start.c_str(), moved.c_str()) == 0);
            QVERIFY(testutil::makeFile(tree_ + "a/x.txt", 5));
            QVERIFY(testutil::makeFile(tree_ + "b/x.txt", 5));
        } else if (attack == "rewritten, last-write time restored") {
            const struct timespec before = mtimeOf(file);
            QVERIFY(testutil::writeFile(file, "OTHER"));
            QVERIFY(testutil::setMtime(file, before.tv_sec, before.tv_nsec));
        } else {
            const struct timespec before = mtimeOf(file);
            QVERIFY(::unlink(file.c_str()) == 0);
            QVERIFY(testutil::writeFile(file, "OTHER"));
            QVERIFY(testutil::setMtime(file, before.tv_sec, before.tv_nsec));
        }
        const std::string expected = readAll(survivor);
        const DeleteCounts counts = deleteAll(scan);
        QCOMPARE(readAll(survivor), expected);
        if (attack.startsWith("start folder")) {
            QCOMPARE(counts.deleted, 0); // not the folder that was scanned: nothing in it is touched
            QVERIFY(exists(tree_ + "b/x.txt") && exists(moved + "/b/x.txt") && exists(moved + "/a/x.txt"));
        } else {
            QCOMPARE(counts.deleted, 1);
            QVERIFY(!exists(tree_ + "b/x.txt"));
        }
        QCOMPARE(counts.skipped, 2 - counts.deleted);
        QCOMPARE(readAll(outside_ + "x.txt"), std::string("OUTER"));
    }

    // A set's kept file is changed by another process right after the first of its copies was
    // removed: the copies left are skipped, so that the set never loses its last file, whether the
    // copies are deleted or moved to the trash.
    void keptFileChangedMidDeletion_data() {
        QTest::addColumn<QString>("attack");
        QTest::addColumn<bool>("toTrash");
        for (const bool trash : {false, true})
            for (const char* a : {"rewritten, same size", "rewritten, last-write time restored",
                                  "moved out of the tree", "replaced by a link to a copy", "removed"})
                QTest::addRow("%s, %s", trash ? "trash" : "delete", a) << a << trash;
    }
    void keptFileChangedMidDeletion() {
        QFETCH(QString, attack);
        QFETCH(bool, toTrash);
        for (const char* f : {"a/x.txt", "b/x.txt", "c/x.txt", "d/x.txt", "e/x.txt"})
            QVERIFY(testutil::writeFile(tree_ + f, "SAME!"));
        Scan scan(tree_);
        scan.run();
        QCOMPARE(scan.state.results.size(), std::size_t(5));
        marking::defaultMarking(scan.state.results);
        const std::string kept = scan.state.files.fullPath(scan.state.results.at(0).file);
        std::vector<std::string> copies;
        for (std::size_t i = 1; i < 5; ++i)
            copies.push_back(scan.state.files.fullPath(scan.state.results.at(i).file));
        QVERIFY(waitForNextChangeTime(kept, outside_ + "probe"));
        bool reached = false, attacked = false;
        scan.host.hook = [&](Point p, int) {
            if (p != Point::DeleteRow || reached || exists(copies[0])) return;
            reached = true; // the first copy is gone: now the kept file
            if (attack.startsWith("rewritten")) {
                const struct timespec before = mtimeOf(kept);
                attacked = testutil::writeFile(kept, "OTHER") &&
                           (!attack.endsWith("restored") || testutil::setMtime(kept, before.tv_sec, before.tv_nsec));
            } else if (attack == "moved out of the tree") {
                attacked = ::rename(kept.c_str(), (outside_ + "kept").c_str()) == 0;
            } else if (attack == "replaced by a link to a copy") {
                attacked = ::unlink(kept.c_str()) == 0 && ::symlink(copies[3].c_str(), kept.c_str()) == 0;
            } else {
                attacked = ::unlink(kept.c_str()) == 0;
            }
        };
        platform::Trash trash(outside_ + "data", [](std::string_view path) { return trashRecord(path); });
        Deleter deleter(scan.state, scan.host);
        deleter.setPumpInterval(0);
        deleter.guardSets(rowGroups(scan.state));
        if (toTrash)
            deleter.setAction([&](std::size_t row, const platform::Folder& folder, const std::string& name) {
                const platform::FileInfo& was = deleter.checkedFile();
                return trash.move(folder, name, scan.state.files.fullPath(scan.state.results.at(row).file),
                                  {was.dev, was.ino});
            });
        std::vector<RowOutcome> outcomes;
        deleter.setReport([&](std::size_t, RowOutcome o, const platform::Result&) { outcomes.push_back(o); });
        scan.state.Busy = true;
        const DeleteCounts counts = deleter.run();
        scan.state.Busy = false;
        QVERIFY(attacked);
        QCOMPARE(counts.deleted, 1);
        QCOMPARE(counts.skipped, 3);
        QCOMPARE(outcomes, std::vector<RowOutcome>({RowOutcome::Deleted, RowOutcome::KeeperGone, RowOutcome::KeeperGone,
                                                    RowOutcome::KeeperGone}));
        for (std::size_t i = 1; i < copies.size(); ++i)
            QCOMPARE(readAll(copies[i]), std::string("SAME!"));
    }

    // Ticks that leave a set nothing to keep (every row ticked) remove none of its files; a set that
    // keeps one loses its copies.
    void aSetThatKeepsNothingLosesNothing() {
        for (const char* f : {"a/x.txt", "b/x.txt", "c/x.txt", "a/y.txt", "b/y.txt"})
            QVERIFY(testutil::writeFile(tree_ + f, "SAME!"));
        Scan scan(tree_);
        scan.run();
        QCOMPARE(scan.state.results.size(), std::size_t(5));
        marking::defaultMarking(scan.state.results);
        const std::vector<std::uint32_t> groups = rowGroups(scan.state);
        for (std::size_t i = 0; i < 5; ++i)
            if (groups[i] == groups[0]) scan.state.results.setChecked(i, true);
        Deleter deleter(scan.state, scan.host);
        deleter.setPumpInterval(0);
        deleter.guardSets(groups);
        scan.state.Busy = true;
        const DeleteCounts counts = deleter.run();
        scan.state.Busy = false;
        const int inFirst = int(std::count(groups.begin(), groups.end(), groups[0]));
        QCOMPARE(counts.skipped, inFirst);
        QCOMPARE(counts.deleted, 5 - inFirst - 1);
        for (std::size_t i = 0; i < 5; ++i)
            QCOMPARE(exists(scan.state.files.fullPath(scan.state.results.at(i).file)),
                     groups[i] == groups[0] || !scan.state.results.checked(i));
    }

    // The system gives no more threads (a user at the limit of their processes): the walk and the
    // comparison do their work on the caller's thread, with the very results of one thread.
    void noThreadsToBeHad() {
        for (int i = 0; i < 40; ++i)
            for (const char* f : {"a/", "b/", "c/d/"})
                QVERIFY(testutil::writeFile(tree_ + f + std::to_string(i) + ".txt", i % 3 == 0 ? f : "same"));
        const auto scanAndVerify = [&](int jobs) {
            Scan scan(tree_, jobs);
            scan.run();
            Verifier verifier(scan.state, scan.host);
            verifier.setJobs(jobs);
            verifier.setPumpInterval(0);
            std::vector<std::uint32_t> groups;
            scan.state.Busy = true;
            verifier.run(groups);
            return scan.outcome().join(QLatin1Char('\n'));
        };
        const QString alone = scanAndVerify(1);
        QVERIFY2(alone.contains(QLatin1String("* a/1.txt")) && !alone.contains(QLatin1String("a/3.txt")),
                 qPrintable(alone));
        const testutil::Unprivileged user;
        QVERIFY(user.handOver(dir_->path().toStdString()));
        const int status = user.run([&] {
            const rlimit none{1, 1}; // this process alone
            if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 2;
            try {
                std::thread([] {}).join();
                return 3; // threads are still to be had: the limit does not hold here
            } catch (const std::system_error&) {
            }
            return scanAndVerify(8) == alone ? 0 : 1;
        });
        if (status == 3) QSKIP("the process limit does not hold for this user");
        QCOMPARE(status, 0);
    }

    // A file far deeper than a path may be long is listed and deleted like any other, and the walk
    // holds only a few folders open on the way.
    void deeperThanAPathMayBeLong() {
        const int levels = 1200; // 1200 x "level/" is past the platform's 4096-byte path limit
        QVERIFY(testutil::makeFile(tree_ + "x.txt", 5));
        int fd = ::open(tree_.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < levels; ++i) {
            QVERIFY(::mkdirat(fd, "level", 0755) == 0);
            const int next = ::openat(fd, "level", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            QVERIFY(fd >= 0);
        }
        const int deepFile = ::openat(fd, "x.txt", O_CREAT | O_WRONLY, 0644);
        QVERIFY(deepFile >= 0 && ::ftruncate(deepFile, 5) == 0);
        ::close(deepFile);
        const int deepFolder = fd;
        Scan scan(tree_);
        int mostHandles = 0;
        scan.host.hook = [&](Point, int) { mostHandles = std::max(mostHandles, openHandles()); };
        scan.run();
        QCOMPARE(scan.state.DirTotal, levels + 2);
        QCOMPARE(scan.state.results.size(), std::size_t(2));
        QVERIFY2(mostHandles < 150, qPrintable(QString::number(mostHandles)));
        std::size_t deepRow = 0;
        for (std::size_t i = 0; i < 2; ++i)
            if (scan.state.files.fullPath(scan.state.results.at(i).file).size() > 4096) deepRow = i;
        QVERIFY(scan.state.files.fullPath(scan.state.results.at(deepRow).file).size() > 4096);
        scan.state.results.setChecked(deepRow, true);
        scan.state.Busy = true;
        Deleter deleter(scan.state, scan.host);
        deleter.setPumpInterval(0);
        const DeleteCounts counts = deleter.run();
        QCOMPARE(counts.deleted, 1);
        struct stat st;
        QVERIFY(::fstatat(deepFolder, "x.txt", &st, AT_SYMLINK_NOFOLLOW) != 0);
        QVERIFY(exists(tree_ + "x.txt"));
        ::close(deepFolder);
    }
};

QTEST_GUILESS_MAIN(TestAttacks)
#include "tst_attacks.moc"
