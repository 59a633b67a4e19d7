// SPDX-License-Identifier: MIT
// The headless scanner choosing which copy stays: keep rules, protected folders, the identity each row
// of a plan carries, NUL-ended paths for xargs -0, and the options that do not go together.

#include "keepfixture.h"
#include "testutil.h"

#include <QTest>

#include <map>
#include <set>

using testutil::bytesOf;
using testutil::exists;
using testutil::Row;
using testutil::rowsOf;
using testutil::statOf;

// Each test starts the scanner through run() and judges it by its exit status, its standard output
// and its standard error; those that delete also look at the disk. Argument lists in the data rows
// write paths with a leading @ and pass through rooted() with the root of the tree in use. tree_
// and emptyPlan_ serve many rows, so a test that uses them must leave them as they were; tests
// that need other files or delete some build their own TempDir.
class TestKeep : public QObject, private testutil::KeepFixture {
    Q_OBJECT

    // That tree for the rows that only scan it, and an empty plan for the rows that are refused.
    testutil::SharedTree tree_{makeTree};
    // The file named plan has no rows but does exist, so a refusal of @plan comes from the options
    // around it and not from a file that cannot be opened. The usage rows use @nothing for a path
    // that must be absent, so no file of that name may be added here.
    testutil::SharedTree emptyPlan_{[](const std::string& root) { return testutil::writeFile(root + "plan", ""); }};

private slots:
    // Qt Test calls this after every test function and after every data row, so what one run
    // stored under data cannot change the next one.
    void cleanup() { QDir(config_.path() + QStringLiteral("/data")).removeRecursively(); }

