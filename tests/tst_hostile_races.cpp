// SPDX-License-Identifier: MIT
// The headless scanner's actions raced and cut short: the kept file rewritten while its copies are
// replaced, runs killed half-way, and what an interrupted run leaves behind.

#include "hostilefixture.h"
#include "mounts.h"
#include "testutil.h"

#include <QTest>

#include <csignal>
#include <random>

using testutil::contentsOf;
using testutil::exists;
using testutil::sameFile;
using testutil::statOf;

namespace {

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

class TestHostileRaces : public QObject, private testutil::HostileFixture {
    Q_OBJECT

private slots:
    void cleanup() { QDir(config_.path() + QStringLiteral("/data")).removeRecursively(); }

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
        const bool share = action.endsWith("--reflink");
        std::unique_ptr<testutil::LoopBtrfs> disk;
        std::string top = testutil::tempPath(dir);
        if (share) {
            disk = std::make_unique<testutil::LoopBtrfs>(top);
            if (!disk->mounted()) QSKIP(disk->why());
            top = disk->path();
        }
        const int copies = 200, tries = share ? 10 : 20;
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
            // the kept file is rewritten at once. A link shows in the kept file's link count, blocks
            // shared in the copy's extents.
            const int after = 1 + (t * 37) % (copies / 2);
            std::atomic<bool> done{false};
            // The kept file's names just after the write: a copy's link made by then may stand (its bytes
            // were compared before the write, or it is undone); one made after it may not.
            std::atomic<nlink_t> linksAfterWrite{0};
            std::atomic<bool> wrote{false};
            std::thread attacker([&] {
                while (!done) {
                    int replaced = 0;
                    if (share) {
                        for (std::size_t i = 0; i < paths.size() && replaced < after; ++i)
                            replaced += testutil::allShared(paths[i]);
                    } else {
                        replaced = int(statOf(kept).st_nlink) - 1;
                    }
                    if (replaced >= after) {
                        wrote = rewriteKeepingTimes(kept);
                        linksAfterWrite = statOf(kept).st_nlink;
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
            QVERIFY2(linked <= int(linksAfterWrite) - 1, r.err.constData());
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
        const bool share = action == "--reflink";
        if (share) {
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
                for (std::size_t i = 0; i < paths.size() && replaced < at; ++i)
                    replaced += share ? testutil::allShared(paths[i]) : statOf(paths[i]).st_ino != inodes[i];
            }
            ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished();
            for (const std::string& path : paths)
                QCOMPARE(contentsOf(path), QByteArray::fromStdString(bytes));
        }
        // And what a kill between two steps leaves, put there by hand: a link to the kept file not yet
        // swapped in, and a clone of it as a version that cloned made.
        QVERIFY(::link(kept.c_str(), (tree + "c/0/.vidivedo-00000000000000a1").c_str()) == 0);
        QVERIFY(testutil::writeFile(tree + "c/1/.vidivedo-00000000000000a2", bytes));
        const Run r = run(args);
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY2(r.err.count("removed a leftover of an interrupted run: ") >= 2, r.err.constData());
        QCOMPARE(leftoversBelow(tree), 0);
        for (const std::string& path : paths) {
            QCOMPARE(contentsOf(path), QByteArray::fromStdString(bytes));
            QVERIFY(share ? !sameFile(path, kept) && testutil::allShared(path) : sameFile(path, kept));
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

QTEST_GUILESS_MAIN(TestHostileRaces)
#include "tst_hostile_races.moc"
