// SPDX-License-Identifier: MIT
// Replacing copies by hard links to the file their set keeps, or sharing its blocks with them, while
// another program writes the kept file or the copy: a write at any moment of the act (between the
// program's own system calls, caught there by the shim) never leaves a copy's path with bytes it did
// not hold. And what a killed run left behind is told apart from what the user owns, and removed only
// when nothing is lost with it.

#include "actshim.h"
#include "compare/verify.h"
#include "core/deletion.h"
#include "core/leftovers.h"
#include "core/marking.h"
#include "core/replace.h"
#include "core/share.h"
#include "mounts.h"
#include "scanfixture.h"
#include "testutil.h"

#include <QTest>

#include <array>
#include <unistd.h>

using namespace vidivedo;
using testutil::Point;
using testutil::Scan;

namespace {

using testutil::contentsOf;
using testutil::exists;

const std::string Original(5000, 'o');

struct stat statOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Writes other bytes over the file in place and gives it its last write back, as a program that
// covers its tracks would.
bool rewriteKeepingTimes(const std::string& path) {
    const struct stat before = statOf(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return testutil::failed("open", path);
    const std::string other(Original.size(), 'X');
    const bool ok = ::pwrite(fd, other.data(), other.size(), 0) == ssize_t(other.size()) &&
                    ::futimens(fd, std::array<timespec, 2>{before.st_atim, before.st_mtim}.data()) == 0;
    ::close(fd);
    return ok || testutil::failed("pwrite", path);
}

std::vector<std::string> entriesOf(const std::string& folder) {
    return testutil::readdirOrder(folder);
}

} // namespace

class TestReplace : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { shim::disarm(); }