    // The rules and the protected folders on one tree with known answers. kept: the file each set keeps
    // (its numbered row, first among its rows); spared: the other rows left unticked (protected).
    void keepRulesAndProtectedFolders_data() {
        QTest::addColumn<QStringList>("args");
        // Both expected lists are paths relative to the root, joined by one space and in sorted
        // order, because the test sorts what it collects before joining. A new row written in
        // another order fails even when the right files are kept.
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("spared");
        const QStringList v{"--verify", "--format", "json"};
        // The first rule decides and the next one only breaks its ties. a/x.txt has the shortest
        // path of its set, yet bb/x.txt is kept, so the time was weighed before the length.
        QTest::newRow("newest, then the shortest path")
            << v + QStringList{"--keep", "newest,shortest-path", "@"} << "a/y.txt bb/x.txt"
            << "";
        // The rule is given here as one argument with an equals sign, the other spelling the
        // program takes. The test has to strip this form separately when it builds the plain run.
        QTest::newRow("oldest, then the longest path")
            << v + QStringList{"--keep=oldest,longest-path", "@"} << "bb/deep/er/x.txt ccc/y.txt"
            << "";
        QTest::newRow("shortest path") << v + QStringList{"--keep", "shortest-path", "@"} << "a/x.txt a/y.txt"
                                       << "";
        QTest::newRow("longest path") << v + QStringList{"--keep", "longest-path", "@"} << "bb/deep/er/x.txt ccc/y.txt"
                                      << "";
        QTest::newRow("first folder, in the order given")
            << v + QStringList{"--keep", "first-folder", "@a", "@bb", "@ccc"} << "a/x.txt a/y.txt"
            << "";
        // Two copies of x.txt lie under bb, which is given before a, so the folder order alone
        // leaves a tie and the shorter path, bb/x.txt, wins it. For y.txt, ccc comes first and
        // settles the matter at once.
        QTest::newRow("first folder, another order, ties by path")
            << v + QStringList{"--keep", "first-folder,shortest-path", "@ccc", "@bb", "@a"} << "bb/x.txt ccc/y.txt"
            << "";
        // bb/deep/er/x.txt lies under both folders and takes the rank of bb/deep, given first.
        // Both copies of y.txt lie under the root alone, so they tie and the shorter a/y.txt
        // stays.
        QTest::newRow("first folder: one inside another, given first")
            << v + QStringList{"--keep", "first-folder,shortest-path", "@bb/deep", "@"} << "a/y.txt bb/deep/er/x.txt"
            << "";
        // All copies lie under the root, which is given first, so being inside bb/deep as well
        // earns bb/deep/er/x.txt no preference and the shortest path decides both sets.
        QTest::newRow("first folder: one inside another, given after")
            << v + QStringList{"--keep", "first-folder,shortest-path", "@", "@bb/deep"} << "a/x.txt a/y.txt"
            << "";
        // Without --verify files are grouped by name and size, so z.txt, whose copies differ in
        // content, forms a third group. Rows with --verify or --match content must not show it.
        QTest::newRow("without --verify: groups, the differing namesakes too")
            << QStringList{"--format", "json", "--keep", "longest-path", "@"} << "bb/deep/er/x.txt bb/z.txt ccc/y.txt"
            << "";
        QTest::newRow("files matched by content")
            << QStringList{"--match", "content", "--format", "json", "--keep", "longest-path", "--protect", "@bb", "@"}
            << "bb/deep/er/x.txt ccc/y.txt"
            << "bb/x.txt";
        // Protection outranks the rule: ccc/y.txt is kept although a/y.txt is shorter. The set of
        // x.txt has no copy under ccc, so there the rule chooses freely.
        QTest::newRow("a protected folder keeps its copy")
            << v + QStringList{"--keep", "shortest-path", "--protect", "@ccc", "@"} << "a/x.txt ccc/y.txt"
            << "";
        // A set can hold several protected copies but has one numbered row. The rule picks
        // bb/x.txt among the two under bb, bb/deep/er/x.txt stays unticked beside it, and only
        // a/x.txt is ticked.
        QTest::newRow("the rule chooses among protected copies, the others stay unticked")
            << v + QStringList{"--keep", "shortest-path", "--protect", "@bb", "@"} << "a/y.txt bb/x.txt"
            << "bb/deep/er/x.txt";
        QTest::newRow("the same, by the longest path")
            << v + QStringList{"--keep", "longest-path", "--protect", "@bb", "@"} << "bb/deep/er/x.txt ccc/y.txt"
            << "bb/x.txt";
        // The listing names these files under bb while the option names the link, so a comparison
        // of path text would find nothing protected here.
        QTest::newRow("protected by device and inode, through a link")
            << v + QStringList{"--keep", "shortest-path", "--protect", "@link-to-bb/", "@"} << "a/y.txt bb/x.txt"
            << "bb/deep/er/x.txt";
        QTest::newRow("two protected folders")
            << v + QStringList{"--keep", "shortest-path", "--protect", "@ccc", "--protect", "@a", "@"}
            << "a/x.txt a/y.txt"
            << "ccc/y.txt";
        // Neither a nor bb holds a second copy of y.txt. Its set can appear only if ccc, named by
        // --protect alone, is scanned as well.
        QTest::newRow("a protected folder outside the folders given is scanned too")
            << v + QStringList{"--keep", "shortest-path", "--protect", "@ccc", "@a", "@bb"} << "a/x.txt ccc/y.txt"
            << "";
        // Five rows in two sets: two are kept and the other three are spared, which accounts for
        // all of them.
        QTest::newRow("a protected folder holding the folders given: nothing is ticked")
            << v + QStringList{"--keep", "shortest-path", "--protect", "@", "@a", "@bb"} << "a/x.txt a/y.txt"
            << "bb/deep/er/x.txt bb/x.txt ccc/y.txt";
        // A set without a file under the reference folder still gets a kept row by the rule, here
        // a/x.txt, but none of its other rows is ticked. Only a/y.txt is, because ccc holds its
        // copy.
        QTest::newRow("a reference folder: only the sets with a file there lose copies")
            << v + QStringList{"--keep", "shortest-path", "--reference", "@ccc", "@"} << "a/x.txt ccc/y.txt"
            << "bb/deep/er/x.txt bb/x.txt";
        // Spared rows have two causes here: bb/x.txt is itself a reference copy, and a/y.txt is in
        // a set with no file under bb. That leaves a/x.txt as the only ticked row.
        QTest::newRow("the rule chooses among the reference copies")
            << v + QStringList{"--keep", "longest-path", "--reference", "@bb", "@"} << "bb/deep/er/x.txt ccc/y.txt"
            << "a/y.txt bb/x.txt";
        // The set of x.txt has no reference copy, so it loses nothing, but the protected folder
        // still decides which row is its kept one: bb/x.txt rather than the shorter a/x.txt.
        QTest::newRow("a reference folder and a protected one")
            << v + QStringList{"--keep", "shortest-path", "--reference", "@ccc", "--protect", "@bb", "@"}
            << "bb/x.txt ccc/y.txt"
            << "a/x.txt bb/deep/er/x.txt";
        QTest::newRow("protected alone, no folder given")
            << v + QStringList{"--keep", "longest-path", "--protect", "@"} << "bb/deep/er/x.txt ccc/y.txt"
            << "a/x.txt a/y.txt bb/x.txt";
    }
    void keepRulesAndProtectedFolders() {
        QFETCH(QStringList, args);
        QFETCH(QString, kept);
        QFETCH(QString, spared);
        const std::string& root = tree_.root();
        QVERIFY(!root.empty());
        const Run r = run(rooted(args, root));
        QCOMPARE(r.status, 0);
        const std::vector<Row> rows = rowsOf(r.out, root);
        const bool verified = args.contains("--verify");
        // With --verify the sets of equal content are what counts, otherwise the groups, so the
        // key follows the arguments. The map holds pointers into rows, which must therefore not
        // change while sets is in use; each vector keeps the order of the listing, on which the
        // check of the first row relies.
        std::map<qint64, std::vector<const Row*>> sets;
        for (const Row& row : rows)
            sets[verified ? row.set : row.group].push_back(&row);
        QStringList keptFiles, sparedFiles;
        for (const auto& [number, members] : sets) {
            // The kept file is its set's first row, numbered with the set's number and unticked.
            QCOMPARE(members.front()->caption, QByteArray::number(number));
            QVERIFY(!members.front()->check);
            keptFiles << QString::fromStdString(members.front()->path);
            for (std::size_t k = 1; k < members.size(); ++k) {
                QCOMPARE(members[k]->caption, QByteArray("*"));
                if (!members[k]->check) sparedFiles << QString::fromStdString(members[k]->path);
            }
        }
        // The lists were filled in the order of the set numbers, not of the paths, so they are
        // sorted to match the expected strings.
        keptFiles.sort();
        sparedFiles.sort();
        QCOMPARE(keptFiles.join(QLatin1Char(' ')), kept);
        QCOMPARE(sparedFiles.join(QLatin1Char(' ')), spared);
        // The rows of other sets keep their places: the sets' sequence is the scan's.
        QStringList plainArgs = args;
        // Each of these options is removed together with its value, hence the 2. The inner loop
        // repeats because --protect can be given more than once.
        for (const char* option : {"--keep", "--protect", "--reference"})
            while (plainArgs.indexOf(QLatin1String(option)) >= 0)
                plainArgs.remove(plainArgs.indexOf(QLatin1String(option)), 2);
        plainArgs.removeIf([](const QString& a) { return a.startsWith(QLatin1String("--keep=")); });
        // Rows with --protect or --reference are left out because dropping those options can
        // change what is scanned: ccc would no longer be read in one row, and another would have
        // no folder left at all.
        if (!args.contains("--protect") && !args.contains("--reference")) {
            const std::vector<Row> plain = rowsOf(run(rooted(plainArgs, root)).out, root);
            QCOMPARE(plain.size(), rows.size());
            // Only the number at each position is compared, not the path: a rule may move another
            // file to the front of its set, but it may not move the set.
            for (std::size_t i = 0; i < rows.size(); ++i)
                QCOMPARE(verified ? rows[i].set : rows[i].group, verified ? plain[i].set : plain[i].group);
        }
    }

