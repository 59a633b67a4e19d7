// SPDX-License-Identifier: MIT
// Replacing copies by hard links or clones of the file their set keeps, while another program writes
// the kept file: a write at any moment of the act (between the program's own system calls, caught there
// by interposing them) never leaves a copy's path with bytes it did not hold. And what a killed run left
// behind is told apart from what the user owns, and removed only when nothing is lost with it.

#include "core/deletion.h"
#include "core/leftovers.h"
#include "core/marking.h"
#include "core/replace.h"
#include "compare/verify.h"
#include "mounts.h"
#include "scanfixture.h"
#include "testutil.h"

#include <QTest>

#include <array>
#include <cstdarg>
#include <dlfcn.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace vidivedo;
using testutil::Point;
using testutil::Scan;

namespace {

// Where, among the program's own calls, the test's attack runs: once, inside the call named.
enum class At { AfterLink = 1, AfterClone, BeforeSwap, AfterSwap, BetweenCopies };
At attackAt = At::BetweenCopies;
std::function<void()> attack;

void fire(At at) {
    if (attackAt != at || !attack) return;
    const std::function<void()> f = std::move(attack);
    attack = nullptr;
    const int saved = errno;
    f();
    errno = saved;
}

template <typename Fn> Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// The program's calls reach these first: the core is linked into this test program.
extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept {
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    const int r = real(fromFolder, from, toFolder, to, flags);
    if (r == 0) fire(At::AfterLink);
    return r;
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept {
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (flags & RENAME_EXCHANGE) fire(At::BeforeSwap);
    const int r = real(fromFolder, from, toFolder, to, flags);
    if (r == 0 && (flags & RENAME_EXCHANGE)) fire(At::AfterSwap);
    return r;
}

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    static const auto real = next<int (*)(int, unsigned long, void*)>("ioctl");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    const int r = real(fd, request, arg);
    if (r == 0 && request == FICLONE) fire(At::AfterClone);
    return r;
}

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
    void cleanup() {
        attack = nullptr;
        attackAt = At::BetweenCopies;
    }

    // The kept file written at each point of a copy's replacement, or between two copies: the copy
    // being replaced is swapped back, and every copy not replaced before the write holds its own bytes
    // still. With a hard link, a copy replaced before the write is the kept file and shows the write,
    // as a hard link must; a clone made before it keeps the bytes it was made of.
    void keptFileWrittenDuringTheAct_data() {
        QTest::addColumn<bool>("clone");
        QTest::addColumn<int>("at");
        // Each copy's outcome in turn: D replaced, F swapped back (the write seen during its act), K
        // skipped (its set's kept file is not the one compared any more).
        QTest::addColumn<QString>("outcomes");
        QTest::newRow("link: after the link is made") << false << int(At::AfterLink) << "FKKK";
        QTest::newRow("link: after the link is made, the last write left") << false << -int(At::AfterLink) << "FKKK";
        QTest::newRow("link: before the swap") << false << int(At::BeforeSwap) << "FKKK";
        QTest::newRow("link: after the swap, before the check") << false << int(At::AfterSwap) << "FKKK";
        QTest::newRow("link: between two copies") << false << int(At::BetweenCopies) << "DKKK";
        // A clone made before the write holds the bytes it was made of, which are the copy's: it stays.
        QTest::newRow("clone: after the clone is made") << true << int(At::AfterClone) << "DFKK";
        QTest::newRow("clone: after the swap, before the check") << true << int(At::AfterSwap) << "FKKK";
        QTest::newRow("clone: between two copies") << true << int(At::BetweenCopies) << "DKKK";
    }
    void keptFileWrittenDuringTheAct() {
        QFETCH(bool, clone);
        QFETCH(int, at);
        QFETCH(QString, outcomes);
        testutil::TempDir dir;
        std::unique_ptr<testutil::LoopBtrfs> disk;
        std::string tree = testutil::tempPath(dir) + "tree/";
        if (clone) {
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
        std::vector<std::string> order; // the copies in the order they are replaced
        for (std::size_t i = 1; i < 5; ++i)
            order.push_back(scan.state.files.fullPath(scan.state.results.at(i).file));

        bool attacked = false;
        const bool setBack = at >= 0; // a negative point: the write's own last write is left as it is
        attackAt = At(std::abs(at));
        if (attackAt == At::BetweenCopies) {
            scan.host.hook = [&](Point p, int n) {
                if (p == Point::DeleteRow && n == 3) attacked = rewriteKeepingTimes(kept); // after the first copy
            };
        } else {
            attack = [&] {
                attacked =
                    setBack ? rewriteKeepingTimes(kept) : testutil::writeFile(kept, std::string(Original.size(), 'X'));
            };
        }
        Replacer replacer(scan.state.files, clone ? Replacer::Kind::Clone : Replacer::Kind::Link);
        Deleter deleter(scan.state, scan.host);
        deleter.setPumpInterval(0);
        deleter.guardSets(sets);
        deleter.setAction([&](std::size_t row, const platform::Folder& folder, const std::string& name) {
            return replacer.replace(scan.state.results.at(row).file, deleter.keptFile(row), folder, name, false);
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
        for (std::size_t i = 0; i < order.size(); ++i) {
            const bool replaced = outcomes[qsizetype(i)] == 'D';
            const bool sharesKept = statOf(order[i]).st_ino == statOf(kept).st_ino;
            QCOMPARE(sharesKept, replaced && !clone);
            QCOMPARE(contentsOf(order[i]),
                     QByteArray::fromStdString(sharesKept ? std::string(Original.size(), 'X') : Original));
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
        QTest::newRow("a clone of the kept file beside the copy") << "clone" << true << true;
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
