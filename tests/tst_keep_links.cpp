// SPDX-License-Identifier: MIT
// The headless scanner's copies made one with the file kept: hard links (--link), blocks shared in
// place (--reflink) on the file systems that share them, and the space that comes back for each.

#include "keepfixture.h"
#include "mounts.h"
#include "testutil.h"

#include <QTest>

#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/xattr.h>

using testutil::contentsOf;
using testutil::exists;
using testutil::statOf;

// Makes trees that hold copies of the same file, runs the headless scanner on them through the
// fixture's run(), and holds the exit status, the end of standard error and the files on disk
// against what is expected. Where the status is checked, 0 goes with nothing skipped and 3 with at
// least one file skipped. Inode numbers tell whether a hard link was made; for shared blocks, a
// snapshot of each copy from before the run must equal one taken after it. The parts that need a
// mounted file system are left out or skipped where it cannot be had.
class TestKeepLinks : public QObject, private testutil::KeepFixture {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, so what one run leaves in the
    // fixture's data folder does not reach the next.
    void cleanup() { QDir(config_.path() + QStringLiteral("/data")).removeRecursively(); }

    // --link on real files: each copy becomes the kept file's inode under its own path, which is never
    // missing meanwhile; a copy whose owner or permissions differ, or on another file system, stays.
    void hardLinks() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir) + "tree/";
        // The 200 pairs hold different texts, so they are separate sets. A copy is 10 to 12 bytes
        // long, 2290 bytes in all; without file-7 that is 2280, which the summary shows as 2 kb.
        for (int i = 0; i < 200; ++i)
            for (const char* f : {"keep/", "copy/"})
                QVERIFY(testutil::writeFile(root + f + "file-" + std::to_string(i) + ".txt",
                                            "contents " + std::to_string(i)));
        QVERIFY(::chmod((root + "copy/file-7.txt").c_str(), 0600) == 0);
        QVERIFY(testutil::makeDir(root + "disk"));
        // Mounting takes root. Without it the part about another file system is left out, and one
        // skipped file is expected instead of two.
        const bool mounted = ::geteuid() == 0 && ::mount("tmpfs", (root + "disk").c_str(), "tmpfs", 0, nullptr) == 0;
        const bool copied = !mounted || testutil::writeFile(root + "disk/file-1.txt", "contents 1");
        // QVERIFY returns from the function when it fails, so the tmpfs is taken down first; still
        // mounted, it would keep the temporary folder from being removed.
        if (!copied) ::umount2((root + "disk").c_str(), MNT_DETACH);
        QVERIFY(copied);

        std::atomic<bool> done{false};
        std::atomic<int> missing{0};
        // Looks at the copies' paths in a loop while both runs go on, so a moment between removing
        // a copy and making its link can be counted. No QVERIFY may stand between here and join():
        // its early return would destroy a joinable thread, which ends the program.
        std::thread watch([&] {
            while (!done)
                for (int i = 0; i < 200; ++i)
                    if (!exists(root + "copy/file-" + std::to_string(i) + ".txt")) ++missing;
        });
        // The dry run comes first and must change nothing, or the real run after it would not find
        // the same 199 files to link.
        const Run dry = run({"--link", "--dry-run", "--keep", "first-folder", QString::fromStdString(root + "keep"),
                             QString::fromStdString(root)});
        const Run r = run(
            {"--link", "--keep", "first-folder", QString::fromStdString(root + "keep"), QString::fromStdString(root)});
        done = true;
        watch.join();
        const bool unmounted = !mounted || ::umount2((root + "disk").c_str(), MNT_DETACH) == 0;
        QVERIFY(unmounted);
        QCOMPARE(missing.load(), 0);
        const QByteArray skipped = mounted ? "2 file(s) skipped.\n" : "1 file(s) skipped.\n";
        QVERIFY2(dry.err.endsWith("199 file(s) (2 kb) would be linked.\n2 kb would be freed.\n" + skipped),
                 dry.err.constData());
        QCOMPARE(r.status, 3);
        QVERIFY2(r.err.endsWith("199 file(s) (2 kb) linked.\n2 kb freed.\n" + skipped), r.err.constData());
        QVERIFY2(
            r.err.contains("skipped, its owner or permissions differ from the copy kept's, which a hard link would "
                           "give it: " +
                           QByteArray::fromStdString(root) + "copy/file-7.txt\n"),
            r.err.constData());
        if (mounted)
            QVERIFY2(r.err.contains("skipped, on another file system than the copy kept: a hard link cannot reach it"),
                     r.err.constData());
        // file-7 still has its text but an inode of its own; the other 199 copies have the inode
        // of their kept file.
        for (int i = 0; i < 200; ++i) {
            const std::string kept = root + "keep/file-" + std::to_string(i) + ".txt";
            const std::string copy = root + "copy/file-" + std::to_string(i) + ".txt";
            QCOMPARE(contentsOf(copy), "contents " + QByteArray::number(i));
            QCOMPARE(statOf(copy).st_ino == statOf(kept).st_ino, i != 7);
        }
        // Nothing of ours is left in the folders.
        for (const std::string& name : testutil::readdirOrder(root + "copy"))
            QVERIFY2(!name.starts_with(".vidivedo-"), name.c_str());
    }

    // A copy with other names deleted or replaced all the same: its line says how many names keep
    // its blocks, and the space freed leaves it out.
    void otherNamesKeepTheBlocks_data() {
        // Two copies of 4800 bytes make 9600, 9.4 kb shown as 9. Only other/f.txt gives its blocks
        // back: 4800 bytes, 4.7 kb shown as 4, so sizes are cut, not rounded.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("summary");
        QTest::newRow("--delete") << "--delete" << QByteArray("2 file(s) (9 kb) deleted.\n4 kb freed.\n");
        QTest::newRow("--link") << "--link" << QByteArray("2 file(s) (9 kb) linked.\n4 kb freed.\n");
        QTest::newRow("--delete --dry-run")
            << "--delete --dry-run" << QByteArray("2 file(s) (9 kb) would be deleted.\n4 kb would be freed.\n");
    }
    void otherNamesKeepTheBlocks() {
        QFETCH(QString, action);
        QFETCH(QByteArray, summary);
        testutil::TempDir dir;
        const std::string top = testutil::tempPath(dir), root = top + "tree/";
        const std::string bytes(4800, 'b');
        for (const char* f : {"keep/f.txt", "copy/f.txt", "other/f.txt"})
            QVERIFY(testutil::writeFile(root + f, bytes));
        // Two more names of the copy, one outside the tree.
        QVERIFY(testutil::makeDir(top + "out"));
        // With the next link the copy's inode has three names. copy/g.txt is in the scanned tree,
        // yet it is not counted as a third file: the summary says 2.
        QVERIFY(::link((root + "copy/f.txt").c_str(), (top + "out/f-again.txt").c_str()) == 0);
        QVERIFY(::link((root + "copy/f.txt").c_str(), (root + "copy/g.txt").c_str()) == 0);
        const Run r = run(
            QStringList{"--keep", "first-folder", QString::fromStdString(root + "keep"), QString::fromStdString(root)} +
            action.split(' '));
        QVERIFY2(r.status == 0, r.err.constData());
        const QByteArray verb = action == "--link" ? "linked" : action.contains("dry") ? "would be deleted" : "deleted";
        QVERIFY2(r.err.contains("vidivedo-scan: " + verb + ", 2 other name(s) keep its blocks: " +
                                QByteArray::fromStdString(root) + "copy/f.txt\n"),
                 r.err.constData());
        QCOMPARE(r.err.count("other name(s) keep its blocks"), 1);
        QVERIFY2(r.err.endsWith(summary + "0 file(s) skipped.\n"), r.err.constData());
        QCOMPARE(contentsOf(top + "out/f-again.txt"), QByteArray::fromStdString(bytes));
    }

    // --reflink on btrfs and on XFS: each copy's blocks are shared with the kept file's, in place. The
    // copy stays the very file it was: its inode, its names (one outside the tree among them), owner,
    // permission bits (set-user-ID too), times, extended attributes, ACL and file capability. The
    // space freed is what the file system shared.
    void sharesBlocksInPlace_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("btrfs") << int(testutil::LoopImage::Kind::Btrfs);
        QTest::newRow("XFS") << int(testutil::LoopImage::Kind::Xfs);
    }
    void sharesBlocksInPlace() {
        QFETCH(int, kind);
        testutil::TempDir dir;
        const testutil::LoopImage disk(testutil::tempPath(dir), testutil::LoopImage::Kind(kind));
        if (!disk.mounted()) QSKIP(disk.why());
        const std::string root = disk.path() + "tree/";
        std::string contents(300000, '\0');
        // The pattern repeats after 251 bytes, a prime, so blocks of 4096 bytes start at different
        // points of it and none of the file's 74 equals another.
        for (std::size_t i = 0; i < contents.size(); ++i)
            contents[i] = char(i * 7919 % 251);
        const std::vector<std::string> copies = {root + "copy/big.txt", root + "copy/deeper/big.txt"};
        for (const std::string& f : {root + "keep/big.txt", copies[0], copies[1]})
            QVERIFY(testutil::writeFile(f, contents));
        const std::string& c = copies[0];
        QVERIFY(::chmod(c.c_str(), 0640) == 0);
        const testutil::Unprivileged nobody;
        QVERIFY(::chown(c.c_str(), nobody.uid, nobody.gid) == 0);
        QVERIFY(::setxattr(c.c_str(), "user.note", "mine", 4, 0) == 0);
        QCOMPARE(std::system(("setfacl -m u:root:r '" + c + "'").c_str()), 0);
        QVERIFY(testutil::makeDir(disk.path() + "out"));
        QVERIFY(::link(c.c_str(), (disk.path() + "out/again.txt").c_str()) == 0);
        // Done after the file is written, since a write drops a file's capability and can drop its
        // set-user-ID bit.
        QVERIFY(::chmod(copies[1].c_str(), 04755) == 0);
        QCOMPARE(std::system(("setcap cap_net_raw+ep '" + copies[1] + "'").c_str()), 0);
        for (const std::string& f : copies)
            QVERIFY(testutil::setMtime(f, 1500000000, 123456789));
        // Puts what must not change into text. The change time is in it, so a copy that was
        // replaced and given its old attributes back would still show. The access time is not, as
        // reading a file can move it.
        const auto identity = [](const std::string& path) {
            const struct stat st = statOf(path);
            QStringList all{QString::number(st.st_ino),
                            QString::number(st.st_nlink),
                            QString::number(st.st_mode, 8),
                            QString::number(st.st_uid),
                            QString::number(st.st_gid),
                            QString::number(st.st_mtim.tv_sec) + '.' + QString::number(st.st_mtim.tv_nsec),
                            QString::number(st.st_ctim.tv_sec) + '.' + QString::number(st.st_ctim.tv_nsec)};
            char names[4096];
            const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
            // The names come one after another, each ended by a zero byte, so the step is the
            // name's length plus one. A failed call returns -1 and the loop does not run.
            for (ssize_t at = 0; at < n; at += ssize_t(std::strlen(names + at)) + 1) {
                char value[4096];
                const ssize_t v = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
                all << QString::fromLatin1(names + at) + '=' +
                           QString::fromLatin1(QByteArray(value, int(std::max<ssize_t>(v, 0))).toHex());
            }
            return all;
        };
        std::vector<QStringList> before;
        for (const std::string& f : copies)
            before.push_back(identity(f));
        // Without this check a file system that dropped the attributes would pass, with nothing to
        // compare.
        QVERIFY(before[0].join(' ').contains("user.note=") && before[0].join(' ').contains("system.posix_acl_access="));
        QVERIFY(before[1].join(' ').contains("security.capability="));
        const Run r = run({"--reflink", "--keep", "first-folder", QString::fromStdString(root + "keep"),
                           QString::fromStdString(root + "copy")});
        QVERIFY2(r.status == 0, r.err.constData());
        // Two copies of 300000 bytes are 600000, or 585.9 kb, shown as 585.
        QVERIFY2(r.err.endsWith("2 file(s) (585 kb) shared their blocks.\n585 kb freed.\n0 file(s) skipped.\n"),
                 r.err.constData());
        for (std::size_t i = 0; i < copies.size(); ++i)
            QCOMPARE(identity(copies[i]), before[i]);
        // out/again.txt is another name of the first copy, so it must read the same and be shared
        // too.
        for (const std::string& f : {root + "keep/big.txt", copies[0], copies[1], disk.path() + "out/again.txt"}) {
            QCOMPARE(contentsOf(f), QByteArray::fromStdString(contents));
            QVERIFY2(testutil::allShared(f), f.c_str());
        }
    }

    // --reflink where the file system cannot share blocks: each copy skipped with the reason.
    void reflinkWhereNothingIsShared() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir) + "plain/";
        struct statfs fs;
        QVERIFY(testutil::makeDir(root) && ::statfs(root.c_str(), &fs) == 0);
        // On these two types the blocks would be shared, and the skip expected below would not
        // come.
        if (fs.f_type == 0x9123683E || fs.f_type == 0x58465342) QSKIP("the test's own file system shares blocks");
        QVERIFY(testutil::writeFile(root + "a/f.txt", "same"));
        QVERIFY(testutil::writeFile(root + "b/f.txt", "same"));
        const Run r = run({"--reflink", QString::fromStdString(root)});
        QCOMPARE(r.status, 3);
        QVERIFY2(r.err.contains("skipped, the file system cannot share its blocks (ioctl FIDEDUPERANGE: "),
                 r.err.constData());
        QVERIFY2(r.err.endsWith("0 file(s) (0 kb) shared their blocks.\n0 kb freed.\n1 file(s) skipped.\n"),
                 r.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestKeepLinks)
#include "tst_keep_links.moc"