    // A reference folder beside a backup of it: what the backup holds of it goes, and nothing else,
    // whether the scan acts, writes a plan, or a plan is applied with the reference given then.
    void referenceFolders() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir), pictures = root + "Pictures/", backup = root + "Backup/";
        QStringList mirrored;
        for (int i = 0; i < 20; ++i) {
            // The bytes hold the number of the photo, so each picture matches only its own copies
            // and no two photos fall into one set.
            const std::string name = "IMG_" + std::to_string(i) + ".jpg", bytes = "photo " + std::to_string(i);
            QVERIFY(testutil::writeFile(pictures + name, bytes));
            QVERIFY(testutil::writeFile(backup + "Pictures/" + name, bytes));
            mirrored << QString::fromStdString(backup + "Pictures/" + name);
        }
        // Copies within the backup alone, and a photo whose backup copy is in two places.
        QVERIFY(testutil::writeFile(backup + "old/notes.txt", "notes"));
        // One of these two would be ticked without a reference folder. They are the files that
        // have to survive every step below.
        QVERIFY(testutil::writeFile(backup + "older/notes.txt", "notes"));
        QVERIFY(testutil::writeFile(backup + "old/IMG_0.jpg", "photo 0"));
        // The third copy of photo 0 brings the list to 21 files, 20 mirrored ones and this one,
        // which is the count the dry run has to report.
        mirrored << QString::fromStdString(backup + "old/IMG_0.jpg");
        mirrored.sort();
        const QStringList args{"--all", "--reference", QString::fromStdString(pictures),
                               QString::fromStdString(backup)};

        // The listing: the sets of the backup alone are there, with no row ticked.
        const Run listed = run(args + QStringList{"--verify", "--format", "json"});
        QCOMPARE(listed.status, 0);
        QStringList ticked, untickedNotes;
        for (const Row& row : rowsOf(listed.out, root)) {
            if (row.check) ticked << QString::fromStdString(root + row.path);
            if (row.path.ends_with("notes.txt") && !row.check) untickedNotes << QString::fromStdString(row.path);
        }
        ticked.sort();
        QCOMPARE(ticked, mirrored);
        // Both rows of the notes are unticked: one because it is the kept row, the other because
        // its set has no file under Pictures.
        QCOMPARE(untickedNotes.size(), 2);

        // A plan made without the reference, applied with it: the backup's own copies are skipped.
        const Run plan = run({"--all", "--verify", "--format", "json", "--keep", "first-folder",
                              QString::fromStdString(pictures), QString::fromStdString(backup)});
        QCOMPARE(plan.status, 0);
        // The plan is written beside Pictures and Backup, not inside them, so the later scan of
        // those two folders does not meet it.
        QFile f(QString::fromStdString(root + "plan.json"));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(plan.out) == plan.out.size());
        f.close();
        const Run applied =
            run({"--apply", f.fileName(), "--delete", "--dry-run", "--reference", QString::fromStdString(pictures)});
        // The plan ticks one of the notes files, and the reference given now makes the program
        // skip it, so the status is 3 and not 0. The expected path ends in "old" without a slash
        // and so fits old/ as well as older/, whichever copy the plan ticked.
        QCOMPARE(applied.status, 3);
        QVERIFY2(applied.err.contains("skipped, its set has no file under a reference folder: " +
                                      QByteArray::fromStdString(backup) + "old"),
                 applied.err.constData());
        // The photos come to 157 bytes: ten of 7, ten of 8 and one more of 7, which is reported as
        // 0 kb.
        QVERIFY2(applied.err.contains("21 file(s) (0 kb) would be deleted.\n"), applied.err.constData());

        // The dry run above must have left every file in place for this to succeed. Here the
        // reference is known during the scan, so the notes are never ticked, nothing is skipped
        // and the status is 0.
        const Run deleted = run(args + QStringList{"--delete"});
        QVERIFY2(deleted.status == 0, deleted.err.constData());
        for (const QString& m : mirrored)
            QVERIFY(!exists(m.toStdString()));
        for (const char* f : {"old/notes.txt", "older/notes.txt"})
            QVERIFY(exists(backup + f));
        for (int i = 0; i < 20; ++i)
            QVERIFY(exists(pictures + "IMG_" + std::to_string(i) + ".jpg"));
    }

    // The default rule leaves the listing as it was, byte for byte, in every format.
    void foundChangesNothing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("tsv") << QStringList{"@"};
        QTest::newRow("tsv --verify") << QStringList{"--verify", "@"};
        QTest::newRow("json --verify") << QStringList{"--verify", "--format", "json", "@"};
        QTest::newRow("paths0") << QStringList{"--format", "paths0", "@"};
        // The folders are given against the order of their names, so a listing that sorted them by
        // path would show.
        QTest::newRow("several folders") << QStringList{"@ccc", "@bb", "@a"};
    }
    void foundChangesNothing() {
        QFETCH(QStringList, args);
        const std::string& root = tree_.root();
        QVERIFY(!root.empty());
        const Run plain = run(rooted(args, root));
        QCOMPARE(plain.status, 0);
        QVERIFY(!plain.out.isEmpty()); // a listing to leave as it was
        // A rule after found has nothing left to decide, since found leaves no ties, so
        // "found,newest" has to give the same bytes as found alone.
        for (const char* rule : {"found", "found,newest"}) {
            const Run found = run(rooted(QStringList{"--keep", rule} + args, root));
            QCOMPARE(found.status, 0);
            QCOMPARE(found.out, plain.out);
            QCOMPARE(found.err, plain.err);
        }
    }

    // The identity a plan carries: each file's start folder, device, inode and times as the system
    // tells them, and after --verify the set beside the group of the name and size rule.
    void jsonRowsCarryTheIdentity() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(makeTree(root));
        // Three start folders are given instead of the root, so that the start of a row differs
        // from one file to another and can be checked.
        const Run r = run(rooted({"--verify", "--format", "json", "@a", "@bb", "@ccc"}, root));
        QCOMPARE(r.status, 0);
        const std::vector<Row> rows = rowsOf(r.out, root);
        QCOMPARE(rows.size(), std::size_t(5));
        std::set<qint64> sets;
        for (const Row& row : rows) {
            const struct stat st = statOf(root + row.path);
            QCOMPARE(row.json.value("dev").toInteger(), qint64(st.st_dev));
            QCOMPARE(row.json.value("ino").toInteger(), qint64(st.st_ino));
            // Seconds and nanoseconds are joined in one 64-bit number: 2 s and 5 ns make
            // 2000000005. Present-day values are beyond what a double holds exactly, so they are
            // read with toInteger().
            QCOMPARE(row.json.value("mtime_ns").toInteger(),
                     qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
            QCOMPARE(row.json.value("ctime_ns").toInteger(),
                     qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec);
            const std::string start = bytesOf(row.json, "start").toStdString();
            // The start folder is the first part of the relative path with its slash. For
            // bb/deep/er/x.txt the slash is at 2, substr takes 3 characters, and the start is bb/
            // below the root, however deep the file lies.
            QCOMPARE(start, root + row.path.substr(0, row.path.find('/') + 1));
            const struct stat top = statOf(start), folder = statOf(bytesOf(row.json, "folder").toStdString());
            QCOMPARE(row.json.value("start_dev").toInteger(), qint64(top.st_dev));
            QCOMPARE(row.json.value("start_ino").toInteger(), qint64(top.st_ino));
            QCOMPARE(row.json.value("folder_dev").toInteger(), qint64(folder.st_dev));
            QCOMPARE(row.json.value("folder_ino").toInteger(), qint64(folder.st_ino));
            QVERIFY(row.set > 0);
            sets.insert(row.set);
        }
        // The five rows fall into two sets, the three copies of x.txt and the two of y.txt.
        QCOMPARE(sets.size(), std::size_t(2));
        const std::vector<Row> unverified = rowsOf(run(rooted({"--format", "json", "@"}, root)).out, root);
        // A row that was not verified has no set key at all, rather than one with a zero in it.
        for (const Row& row : unverified)
            QVERIFY(!row.json.contains("set"));
    }

    void usage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        // One unknown name refuses the whole list, even after a valid rule. In the next row the
        // trailing comma leaves an empty name, which is refused in the same way.
        QTest::newRow("unknown rule") << QStringList{"--keep", "newest,biggest", "@"} << QByteArray("--keep takes");
        QTest::newRow("an empty rule") << QStringList{"--keep", "newest,", "@"} << QByteArray("--keep takes");
        QTest::newRow("--keep twice") << QStringList{"--keep", "newest", "--keep", "oldest", "@"}
                                      << QByteArray("--keep given twice");
        QTest::newRow("--link with --delete")
            << QStringList{"--link", "--delete", "@"} << QByteArray("--link and --delete exclude each other");
        QTest::newRow("--reflink with --trash")
            << QStringList{"--trash", "--reflink", "@"} << QByteArray("--trash and --reflink exclude each other");
        QTest::newRow("--apply without an action")
            << QStringList{"--apply", "@plan"} << QByteArray("--apply goes with");
        QTest::newRow("--apply with a folder")
            << QStringList{"--apply", "@plan", "--delete", "@"} << QByteArray("--apply takes no folder");
        QTest::newRow("--apply with --keep") << QStringList{"--apply", "@plan", "--delete", "--keep", "newest"}
                                             << QByteArray("--keep does not go with --apply");
        QTest::newRow("--apply with --exclude") << QStringList{"--apply", "@plan", "--delete", "--exclude", "*.txt"}
                                                << QByteArray("--exclude does not go with --apply");
        QTest::newRow("--record - with a scan")
            << QStringList{"--delete", "--record", "-", "@"} << QByteArray("--record - goes with --apply");
        QTest::newRow("--record without an action")
            << QStringList{"--record", "@nothing", "@"} << QByteArray("--record goes with");
        QTest::newRow("--move-to with --trash") << QStringList{"--trash", "--move-to", "@nothing", "@"}
                                                << QByteArray("--trash and --move-to exclude each other");
        // @plan exists but is a regular file, so the destination is refused for what it is and not
        // for being absent.
        QTest::newRow("--move-to a file") << QStringList{"--move-to", "@plan", "@"} << QByteArray("cannot use folder");
        QTest::newRow("a reference folder that is not there")
            << QStringList{"--reference", "@nothing", "@"} << QByteArray("cannot read folder");
        QTest::newRow("a plan that is not there")
            << QStringList{"--apply", "@nothing", "--delete"} << QByteArray("cannot read the plan");
        QTest::newRow("a protected folder that is not there")
            << QStringList{"--protect", "@nothing", "@"} << QByteArray("cannot read folder");
    }
    void usage() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        const std::string& root = emptyPlan_.root();
        QVERIFY(!root.empty());
        const Run r = run(rooted(args, root));
        // Every refusal ends with status 2 and an empty standard output, so a program reading the
        // listing from a pipe gets no paths to act on. The message is matched as a part of
        // standard error, so its wording may go on after it.
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QCOMPARE(r.out, QByteArray());
    }

    // The paths of the ticked files, each ended by a NUL and nothing else, for xargs -0: names with
    // every byte a shell or a line-based tool would trip on reach it as they are.
    void pathsEndedByNul() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        // The bytes ff and fe are not valid UTF-8 and would not survive a conversion to QString
        // and back, which is why the names are kept and compared as std::string. The name is also
        // the content, so each file matches only its namesake in the other folder.
        const std::vector<std::string> names = {"new\nline.txt",         "tab\there.txt",
                                                "-starts-with-dash.txt", "back\\slash \"quoted\" 'and' $(not run).txt",
                                                "bad\xff\xfe.txt",       "*.txt"};
        for (const std::string& n : names)
            for (const char* f : {"a/", "b/"})
                QVERIFY(testutil::writeFile(root + f + n, n));
        // Folder a is given first, so its copies are kept and exactly the files under b are ticked
        // and listed.
        const Run r = run({"--format", "paths0", "--keep", "first-folder", QString::fromStdString(root + "a"),
                           QString::fromStdString(root + "b")});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.endsWith('\0'));
        std::set<std::string> listed, expected;
        // The last NUL is cut off before splitting; otherwise split would add an empty path at the
        // end. The sets make the comparison independent of the order of the listing.
        for (const QByteArray& p : r.out.chopped(1).split('\0'))
            listed.insert(p.toStdString());
        for (const std::string& n : names)
            expected.insert(root + "b/" + n);
        QVERIFY(listed == expected);
        // As a user pipes it: xargs -0 removes exactly those files.
        const QByteArray cmd = "'" + QByteArray(VIDIVEDO_SCAN_BIN) + "' --format paths0 --keep first-folder '" +
                               QByteArray::fromStdString(root) + "a' '" + QByteArray::fromStdString(root) +
                               "b' 2>/dev/null | xargs -0 rm --";
        // The shell returns the status of the last command of a pipe, so 0 here tells that xargs
        // and its rm succeeded, not how the scanner ended. What the scanner listed is judged by
        // the files checked below.
        QCOMPARE(std::system(cmd.constData()), 0);
        for (const std::string& n : names) {
            QVERIFY(exists(root + "a/" + n));
            QVERIFY(!exists(root + "b/" + n));
        }
    }
};

// The tests need no display, so the program gets a main with a QCoreApplication. The moc output is
// included after it because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestKeep)
#include "tst_keep.moc"
