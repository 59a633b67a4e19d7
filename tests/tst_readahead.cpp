// SPDX-License-Identifier: MIT
// The passes with folders read ahead on worker threads: everything a scan shows is what the walk
// shows when it reads every folder itself, also when it is stopped; a folder changed after a worker
// read it is shown as it was read, never anything outside the tree. The tests wait for the workers by
// the listings they have read, never by time.

#include "core/scanner.h"
#include "scanfixture.h"
#include "testutil.h"

#include <QTest>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include <functional>
#include <map>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vidivedo;
using testutil::Scan;
using Point = OperationHost::Point;

namespace {

using Tree = std::function<void(const std::string& root)>;

// Sizes from a fixed sequence, so that the same tree is made every time.
struct Sizes {
    unsigned x = 12345;
    int next(int range) {
        x = x * 1103515245u + 12345u;
        return int((x >> 16) % unsigned(range));
    }
};

void threeCopies(const std::string& root) {
    for (const char* f : {"F0", "F1", "F2"})
        testutil::makeFile(root + f + "/a.txt", 100);
}

void oddEntries(const std::string& root) {
    for (const char* f : {"P", "Q"}) {
        const std::string d = root + f + "/";
        for (const char* name : {"README", "trail.", "x.oc", "photo.jpeg", ".hidden.txt", "Same.TXT"})
            testutil::makeFile(d + name, 3);
        testutil::makeFile(d + "locked.txt", 2);
        ::chmod((d + "locked.txt").c_str(), 0444);
        QVERIFY(::symlink("x.oc", (d + "link.txt").c_str()) == 0);
        QVERIFY(::mkfifo((d + "pipe.txt").c_str(), 0644) == 0);
    }
    QVERIFY(::link((root + "P/Same.TXT").c_str(), (root + "Q/same.txt").c_str()) == 0);
    QVERIFY(::symlink(".", (root + "P/loop").c_str()) == 0);
    testutil::makeDir(root + "empty");
}

// Many folders side by side, some with a sub-folder of their own.
void wide(const std::string& root) {
    for (int i = 0; i < 300; ++i) {
        const std::string d = root + "w" + std::to_string(i) + "/";
        testutil::makeFile(d + "common.txt", i % 7);
        testutil::makeFile(d + "own" + std::to_string(i) + ".doc", 1);
        if (i % 10 == 0) testutil::makeFile(d + "sub/a.mp3", i % 3);
    }
}

// A long chain with a side folder at every level.
void deep(const std::string& root) {
    std::string d = root;
    for (int level = 0; level < 150; ++level) {
        testutil::makeFile(d + "side/x.txt", level % 3);
        if (level % 40 == 0) testutil::makeFile(d + "deep.wav", 9);
        d += "d/";
    }
    testutil::makeFile(d + "x.txt", 1);
}

// Four levels of four folders, each with files whose names and sizes repeat across the tree.
void mixed(const std::string& root) {
    Sizes sizes;
    std::function<void(const std::string&, int)> fill = [&](const std::string& d, int depth) {
        for (int i = 0; i < 6; ++i)
            testutil::makeFile(d + "n" + std::to_string(sizes.next(40)) + (i % 2 ? ".txt" : ".JPG"), sizes.next(3));
        testutil::makeFile(d + "skip" + std::to_string(sizes.next(5)) + ".zip", 1);
        if (depth == 4) return;
        for (int i = 0; i < 4; ++i)
            fill(d + "m" + std::to_string(i) + "/", depth + 1);
    };
    fill(root, 0);
}

QStringList scanOf(const Tree& tree, int jobs, const std::function<void(Scan&, Point, int)>& hook = {},
                   const Tree& tidy = {}, const ScanOptions& options = {}) {
    testutil::TempDir dir;
    const std::string root = testutil::tempPath(dir);
    tree(root);
    Scan scan(root, jobs);
    scan.options = options;
    if (hook) scan.host.hook = [&](Point p, int n) { hook(scan, p, n); };
    scan.run();
    if (tidy) tidy(root);
    return scan.outcome();
}

const std::vector<std::pair<const char*, Tree>>& trees() {
    static const std::vector<std::pair<const char*, Tree>> all = {
        {"three copies", threeCopies}, {"odd entries", oddEntries}, {"wide", wide}, {"deep", deep}, {"mixed", mixed}};
    return all;
}

} // namespace

