// SPDX-License-Identifier: MIT
// The passes with folders read ahead on worker threads: everything a scan shows is what the walk
// shows when it reads every folder itself, also when it is stopped; a folder changed after a worker
// read it is shown as it was read, never anything outside the tree. The tests wait for the workers by
// the listings they have read, never by time.

#include "core/scanner.h"
#include "scanfixture.h"
#include "testutil.h"

#include <QDataStream>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <cstring>
#include <memory>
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

using Tree = std::function<bool(const std::string& root)>;

// Sizes from a fixed sequence, so that the same tree is made every time.
struct Sizes {
    unsigned x = 12345;
    int next(int range) {
        x = x * 1103515245u + 12345u;
        return int((x >> 16) % unsigned(range));
    }
};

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

// Four levels of four folders, each with files whose names and sizes repeat across the tree.
bool mixed(const std::string& root) {
    Sizes sizes;
    std::function<bool(const std::string&, int)> fill = [&](const std::string& d, int depth) {
        for (int i = 0; i < 6; ++i)
            if (!testutil::makeFile(d + "n" + std::to_string(sizes.next(40)) + (i % 2 ? ".txt" : ".JPG"),
                                    sizes.next(3)))
                return false;
        if (!testutil::makeFile(d + "skip" + std::to_string(sizes.next(5)) + ".zip", 1)) return false;
        if (depth == 4) return true;
        for (int i = 0; i < 4; ++i)
            if (!fill(d + "m" + std::to_string(i) + "/", depth + 1)) return false;
        return true;
    };
    return fill(root, 0);
}

// Listings read by workers: ahead of the detection pass, or for the survey's count.
std::uint64_t listingsFromWorkers() {
    return FolderReading::readByThreads();
}

// Everything a scan of root shows.
QStringList scanOf(const std::string& root, int jobs, const std::function<void(Scan&, Point, int)>& hook = {}) {
    Scan scan(root, jobs);
    if (hook) scan.host.hook = [&](Point p, int n) { hook(scan, p, n); };
    scan.run();
    return scan.outcome();
}

const std::vector<std::pair<const char*, Tree>>& trees() {
    static const std::vector<std::pair<const char*, Tree>> all = {
        {"three copies", threeCopies}, {"odd entries", oddEntries}, {"wide", wide}, {"deep", deep}, {"mixed", mixed}};
    return all;
}

// What the scans of changedAfterReadAhead showed, and whether each step of theirs was taken.
struct ChangedScans {
    bool made = false, changed = false, waited = false;
    quint64 served = 0; // listings the workers read ahead
    QStringList expected, got;
};

[[nodiscard]] bool save(const ChangedScans& c, const std::string& path) {
    QFile f(QFile::decodeName(path.c_str()));
    if (!f.open(QIODevice::WriteOnly)) return false;
    QDataStream out(&f);
    out << c.made << c.changed << c.waited << c.served << c.expected << c.got;
    return out.status() == QDataStream::Ok;
}

[[nodiscard]] bool load(const std::string& path, ChangedScans& c) {
    QFile f(QFile::decodeName(path.c_str()));
    if (!f.open(QIODevice::ReadOnly)) return false;
    QDataStream in(&f);
    in >> c.made >> c.changed >> c.waited >> c.served >> c.expected >> c.got;
    return in.status() == QDataStream::Ok;
}

