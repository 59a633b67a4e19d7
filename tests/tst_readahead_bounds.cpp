// SPDX-License-Identifier: MIT
// What the workers reading ahead never do: open a folder the scope leaves out, or make a folder that
// changes or cannot be read show otherwise than the walk alone shows it. Waited for by listings, not time.

#include "core/scanner.h"
#include "readaheadfixture.h"
#include "scanfixture.h"
#include "testutil.h"

#include <QDataStream>
#include <QFile>
#include <QTest>

#include <map>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vidivedo;
using testutil::mixed;
using testutil::Scan;
using testutil::scanOf;
using Point = OperationHost::Point;

namespace {

// Listings read by workers: ahead of the detection pass, or for the survey's count.
std::uint64_t listingsFromWorkers() {
    return FolderReading::readByThreads();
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

class TestReadAheadBounds : public QObject {
    Q_OBJECT

    // Forty folders w<i>, each with folders that a scope rule may leave out; where the tests may mount
    // (as root), mnt in each is a file system of its own.
    testutil::SharedTree scopeTree_{[](const std::string& root) {
                                        for (int i = 0; i < 40; ++i) {
                                            const std::string d = root + "w" + std::to_string(i) + "/";
                                            if (::geteuid() == 0 && testutil::makeDir(d + "mnt"))
                                                ::mount("tmpfs", (d + "mnt").c_str(), "tmpfs", 0, nullptr);
                                            for (const char* f :
                                                 {"a.txt", "skip/x.txt", "skip/in/x.txt", ".git/objects/y.txt",
                                                  "one/two/three/z.txt", "one/Skip/s.txt", "mnt/in/m.txt"})
                                                if (!testutil::makeFile(d + f, i % 3)) return false;
                                        }
                                        return true;
                                    },
                                    [](const std::string& root) {
                                        for (int i = 0; i < 40; ++i)
                                            ::umount2((root + "w" + std::to_string(i) + "/mnt").c_str(), MNT_DETACH);
                                        return true;
                                    }};

private slots:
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
        QTest::addRow("depth") << "max-depth 2"
                               << QStringList{"skip/in", "one/two", "one/two/three", ".git/objects", "mnt/in"};
        QTest::addRow("one file system") << "one-file-system" << QStringList{"mnt", "mnt/in"};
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
        if (rule == QLatin1String("one-file-system")) {
            struct stat in, above;
            if (::stat((root + "w0/mnt").c_str(), &in) != 0 || ::stat(root.c_str(), &above) != 0 ||
                in.st_dev == above.st_dev)
                QSKIP("no tmpfs mounted inside the tree (needs root)");
            options.scope.setOneFileSystem(true);
        }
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
};

QTEST_GUILESS_MAIN(TestReadAheadBounds)
#include "tst_readahead_bounds.moc"
