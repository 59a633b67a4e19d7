// SPDX-License-Identifier: MIT
// The headless scanner's actions against a hostile tree and a hostile plan, run as a user runs them:
// protected folders reached another way than through themselves, plans whose folders were mounted over
// or swapped since, plans whose sets lie, copies that carry more than their bytes, the kept file
// rewritten while its copies are replaced, and runs killed half-way.

#include "mounts.h"
#include "testutil.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <linux/fs.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/xattr.h>

namespace {

using testutil::contentsOf;
using testutil::exists;

struct Run {
    int status;
    QByteArray out, err;
};

struct stat statOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

bool sameFile(const std::string& a, const std::string& b) {
    const struct stat x = statOf(a), y = statOf(b);
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Every entry below root whose name is one the program gives the entries it makes.
int leftoversBelow(const std::string& root) {
    const std::string cmd = "find '" + root + "' -name '.vidivedo-*' | wc -l";
    FILE* p = ::popen(cmd.c_str(), "r");
    int n = -1;
    if (p && std::fscanf(p, "%d", &n) != 1) n = -1;
    if (p) ::pclose(p);
    return n;
}

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(gen());
    return s;
}

// Writes other bytes over the file in place and gives it its last write back.
bool rewriteKeepingTimes(const std::string& path) {
    const struct stat before = statOf(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string other(std::size_t(before.st_size), 'X');
    const timespec times[2] = {before.st_atim, before.st_mtim};
    const bool ok = ::pwrite(fd, other.data(), other.size(), 0) == ssize_t(other.size()) && ::futimens(fd, times) == 0;
    ::close(fd);
    return ok;
}

} // namespace

class TestHostile : public QObject {
    Q_OBJECT

