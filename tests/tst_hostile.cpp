// SPDX-License-Identifier: MIT
// The headless scanner's actions against a hostile tree and a hostile plan, run as a user runs them:
// protected folders reached another way than through themselves, plans whose folders were mounted over
// or swapped since, plans whose sets lie, and copies that carry more than their bytes.

#include "hostilefixture.h"
#include "mounts.h"
#include "testutil.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>

using testutil::contentsOf;
using testutil::exists;
using testutil::sameFile;
using testutil::statOf;

class TestHostile : public QObject, private testutil::HostileFixture {
    Q_OBJECT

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
        QStringList listing{"--format",
                            "json",
                            "--keep",
                            "first-folder",
                            QString::fromStdString(tree + "a"),
                            QString::fromStdString(tree)};
        if (edit != "nosets") listing.prepend("--verify"); // else names and sizes alone
        const Run made = run(listing);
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
};

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
