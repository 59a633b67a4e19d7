// SPDX-License-Identifier: MIT
// The content comparison while something meddles: a FIFO swapped in for a grouped file, a Stop while the
// files are read, and a scan of its own begun by a handler, or a handler that throws, while the threads read.

#include "compare/contentmatch.h"
#include "compare/foldermatch.h"
#include "compare/verify.h"
#include "core/scanner.h"
#include "core/text.h"
#include "testutil.h"
#include "verifyfixture.h"

#include <QTest>

#include <atomic>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

using namespace vidivedo;
using testutil::contents;
using testutil::HookHost;
using testutil::scan;
using Point = OperationHost::Point;

// Where a comparison is called from.
enum class Entry { Comparison, ContentMatch, FolderMatch };

class TestVerifyMeddling : public QObject {
    Q_OBJECT

private slots:
    // Another process keeps putting a FIFO in a grouped file's place and taking it away again, by
    // renaming or by mounting it over the file: whatever the timing, the comparison never opens it
    // (opening a FIFO or a device can have effects of its own). inotify sees every open of the FIFO.
    void neverOpensAFifoSwappedIn_data() {
        QTest::addColumn<bool>("mount");
        QTest::newRow("exchanged by rename") << false;
        QTest::newRow("mounted over the file") << true;
    }
    void neverOpensAFifoSwappedIn() {
        QFETCH(bool, mount);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (const char* f : {"a/x.txt", "b/x.txt"})
            QVERIFY(testutil::writeFile(root + f, "same"));
        const std::string file = root + "b/x.txt", fifo = root + "b/pipe";
        QVERIFY(::mkfifo(fifo.c_str(), 0600) == 0);
        if (mount) {
            if (::mount(fifo.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
                QSKIP("cannot mount here (needs root and a mount namespace of one's own)");
            QVERIFY(::umount2(file.c_str(), MNT_DETACH) == 0);
        }
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, fifo.c_str(), IN_OPEN) >= 0);

        std::atomic<bool> done{false};
        std::atomic<int> swaps{0};
        std::thread attacker([&] {
            while (!done) {
                if (mount) {
                    if (::mount(fifo.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) == 0)
                        ::umount2(file.c_str(), MNT_DETACH);
                } else {
                    ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE);
                    ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE);
                }
                ++swaps;
            }
        });
        // A scan in every round, so that what it lists is the file as the last swap left it, and only
        // the comparison's own checks stand between it and the FIFO.
        int unreadable = 0;
        for (int round = 0; round < 1000 || swaps < 1000; ++round) {
            ScanState state;
            HookHost host;
            scan(state, host, root, 1);
            Verifier verifier(state, host);
            verifier.setPumpInterval(0);
            std::vector<std::uint32_t> groups;
            state.Busy = true;
            unreadable += int(verifier.run(groups).unreadable);
        }
        done = true;
        attacker.join();
        struct stat st;
        QVERIFY(::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)); // back in its place
        inotify_event events[16];
        QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1)); // nothing opened the FIFO
        // And the watch does see an open: this one.
        const int probe = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(probe >= 0);
        ::close(probe);
        QVERIFY(::read(watch, events, sizeof events) > 0);
        ::close(watch);
        qDebug("%d swaps, %d files found swapped", swaps.load(), unreadable);
    }

    // A stop while the files are read: groups not compared to the end are not listed.
    void stopLeavesUnfinishedGroupsOut() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (const char* f : {"a/x.txt", "b/x.txt", "a/y.txt", "b/y.txt"})
            QVERIFY(testutil::writeFile(root + f, contents("big:200000:-1")));
        ScanState state;
        HookHost host;
        scan(state, host, root);
        QCOMPARE(state.results.size(), std::size_t(4));
        Verifier verifier(state, host);
        verifier.setPumpInterval(0);
        host.hook = [&](Point p) {
            if (p == Point::Verify && verifier.bytesVerified() > 4 * Verifier::FirstBlock) state.Busy = false;
        };
        std::vector<std::uint32_t> groups;
        state.Busy = true;
        const VerifyCounts c = verifier.run(groups);
        QVERIFY(!c.complete);
        QCOMPARE(state.results.size(), std::size_t(0));
        QCOMPARE(c.sets, 0);
        QVERIFY(verifier.bytesVerified() < verifier.bytesToVerify());
    }

    // A handler run while the threads read begins a scan of its own, the store emptied and filled
    // again: the threads read the store the comparison holds, never the state, and the comparison ends
    // without rows of the old scan in the new one's list, whether called alone or by the content match;
    // the folder match then finds no copies among the new scan's folders.
    void stateChangedWhileTheThreadsRead_data() {
        QTest::addColumn<Entry>("entry");
        QTest::newRow("the comparison") << Entry::Comparison;
        QTest::newRow("the content match") << Entry::ContentMatch;
        QTest::newRow("the folder match") << Entry::FolderMatch;
    }
    void stateChangedWhileTheThreadsRead() {
        QFETCH(Entry, entry);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir) + "tree/", other = testutil::tempPath(dir) + "other/";
        for (int i = 0; i < 200; ++i)
            for (const char* f : {"a/", "b/"})
                QVERIFY(testutil::writeFile(root + f + std::to_string(i) + ".txt", contents("big:70000:-1")));
        QVERIFY(testutil::writeFile(other + "a/x.txt", "x"));
        QVERIFY(testutil::writeFile(other + "b/x.txt", "x"));
        ScanOptions folders;
        folders.match = ScanOptions::Match::Folders;
        ScanState state;
        HookHost host;
        scan(state, host, root, Scanner::defaultJobs(), entry == Entry::FolderMatch ? folders : ScanOptions{});
        if (entry != Entry::FolderMatch) QCOMPARE(state.results.size(), std::size_t(400));
        Verifier verifier(state, host);
        verifier.setPumpInterval(0);
        verifier.setJobs(8);
        bool nested = false;
        host.hook = [&](Point p) {
            if (p != Point::Verify || nested) return;
            nested = true;
            resetScanData(state);
            state.files.clear();
            HookHost inner;
            scan(state, inner, other, 1); // a scan by name and size, as the window's
            state.Busy = true;
        };
        std::vector<std::uint32_t> groups;
        state.Busy = true;
        if (entry == Entry::FolderMatch) {
            const FolderCopies found = matchFolders(state, verifier);
            state.Busy = false;
            QVERIFY(nested);
            QVERIFY(!found.counts.complete);
            QCOMPARE(found.results.size(), std::size_t(0)); // other/a and other/b were never compared
            QCOMPARE(state.files.count(), std::size_t(2));
            QCOMPARE(found.tree.identity.size(), state.files.folderCount());
            return;
        }
        const VerifyCounts c =
            entry == Entry::ContentMatch ? matchContents(state, verifier, groups) : verifier.run(groups);
        state.Busy = false;
        QVERIFY(nested);
        QVERIFY(!c.complete);
        QVERIFY(groups.empty());
        QCOMPARE(state.results.size(), std::size_t(2)); // the new scan's rows, untouched
        for (std::size_t i = 0; i < state.results.size(); ++i)
            QVERIFY(state.files.fullPath(state.results.at(i).file).starts_with(other));
    }

    // A handler that throws while the threads read: the comparison is left by the exception, its
    // threads joined, and the scan's files are the state's again.
    void handlerThrowsWhileTheThreadsRead() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (int i = 0; i < 50; ++i)
            for (const char* f : {"a/", "b/"})
                QVERIFY(testutil::writeFile(root + f + std::to_string(i) + ".txt", contents("big:70000:-1")));
        ScanState state;
        HookHost host;
        scan(state, host, root);
        const std::size_t files = state.files.count();
        const std::string first = state.files.fullPath(0);
        Verifier verifier(state, host);
        verifier.setPumpInterval(0);
        verifier.setJobs(8);
        host.hook = [&](Point p) {
            if (p == Point::Verify) throw std::runtime_error("a handler failed");
        };
        std::vector<std::uint32_t> groups;
        state.Busy = true;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, verifier.run(groups));
        state.Busy = false;
        QCOMPARE(state.files.count(), files);
        QCOMPARE(state.files.fullPath(0), first);
    }
};

QTEST_GUILESS_MAIN(TestVerifyMeddling)
#include "tst_verify_meddling.moc"
