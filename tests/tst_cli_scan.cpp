// SPDX-License-Identifier: MIT
// What the headless scanner looks at and how it matches: the folders and options given, the scope
// filters, copies by their contents, and folders it cannot read.

#include "clifixture.h"
#include "testutil.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <map>
#include <sys/mount.h>
#include <sys/resource.h>

using testutil::contentsOf;
using testutil::exists;

class TestCliScan : public QObject, private testutil::CliFixture {
    Q_OBJECT

    // Trees that the rows of a table only scan, each made once for all of them.
    testutil::SharedTree optionsTree_{[](const std::string& root) {
        for (const char* f : {"a/x.txt", "b/x.txt", "Skip.Me/x.txt", "a/in/y.txt", "b/y.txt"})
            if (!testutil::makeFile(root + f, 10)) return false;
        for (const char* f : {"a/z.txt", "big/z.txt"})
            if (!testutil::makeFile(root + f, 3000)) return false;
        return true;
    }};
    // The scope filters' pairs: each pair alike in name, size and contents. mnt is a file system of its
    // own where the tests may mount one (as root), or a folder like any other; so is the file src/f.txt,
    // mounted over its name from a file system whose own mount is gone.
    static bool makeScopeTree(const std::string& root, bool mount) {
        if (!testutil::makeDir(root + "mnt") || !testutil::makeDir(root + "other")) return false;
        if (mount) ::mount("tmpfs", (root + "mnt").c_str(), "tmpfs", 0, nullptr);
        if (!testutil::writeFile(root + "src/f.txt", "f.txt.....")) return false;
        if (mount && ::mount("tmpfs", (root + "other").c_str(), "tmpfs", 0, nullptr) == 0) {
            if (!testutil::writeFile(root + "other/f.txt", "f.txt.....") ||
                ::mount((root + "other/f.txt").c_str(), (root + "src/f.txt").c_str(), nullptr, MS_BIND, nullptr) != 0)
                return false;
            ::umount2((root + "other").c_str(), MNT_DETACH);
        }
        if (::rmdir((root + "other").c_str()) != 0 || !testutil::writeFile(root + "lib/f.txt", "f.txt....."))
            return false;
        const std::vector<std::pair<const char*, const char*>> pairs = {
            {"top.txt", "src/top.txt"},          {"src/web/page.txt", "lib/web/page.txt"},
            {"src/web/deep/d.txt", "lib/d.txt"}, {"node_modules/m.txt", "lib/node_modules/m.txt"},
            {".hidden/h.txt", "lib/h.txt"},      {"src/.dot.txt", "lib/.dot.txt"},
            {"mnt/t.txt", "lib/t.txt"},          {"big/b.txt", "lib/b.txt"}};
        for (const auto& [one, other] : pairs) {
            const std::string name = std::string(other).substr(std::string(other).rfind('/') + 1);
            std::string contents = name == "b.txt" ? std::string(3000, 'b') : name;
            contents.resize(std::max<std::size_t>(contents.size(), 10), '.');
            if (!testutil::writeFile(root + one, contents) || !testutil::writeFile(root + other, contents))
                return false;
        }
        return true;
    }
    static bool unmount(const std::string& root) {
        ::umount2((root + "src/f.txt").c_str(), MNT_DETACH);
        return ::umount2((root + "mnt").c_str(), MNT_DETACH) == 0;
    }
    static bool mountedAt(const std::string& path) {
        struct stat in, above;
        return ::stat(path.c_str(), &in) == 0 && ::stat((path + "/..").c_str(), &above) == 0 &&
               in.st_dev != above.st_dev;
    }
    testutil::SharedTree scopeTree_{[](const std::string& root) { return makeScopeTree(root, true); }, unmount};
    testutil::SharedTree scopeTreeUnmounted_{[](const std::string& root) { return makeScopeTree(root, false); }};