class TestReadAhead : public QObject {
    Q_OBJECT

private slots:
    void sameAtEveryJobCount_data() {
        QTest::addColumn<int>("tree");
        QTest::addColumn<int>("jobs");
        for (std::size_t t = 0; t < trees().size(); ++t)
            for (int jobs : {2, 4, 16})
                QTest::addRow("%s, %d jobs", trees()[t].first, jobs) << int(t) << jobs;
    }
    void sameAtEveryJobCount() {
        QFETCH(int, tree);
        QFETCH(int, jobs);
        const int threads = testutil::threadCount();
        const QStringList alone = scanOf(trees()[std::size_t(tree)].second, 1);
        // Entering the first sub-folder of the detection pass, the walk lets the workers read one
        // listing first: the workers must have run, and the walk must have used what they read.
        bool waited = false;
        const auto letWorkersRead = [&](Scan& scan, Point p, int n) {
            if (p == Point::ScanFolder && n == 2) waited = scan.scanner->waitForReadAhead(1, 10000);
        };
        const std::uint64_t served = ReadAhead::served();
        QCOMPARE(scanOf(trees()[std::size_t(tree)].second, jobs, letWorkersRead), alone);
        QVERIFY(waited);
        QVERIFY(ReadAhead::served() > served);
        QCOMPARE(testutil::threadCountSettling(threads), threads);
    }

    // Stop, Close and a new scan nested in a stopped one, at chosen points while the workers read
    // ahead: the same outcome as with no worker, and no worker left once the pass has been told.
    void endedWhileReadingAhead_data() {
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("action");
        const std::vector<std::tuple<const char*, Point, int>> points = {{"survey", Point::SurveyFolder, 5},
                                                                         {"detection, folder", Point::ScanFolder, 7},
                                                                         {"detection, entry", Point::ScanEntry, 60}};
        for (const auto& [name, point, count] : points)
            for (const char* action : {"stop", "close", "nested scan"})
                QTest::addRow("%s, %s", name, action) << int(point) << count << QString::fromLatin1(action);
    }
    void endedWhileReadingAhead() {
        QFETCH(int, point);
        QFETCH(int, count);
        QFETCH(QString, action);
        testutil::TempDir other;
        const std::string second = testutil::tempPath(other);
        threeCopies(second);
        const int threads = testutil::threadCount();
        int afterwards = -1; // threads at the first point after the action
        bool acted = false, nesting = false;
        const auto hook = [&](Scan& scan, Point p, int n) {
            if (nesting) return;
            if (acted && afterwards < 0) afterwards = testutil::threadCountSettling(threads);
            if (acted || int(p) != point || n != count) return;
            acted = true;
            scan.host.stop();
            if (action == "close") scan.state.table.release();
            if (action == "nested scan") {
                prepareScan(scan.state, DefaultExtensions);
                Scanner inner(scan.state, scan.host);
                inner.setPumpInterval(0);
                inner.setJobs(scan.jobs);
                nesting = true;
                inner.scan(second);
                nesting = false;
                afterwards = testutil::threadCountSettling(threads);
            }
        };
        const QStringList alone = scanOf(mixed, 1, hook);
        QVERIFY(acted);
        acted = false;
        afterwards = -1;
        QCOMPARE(scanOf(mixed, 6, hook), alone);
        QVERIFY(acted);
        QCOMPARE(afterwards, threads);
        QCOMPARE(testutil::threadCountSettling(threads), threads);
    }