// Two trees of four folders below top, and a folder outside them. The last folder the walk enters is
// changed: in got's scan once the workers have read ahead at point; in expected's, which the walk
// alone scans, when the change comes between what was read ahead and the rest (at the start of the
// detection pass for a survey point, before the scan for a detection point).
ChangedScans scansAroundAChange(const std::string& top, Point point, const QString& change) {
    ChangedScans out;
    const std::string outside = top + "outside/", alone = top + "alone/", threads = top + "threads/";
    const auto tree = [](const std::string& r) {
        for (const char* f : {"A", "B", "C", "D"})
            if (!testutil::makeFile(r + f + "/x.txt", 4) || !testutil::makeFile(r + f + "/in/y.txt", 4)) return false;
        return true;
    };
    out.made = testutil::makeFile(outside + "escaped.txt", 4) && testutil::makeFile(outside + "in/escaped.txt", 4) &&
               tree(alone) && tree(threads);
    if (!out.made) return out;
    const auto changeLast = [&](const std::string& root) {
        const std::string last = root + testutil::readdirOrder(root).back();
        if (change == QLatin1String("unreadable")) {
            if (::chmod(last.c_str(), 0) != 0) return testutil::failed("chmod", last);
            const int fd = ::open(last.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return errno == EACCES || testutil::failed("open", last);
            ::close(fd);
            qWarning("%s can be read all the same", last.c_str());
            return false;
        }
        if (change == QLatin1String("removed")) return std::system(("rm -rf -- '" + last + "'").c_str()) == 0;
        if (::rename(last.c_str(), (last + ".old").c_str()) != 0) return testutil::failed("rename", last);
        if (change == QLatin1String("replaced by a link"))
            return ::symlink(outside.c_str(), last.c_str()) == 0 || testutil::failed("symlink", last);
        return testutil::makeFile(last + "/x.txt", 4) && testutil::makeFile(last + "/new.txt", 4);
    };
    // Readable again, so that the temporary tree can be removed.
    const auto tidy = [](const std::string& r) {
        for (const std::string& f : testutil::readdirOrder(r))
            ::chmod((r + f).c_str(), 0755);
    };
    bool aloneChanged = point != Point::SurveyFolder, threadsChanged = false;
    out.expected = scanOf(alone, 1, [&](Scan&, Point p, int n) {
        if (point == Point::SurveyFolder && p == Point::ScanFolder && n == 1) aloneChanged = changeLast(alone);
    });
    tidy(alone);
    const std::size_t toRead = point == Point::SurveyFolder ? 4 : 8;
    const std::uint64_t served = listingsFromWorkers();
    out.got = scanOf(threads, 6, [&](Scan& scan, Point p, int n) {
        if (p != point || n != 2) return; // entering the first sub-folder
        out.waited = scan.scanner->waitForReadAhead(toRead, 10000);
        threadsChanged = changeLast(threads);
    });
    out.served = listingsFromWorkers() - served;
    tidy(threads);
    out.changed = aloneChanged && threadsChanged;
    return out;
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
    // Forty folders w<i>, each with folders that a scope rule may leave out.
    testutil::SharedTree scopeTree_{[](const std::string& root) {
        for (int i = 0; i < 40; ++i) {
            const std::string d = root + "w" + std::to_string(i) + "/";
            for (const char* f : {"a.txt", "skip/x.txt", "skip/in/x.txt", ".git/objects/y.txt", "one/two/three/z.txt",
                                  "one/Skip/s.txt"})
                if (!testutil::makeFile(d + f, i % 3)) return false;
        }
        return true;
    }};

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
        const std::string& root = scopeTree_.root();
        QVERIFY(!root.empty());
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
        // A folder made unreadable must be so for the scans: as root, they run as nobody.
        const bool asNobody = change == QLatin1String("unreadable") && ::geteuid() == 0;
#ifdef __SANITIZE_THREAD__
        if (asNobody)
            QSKIP("ThreadSanitizer cannot follow threads started in a child forked from a process with threads");
#endif
        testutil::TempDir dir;
        const std::string top = testutil::tempPath(dir);
        ChangedScans scans;
        if (asNobody) {
            const testutil::Unprivileged nobody;
            QVERIFY(nobody.handOver(top));
            const auto scansAsNobody = [&] {
                return save(scansAroundAChange(top, Point(point), change), top + "scans") ? 0 : 1;
            };
            QCOMPARE(nobody.run(scansAsNobody), 0);
            QVERIFY(load(top + "scans", scans));
        } else {
            scans = scansAroundAChange(top, Point(point), change);
        }
        QVERIFY(scans.made);
        QVERIFY(scans.changed);
        QVERIFY(scans.waited);
        // The survey reads the four folders that hold one (the others it counts unread); the detection
        // pass reads all eight.
        QVERIFY(scans.served >= (point == int(Point::SurveyFolder) ? 4u : 8u));
        QCOMPARE(scans.got, scans.expected);
        QVERIFY(scans.got.filter(QStringLiteral("escaped")).isEmpty());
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
            QVERIFY(testutil::makeFile(keep + "k" + std::to_string(i) + "/a.txt", 1));
        std::vector<std::string> excluded;
        while (excluded.empty() || testutil::readdirOrder(keep).back().front() == 'S') {
            const std::string d = keep + "Skip" + std::to_string(excluded.size());
            QVERIFY(testutil::makeFile(d + "/in/a.txt", 1));
            excluded.push_back(d);
        }
        for (const std::string& d : excluded)
            QVERIFY(testutil::setAtime(d, 86400));
        const std::string control = keep + "k7";
        QVERIFY(testutil::setAtime(control, 86400));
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
        QVERIFY(mixed(root));
        QVERIFY(testutil::makeFile(root + "m1/m2/locked/a.txt", 1));
        QVERIFY(testutil::makeFile(root + "m2/locked/sub/n3.txt", 1));
        const testutil::Unprivileged nobody;
        QVERIFY(nobody.handOver(root));
        const int rc = nobody.run([&] {
            Scan before(root, 1);
            before.run();
            if (::chmod((root + "m1/m2/locked").c_str(), 0) != 0 || ::chmod((root + "m2/locked").c_str(), 0300) != 0)
                return 2;
            // Neither can be listed by this user.
            for (const char* locked : {"m1/m2/locked", "m2/locked"}) {
                const int fd = ::open((root + locked).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd >= 0 || errno != EACCES) return 3;
            }
            Scan alone(root, 1);
            alone.run();
            Scan threads(root, 8);
            threads.run();
            if (alone.state.FileCount != before.state.FileCount - 2) return 4; // the files in the two left out
            return alone.outcome() == threads.outcome() ? 0 : 1;
        });
        ::chmod((root + "m1/m2/locked").c_str(), 0755);
        ::chmod((root + "m2/locked").c_str(), 0755);
        QCOMPARE(rc, 0); // 1: the scans differ, 2: no chmod, 3: a folder could be read all the same, 4: or was scanned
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