    // The kept file, or the copy being acted on, written at each point of the act, or between two
    // copies: the copy being acted on keeps its own bytes, and every copy not acted on before the
    // write holds its own bytes still. With a hard link, a copy replaced before the write is the kept
    // file and shows the write, as a hard link must; a copy whose blocks were shared before it keeps
    // the bytes it had, the file system copying on write.
    void writtenDuringTheAct_data() {
        QTest::addColumn<bool>("share"); // else link
        QTest::addColumn<int>("call");   // the call the write comes at (shim::Call), -1 between copies
        QTest::addColumn<bool>("afterCall");
        QTest::addColumn<bool>("setBack"); // the write gives the file its last write back
        QTest::addColumn<bool>("copy");    // the copy is written, else the kept file
        // Each copy's outcome in turn: D done, F refused (the write seen during its act), K skipped
        // (its set's kept file is not the one compared any more).
        QTest::addColumn<QString>("outcomes");
        using C = shim::Call;
        const int between = -1;
        QTest::newRow("link: after the link is made") << false << int(C::Link) << true << true << false << "FKKK";
        QTest::newRow("link: after the link, the last write left")
            << false << int(C::Link) << true << false << false << "FKKK";
        QTest::newRow("link: before the swap") << false << int(C::Exchange) << false << true << false << "FKKK";
        QTest::newRow("link: after the swap, before the check")
            << false << int(C::Exchange) << true << true << false << "FKKK";
        QTest::newRow("link: the copy, before the swap")
            << false << int(C::Exchange) << false << true << true << "FKKK";
        QTest::newRow("link: between two copies") << false << between << false << true << false << "DKKK";
        // The file system compares under its own lock: a write before the call shows as a difference,
        // one after it goes to the file written alone.
        QTest::newRow("share: the kept file, before the call")
            << true << int(C::Dedupe) << false << true << false << "FKKK";
        QTest::newRow("share: the copy, before the call") << true << int(C::Dedupe) << false << true << true << "FDDD";
        QTest::newRow("share: the kept file, after the call")
            << true << int(C::Dedupe) << true << true << false << "DKKK";
        QTest::newRow("share: between two copies") << true << between << false << true << false << "DKKK";
    }
    void writtenDuringTheAct() {
        QFETCH(bool, share);
        QFETCH(int, call);
        QFETCH(bool, afterCall);
        QFETCH(bool, setBack);
        QFETCH(bool, copy);
        QFETCH(QString, outcomes);
        testutil::TempDir dir;
        std::unique_ptr<testutil::LoopBtrfs> disk;
        std::string tree = testutil::tempPath(dir) + "tree/";
        if (share) {
            disk = std::make_unique<testutil::LoopBtrfs>(testutil::tempPath(dir));
            if (!disk->mounted()) QSKIP(disk->why());
            tree = disk->path() + "tree/";
        }
        const std::vector<std::string> copies = {"b/x.txt", "c/x.txt", "d/x.txt", "e/x.txt"};
        QVERIFY(testutil::writeFile(tree + "a/x.txt", Original));
        for (const std::string& c : copies)
            QVERIFY(testutil::writeFile(tree + c, Original));
        Scan scan(tree);
        scan.run();
        Verifier verifier(scan.state, scan.host);
        verifier.setPumpInterval(0);
        std::vector<std::uint32_t> sets;
        scan.state.Busy = true;
        verifier.run(sets);
        marking::defaultMarking(scan.state.results);
        QCOMPARE(scan.state.results.size(), std::size_t(5));
        const std::string kept = scan.state.files.fullPath(scan.state.results.at(0).file);
        std::vector<std::string> order; // the copies in the order they are acted on
        for (std::size_t i = 1; i < 5; ++i)
            order.push_back(scan.state.files.fullPath(scan.state.results.at(i).file));

        bool attacked = false;
        const std::string target = copy ? order[0] : kept;
        const auto write = [&] {
            attacked =
                setBack ? rewriteKeepingTimes(target) : testutil::writeFile(target, std::string(Original.size(), 'X'));
        };
        if (call < 0) {
            scan.host.hook = [&](Point p, int n) {
                if (p == Point::DeleteRow && n == 3) write(); // after the first copy
            };
        } else {
            shim::Hook h;
            h.call = shim::Call(call);
            (afterCall ? h.after : h.before) = write;
            shim::arm(h);
        }
        Replacer replacer(scan.state.files);
        ExtentSharer sharer(scan.state.files);
        Deleter deleter(scan.state, scan.host);
        deleter.setPumpInterval(0);
        deleter.guardSets(sets);
        deleter.setAction([&](std::size_t row, const platform::Folder& folder, const std::string& name) {
            const std::uint32_t file = scan.state.results.at(row).file;
            std::int64_t shared = 0;
            return share ? sharer.share(file, deleter.keptFile(row), folder, name, false, shared)
                         : replacer.replace(file, deleter.keptFile(row), folder, name, false);
        });
        QString seen;
        deleter.setReport([&](std::size_t, RowOutcome o, const platform::Result&) {
            seen += o == RowOutcome::Deleted      ? 'D'
                    : o == RowOutcome::Failed     ? 'F'
                    : o == RowOutcome::KeeperGone ? 'K'
                                                  : '?';
        });
        const DeleteCounts counts = deleter.run();
        scan.state.Busy = false;
        QVERIFY(attacked);
        QCOMPARE(seen, outcomes);
        QCOMPARE(counts.deleted, int(outcomes.count('D')));
        const QByteArray written(qsizetype(Original.size()), 'X');
        for (std::size_t i = 0; i < order.size(); ++i) {
            const bool done = outcomes[qsizetype(i)] == 'D';
            const bool sharesKept = statOf(order[i]).st_ino == statOf(kept).st_ino;
            QCOMPARE(sharesKept, done && !share);
            const bool showsWrite = (copy && i == 0) || (sharesKept && !copy);
            QCOMPARE(contentsOf(order[i]), showsWrite ? written : QByteArray::fromStdString(Original));
            if (share) QCOMPARE(testutil::allShared(order[i]), done);
        }
        for (const char* folder : {"a", "b", "c", "d", "e"})
            for (const std::string& name : entriesOf(tree + folder))
                QCOMPARE(QString::fromStdString(name), QStringLiteral("x.txt"));
    }

