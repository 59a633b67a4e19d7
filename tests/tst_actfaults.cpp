// SPDX-License-Identifier: MIT
// Acting on copies (deleting them, moving them to the trash, replacing them by hard links, sharing
// their blocks) while the system calls the acts are made of fail or are raced, the faults injected by
// the shim: another file that takes a copy's name between the check and the act, a swap the file
// system cannot make, a link or a rename refused, a dedupe that finds the bytes different. Whatever
// happens, every path names a file with the bytes it held, or with those its own writer gave it, and
// nothing is left behind but what the program names.

#include "actshim.h"
#include "compare/verify.h"
#include "core/deletion.h"
#include "core/marking.h"
#include "core/replace.h"
#include "core/share.h"
#include "mounts.h"
#include "scanfixture.h"
#include "testutil.h"

#include <QTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

using namespace vidivedo;
using testutil::contentsOf;
using testutil::Scan;

namespace {

// The three contents have the same length and differ only in their letter, so a file that took a
// copy's name cannot be told from the scanned one by its size.
const std::string Original(5000, 'o');
const std::string Newer(5000, 'N'); // what another program puts at a copy's name
const std::string Newest(5000, 'M');

// Another program moves the file at path aside (to moved.txt beside it) and writes a new one there.
void takeName(const std::string& path, const std::string& bytes = Newer) {
    // The trailing slash is kept: for a path ending in b/x.txt the folder ends in b/, and a bare
    // name can be appended to it.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    // The rename has to come first. writeFile truncates what it finds at the path, so without the
    // rename the scanned file itself would be overwritten under its old inode and its bytes lost.
    // A hook has no result to hand back to the test, so a failure ends the whole program.
    if (std::rename(path.c_str(), (folder + "moved.txt").c_str()) != 0 || !testutil::writeFile(path, bytes))
        qFatal("the attack could not take the name %s", path.c_str());
}

// What a folder holds: each name with its bytes, K for a name of the kept file, and "aside" for a
// name of the program's own.
QString holding(const std::string& folder, ino_t kept) {
    // The map sorts by name, so the text compared does not depend on the order in which the file
    // system lists the folder.
    std::map<std::string, std::string> seen;
    for (const std::string& name : testutil::readdirOrder(folder)) {
        const std::string path = folder + name;
        const QByteArray bytes = contentsOf(path);
        // The inode is asked before the bytes: a hard link to the kept file holds the original
        // bytes too and would otherwise read as O. A file that cannot be read gives a question
        // mark, which no row expects.
        const std::string what = testutil::statOf(path).st_ino == kept          ? "K"
                                 : bytes == QByteArray::fromStdString(Original) ? "O"
                                 : bytes == QByteArray::fromStdString(Newer)    ? "N"
                                 : bytes == QByteArray::fromStdString(Newest)   ? "M"
                                                                                : "?";
        seen[name.starts_with(".vidivedo-") ? "aside" : name] = what;
    }
    QStringList parts;
    for (const auto& [name, what] : seen)
        parts << QString::fromStdString(name + "=" + what);
    // An empty folder gives an empty string, which is what a deleted or trashed copy leaves
    // behind.
    return parts.join(' ');
}

} // namespace

// Each row of the table injects one fault, or a short chain of them, into the act on the first of
// four copies. The other three copies, which also are named x.txt, must still succeed, so a row
// checks both the damage done at the fault and that the run goes on after it.
class TestActFaults : public QObject {
    Q_OBJECT

private slots:
    // Runs after every row, also one that a failed check or a skip has left early, so that an
    // armed hook neither reaches the next row nor outlives the local variables it refers to.
    void cleanup() { shim::disarm(); }