    // The scanner run by a user for whom permissions hold (nobody, when the tests run as root), on a
    // tree handed over to that user; its output goes to files in folder.
    Result runUnprivileged(const QStringList& args, const std::string& folder) {
        const testutil::Unprivileged user;
        if (!user.handOver(folder)) return {-1, {}, {}};
        std::vector<std::string> argv{VIDIVEDO_SCAN_BIN};
        for (const QString& a : args)
            argv.push_back(a.toStdString());
        const std::string out = folder + "/out", err = folder + "/err";
        const QByteArray cacheHome = QFile::encodeName(testutil::freshCacheHome(QString::fromStdString(folder)));
        const int status = user.run([&] {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0 || ::dup2(o, STDOUT_FILENO) < 0 || ::dup2(e, STDERR_FILENO) < 0) return 126;
            ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", cacheHome.constData(), 1);
            std::vector<char*> cargs;
            for (std::string& a : argv)
                cargs.push_back(a.data());
            cargs.push_back(nullptr);
            ::execv(cargs[0], cargs.data());
            return 127;
        });
        return {status, contentsOf(out), contentsOf(err)};
    }

private slots:
    void cleanup() { removeStoreAndTrash(); }

    // A folder that cannot be opened or read is named on standard error with the reason, and the
    // scan ends with status 3; the rest of the tree is scanned. Run as a user for whom the
    // folder's permissions hold, at one thread and at several.
    void unreadableFolders_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("jobs");
        QTest::addColumn<QByteArray>("reason");
        for (const char* jobs : {"1", "8"}) {
            QTest::addRow("no access, --jobs %s", jobs) << 0 << jobs << QByteArray("Permission denied");
            QTest::addRow("listable, not searchable, --jobs %s", jobs)
                << 0444 << jobs << QByteArray("Permission denied");
        }
    }
    void unreadableFolders() {
        QFETCH(int, mode);
        QFETCH(QString, jobs);
        QFETCH(QByteArray, reason);
        testutil::TempDir dir;
        const std::string top = testutil::tempPath(dir), root = top + "tree/";
        for (const char* f : {"a/x.txt", "b/x.txt", "a/lo\ncked/y.txt", "b/y.txt", "a/lo\ncked/in/z.txt", "z.txt"})
            QVERIFY(testutil::makeFile(root + f, 4));
        QVERIFY(::chmod((root + "a/lo\ncked").c_str(), mode_t(mode)) == 0);
        const Result r = runUnprivileged({"--jobs", jobs, QString::fromStdString(root)}, top);
        ::chmod((root + "a/lo\ncked").c_str(), 0755);
        QCOMPARE(r.status, 3);
        QCOMPARE(r.err, "vidivedo-scan: cannot read folder '" + QByteArray::fromStdString(root) + "a/lo\\ncked/': " +
                            reason + "\nScan/Found: 4/1\nScan done. Found 1 file(s), 0 kb in checked files.\n");
        QCOMPARE(r.out.count('\n'), 3);
    }

    // The disk fails half-way through a folder's entries: the folder is told as unreadable, with the
    // reason, and none of it is listed, as if it could not be opened at all; the rest of the tree is
    // scanned and the scan ends with status 3.
    void readErrorHalfWayThroughAFolder_data() {
        QTest::addColumn<QString>("jobs");
        QTest::addColumn<int>("others"); // folders of one file besides: enough of them start the threads
        QTest::newRow("--jobs 1") << "1" << 0;
        QTest::newRow("--jobs 8") << "8" << 0;
        QTest::newRow("--jobs 8, read ahead") << "8" << 80;
    }
    void readErrorHalfWayThroughAFolder() {
        QFETCH(QString, jobs);
        QFETCH(int, others);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (int i = 0; i < 20; ++i)
            for (const char* f : {"failing/", "fine/", "also/"})
                QVERIFY(testutil::makeFile(root + f + "f" + std::to_string(i) + ".txt", 4));
        for (int i = 0; i < others; ++i)
            QVERIFY(testutil::makeFile(root + "other" + std::to_string(i) + "/o" + std::to_string(i) + ".zip", 1));
        QProcess p;
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VIDIVEDO_FAILREADDIR));
        // The sanitizers' own run-time must otherwise come first among the libraries.
        e.insert(QStringLiteral("ASAN_OPTIONS"),
                 e.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(VIDIVEDO_SCAN_BIN), {"--jobs", jobs, dir.path()});
        QVERIFY(p.waitForFinished(60000));
        const QByteArray out = p.readAllStandardOutput(), err = p.readAllStandardError();
        QCOMPARE(p.exitCode(), 3);
        QCOMPARE(err, "vidivedo-scan: cannot read folder '" + QByteArray::fromStdString(root) +
                          "failing/': Input/output error\nScan/Found: " + QByteArray::number(40 + others) +
                          "/20\nScan done. Found 20 file(s), 0 kb in checked files.\n");
        QVERIFY(!out.contains("failing"));
        QCOMPARE(out.count('\n'), 41);
    }

    void scanOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("listed"); // the files of the rows, sorted, relative to the root
        const QString all = "Skip.Me/x.txt a/in/y.txt a/x.txt a/z.txt b/x.txt b/y.txt big/z.txt";
        QTest::newRow("one folder") << QStringList{"@"} << all;
        QTest::newRow("several folders") << QStringList{"@a", "@b"} << "a/in/y.txt a/x.txt b/x.txt b/y.txt";
        QTest::newRow("a folder inside another, given first") << QStringList{"@a/in", "@"} << all;
        QTest::newRow("a folder inside another, given after") << QStringList{"@", "@a/in"} << all;
        QTest::newRow("the same folder twice") << QStringList{"@", "@/"} << all;
        QTest::newRow("--exclude ignores letter case")
            << QStringList{"--exclude", "skip.*", "@"} << "a/in/y.txt a/x.txt a/z.txt b/x.txt b/y.txt big/z.txt";
        QTest::newRow("--exclude with ? and []") << QStringList{"--exclude=[ab]", "--exclude", "?ig", "@"} << "";
        QTest::newRow("--exclude, repeated")
            << QStringList{"--exclude", "a", "--exclude", "BIG", "@"} << "Skip.Me/x.txt b/x.txt";
        QTest::newRow("--exclude spares the folders given")
            << QStringList{"--exclude", "a", "@a", "@b"} << "a/in/y.txt a/x.txt b/x.txt b/y.txt";
        QTest::newRow("--min-size with a suffix") << QStringList{"--min-size", "2k", "@"} << "a/z.txt big/z.txt";
        QTest::newRow("--min-size, exact") << QStringList{"--min-size=3000", "@"} << "a/z.txt big/z.txt";
        QTest::newRow("--min-size above all") << QStringList{"--min-size", "3001", "@"} << "";
    }
    void scanOptions() {
        QFETCH(QStringList, args);
        QFETCH(QString, listed);
        const std::string& root = optionsTree_.root();
        QVERIFY(!root.empty());
        for (QString& a : args)
            if (a.startsWith(QLatin1Char('@'))) a = QString::fromStdString(root) + a.mid(1);
        const Result r = run(args);
        QCOMPARE(r.status, 0);
        QStringList files;
        for (const QByteArray& line : r.out.split('\n').mid(1)) {
            const QList<QByteArray> t = line.split('\t');
            if (t.size() < 8) continue;
            QString full = QString::fromUtf8(t[7] + t[5]).replace(QStringLiteral("//"), QStringLiteral("/"));
            QVERIFY(full.startsWith(QString::fromStdString(root)));
            files << full.mid(int(root.size()));
        }
        files.sort();
        QCOMPARE(files.join(QLatin1Char(' ')), listed);
    }

    // --match content: copies whatever their names, listed set by set, the file kept first; the JSON
    // rows carry each set's number; --delete leaves every set its one unticked file.
    void byContents() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (const char* f : {"a/beach.jpg", "b/IMG_0004.JPG", "c/report (1).doc"})
            QVERIFY(testutil::writeFile(root + f, "photo"));
        for (const char* f : {"d/02 - Song.mp3", "e/song.flac", "f/song"})
            QVERIFY(testutil::writeFile(root + f, "a song, 21 bytes long"));
        QVERIFY(testutil::writeFile(root + "f/other.jpg", "phot0"));
        QVERIFY(testutil::writeFile(root + "g/unique.txt", "a size of its own"));
        for (const char* f : {"a/empty.txt", "b/empty.txt"})
            QVERIFY(testutil::writeFile(root + f, ""));
        const auto sets = [](const QByteArray& out) {
            QStringList blocks;
            for (const QByteArray& line : out.split('\n').mid(1)) {
                const QList<QByteArray> t = line.split('\t');
                if (t.size() != 8) continue;
                if (t[1] != "*") {
                    blocks << QString::number(blocks.size() + 1) + ':';
                    if (t[1] != QByteArray::number(blocks.size()) || t[0] != "0")
                        return QStringList{"bad numbered row"};
                } else if (t[0] != "1" || blocks.isEmpty()) {
                    return QStringList{"bad * row"};
                }
                blocks.last() += '|' + QString::fromUtf8(t[5]);
            }
            return blocks;
        };
        const Result all = run({"--match", "content", "--all", QString::fromStdString(root)});
        QCOMPARE(all.status, 0);
        QStringList got = sets(all.out);
        QCOMPARE(got.size(), 2);
        for (QString& set : got) {
            QStringList names = set.section('|', 1).split('|');
            names.sort();
            set = names.join('|');
        }
        got.sort();
        QCOMPARE(got, (QStringList{"02 - Song.mp3|song|song.flac", "IMG_0004.JPG|beach.jpg|report (1).doc"}));
        QVERIFY2(all.err.contains("Compared: 6 copies in 2 sets; 1 of a shared size differ, 0 unreadable; 1 of a "
                                  "size of their own not read.\n"),
                 all.err.constData());
        QVERIFY2(all.err.startsWith("Scan/Found: 10/2\nScan done. Found 2 file(s), 0 kb in checked files.\n"),
                 all.err.constData());

        // Every file takes part unless an extension list is given, and then that list chooses.
        QCOMPARE(sets(run({"--match", "content", QString::fromStdString(root)}).out), sets(all.out));
        const Result listed = run({"--match", "content", "--ext", "JPG;DOC", QString::fromStdString(root)});
        QCOMPARE(sets(listed.out).size(), 1);

        const Result json = run({"--match", "content", "--all", "--format", "json", QString::fromStdString(root)});
        const QList<QByteArray> lines = json.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 6);
        qint64 number = 0;
        for (const QByteArray& line : lines) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("caption").toString() != "*") number = o.value("caption").toString().toLongLong();
            QCOMPARE(o.value("group").toInteger(), number);
            QCOMPARE(o.value("check").toBool(), o.value("caption").toString() == "*");
        }

        const Result deleted = run({"--match", "content", "--all", "--delete", QString::fromStdString(root)});
        QCOMPARE(deleted.status, 0);
        QVERIFY2(deleted.err.endsWith("4 file(s) (0 kb) deleted.\n0 kb freed.\n0 file(s) skipped.\n"),
                 deleted.err.constData());
        int photos = 0, songs = 0;
        for (const char* f : {"a/beach.jpg", "b/IMG_0004.JPG", "c/report (1).doc"})
            photos += exists(root + f);
        for (const char* f : {"d/02 - Song.mp3", "e/song.flac", "f/song"})
            songs += exists(root + f);
        QCOMPARE(photos, 1);
        QCOMPARE(songs, 1);
        for (const char* f : {"f/other.jpg", "g/unique.txt", "a/empty.txt", "b/empty.txt"})
            QVERIFY(exists(root + f));
    }

    // A pattern that excluded nothing in the whole scan is named at the end, with a hint where a path
    // pattern is anchored where the user may not have thought; the exit status stays.
    void unmatchedExcludesAreNamed_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("told"); // empty: nothing
        const QByteArray hint = " (a pattern with a '/' is matched from each folder given: '**/' before it matches at "
                                "any depth)";
        QTest::newRow("a path anchored at the folder given")
            << QStringList{"--exclude", "node_modules/**"} << "--exclude 'node_modules/**' excluded nothing" + hint;
        QTest::newRow("a whole path elsewhere")
            << QStringList{"--exclude", "/nowhere/src"} << QByteArray("--exclude '/nowhere/src' excluded nothing\n");
        QTest::newRow("a name met nowhere")
            << QStringList{"--exclude", "*.bak"} << QByteArray("--exclude '*.bak' excluded nothing\n");
        QTest::newRow("a pattern that matched") << QStringList{"--exclude", "**/node_modules/**"} << QByteArray();
    }
    void unmatchedExcludesAreNamed() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, told);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (const char* f : {"app/node_modules/x/index.js", "lib/node_modules/x/index.js"})
            QVERIFY(testutil::writeFile(root + f, "module.exports = 1;"));
        const Result r = run(QStringList{"--all"} << args << QString::fromStdString(root));
        QCOMPARE(r.status, 0);
        if (told.isEmpty())
            QVERIFY2(!r.err.contains("excluded nothing"), r.err.constData());
        else
            QVERIFY2(r.err.contains("vidivedo-scan: " + told), r.err.constData());
    }

    // The scope filters, in both modes and at one thread and several: each pair of files below is
    // alike in name, size and contents, so that both modes list a pair exactly when both of its files
    // take part. mnt is a file system of its own where the tests may mount one (as root).
    void scopeFilters_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("listed"); // the pairs listed, by their files' names
        QTest::addColumn<bool>("needsMount");
        const QString all = ".dot.txt b.txt d.txt f.txt h.txt m.txt page.txt t.txt top.txt";
        QTest::newRow("nothing left out") << QStringList() << all << false;
        QTest::newRow("a name: folders") << QStringList{"--exclude", "WEB"}
                                         << ".dot.txt b.txt f.txt h.txt m.txt t.txt top.txt" << false;
        QTest::newRow("a name: files") << QStringList{"--exclude", "top.*", "--exclude=[bd].txt"}
                                       << ".dot.txt f.txt h.txt m.txt page.txt t.txt" << false;
        QTest::newRow("a trailing /: folders only")
            << QStringList{"--exclude", "node_modules/", "--exclude", "top.txt/"}
            << ".dot.txt b.txt d.txt f.txt h.txt page.txt t.txt top.txt" << false;
        QTest::newRow("a path: that folder only")
            << QStringList{"--exclude", "lib/web"} << ".dot.txt b.txt d.txt f.txt h.txt m.txt t.txt top.txt" << false;
        QTest::newRow("a path, letter case ignored")
            << QStringList{"--exclude", "SRC/Web"} << ".dot.txt b.txt f.txt h.txt m.txt t.txt top.txt" << false;
        QTest::newRow("a path: * stays within a folder")
            << QStringList{"--exclude", "lib/*.txt"} << "m.txt page.txt top.txt" << false;
        QTest::newRow("a path: ** at any depth") << QStringList{"--exclude", "**/node_modules"}
                                                 << ".dot.txt b.txt d.txt f.txt h.txt page.txt t.txt top.txt" << false;
        QTest::newRow("a path: ** for no folder at all, inside")
            << QStringList{"--exclude", "src/**/web"} << ".dot.txt b.txt f.txt h.txt m.txt t.txt top.txt" << false;
        QTest::newRow("a path: ** for no folder at all, first")
            << QStringList{"--exclude", "**/top.txt"} << ".dot.txt b.txt d.txt f.txt h.txt m.txt page.txt t.txt"
            << false;
        QTest::newRow("a path: everything below")
            << QStringList{"--exclude", "src/**"} << "b.txt h.txt m.txt t.txt" << false;
        QTest::newRow("a whole path: a leading /")
            << QStringList{"--exclude", "@src"} << "b.txt h.txt m.txt t.txt" << false;
        QTest::newRow("a whole path: ** below it")
            << QStringList{"--exclude", "@lib/**/m.txt"} << ".dot.txt b.txt d.txt f.txt h.txt page.txt t.txt top.txt"
            << false;
        QTest::newRow("a whole path: not below the folder, nothing")
            << QStringList{"--exclude", "/top.txt"} << all << false;
        QTest::newRow("--max-depth 0") << QStringList{"--max-depth", "0"} << "" << false;
        QTest::newRow("--max-depth 1") << QStringList{"--max-depth=1"} << ".dot.txt b.txt f.txt h.txt t.txt top.txt"
                                       << false;
        QTest::newRow("--max-depth 2") << QStringList{"--max-depth", "2"}
                                       << ".dot.txt b.txt f.txt h.txt m.txt page.txt t.txt top.txt" << false;
        QTest::newRow("--no-hidden") << QStringList{"--no-hidden"} << "b.txt d.txt f.txt m.txt page.txt t.txt top.txt"
                                     << false;
        QTest::newRow("--min-size") << QStringList{"--min-size", "1K"} << "b.txt" << false;
        QTest::newRow("--max-size") << QStringList{"--max-size", "2999"}
                                    << ".dot.txt d.txt f.txt h.txt m.txt page.txt t.txt top.txt" << false;
        QTest::newRow("--max-size, exact")
            << QStringList{"--max-size", "3000", "--min-size", "3000"} << "b.txt" << false;
        QTest::newRow("-x, nothing mounted") << QStringList{"-x"} << all << false;
        // A folder and a file of another file system, both left out.
        QTest::newRow("-x") << QStringList{"-x"} << ".dot.txt b.txt d.txt h.txt m.txt page.txt top.txt" << true;
        QTest::newRow("--one-file-system")
            << QStringList{"--one-file-system"} << ".dot.txt b.txt d.txt h.txt m.txt page.txt top.txt" << true;
        QTest::newRow("together") << QStringList{"--no-hidden", "--exclude", "lib/web", "--max-depth", "2", "-x"}
                                  << "b.txt m.txt top.txt" << true;
    }
    void scopeFilters() {
        QFETCH(QStringList, args);
        QFETCH(QString, listed);
        QFETCH(bool, needsMount);
        // A row about -x without a mount has mnt on the same file system.
        const std::string& root = (args.contains("-x") && !needsMount ? scopeTreeUnmounted_ : scopeTree_).root();
        QVERIFY(!root.empty());
        if (needsMount && !mountedAt(root + "mnt")) QSKIP("no tmpfs mounted inside the tree (needs root)");
        if (needsMount && testutil::statOf(root + "src/f.txt").st_dev == testutil::statOf(root + "src").st_dev)
            QSKIP("no file mounted inside the tree (needs root)");
        // @ stands for the tree's own path.
        for (QString& a : args)
            if (a.startsWith(QLatin1Char('@'))) a = QString::fromStdString(root) + a.mid(1);
        for (const char* match : {"name", "content"}) {
            for (const char* jobs : {"1", "8"}) {
                const Result r =
                    run(QStringList{"--match", match, "--all", "--jobs", jobs} << args << QString::fromStdString(root));
                QCOMPARE(r.status, 0);
                std::map<QString, int> names; // each listed name, and how often
                for (const QByteArray& line : r.out.split('\n').mid(1))
                    if (const QList<QByteArray> t = line.split('\t'); t.size() == 8) ++names[QString::fromUtf8(t[5])];
                QStringList pairsListed;
                for (const auto& [name, n] : names) {
                    QCOMPARE(n, 2);
                    pairsListed << name;
                }
                QVERIFY2(
                    pairsListed.join(' ') == listed,
                    qPrintable(QStringLiteral("--match %1 --jobs %2: %3").arg(match, jobs, pairsListed.join(' '))));
            }
        }
    }

    // A deep tree read by many threads under a low limit on open files: every file is read, none taken
    // for one that "cannot open", though each thread holds its checked way down, a handle a level.
    void deepTreeUnderALowLimitOnOpenFiles_data() {
        QTest::addColumn<bool>("hardToo");
        QTest::newRow("the soft limit low") << false;
        QTest::newRow("the hard limit low too") << true;
    }
    void deepTreeUnderALowLimitOnOpenFiles() {
        QFETCH(bool, hardToo);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (int b = 0; b < 40; ++b) {
            std::string folder = root + "b" + std::to_string(b);
            for (int d = 0; d < 100; ++d)
                folder += "/d";
            for (int f = 0; f < 3; ++f)
                QVERIFY(testutil::writeFile(folder + "/f" + std::to_string(f), "contents " + std::to_string(b / 2)));
        }
        QProcess p;
        p.setProcessEnvironment(env());
        p.setChildProcessModifier([hardToo] {
            struct rlimit limit;
            if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
            limit.rlim_cur = std::min<rlim_t>(256, limit.rlim_max);
            if (hardToo) limit.rlim_max = limit.rlim_cur;
            (void)::setrlimit(RLIMIT_NOFILE, &limit);
        });
        p.start(QStringLiteral(VIDIVEDO_SCAN_BIN),
                {"--match", "content", "--all", "--no-cache", "--jobs", "32", QString::fromStdString(root)});
        QVERIFY(p.waitForFinished(60000));
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(p.exitCode(), 0);
        QVERIFY2(err.contains("Compared: 120 copies in 20 sets; 0 of a shared size differ, 0 unreadable"),
                 err.constData());
    }
};

QTEST_GUILESS_MAIN(TestCliScan)
#include "tst_cli_scan.moc"