    testutil::TempDir config_;

    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
        e.insert(QStringLiteral("XDG_DATA_HOME"), config_.path() + QStringLiteral("/data"));
        return e;
    }
    Run run(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(QStringLiteral(VIDIVEDO_SCAN_BIN), args);
        p.waitForFinished(120000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    // A plan of folders, as --verify --format json writes it, in the file plan.
    [[nodiscard]] bool makePlan(const QStringList& args, const std::string& plan) {
        const Run r = run(QStringList{"--verify", "--format", "json"} + args);
        QFile f(QString::fromStdString(plan));
        return r.status == 0 && f.open(QIODevice::WriteOnly) && f.write(r.out) == r.out.size();
    }
    static QStringList actionArgs(const QString& action) { return action.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

private slots:
    void cleanup() { QDir(config_.path() + QStringLiteral("/data")).removeRecursively(); }

    // A protected folder loses nothing, whatever way the scan reaches it: the set keeps its file there
    // and the other copy is the one acted on.
    void protectedWhateverTheWayIn_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("action");
        for (const char* action : {"--delete", "--trash", "--link", "--apply --delete"})
            for (const char* way : {"a bind mount of a sub-folder", "a bind mount of the folder itself",
                                    "a link to a sub-folder as a start folder", "the folder named through a link",
                                    "the folder named with .."})
                QTest::addRow("%s, %s", way, action) << way << action;
    }
    void protectedWhateverTheWayIn() {
        QFETCH(QString, way);
        QFETCH(QString, action);
        testutil::TempDir dir;
        const std::string r = testutil::tempPath(dir);
        const std::string guarded = r + "P/sub/f.txt", other = r + "t/a/f.txt";
        QVERIFY(testutil::writeFile(guarded, "same"));
        QVERIFY(testutil::writeFile(other, "same"));
        QVERIFY(testutil::makeDir(r + "t/mmmmmmmm"));
        QVERIFY(::symlink((r + "P").c_str(), (r + "P-link").c_str()) == 0);
        QVERIFY(::symlink((r + "P/sub").c_str(), (r + "sub-link").c_str()) == 0);
        QStringList folders{QString::fromStdString(r + "t")};
        QString protect = QString::fromStdString(r + "P");
        std::unique_ptr<testutil::BindMount> mount;
        if (way.startsWith("a bind mount")) {
            mount = std::make_unique<testutil::BindMount>(r + (way.endsWith("sub-folder") ? "P/sub" : "P"),
                                                          r + "t/mmmmmmmm");
            if (!mount->mounted()) QSKIP(mount->why());
        } else if (way.startsWith("a link")) {
            folders << QString::fromStdString(r + "sub-link");
        } else if (way.endsWith("through a link")) {
            protect = QString::fromStdString(r + "P-link");
            folders << QString::fromStdString(r + "P-link/sub");
        } else {
            protect = QString::fromStdString(r + "t/../P");
            folders << QString::fromStdString(r + "P/sub");
        }
        // The rules would keep the other copy: its path is the shortest, or its folder comes first.
        const QStringList keep{"--keep", "shortest-path"};
        const struct stat before = statOf(guarded);
        Run done{};
        if (action.startsWith("--apply")) {
            const std::string plan = r + "plan.json";
            QVERIFY(makePlan(keep + folders, plan));
            done = run({"--apply", QString::fromStdString(plan), "--delete", "--protect", protect});
        } else {
            done = run(QStringList{action, "--protect", protect} + keep + folders);
        }
        QCOMPARE(contentsOf(guarded), QByteArray("same"));
        QCOMPARE(statOf(guarded).st_ino, before.st_ino);
        if (action.startsWith("--apply")) {
            // The plan, made without the protection, ticks the protected copy: it is skipped.
            QCOMPARE(done.status, 3);
            QVERIFY2(done.err.contains("skipped, under a protected folder: "), done.err.constData());
            QCOMPARE(contentsOf(other), QByteArray("same"));
        } else if (action == "--link" && mount) {
            // No hard link crosses a mount point, even to the file system it is of.
            QCOMPARE(done.status, 3);
            QVERIFY2(done.err.contains("a hard link cannot reach it"), done.err.constData());
            QCOMPARE(contentsOf(other), QByteArray("same"));
        } else {
            QVERIFY2(done.status == 0, done.err.constData());
            QVERIFY(action == "--link" ? sameFile(other, guarded) : !exists(other));
        }
    }

    // A plan whose folders are not the ones it was made of any more: a folder mounted over, a start
    // folder swapped for a link, a folder moved away and another put in its place, each holding
    // another name of the plan's very file. Nothing is done there, and no name outside the tree goes.
    void planOfFoldersChangedSince_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("action");
        for (const char* action : {"--delete", "--trash", "--link"})
            for (const char* change : {"mounted over", "start swapped for a link", "moved and replaced"})
                QTest::addRow("%s, %s", change, action) << change << action;
    }
    void planOfFoldersChangedSince() {
        QFETCH(QString, change);
        QFETCH(QString, action);
        testutil::TempDir dir;
        const std::string top = testutil::tempPath(dir), tree = top + "T/", out = top + "O/";
        QVERIFY(testutil::writeFile(tree + "a/x.txt", "same"));
        QVERIFY(testutil::writeFile(tree + "b/x.txt", "same"));
        QVERIFY(testutil::makeDir(out + "b"));
        QVERIFY(::link((tree + "b/x.txt").c_str(), (out + "b/x.txt").c_str()) == 0);
        QVERIFY(::link((tree + "a/x.txt").c_str(), (out + "a-x.txt").c_str()) == 0);
        const std::string plan = top + "plan.json";
        QVERIFY(makePlan({"--keep", "first-folder", QString::fromStdString(tree + "a"), QString::fromStdString(tree)},
                         plan));
        std::unique_ptr<testutil::BindMount> mount;
        if (change == "mounted over") {
            mount = std::make_unique<testutil::BindMount>(out + "b", tree + "b");
            if (!mount->mounted()) QSKIP(mount->why());
        } else if (change == "start swapped for a link") {
            QVERIFY(testutil::makeDir(out + "a"));
            QVERIFY(::link((tree + "a/x.txt").c_str(), (out + "a/x.txt").c_str()) == 0);
            QVERIFY(::rename(tree.substr(0, tree.size() - 1).c_str(), (top + "T.real").c_str()) == 0);
            QVERIFY(::symlink((top + "O").c_str(), (top + "T").c_str()) == 0);
        } else {
            QVERIFY(::rename((tree + "b").c_str(), (top + "b.away").c_str()) == 0);
            QVERIFY(testutil::makeDir(tree + "b"));
            QVERIFY(::link((top + "b.away/x.txt").c_str(), (tree + "b/x.txt").c_str()) == 0);
        }
        const Run r = run(QStringList{"--apply", QString::fromStdString(plan)} + actionArgs(action));
        QCOMPARE(r.status, 3);
        QVERIFY2(r.err.contains("skipped, its folder is not the one scanned any more"), r.err.constData());
        QVERIFY2(r.err.contains("0 file(s) skipped") == false, r.err.constData());
        QCOMPARE(contentsOf(out + "b/x.txt"), QByteArray("same"));
        QCOMPARE(statOf(out + "b/x.txt").st_nlink, nlink_t(change == "moved and replaced" ? 3 : 2));
        if (change == "start swapped for a link") QCOMPARE(statOf(out + "a/x.txt").st_nlink, nlink_t(3));
    }

    // A plan's sets are checked, not trusted: a row edited to name a file of the size but not the bytes
    // loses nothing, whichever row says it and whatever the action. Without sets (--no-verify), the plan
    // acts on the name and size rule, as the window does.
    void planSetsAreChecked_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("status");
        for (const char* action : {"--delete", "--trash", "--link", "--reflink", "--delete --dry-run"}) {
            QTest::addRow("the kept row names other bytes, %s", action) << "kept" << action << 3;
            QTest::addRow("a ticked row names other bytes, %s", action) << "ticked" << action << 3;
        }
        QTest::newRow("no sets, --no-verify: names and sizes alone") << "nosets"
                                                                     << "--delete --no-verify" << 0;
    }
    void planSetsAreChecked() {
        QFETCH(QString, edit);
        QFETCH(QString, action);
        QFETCH(int, status);
        testutil::TempDir dir;
        const std::string top = testutil::tempPath(dir), tree = top + "T/";
        for (const char* f : {"a/x.txt", "b/x.txt", "c/x.txt"})
            QVERIFY(testutil::writeFile(tree + f, "same bytes"));
        QVERIFY(testutil::writeFile(tree + "d/x.txt", "other byte"));
        const std::string plan = top + "plan.json";
        const Run made =
            run({edit == "nosets" ? "--no-verify" : "--verify", "--format", "json", "--delete", "--dry-run", "--keep",
                 "first-folder", QString::fromStdString(tree + "a"), QString::fromStdString(tree)});
        QCOMPARE(made.status, 0);
        // The row to edit takes the identity of the file of other bytes, in its folder.
        QList<QByteArray> lines = made.out.trimmed().split('\n');
        const struct stat other = statOf(tree + "d/x.txt"), folder = statOf(tree + "d"), start = statOf(tree);
        for (QByteArray& line : lines) {
            QJsonObject o = QJsonDocument::fromJson(line).object();
            const bool target = edit == "kept" ? !o.value("check").toBool()
                                               : o.value("full_path").toString().endsWith(QLatin1String("/c/x.txt"));
            if (edit == "nosets" || !target) continue;
            o.insert("start", QString::fromStdString(tree));
            o.insert("start_dev", qint64(start.st_dev));
            o.insert("start_ino", qint64(start.st_ino));
            o.insert("folder", QString::fromStdString(tree + "d/"));
            o.insert("full_path", QString::fromStdString(tree + "d/x.txt"));
            o.insert("ino", qint64(other.st_ino));
            o.insert("mtime_ns", qint64(other.st_mtim.tv_sec) * 1000000000 + other.st_mtim.tv_nsec);
            o.insert("ctime_ns", qint64(other.st_ctim.tv_sec) * 1000000000 + other.st_ctim.tv_nsec);
            o.insert("folder_ino", qint64(folder.st_ino));
            line = QJsonDocument(o).toJson(QJsonDocument::Compact);
        }
        QFile f(QString::fromStdString(plan));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(lines.join('\n') + '\n');
        f.close();
        const Run r = run(QStringList{"--apply", QString::fromStdString(plan)} + actionArgs(action));
        QVERIFY2(r.status == status, r.err.constData());
        if (edit == "nosets") {
            QVERIFY(!exists(tree + "d/x.txt"));
            return;
        }
        QVERIFY2(r.err.contains("skipped, its bytes are not those of the copy kept of its set: "), r.err.constData());
        QCOMPARE(contentsOf(tree + "d/x.txt"), QByteArray("other byte"));
        for (const char* f : {"a/x.txt", "b/x.txt", "c/x.txt"})
            if (edit == "kept" || action.contains("dry-run") || std::string(f) != "b/x.txt")
                QCOMPARE(contentsOf(tree + f), QByteArray("same bytes"));
    }