    void faults_data() {
        QTest::addColumn<QString>("how"); // delete, trash, link or share
        QTest::addColumn<QString>("fault");
        // Each copy's outcome in turn: D done, C not the scanned file any more, F refused or failed,
        // G its folder not the scanned one any more.
        QTest::addColumn<QString>("outcomes");
        // Written as holding() returns it: name=letter pairs sorted by name and joined by single
        // spaces.
        QTest::addColumn<QString>("first"); // what the first copy's folder holds afterwards
        const char* linked = "x.txt=K";
        QTest::newRow("delete: the name taken before the act") << "delete"
                                                               << "taken"
                                                               << "CDDD"
                                                               << "moved.txt=O x.txt=N";
        // The file that took the name is set aside, and the second writer fills the name before it
        // can be moved back. All three files must survive: N stays under the program's own name,
        // the scanned file is at moved.txt and M is at x.txt.
        QTest::newRow("delete: the name taken, and again once it is set aside") << "delete"
                                                                                << "taken twice"
                                                                                << "FDDD"
                                                                                << "aside=N moved.txt=O x.txt=M";
        QTest::newRow("delete: the rename refused") << "delete"
                                                    << "rename EPERM"
                                                    << "FDDD"
                                                    << "x.txt=O";
        QTest::newRow("delete: the removal refused") << "delete"
                                                     << "unlink EBUSY"
                                                     << "FDDD"
                                                     << "x.txt=O";
        // Still there, and refused: the system's reason is told, not "gone since the scan".
        QTest::newRow("delete: its folder cannot be opened") << "delete"
                                                             << "folder EACCES"
                                                             << "FDDD"
                                                             << "x.txt=O";
        QTest::newRow("trash: the name taken before the move") << "trash"
                                                               << "taken"
                                                               << "CDDD"
                                                               << "moved.txt=O x.txt=N";
        QTest::newRow("link: the name taken before the swap") << "link"
                                                              << "taken at swap"
                                                              << "FDDD"
                                                              << "moved.txt=O x.txt=N";
        // Unlike EINVAL further down, this error is not answered with another way of replacing the
        // copy: the row expects a failure and the copy as it was.
        QTest::newRow("link: the swap fails, EXDEV") << "link"
                                                     << "swap EXDEV"
                                                     << "FDDD"
                                                     << "x.txt=O";
        QTest::newRow("link: the link refused") << "link"
                                                << "link EMLINK"
                                                << "FDDD"
                                                << "x.txt=O";
        QTest::newRow("link: a file that cannot be opened") << "link"
                                                            << "open EACCES"
                                                            << "FDDD"
                                                            << "x.txt=O";
        // A file system that cannot swap: the copy is set aside, checked, and the link takes its name.
        QTest::newRow("link: no swap") << "link"
                                       << "swap EINVAL"
                                       << "DDDD" << linked;
        QTest::newRow("link: no swap, the name taken before it is set aside") << "link"
                                                                              << "swap EINVAL, taken"
                                                                              << "FDDD"
                                                                              << "moved.txt=O x.txt=N";
        // Here the name is already free when the other writer comes, so there is no moved.txt: the
        // original stays aside and the new file keeps x.txt.
        QTest::newRow("link: no swap, the name taken once it is set aside") << "link"
                                                                            << "swap EINVAL, taken after"
                                                                            << "FDDD"
                                                                            << "aside=O x.txt=N";
        QTest::newRow("share: the bytes found different") << "share"
                                                          << "differs"
                                                          << "FDDD"
                                                          << "x.txt=O";
        QTest::newRow("share: the file system cannot share") << "share"
                                                             << "dedupe EOPNOTSUPP"
                                                             << "FDDD"
                                                             << "x.txt=O";
    }
    // Builds five equal files in five folders, scans, verifies and marks them, then arms the fault
    // and only after that runs the act, so that the scan and the comparison see an undisturbed
    // tree.
    void faults() {
        QFETCH(QString, how);
        QFETCH(QString, fault);
        QFETCH(QString, outcomes);
        QFETCH(QString, first);
        testutil::TempDir dir;
        // Declared after dir and so destroyed before it: the image is unmounted before the
        // temporary folder that holds it is removed.
        std::unique_ptr<testutil::LoopBtrfs> disk;
        std::string top = testutil::tempPath(dir);
        if (how == "share") {
            disk = std::make_unique<testutil::LoopBtrfs>(top);
            if (!disk->mounted()) QSKIP(disk->why());
            top = disk->path();
        }
        // A folder of its own for the scan keeps the trash's data folder, which may lie beside it,
        // out of the results.
        const std::string tree = top + "tree/";
        QVERIFY(testutil::writeFile(tree + "a/x.txt", Original));
        for (const char* c : {"b", "c", "d", "e"})
            QVERIFY(testutil::writeFile(tree + c + "/x.txt", Original));
        Scan scan(tree);
        scan.run();
        Verifier verifier(scan.state, scan.host);
        verifier.setPumpInterval(0);
        std::vector<std::uint32_t> sets;
        // Busy is the flag that Stop clears, so it is raised by hand for the steps run after the
        // scan and lowered once the deleter is done.
        scan.state.Busy = true;
        verifier.run(sets);
        // The four letters of each row's outcomes rest on this marking: row 0 is kept and rows 1
        // to 4 are acted on.
        marking::defaultMarking(scan.state.results);
        QCOMPARE(scan.state.results.size(), std::size_t(5));
        // Which of the folders a to e comes first depends on the order the walk meets them in, so
        // the kept file and the attacked copy are read from the results and not assumed.
        const std::string kept = scan.state.files.fullPath(scan.state.results.at(0).file);
        const std::string copy = scan.state.files.fullPath(scan.state.results.at(1).file);
        const std::string folder = copy.substr(0, copy.rfind('/') + 1);

        using C = shim::Call;
        const auto fail = [](C call, int error, std::string name = {}) {
            shim::Hook h;
            h.call = call;
            h.fail = error;
            h.name = std::move(name);
            shim::arm(h);
        };
        // Lets the call go on but runs a step just before or just after it, which puts another
        // writer's move exactly into the gap under test.
        const auto attack = [&](C call, bool after, std::function<void()> what) {
            shim::Hook h;
            h.call = call;
            h.name = "x.txt";
            (after ? h.after : h.before) = std::move(what);
            shim::arm(h);
        };
        if (fault == "taken") {
            attack(C::Rename, false, [&] { takeName(copy); });
        } else if (fault == "taken twice") {
            // Two hooks on the same call, armed in the order the renames come: the first meets
            // x.txt being set aside, the second its return. A QVERIFY in a hook leaves only the
            // hook; the failure is recorded while the act continues.
            attack(C::Rename, false, [&] { takeName(copy); });
            attack(C::Rename, false, [&] { QVERIFY(testutil::writeFile(copy, Newest)); }); // the move back
        } else if (fault == "rename EPERM") {
            fail(C::Rename, EPERM, "x.txt");
        } else if (fault == "unlink EBUSY") {
            // No name is given here, because a copy that was set aside is no longer called x.txt
            // when it is removed.
            fail(C::Unlink, EBUSY);
        } else if (fault == "taken at swap") {
            attack(C::Exchange, false, [&] { takeName(copy); });
        } else if (fault == "swap EXDEV") {
            fail(C::Exchange, EXDEV);
        } else if (fault == "link EMLINK") {
            fail(C::Link, EMLINK);
        } else if (fault == "open EACCES") {
            fail(C::OpenPath, EACCES, "x.txt");
        } else if (fault == "folder EACCES") {
            // Cuts the last folder's name out of the path: from one ending in tree/b/ the slash is
            // dropped and b remains.
            const std::string above = folder.substr(0, folder.size() - 1);
            fail(C::OpenFolder, EACCES, above.substr(above.rfind('/') + 1));
        } else if (fault.startsWith("swap EINVAL")) {
            // The refused swap sends the replacement down the path that uses a plain rename. The
            // row's ending then picks a second hook: "taken" strikes before that rename, "after"
            // once it has freed the name, and the bare fault adds none.
            fail(C::Exchange, EINVAL);
            if (fault.endsWith("taken")) attack(C::Rename, false, [&] { takeName(copy); });
            if (fault.endsWith("after")) attack(C::Rename, true, [&] { QVERIFY(testutil::writeFile(copy, Newer)); });
        } else if (fault == "differs") {
            shim::Hook h;
            h.call = C::Dedupe;
            // Different bytes are an answer of the dedupe call and not an error number, so fail()
            // cannot express this case.
            h.differs = true;
            shim::arm(h);
        } else if (fault == "dedupe EOPNOTSUPP") {
            fail(C::Dedupe, EOPNOTSUPP);
        } else {
            QFAIL("no such fault");
        }

        Replacer replacer(scan.state.files);
        ExtentSharer sharer(scan.state.files);
        platform::Trash bin(testutil::tempPath(dir) + "data",
                            [](std::string_view) { return std::string("[Trash Info]\n"); });
        Deleter deleter(scan.state, scan.host);
        deleter.setPumpInterval(0);
        deleter.guardSets(sets);
        // Without an action the deleter does its own removal, which is what the delete rows test.
        // The other acts work on the open folder and the name in it that the deleter hands them.
        if (how != "delete")
            deleter.setAction([&](std::size_t row, const platform::Folder& at, const std::string& name) {
                const std::uint32_t file = scan.state.results.at(row).file;
                std::int64_t shared = 0;
                if (how == "share") return sharer.share(file, deleter.keptFile(row), at, name, false, shared);
                if (how == "link") return replacer.replace(file, deleter.keptFile(row), at, name, false);
                // The identity of the file the deleter checked goes along, so that a file which
                // has taken the name since can be told from it.
                const platform::FileInfo& was = deleter.checkedFile();
                return bin.move(at, name, scan.state.files.fullPath(file), {was.dev, was.ino});
            });
        QString seen, reasons;
        deleter.setReport([&](std::size_t, RowOutcome o, const platform::Result& failure) {
            // One letter per reported row, in the order of the reports, so the whole run compares
            // as a single string such as CDDD.
            seen += o == RowOutcome::Deleted      ? 'D'
                    : o == RowOutcome::Changed    ? 'C'
                    : o == RowOutcome::Failed     ? 'F'
                    : o == RowOutcome::FolderGone ? 'G'
                                                  : '?';
            if (o == RowOutcome::Failed) reasons += QString::fromStdString(failure.message()) + '\n';
        });
        deleter.run();
        scan.state.Busy = false;
        // Asked first, since a row whose fault never struck would prove nothing, whatever its
        // outcomes.
        QVERIFY2(shim::fired(), "the fault never came");
        QVERIFY2(seen == outcomes, qPrintable(seen + '\n' + reasons));
        if (fault == "folder EACCES") QVERIFY2(reasons.contains(strerror(EACCES)), qPrintable(reasons));
        const ino_t keptIno = testutil::statOf(kept).st_ino;
        QCOMPARE(contentsOf(kept), QByteArray::fromStdString(Original));
        QCOMPARE(holding(folder, keptIno), first);
        // The other copies were acted on as if nothing had happened.
        for (std::size_t i = 2; i < 5; ++i) {
            const std::string other = scan.state.files.fullPath(scan.state.results.at(i).file);
            // A shared copy remains a file of its own with its own inode, hence O and not K.
            // Neither its name nor its bytes show that anything was done, so its extents are
            // checked as well.
            const QString expected = how == "link" ? "x.txt=K" : how == "share" ? "x.txt=O" : "";
            QCOMPARE(holding(other.substr(0, other.rfind('/') + 1), keptIno), expected);
            if (how == "share") QVERIFY(testutil::allShared(other));
        }
        // The copy reported as failed must not have been shared after all.
        if (how == "share") QVERIFY(!testutil::allShared(copy));
    }
};

QTEST_GUILESS_MAIN(TestActFaults)
#include "tst_actfaults.moc"