    // What a killed run may leave beside a copy, and what a user may have of a like name: each removed
    // only when nothing is lost with it.
    void leftovers_data() {
        QTest::addColumn<QString>("made");
        QTest::addColumn<bool>("listed"); // taken for a leftover by its name and kind
        QTest::addColumn<bool>("removed");
        QTest::newRow("a link to the kept file, not yet swapped in") << "link" << true << true;
        QTest::newRow("the copy swapped out, its name now the kept file's") << "swapped" << true << true;
        QTest::newRow("the kept file's bytes beside the copy (a clone of a version that cloned)")
            << "clone" << true << true;
        QTest::newRow("an empty file, a clone begun and not made") << "empty" << true << true;
        QTest::newRow("bytes no file beside it holds") << "own" << true << false;
        QTest::newRow("bytes only another leftover holds") << "twins" << true << false;
        QTest::newRow("a folder of that name") << "folder" << false << false;
        QTest::newRow("a symbolic link of that name") << "symlink" << false << false;
        QTest::newRow("a name almost ours") << "almost" << false << false;
    }
    void leftovers() {
        QFETCH(QString, made);
        QFETCH(bool, listed);
        QFETCH(bool, removed);
        testutil::TempDir dir;
        const std::string tree = testutil::tempPath(dir) + "tree/";
        const std::string name = ".vidivedo-0123456789abcdef", other = ".vidivedo-fedcba9876543210";
        const std::string kept = tree + "a/x.txt", copy = tree + "b/x.txt", left = tree + "b/" + name;
        QVERIFY(testutil::writeFile(kept, Original));
        QVERIFY(testutil::writeFile(copy, Original));
        std::string leftName = name;
        if (made == "link") {
            QVERIFY(::link(kept.c_str(), left.c_str()) == 0);
        } else if (made == "swapped") {
            QVERIFY(::rename(copy.c_str(), left.c_str()) == 0 && ::link(kept.c_str(), copy.c_str()) == 0);
        } else if (made == "clone") {
            QVERIFY(testutil::writeFile(left, Original));
        } else if (made == "empty") {
            QVERIFY(testutil::writeFile(left, ""));
        } else if (made == "own" || made == "twins") {
            QVERIFY(testutil::writeFile(left, std::string(Original.size(), 'u')));
            if (made == "twins") QVERIFY(testutil::writeFile(tree + "b/" + other, std::string(Original.size(), 'u')));
        } else if (made == "folder") {
            QVERIFY(testutil::makeDir(left));
        } else if (made == "symlink") {
            QVERIFY(::symlink("x.txt", left.c_str()) == 0);
        } else {
            leftName = ".vidivedo-0123456789ABCDEF";
            QVERIFY(testutil::writeFile(tree + "b/" + leftName, Original));
        }
        platform::Folder folder;
        platform::FileInfo self;
        bool counts = false;
        QVERIFY(platform::openStartFolder(tree + "b/", folder, self, counts));
        std::vector<std::string> names;
        QVERIFY(leftoversIn(folder, names));
        QCOMPARE(std::find(names.begin(), names.end(), leftName) != names.end(), listed);
        if (listed) {
            QCOMPARE(bool(tidyLeftover(folder, leftName, true)), removed); // a dry run removes nothing
            QVERIFY(exists(tree + "b/" + leftName));
            const platform::Result tidied = tidyLeftover(folder, leftName, false);
            QCOMPARE(bool(tidied), removed);
            if (!removed) QVERIFY2(tidied.reason() != nullptr, tidied.message().c_str());
        }
        QCOMPARE(exists(tree + "b/" + leftName), !removed);
        QCOMPARE(contentsOf(kept), QByteArray::fromStdString(Original));
        QCOMPARE(contentsOf(copy), QByteArray::fromStdString(Original));
    }

    // The walk tells of the leftovers it meets and takes none of them for a file of the scan, even
    // where every file takes part.
    void theWalkTellsOfLeftovers() {
        testutil::TempDir dir;
        const std::string tree = testutil::tempPath(dir) + "tree/";
        QVERIFY(testutil::writeFile(tree + "a/x.txt", Original));
        QVERIFY(testutil::writeFile(tree + "b/.vidivedo-0123456789abcdef", Original));
        for (const int jobs : {1, Scanner::defaultJobs()}) {
            Scan scan(tree, jobs);
            scan.options.everyFile = true;
            std::vector<std::string> told;
            scan.options.leftover = [&](std::uint32_t folder, std::string_view name) {
                told.push_back(std::string(scan.state.files.folderPath(folder)) + std::string(name));
            };
            scan.run();
            QCOMPARE(told, std::vector<std::string>{tree + "b/.vidivedo-0123456789abcdef"});
            QCOMPARE(scan.state.FileCount, 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestReplace)
#include "tst_replace.moc"