    // A copy that carries what a hard link to the kept file would drop (an extended attribute, an
    // ACL, a file capability, an inode flag) is left alone, with the reason; one that carries what the
    // kept file carries is linked. On the test's own file system, and on btrfs.
    void whatACopyCarries_data() {
        QTest::addColumn<QString>("carries");
        QTest::addColumn<bool>("btrfs");
        for (const bool btrfs : {false, true})
            for (const char* c :
                 {"a user attribute", "an ACL", "a capability", "the no-dump flag", "what the kept file carries"})
                QTest::addRow("%s, %s", c, btrfs ? "btrfs" : "here") << c << btrfs;
    }
    void whatACopyCarries() {
        QFETCH(QString, carries);
        QFETCH(bool, btrfs);
        testutil::TempDir dir;
        std::unique_ptr<testutil::LoopBtrfs> disk;
        std::string tree = testutil::tempPath(dir) + "T/";
        if (btrfs) {
            disk = std::make_unique<testutil::LoopBtrfs>(testutil::tempPath(dir));
            if (!disk->mounted()) QSKIP(disk->why());
            tree = disk->path() + "T/";
        }
        const std::string kept = tree + "a/f.txt", copy = tree + "b/f.txt";
        QVERIFY(testutil::writeFile(kept, "same"));
        QVERIFY(testutil::writeFile(copy, "same"));
        bool set = false;
        if (carries == "a user attribute" || carries == "what the kept file carries") {
            set = ::setxattr(copy.c_str(), "user.tag", "v", 1, 0) == 0 &&
                  (carries != "what the kept file carries" || ::setxattr(kept.c_str(), "user.tag", "v", 1, 0) == 0);
        } else if (carries == "an ACL") {
            if (std::system("command -v setfacl >/dev/null") != 0) QSKIP("no setfacl (scripts/deps.sh lists acl)");
            set = std::system(("setfacl -m u:nobody:r '" + copy + "'").c_str()) == 0;
        } else if (carries == "a capability") {
            if (::geteuid() != 0) QSKIP("only root gives a file a capability");
            if (std::system("command -v setcap >/dev/null") != 0)
                QSKIP("no setcap (scripts/deps.sh lists libcap2-bin)");
            set = std::system(("setcap cap_net_raw+ep '" + copy + "'").c_str()) == 0;
        } else {
            const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                  ::ioctl(fd, FS_IOC_SETFLAGS, &(flags |= FS_NODUMP_FL)) == 0;
            if (fd >= 0) ::close(fd);
        }
        if (!set) QSKIP("this file system keeps no such thing for the file");
        const Run r =
            run({"--link", "--keep", "first-folder", QString::fromStdString(tree + "a"), QString::fromStdString(tree)});
        if (carries == "what the kept file carries") {
            QVERIFY2(r.status == 0, r.err.constData());
            QVERIFY(sameFile(kept, copy));
            return;
        }
        QCOMPARE(r.status, 3);
        QVERIFY2(r.err.contains(carries == "the no-dump flag" ? "skipped, its inode flags differ"
                                                              : "skipped, its extended attributes"),
                 r.err.constData());
        QVERIFY(!sameFile(kept, copy));
        QCOMPARE(contentsOf(copy), QByteArray("same"));
    }