    // A folder the scope leaves out is never opened, by the walk or by the workers reading ahead of
    // it: each rule over a tree wide enough that the workers run ahead, every folder it leaves out
    // watched for being opened (inotify sees every open of a folder), and one it enters as a check
    // that the watching works. What the scan finds is what it finds reading every folder itself.
    void leftOutFoldersAreNeverOpened_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QStringList>("leftOut"); // in every folder w<i>/
        QTest::addRow("a name") << "exclude skip" << QStringList{"skip", "skip/in", "one/Skip"};
        QTest::addRow("a path") << "exclude w1*/one" << QStringList{"one", "one/two", "one/two/three"};
        QTest::addRow("a path at any depth") << "exclude **/two" << QStringList{"one/two", "one/two/three"};
        QTest::addRow("hidden") << "no-hidden" << QStringList{".git", ".git/objects"};
        QTest::addRow("depth") << "max-depth 2" << QStringList{"skip/in", "one/two", "one/two/three", ".git/objects"};
    }
    void leftOutFoldersAreNeverOpened() {
        QFETCH(QString, rule);
        QFETCH(QStringList, leftOut);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (int i = 0; i < 40; ++i) {
            const std::string d = root + "w" + std::to_string(i) + "/";
            for (const char* f : {"a.txt", "skip/x.txt", "skip/in/x.txt", ".git/objects/y.txt", "one/two/three/z.txt",
                                  "one/Skip/s.txt"})
                testutil::makeFile(d + f, i % 3);
        }
        ScanOptions options;
        const QString value = rule.section(QLatin1Char(' '), 1);
        if (rule.startsWith(QLatin1String("exclude"))) QVERIFY(options.scope.exclude(value.toStdString()));
        if (rule == QLatin1String("no-hidden")) options.scope.setNoHidden(true);
        if (rule.startsWith(QLatin1String("max-depth"))) options.scope.setMaxDepth(value.toInt());
        const bool byPath = rule.contains(QLatin1Char('/'));

        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        std::map<int, std::string> watched;
        for (int i = 0; i < 40; ++i) {
            // A path rule names some of the w folders only: the others are entered.
            if (byPath && !std::to_string(i).starts_with('1')) continue;
            for (const QString& f : leftOut) {
                const std::string path = root + "w" + std::to_string(i) + "/" + f.toStdString();
                const int wd = ::inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_ONLYDIR);
                QVERIFY2(wd >= 0, path.c_str());
                watched[wd] = path;
            }
        }
        const int entered = ::inotify_add_watch(watch, (root + "w0/").c_str(), IN_OPEN | IN_ONLYDIR);
        QVERIFY(entered >= 0);

        QStringList outcomes;
        for (const int jobs : {1, 8}) {
            Scan scan(root, jobs);
            scan.options = options;
            scan.run();
            outcomes << scan.outcome().join(QLatin1Char('\n'));
        }
        QCOMPARE(outcomes[1], outcomes[0]);
        bool enteredSeen = false;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                if (e->wd == entered && e->len == 0) enteredSeen = true;
                QVERIFY2(e->wd == entered || !watched.count(e->wd), ("opened: " + watched[e->wd]).c_str());
                p += sizeof(inotify_event) + e->len;
            }
        }
        ::close(watch);
        QVERIFY(enteredSeen);
    }

    // The last folder the walk enters is changed once the workers have read the whole tree ahead: the
    // walk shows it as it was read (a folder swapped meanwhile is described as it was, inside the tree),
    // and never what a link put in its place leads to. Changed during the survey, it is counted as read
    // ahead and found by the detection pass as it is then.
    void changedAfterReadAhead_data() {
        QTest::addColumn<int>("point");
        QTest::addColumn<QString>("change");
        for (const auto& [name, point] : {std::pair{"survey", Point::SurveyFolder}, {"detection", Point::ScanFolder}})
            for (const char* change : {"removed", "unreadable", "replaced by a link", "replaced by another folder"})
                QTest::addRow("%s, %s", name, change) << int(point) << QString::fromLatin1(change);
    }
    void changedAfterReadAhead() {
        QFETCH(int, point);
        QFETCH(QString, change);
        testutil::TempDir outsideDir;
        const std::string outside = testutil::tempPath(outsideDir);
        testutil::makeFile(outside + "escaped.txt", 4);
        testutil::makeFile(outside + "in/escaped.txt", 4);
        std::string root;
        const Tree tree = [&](const std::string& r) {
            root = r;
            for (const char* f : {"A", "B", "C", "D"}) {
                testutil::makeFile(r + f + "/x.txt", 4);
                testutil::makeFile(r + f + "/in/y.txt", 4);
            }
        };
        const auto changeLast = [&] {
            const std::string last = root + testutil::readdirOrder(root).back();
            if (change == "unreadable") {
                QVERIFY(::chmod(last.c_str(), 0) == 0);
                return;
            }
            if (change == "removed") {
                QVERIFY(std::system(("rm -rf -- '" + last + "'").c_str()) == 0);
                return;
            }
            QVERIFY(::rename(last.c_str(), (last + ".old").c_str()) == 0);
            if (change == "replaced by a link") {
                QVERIFY(::symlink(outside.c_str(), last.c_str()) == 0);
            } else {
                testutil::makeFile(last + "/x.txt", 4);
                testutil::makeFile(last + "/new.txt", 4);
            }
        };
        // Readable again, so that the temporary tree can be removed.
        const Tree tidy = [](const std::string& r) {
            for (const std::string& f : testutil::readdirOrder(r))
                ::chmod((r + f).c_str(), 0755);
        };
        // The survey reads the four folders that hold one (the others it counts unread); the detection
        // pass reads all eight.
        const std::size_t toRead = point == int(Point::SurveyFolder) ? 4 : 8;
        bool waited = false;
        const auto afterReadAhead = [&](Scan& scan, Point p, int n) {
            if (int(p) != point || n != 2) return; // entering the first sub-folder
            waited = scan.scanner->waitForReadAhead(toRead, 10000);
            changeLast();
        };
        // What the walk alone shows when the change comes between what was read ahead and the rest.
        const auto atDetectionStart = [&](Scan&, Point p, int n) {
            if (p == Point::ScanFolder && n == 1) changeLast();
        };
        const QStringList expected =
            point == int(Point::SurveyFolder) ? scanOf(tree, 1, atDetectionStart, tidy) : scanOf(tree, 1);
        const std::uint64_t served = ReadAhead::served();
        const QStringList got = scanOf(tree, 6, afterReadAhead, tidy);
        QVERIFY(waited);
        QVERIFY(ReadAhead::served() >= served + toRead);
        QCOMPARE(got, expected);
        QVERIFY(got.filter(QStringLiteral("escaped")).isEmpty());
    }

    // No thread reads a folder that the walk's rule keeps it out of: an excluded folder's listing is
    // never read (its access time stays as set), while a folder beside it is. The walk waits until the
    // workers have read the twenty folders it enters next; an excluded one among them in the walk's
    // order would have been read with them.
    void excludedFoldersNeverRead() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        const std::string keep = root + "keep/";
        for (int i = 0; i < 20; ++i)
            testutil::makeFile(keep + "k" + std::to_string(i) + "/a.txt", 1);
        std::vector<std::string> excluded;
        while (excluded.empty() || testutil::readdirOrder(keep).back().front() == 'S') {
            const std::string d = keep + "Skip" + std::to_string(excluded.size());
            testutil::makeFile(d + "/in/a.txt", 1);
            excluded.push_back(d);
        }
        for (const std::string& d : excluded)
            testutil::setAtime(d, 86400);
        const std::string control = keep + "k7";
        testutil::setAtime(control, 86400);
        Scan scan(root, 8);
        QVERIFY(scan.options.scope.exclude("skip*"));
        bool waited = false;
        scan.host.hook = [&](Point p, int n) {
            // Entering the first folder in keep, which the walk read itself and handed on.
            if (p == Point::ScanFolder && n == 3) waited = scan.scanner->waitForReadAhead(20, 10000);
        };
        scan.run();
        QVERIFY(waited);
        if (testutil::atime(control) == 86400) QSKIP("this file system does not record when a folder is read");
        for (const std::string& d : excluded)
            QCOMPARE(testutil::atime(d), 86400);
    }

    // A folder the workers cannot read is read by the walk itself, which meets it as it does alone.
    void unreadableFolder() {
#ifdef __SANITIZE_THREAD__
        QSKIP("ThreadSanitizer cannot follow threads started in a child forked from a process with threads");
#endif
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        mixed(root);
        testutil::makeFile(root + "m1/m2/locked/a.txt", 1);
        testutil::makeFile(root + "m2/locked/sub/n3.txt", 1);
        const testutil::Unprivileged nobody;
        QVERIFY(nobody.handOver(root));
        const int rc = nobody.run([&] {
            if (::chmod((root + "m1/m2/locked").c_str(), 0) != 0 || ::chmod((root + "m2/locked").c_str(), 0300) != 0)
                return 2;
            Scan alone(root, 1);
            alone.run();
            Scan threads(root, 8);
            threads.run();
            return alone.outcome() == threads.outcome() ? 0 : 1;
        });
        ::chmod((root + "m1/m2/locked").c_str(), 0755);
        ::chmod((root + "m2/locked").c_str(), 0755);
        QCOMPARE(rc, 0);
    }

    // A small tree is read by the walk alone: no thread is started for it, at any --jobs.
    void noThreadForSmallTree() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        // 1,000 files in 31 folders: fewer than the walk reads before it asks for a thread.
        for (int i = 0; i < 1000; ++i)
            testutil::makeFile(root + "d" + std::to_string(i / 40 % 5) + "/e" + std::to_string(i / 200) + "/f" +
                                   std::to_string(i % 97) + (i % 3 ? ".txt" : ".zip"),
                               i % 7);
        const std::uint64_t started = ThreadPool::program().started();
        Scan alone(root, 1);
        alone.run();
        Scan scan(root, 8);
        scan.readAheadAfter = ReadAhead::FirstLaneAfter;
        scan.run();
        QCOMPARE(ThreadPool::program().started(), started);
        QCOMPARE(scan.outcome(), alone.outcome());
        QCOMPARE(scan.state.FileCount, 1000);
    }

    // The pool under load, for the ThreadSanitizer run: jobs that start lanes from their lanes, a job
    // taken over by the next one while it runs, lanes that throw, and a lane asked for after the end.
    void poolStress() {
        struct Counting final : ThreadPool::Job {
            ThreadPool& pool;
            std::mutex mutex;
            long done = 0, failed = 0;
            long limit;
            bool throwing;
            std::atomic<bool> stopped{false};
            Counting(ThreadPool& p, long l, bool t) : pool(p), limit(l), throwing(t) {}
            void lane() override {
                for (int i = 0; !stopped; ++i) {
                    {
                        std::lock_guard lock(mutex);
                        if (done >= limit) return;
                        ++done;
                    }
                    if (i == 3) pool.addLane(*this); // lanes start lanes, as the read-ahead's do
                    if (throwing && i == 5) throw std::runtime_error("lane fails");
                }
            }
            void stop() noexcept override { stopped = true; }
            void laneFailed() noexcept override {
                std::lock_guard lock(mutex);
                ++failed;
            }
        };
        ThreadPool pool(6);
        for (int round = 0; round < 200; ++round) {
            Counting first(pool, 5000, round % 3 == 0);
            pool.begin(first);
            for (int i = 0; i < 3; ++i)
                pool.addLane(first);
            if (round % 2 == 0) {
                // Taken over while its lanes run: begin ends it first.
                Counting second(pool, 300, false);
                pool.begin(second);
                QVERIFY(!pool.addLane(first));
                QVERIFY(pool.addLane(second));
                pool.end(second);
                QCOMPARE(pool.lanes(second), 0);
            }
            pool.end(first);
            QVERIFY(!pool.addLane(first));
            std::lock_guard lock(first.mutex);
            QVERIFY(first.done <= first.limit);
            if (round % 3 != 0) QCOMPARE(first.failed, 0L);
        }
    }

    // Scans stopped at every few points while the workers read, many times over.
    void scansStoppedWhileReading() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        wide(root);
        deep(root + "deep/");
        const int threads = testutil::threadCount();
        for (int round = 0; round < 30; ++round) {
            Scan scan(root, 16);
            scan.host.hook = [&](Point p, int n) {
                if (p == Point::ScanEntry && n == 40 + round * 23) scan.host.stop();
            };
            scan.run();
        }
        QCOMPARE(testutil::threadCountSettling(threads), threads);
    }
};

QTEST_GUILESS_MAIN(TestReadAhead)
#include "tst_readahead.moc"
