// SPDX-License-Identifier: MIT
// The passes with folders read ahead on worker threads: everything a scan shows is what the walk
// shows when it reads every folder itself, also when it is stopped, and the threads start only where
// a tree is large enough and end with the pass. The tests wait for the workers by the listings they
// have read, never by time.

#include "core/scanner.h"
#include "readaheadfixture.h"
#include "scanfixture.h"
#include "testutil.h"

#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace vidivedo;
using testutil::mixed;
using testutil::Scan;
using testutil::scanOf;
using Point = OperationHost::Point;

namespace {

using Tree = std::function<bool(const std::string& root)>;

bool threeCopies(const std::string& root) {
    for (const char* f : {"F0", "F1", "F2"})
        if (!testutil::makeFile(root + f + "/a.txt", 100)) return false;
    return true;
}

bool oddEntries(const std::string& root) {
    for (const char* f : {"P", "Q"}) {
        const std::string d = root + f + "/";
        for (const char* name : {"README", "trail.", "x.oc", "photo.jpeg", ".hidden.txt", "Same.TXT"})
            if (!testutil::makeFile(d + name, 3)) return false;
        // The read-only attribute is the mode's alone: no one need be refused the file.
        if (!testutil::makeFile(d + "locked.txt", 2)) return false;
        if (::chmod((d + "locked.txt").c_str(), 0444) != 0) return testutil::failed("chmod", d + "locked.txt");
        if (::symlink("x.oc", (d + "link.txt").c_str()) != 0) return testutil::failed("symlink", d + "link.txt");
        if (::mkfifo((d + "pipe.txt").c_str(), 0644) != 0) return testutil::failed("mkfifo", d + "pipe.txt");
    }
    if (::link((root + "P/Same.TXT").c_str(), (root + "Q/same.txt").c_str()) != 0)
        return testutil::failed("link", root + "Q/same.txt");
    if (::symlink(".", (root + "P/loop").c_str()) != 0) return testutil::failed("symlink", root + "P/loop");
    return testutil::makeDir(root + "empty");
}

// Many folders side by side, some with a sub-folder of their own.
bool wide(const std::string& root) {
    for (int i = 0; i < 300; ++i) {
        const std::string d = root + "w" + std::to_string(i) + "/";
        if (!testutil::makeFile(d + "common.txt", i % 7) ||
            !testutil::makeFile(d + "own" + std::to_string(i) + ".doc", 1))
            return false;
        if (i % 10 == 0 && !testutil::makeFile(d + "sub/a.mp3", i % 3)) return false;
    }
    return true;
}

// A long chain with a side folder at every level.
bool deep(const std::string& root) {
    std::string d = root;
    for (int level = 0; level < 150; ++level) {
        if (!testutil::makeFile(d + "side/x.txt", level % 3)) return false;
        if (level % 40 == 0 && !testutil::makeFile(d + "deep.wav", 9)) return false;
        d += "d/";
    }
    return testutil::makeFile(d + "x.txt", 1);
}

const std::vector<std::pair<const char*, Tree>>& trees() {
    static const std::vector<std::pair<const char*, Tree>> all = {
        {"three copies", threeCopies}, {"odd entries", oddEntries}, {"wide", wide}, {"deep", deep}, {"mixed", mixed}};
    return all;
}

} // namespace

class TestReadAhead : public QObject {
    Q_OBJECT