    // Another program rewrites the kept file in place, its last write set back, while its copies are
    // replaced, at a moment that moves from one try to the next. No copy ends with bytes it did not
    // hold but one hard-linked to the kept file before the write, and the program says it skipped the
    // rest. The race runs many times; it must hold every time.
    void keptFileRewrittenWhileReplacing_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("--link") << "--link";
        QTest::newRow("--apply --link") << "--apply --link";
        QTest::newRow("--reflink on btrfs") << "--reflink";
        QTest::newRow("--apply --reflink on btrfs") << "--apply --reflink";
    }
    void keptFileRewrittenWhileReplacing() {
        QFETCH(QString, action);
        testutil::TempDir dir;
        const bool clone = action.endsWith("--reflink");
        std::unique_ptr<testutil::LoopBtrfs> disk;
        std::string top = testutil::tempPath(dir);
        if (clone) {
            disk = std::make_unique<testutil::LoopBtrfs>(top);
            if (!disk->mounted()) QSKIP(disk->why());
            top = disk->path();
        }
        const int copies = 200, tries = clone ? 10 : 20;
        int seen = 0; // tries where the write came while copies were being replaced
        for (int t = 0; t < tries; ++t) {
            const std::string tree = top + "T" + std::to_string(t) + "/", kept = tree + "keep/k.bin";
            const std::string bytes = randomBytes(4096, unsigned(t));
            QVERIFY(testutil::writeFile(kept, bytes));
            std::vector<std::string> paths;
            for (int i = 0; i < copies; ++i) {
                paths.push_back(tree + "c/" + std::to_string(i) + "/k.bin");
                QVERIFY(testutil::writeFile(paths.back(), bytes));
            }
            QStringList args{"--ext",
                             "BIN",
                             "--keep",
                             "first-folder",
                             QString::fromStdString(tree + "keep"),
                             QString::fromStdString(tree)};
            if (action.startsWith("--apply")) {
                QVERIFY(makePlan(args, tree + "plan.json"));
                args = {"--apply", QString::fromStdString(tree + "plan.json")};
            }
            args << action.section(' ', -1);
            // The attack: once a number of copies is replaced (a number that grows with the tries),
            // the kept file is rewritten at once. A link shows in the kept file's link count, a clone in
            // the copy's inode.
            const int after = 1 + (t * 37) % (copies / 2);
            std::vector<ino_t> inodes;
            for (const std::string& p : paths)
                inodes.push_back(statOf(p).st_ino);
            std::atomic<bool> done{false};
            std::atomic<nlink_t> linksBefore{0};
            std::atomic<bool> wrote{false};
            std::thread attacker([&] {
                while (!done) {
                    int replaced = 0;
                    if (clone) {
                        for (std::size_t i = 0; i < paths.size() && replaced < after; ++i)
                            replaced += statOf(paths[i]).st_ino != inodes[i];
                    } else {
                        replaced = int(statOf(kept).st_nlink) - 1;
                    }
                    if (replaced >= after) {
                        linksBefore = statOf(kept).st_nlink;
                        wrote = rewriteKeepingTimes(kept);
                        return;
                    }
                }
            });
            const Run r = run(args);
            done = true;
            attacker.join();
            int linked = 0, original = 0;
            for (const std::string& p : paths) {
                const bool shares = sameFile(p, kept);
                linked += shares;
                const QByteArray now = contentsOf(p);
                QVERIFY2(shares ? now == contentsOf(kept) : now == QByteArray::fromStdString(bytes), p.c_str());
                original += now == QByteArray::fromStdString(bytes);
            }
            QCOMPARE(leftoversBelow(tree), 0);
            if (!wrote) continue; // the run was over before the attack came
            QVERIFY2(linked <= int(linksBefore) - 1, r.err.constData());
            if (r.status == 3) {
                ++seen;
                QVERIFY2(original > 0, r.err.constData());
            }
        }
        QVERIFY2(seen >= tries / 2, qPrintable(QString::number(seen)));
    }

    // Runs killed at moments that move from one try to the next while they replace copies leave no
    // path missing and no contents changed; what they leave behind, the next run removes.
    void killedWhileReplacing_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("--link") << "--link";
        QTest::newRow("--reflink on btrfs") << "--reflink";
    }
    void killedWhileReplacing() {
        QFETCH(QString, action);
        testutil::TempDir dir;
        std::unique_ptr<testutil::LoopBtrfs> disk;
        std::string top = testutil::tempPath(dir);
        const bool clone = action == "--reflink";
        if (clone) {
            disk = std::make_unique<testutil::LoopBtrfs>(top);
            if (!disk->mounted()) QSKIP(disk->why());
            top = disk->path();
        }
        const std::string tree = top + "T/", kept = tree + "keep/k.bin";
        const std::string bytes = randomBytes(4096, 7);
        QVERIFY(testutil::writeFile(kept, bytes));
        std::vector<std::string> paths;
        for (int i = 0; i < 600; ++i) {
            paths.push_back(tree + "c/" + std::to_string(i) + "/k.bin");
            QVERIFY(testutil::writeFile(paths.back(), bytes));
        }
        const QStringList args{"--ext",
                               "BIN",
                               action,
                               "--keep",
                               "first-folder",
                               QString::fromStdString(tree + "keep"),
                               QString::fromStdString(tree)};
        for (int t = 0; t < 6; ++t) {
            std::vector<ino_t> inodes;
            for (const std::string& path : paths)
                inodes.push_back(statOf(path).st_ino);
            const int at = 1 + t * 17; // copies replaced in this run before it is killed
            QProcess p;
            p.setProcessEnvironment(env());
            p.start(QStringLiteral(VIDIVEDO_SCAN_BIN), args);
            QVERIFY(p.waitForStarted());
            for (int replaced = 0; replaced < at && p.state() == QProcess::Running;) {
                replaced = 0;
                for (std::size_t i = 0; i < paths.size(); ++i)
                    replaced += statOf(paths[i]).st_ino != inodes[i];
            }
            ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished();
            for (const std::string& path : paths)
                QCOMPARE(contentsOf(path), QByteArray::fromStdString(bytes));
        }
        // And what a kill between two steps leaves, put there by hand: a link to the kept file not yet
        // swapped in, and a clone of it.
        QVERIFY(::link(kept.c_str(), (tree + "c/0/.vidivedo-00000000000000a1").c_str()) == 0);
        QVERIFY(testutil::writeFile(tree + "c/1/.vidivedo-00000000000000a2", bytes));
        const Run r = run(args);
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY2(r.err.count("removed a leftover of an interrupted run: ") >= 2, r.err.constData());
        QCOMPARE(leftoversBelow(tree), 0);
        for (const std::string& path : paths) {
            QCOMPARE(contentsOf(path), QByteArray::fromStdString(bytes));
            QVERIFY(clone ? !sameFile(path, kept) && testutil::allShared(path) : sameFile(path, kept));
        }
    }

    // What an interrupted run left in a folder is named by a listing, would be removed by a dry run, is
    // removed by an action, after a scan or in the folders of a plan, unless no file beside it holds its
    // bytes: that one stays, with the reason.
    void leftoversOfAnInterruptedRun_data() {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QByteArray>("told");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a listing") << "" << QByteArray("a leftover of an interrupted run, which an action removes: ")
                                   << false;
        QTest::newRow("a dry run") << "--delete --dry-run"
                                   << QByteArray("would remove a leftover of an interrupted run: ") << false;
        QTest::newRow("an action") << "--delete" << QByteArray("removed a leftover of an interrupted run: ") << true;
        QTest::newRow("a plan") << "--apply --delete" << QByteArray("removed a leftover of an interrupted run: ")
                                << true;
    }
    void leftoversOfAnInterruptedRun() {
        QFETCH(QString, args);
        QFETCH(QByteArray, told);
        QFETCH(bool, removed);
        testutil::TempDir dir;
        const std::string tree = testutil::tempPath(dir) + "T/";
        const std::string ours = tree + "b/.vidivedo-00000000000000b1", own = tree + "b/.vidivedo-00000000000000b2";
        for (const char* f : {"a/x.txt", "b/x.txt"})
            QVERIFY(testutil::writeFile(tree + f, "same"));
        QVERIFY(testutil::writeFile(ours, "same"));
        QVERIFY(testutil::writeFile(own, "bytes of its own"));
        QStringList command = actionArgs(args);
        if (args.startsWith("--apply")) {
            QVERIFY(makePlan({QString::fromStdString(tree)}, tree + "plan.json"));
            command.insert(1, QString::fromStdString(tree + "plan.json"));
        } else {
            command << "--all" << QString::fromStdString(tree);
        }
        const Run r = run(command);
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY2(r.err.contains(told + QByteArray::fromStdString(ours) + '\n'), r.err.constData());
        QCOMPARE(exists(ours), !removed);
        QVERIFY(exists(own));
        if (removed)
            QVERIFY2(
                r.err.contains("left alone, a leftover of an interrupted run, no file beside it holds its bytes: " +
                               QByteArray::fromStdString(own)),
                r.err.constData());
        QVERIFY2(!r.out.contains(".vidivedo-"), r.out.constData());
    }
};

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