    // The trees of trees(), each made once for the rows that only scan it. A tree made a moment ago is
    // no colder in the caches than one scanned before, and that the workers served listings is
    // checked by each row of sameAtEveryJobCount itself.
    std::vector<std::unique_ptr<testutil::SharedTree>> trees_;
    const std::string& shared(std::size_t tree) {
        if (trees_.empty())
            for (const auto& [name, make] : trees())
                trees_.push_back(std::make_unique<testutil::SharedTree>(make));
        return trees_.at(tree)->root();
    }
    const std::string& shared(const char* name) {
        std::size_t t = 0;
        while (t < trees().size() && std::strcmp(trees()[t].first, name) != 0)
            ++t;
        return shared(t);
    }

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
        const std::string& root = shared(std::size_t(tree));
        QVERIFY(!root.empty());
        const int threads = testutil::threadCount();
        const QStringList alone = scanOf(root, 1);
        // Entering the first sub-folder of the detection pass, the walk lets the workers read one
        // listing first: the workers must have run, and the walk must have used what they read.
        bool waited = false;
        const auto letWorkersRead = [&](Scan& scan, Point p, int n) {
            if (p == Point::ScanFolder && n == 2) waited = scan.scanner->waitForReadAhead(1, 10000);
        };
        const std::uint64_t served = FolderReading::served();
        QCOMPARE(scanOf(root, jobs, letWorkersRead), alone);
        QVERIFY(waited);
        QVERIFY(FolderReading::served() > served);
        QCOMPARE(testutil::threadCountSettling(threads), threads);
    }

    // The survey's workers count the folders in their own order, the walk's thread reading some too:
    // the same total as the walk alone, with the handles the count may hold to spare, or too few (it
    // gives up at once, or part-way, and the walk counts the tree itself).
    void surveyCountedByWorkers_data() {
        QTest::addColumn<QString>("tree");
        QTest::addColumn<int>("handles");
        for (const char* tree : {"wide", "deep", "mixed"}) {
            QTest::addRow("%s", tree) << QString::fromLatin1(tree) << int(FolderReading::MaxHandles);
            QTest::addRow("%s, no handle to spare", tree) << QString::fromLatin1(tree) << 0;
            QTest::addRow("%s, three handles", tree) << QString::fromLatin1(tree) << 3;
        }
    }
    void surveyCountedByWorkers() {
        QFETCH(QString, tree);
        QFETCH(int, handles);
        const std::string& root = shared(tree.toLatin1().constData());
        QVERIFY(!root.empty());
        const int threads = testutil::threadCount();
        const QStringList alone = scanOf(root, 1);
        const std::uint64_t read = FolderReading::readByThreads();
        Scan scan(root, 8);
        bool waited = false;
        scan.host.hook = [&](Point p, int n) {
            if (handles > 0 && p == Point::SurveyFolder && n == 2) waited = scan.scanner->waitForReadAhead(1, 10000);
        };
        scan.handles = std::size_t(handles);
        scan.run();
        QCOMPARE(scan.outcome(), alone);
        if (handles == int(FolderReading::MaxHandles)) {
            QVERIFY(waited);
            QVERIFY(FolderReading::readByThreads() > read);
        }
        QCOMPARE(testutil::threadCountSettling(threads), threads);
    }

    // Stop, Close and a new scan nested in a stopped one, at chosen points while the workers read
    // ahead: the same outcome as with no worker, and no worker left once the pass has been told.
    void endedWhileReadingAhead_data() {
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("action");
        // The survey's: the first turn of events once the walk has handed the count to the workers (the
        // turns after it depend on how fast they count).
        const std::vector<std::tuple<const char*, Point, int>> points = {{"survey", Point::SurveyFolder, 2},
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
        const std::string &root = shared("mixed"), &second = shared("three copies");
        QVERIFY(!root.empty() && !second.empty());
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
        // Stopped during the survey, the total is what had been counted by then: the workers count
        // ahead of the walk. Nothing shows it.
        const auto shown = [&](QStringList outcome) {
            if (point == int(Point::SurveyFolder) && action != "nested scan")
                outcome.replaceInStrings(QRegularExpression(QStringLiteral("DirTotal \\d+")),
                                         QStringLiteral("DirTotal -"));
            return outcome;
        };
        const QStringList alone = shown(scanOf(root, 1, hook));
        QVERIFY(acted);
        acted = false;
        afterwards = -1;
        QCOMPARE(shown(scanOf(root, 6, hook)), alone);
        QVERIFY(acted);
        QCOMPARE(afterwards, threads);
        QCOMPARE(testutil::threadCountSettling(threads), threads);
    }

    // A small tree is read by the walk alone: no thread is started for it, at any --jobs.
    void noThreadForSmallTree() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        // 1,000 files in 31 folders: fewer than the walk reads before it asks for a thread.
        for (int i = 0; i < 1000; ++i)
            QVERIFY(testutil::makeFile(root + "d" + std::to_string(i / 40 % 5) + "/e" + std::to_string(i / 200) + "/f" +
                                           std::to_string(i % 97) + (i % 3 ? ".txt" : ".zip"),
                                       i % 7));
        const std::uint64_t started = ThreadPool::program().started();
        Scan alone(root, 1);
        alone.run();
        Scan scan(root, 8);
        scan.readAheadAfter = FolderReading::FirstLaneAfter;
        scan.run();
        QCOMPARE(ThreadPool::program().started(), started);
        QCOMPARE(scan.outcome(), alone.outcome());
        QCOMPARE(scan.state.FileCount, 1000);
    }

    // Folders with no sub-folder count towards the threads' start as much as the others: forty of them
    // first in the walk's order, and then one folder of forty folders, which workers read.
    void threadsStartAfterLeafFolders() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        const int folders = int(FolderReading::FirstLaneAfter) + 8;
        for (int i = 0; i <= folders; ++i)
            QVERIFY(testutil::makeFile(root + "f" + std::to_string(i) + "/a.txt", 1));
        const std::string last = root + testutil::readdirOrder(root).back() + "/";
        for (int i = 0; i < folders; ++i)
            QVERIFY(testutil::makeFile(last + "g" + std::to_string(i) + "/b.txt", 2));
        // No count of the folders first: its workers would start threads of their own.
        Scan alone(root, 1);
        alone.countFolders = false;
        alone.run();
        const std::uint64_t started = ThreadPool::program().started();
        Scan scan(root, 8);
        scan.readAheadAfter = FolderReading::FirstLaneAfter;
        scan.countFolders = false;
        scan.run();
        QVERIFY(ThreadPool::program().started() > started);
        QCOMPARE(scan.outcome(), alone.outcome());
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
        QVERIFY(wide(root));
        QVERIFY(deep(root + "deep/"));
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
