// SPDX-License-Identifier: MIT
// Plans applied by the headless scanner: as written, as edited by hand or with jq, with their files
// changed since, and lines that are no row of a plan.

#include "keepfixture.h"
#include "testutil.h"

#include <QFile>
#include <QJsonArray>
#include <QTest>

#include <algorithm>
#include <string_view>

using testutil::bytesOf;
using testutil::contentsOf;
using testutil::exists;
using testutil::statOf;

namespace {

// Makes a plan by running the headless scanner on the fixture's tree, changes the plan's lines or
// the files, and applies it with a second run. A plan holds one JSON object a line, and joined()
// puts edited lines back together with the newline that ends each. A plan whose rows are well
// formed ends in status 0 or 3 and may act on one set while it skips another; a malformed one ends
// in status 2 with the files of both sets still there. The tree gives five rows: a set of three
// files x.txt and one of two files y.txt.
QByteArray joined(const std::vector<QByteArray>& lines) {
    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + '\n';
    return out;
}

} // namespace

class TestKeepPlans : public QObject, private testutil::KeepFixture {
    Q_OBJECT

private slots:
    void cleanup() { QDir(config_.path() + QStringLiteral("/data")).removeRecursively(); }

    // A plan applied: as written, edited the ways a user edits it, and with its files changed since.
    // Each case says which files are left, and the end of standard error.
    void plans_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("left"); // besides the z files, which no set holds
        QTest::addColumn<QByteArray>("errEnd");
        const QStringList del{"--delete"};
        // The plan keeps a/x.txt and a/y.txt, the shortest paths, and ticks the other three. Those
        // add up to less than 1 kb, hence the 0 kb.
        QTest::newRow("as written") << "" << del << 0 << "a/x.txt a/y.txt"
                                    << QByteArray("3 file(s) (0 kb) deleted.\n0 kb freed.\n0 file(s) skipped.\n");
        QTest::newRow("from standard input")
            << "stdin" << del << 0 << "a/x.txt a/y.txt"
            << QByteArray("3 file(s) (0 kb) deleted.\n0 kb freed.\n0 file(s) skipped.\n");
        QTest::newRow("dry run")
            << "" << QStringList{"--delete", "--dry-run"} << 0 << "a/x.txt a/y.txt bb/deep/er/x.txt bb/x.txt ccc/y.txt"
            << QByteArray("3 file(s) (0 kb) would be deleted.\n0 kb would be freed.\n0 file(s) skipped.\n");
        QTest::newRow("to the trash") << "" << QStringList{"--trash"} << 0 << "a/x.txt a/y.txt"
                                      << QByteArray("3 file(s) (0 kb) moved to the trash.\n0 file(s) skipped.\n");
        // retick also ticks a/x.txt, so the set still has one unticked row and the number deleted
        // stays three.
        QTest::newRow("re-ticked: another copy kept")
            << "retick bb/x.txt" << del << 0 << "a/y.txt bb/x.txt"
            << QByteArray("3 file(s) (0 kb) deleted.\n0 kb freed.\n0 file(s) skipped.\n");
        // A file without a row is not touched and not counted as skipped, so the status stays 0.
        QTest::newRow("a ticked row removed")
            << "remove bb/x.txt" << del << 0 << "a/x.txt a/y.txt bb/x.txt"
            << QByteArray("2 file(s) (0 kb) deleted.\n0 kb freed.\n0 file(s) skipped.\n");
        // Both bb copies are ticked with no unticked row beside them, so both are skipped;
        // ccc/y.txt, in the other set, is still deleted.
        QTest::newRow("a set left without its unticked row: refused whole")
            << "remove a/x.txt" << del << 3 << "a/x.txt a/y.txt bb/deep/er/x.txt bb/x.txt"
            << QByteArray("1 file(s) (0 kb) deleted.\n0 kb freed.\n2 file(s) skipped.\n");
        QTest::newRow("every row of a set ticked: refused whole")
            << "tick a/x.txt" << del << 3 << "a/x.txt a/y.txt bb/deep/er/x.txt bb/x.txt"
            << QByteArray("1 file(s) (0 kb) deleted.\n0 kb freed.\n3 file(s) skipped.\n");
        QTest::newRow("a ticked file rewritten since")
            << "rewrite bb/x.txt" << del << 3 << "a/x.txt a/y.txt bb/x.txt"
            << QByteArray("2 file(s) (0 kb) deleted.\n0 kb freed.\n1 file(s) skipped.\n");
        QTest::newRow("a ticked file replaced by another of its name")
            << "replace bb/x.txt" << del << 3 << "a/x.txt a/y.txt bb/x.txt"
            << QByteArray("2 file(s) (0 kb) deleted.\n0 kb freed.\n1 file(s) skipped.\n");
        QTest::newRow("the kept file rewritten since")
            << "rewrite a/x.txt" << del << 3 << "a/x.txt a/y.txt bb/deep/er/x.txt bb/x.txt"
            << QByteArray("1 file(s) (0 kb) deleted.\n0 kb freed.\n2 file(s) skipped.\n");
        QTest::newRow("the kept file gone")
            << "remove-file a/x.txt" << del << 3 << "a/y.txt bb/deep/er/x.txt bb/x.txt"
            << QByteArray("1 file(s) (0 kb) deleted.\n0 kb freed.\n2 file(s) skipped.\n");
        // The files can still be reached through the link, so they are listed at their old paths.
        QTest::newRow("a folder of the plan swapped for a link")
            << "link-folder bb" << del << 3 << "a/x.txt a/y.txt bb/deep/er/x.txt bb/x.txt"
            << QByteArray("1 file(s) (0 kb) deleted.\n0 kb freed.\n2 file(s) skipped.\n");
        QTest::newRow("times rounded by a tool that reads numbers as doubles")
            << "round" << del << 0 << "a/x.txt a/y.txt"
            << QByteArray("3 file(s) (0 kb) deleted.\n0 kb freed.\n0 file(s) skipped.\n");
        QTest::newRow("a protected folder")
            << "" << QStringList{"--delete", "--protect", "@ccc"} << 3 << "a/x.txt a/y.txt ccc/y.txt"
            << QByteArray("2 file(s) (0 kb) deleted.\n0 kb freed.\n1 file(s) skipped.\n");
        QTest::newRow("a plan of an earlier version, with --no-verify")
            << "noids" << QStringList{"--delete", "--no-verify"} << 0 << "a/x.txt a/y.txt"
            << QByteArray("3 file(s) (0 kb) deleted.\n0 kb freed.\n0 file(s) skipped.\n");
        QTest::newRow("hard links") << "" << QStringList{"--link"} << 0
                                    << "a/x.txt a/y.txt bb/deep/er/x.txt bb/x.txt ccc/y.txt"
                                    << QByteArray("3 file(s) (0 kb) linked.\n0 kb freed.\n0 file(s) skipped.\n");
    }
    void plans() {
        QFETCH(QString, edit);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, left);
        QFETCH(QByteArray, errEnd);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir) + "tree/";
        QVERIFY(makeTree(root));
        const Run made = run({"--verify", "--format", "json", "--keep", "shortest-path", QString::fromStdString(root)});
        QCOMPARE(made.status, 0);
        std::vector<QByteArray> lines;
        // trimmed() takes off the last newline; otherwise split would add an empty line that is no
        // row.
        for (const QByteArray& line : made.out.trimmed().split('\n'))
            lines.push_back(line);
        // Gives the index of the row for a path below root. With no such row it gives the largest
        // size_t, which fails the callers' test against lines.size().
        const auto lineOf = [&](const std::string& path) {
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (bytesOf(QJsonDocument::fromJson(lines[i]).object(), "full_path").toStdString() == root + path)
                    return i;
            return std::size_t(-1);
        };
        // Ticks or unticks one row, and returns false when there is no such row, so that a wrong
        // path in the data fails the test. Compact matters: the indented form would spread the
        // object over several lines.
        const auto setCheck = [&](const std::string& path, bool on) {
            const std::size_t i = lineOf(path);
            if (i >= lines.size()) return false;
            QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
            o.insert("check", on);
            lines[i] = QJsonDocument(o).toJson(QJsonDocument::Compact);
            return true;
        };
        // An edit is a word and a path: "retick bb/x.txt" gives retick and bb/x.txt. For "stdin",
        // "noids", "round" or an empty edit the target is empty.
        const QString what = edit.section(' ', 0, 0);
        const std::string target = edit.section(' ', 1).toStdString();
        if (what == "retick") {
            QVERIFY(setCheck("a/x.txt", true));
            QVERIFY(setCheck(target, false));
        } else if (what == "remove") {
            // Checked before the erase, as erasing at begin() plus lineOf's no-row value would be
            // undefined.
            QVERIFY(lineOf(target) < lines.size());
            lines.erase(lines.begin() + std::ptrdiff_t(lineOf(target)));
        } else if (what == "tick") {
            QVERIFY(setCheck(target, true));
        } else if (what == "rewrite") {
            QVERIFY(testutil::writeFile(root + target, std::string(target).substr(target.size() - 5)));
        } else if (what == "replace") {
            // The new file is made under another name and renamed over the old one, so the path is
            // never without a file and ends up with a different inode.
            QVERIFY(testutil::writeFile(root + target + ".new", std::string(target).substr(target.size() - 5)));
            QVERIFY(::rename((root + target + ".new").c_str(), (root + target).c_str()) == 0);
        } else if (what == "remove-file") {
            QVERIFY(::unlink((root + target).c_str()) == 0);
        } else if (what == "link-folder") {
            QVERIFY(::rename((root + target).c_str(), (root + target + ".moved").c_str()) == 0);
            // The link's text is relative, bb.moved, and is resolved in root, where the link
            // itself stands.
            QVERIFY(::symlink((target + ".moved").c_str(), (root + target).c_str()) == 0);
        } else if (what == "noids") {
            for (QByteArray& line : lines) {
                QJsonObject o = QJsonDocument::fromJson(line).object();
                for (const char* k : {"start_dev", "start_ino", "folder_dev", "folder_ino"})
                    o.remove(k);
                line = QJsonDocument(o).toJson(QJsonDocument::Compact);
            }
        } else if (what == "round") {
            // What jq 1.6 makes of a number: a double written with 17 significant digits.
            for (QByteArray& line : lines) {
                QJsonObject o = QJsonDocument::fromJson(line).object();
                for (const char* key : {"mtime_ns", "ctime_ns"}) {
                    const QByteArray exact = QByteArray::number(o.value(key).toInteger());
                    // Format e with 16 decimals gives 17 digits. For 1700000000123456789 the
                    // double is 1700000000123456768 and the text 1.7000000001234568e+18; without
                    // the point and filled with zeros to 18 + 1 digits it is 1700000000123456800,
                    // 11 ns off.
                    const QByteArray digits = QByteArray::number(double(o.value(key).toInteger()), 'e', 16);
                    const qsizetype e = digits.indexOf('e');
                    const QByteArray rounded =
                        QByteArray(digits.left(e)).replace(".", "").leftJustified(digits.mid(e + 1).toInt() + 1, '0');
                    // replace() does nothing when its text is not found, and the case would then
                    // pass with exact times.
                    QVERIFY(line.contains(exact));
                    line.replace("\"" + QByteArray(key) + "\":" + exact, "\"" + QByteArray(key) + "\":" + rounded);
                }
            }
        }
        const QByteArray plan = joined(lines);
        QFile file(QString::fromStdString(testutil::tempPath(dir) + "plan.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(plan);
        file.close();
        // The dash makes the scanner read the plan from standard input, which run() is given; the
        // file is written in that case too but not named.
        const QString planArg = what == "stdin" ? QStringLiteral("-") : file.fileName();
        const Run r = run(rooted(QStringList{"--apply", planArg} + args, root), what == "stdin" ? plan : QByteArray());
        QCOMPARE(r.status, status);
        // A dry run's record, a header and a line for each file it would act on, is all it writes.
        QVERIFY2(args.contains("--dry-run") ? r.out.count('\n') == 4 && r.out.count("\nwould\tdelete\t") == 3
                                            : r.out.isEmpty(),
                 r.out.constData());
        QVERIFY2(r.err.endsWith(errEnd), r.err.constData());
        QStringList files;
        for (const char* f : {"a/x.txt", "bb/x.txt", "bb/deep/er/x.txt", "a/y.txt", "ccc/y.txt"})
            if (exists(root + f)) files << QString::fromLatin1(f);
        files.sort();
        QCOMPARE(files.join(QLatin1Char(' ')), left);
        // The z files differ from each other and are in no set, so no plan may touch them.
        QCOMPARE(contentsOf(root + "a/z.txt"), QByteArray("one"));
        QCOMPARE(contentsOf(root + "bb/z.txt"), QByteArray("two"));
        // With --link the paths left are the same as after a run that did nothing, so the inodes
        // have to tell.
        if (args.contains("--link")) {
            QCOMPARE(statOf(root + "bb/x.txt").st_ino, statOf(root + "a/x.txt").st_ino);
            QCOMPARE(statOf(root + "bb/deep/er/x.txt").st_ino, statOf(root + "a/x.txt").st_ino);
            QCOMPARE(statOf(root + "ccc/y.txt").st_ino, statOf(root + "a/y.txt").st_ino);
        }
        // The protected folder's case has status 3 with an empty edit, so it is not held to this
        // wording.
        if (status == 3 && what != "") QVERIFY2(r.err.contains("vidivedo-scan: skipped, "), r.err.constData());
    }

    // A plan edited with jq, as the manual page shows it: the copies in one folder kept, whichever the
    // plan kept; a set with no copy there is left alone as a whole.
    void planEditedWithJq() {
        if (std::system("command -v jq >/dev/null 2>&1") != 0) QSKIP("no jq (scripts/deps.sh lists it for the tests)");
        testutil::TempDir dir;
        const std::string top = testutil::tempPath(dir), root = top + "tree/";
        QVERIFY(makeTree(root));
        const std::string scan = VIDIVEDO_SCAN_BIN;
        // Both runs start in top and use relative paths, so folder begins with tree/, as the jq
        // filter needs, and the second run finds the same files. A scan or a jq that fails stops
        // the chain.
        const std::string cmd =
            "cd '" + top + "' && '" + scan +
            "' --verify --format json --keep shortest-path tree >plan.json 2>/dev/null && " +
            "jq -c '.check = (.folder | startswith(\"tree/bb/\") | not)' plan.json >edited.json && '" + scan +
            "' --apply edited.json --delete 2>err";
        // The filter ticks what is outside tree/bb/. In the x set that is a/x.txt, which is
        // deleted; in the y set it is both files, so none would be kept and both are skipped:
        // status 3.
        QCOMPARE(WEXITSTATUS(std::system(cmd.c_str())), 3);
        QVERIFY(!exists(root + "a/x.txt"));
        QVERIFY(exists(root + "bb/x.txt") && exists(root + "bb/deep/er/x.txt"));
        QVERIFY(exists(root + "a/y.txt") && exists(root + "ccc/y.txt"));
        const QByteArray err = contentsOf(top + "err");
        QVERIFY2(err.contains("skipped, its set keeps no copy: tree/ccc/y.txt\n"), err.constData());
        QVERIFY2(err.endsWith("1 file(s) (0 kb) deleted.\n0 kb freed.\n2 file(s) skipped.\n"), err.constData());
    }

    // A line that is not a row of a plan is a usage error naming it, before anything is done.
    void malformedPlans_data() {
        // With nothing after the = the key is removed. A value that ends in @ is taken as plain
        // text with that @ made a slash, and @START stands for the row's own start.
        QTest::addColumn<QString>("change"); // "LINE KEY=JSON", "LINE :TEXT" (the line's text), or "NAME" below
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("not JSON") << "2 :{\"check\":true," << QByteArray("line 2: not JSON");
        QTest::newRow("not an object") << "3 :[1,2]" << QByteArray("line 3: not a JSON object");
        QTest::newRow("no check") << "1 check=" << QByteArray("line 1: no \"check\"");
        QTest::newRow("check not a boolean") << "2 check=\"yes\"" << QByteArray("line 2: \"check\" is neither");
        QTest::newRow("no inode") << "2 ino=" << QByteArray("line 2: no \"ino\"");
        QTest::newRow("negative inode") << "2 ino=-4" << QByteArray("line 2: \"ino\" is not a whole number");
        QTest::newRow("a time with a fraction") << "3 mtime_ns=1.5" << QByteArray("line 3: \"mtime_ns\"");
        QTest::newRow("group 0") << "1 group=0" << QByteArray("line 1: \"group\" and \"set\"");
        QTest::newRow("a name with a slash") << "2 name=\"../x.txt\"" << QByteArray("line 2: \"name\" is not");
        QTest::newRow("a folder outside its start")
            << "2 folder=\"/etc/\"" << QByteArray("line 2: \"folder\" does not");
        QTest::newRow("a folder climbing up") << "2 folder=@START..@" << QByteArray("line 2: \"folder\" holds a name");
        QTest::newRow("full_path edited alone") << "2 full_path=\"/etc/passwd\"" << QByteArray("line 2: \"full_path\"");
        QTest::newRow("bad base64") << "2 name_base64=\"%%%\"" << QByteArray("line 2: \"name_base64\" is not base64");
        QTest::newRow("one file twice") << "dup" << QByteArray(": the same file as line 1");
        QTest::newRow("a set of two sizes") << "2 size=99" << QByteArray("line 2: not the size of the other files");
        QTest::newRow("a set on one row, none on another")
            << "2 set=" << QByteArray("line 2: no \"set\", which line 1 has");
        // Here each row lacks its set, so the rows agree with one another and the message asks for
        // the option instead.
        QTest::newRow("no set at all, without --no-verify") << "noset" << QByteArray("give --no-verify");
        QTest::newRow("a name's bytes that say another name")
            << "2 name_base64=\"aGFybWxlc3MudG1w\"" << QByteArray("line 2: \"name_base64\" is not what \"name\" says");
        QTest::newRow("a start that climbs back")
            << "2 start=@START..@" << QByteArray("line 2: \"start\" holds a . or ..");
        QTest::newRow("a start that stands still")
            << "2 start=@START.@" << QByteArray("line 2: \"start\" holds a . or ..");
        QTest::newRow("no folder identities, without --no-verify")
            << "noids" << QByteArray("line 1: no \"start_dev\", \"start_ino\", \"folder_dev\" and \"folder_ino\"");
        QTest::newRow("one start folder, two identities")
            << "2 start_ino=1" << QByteArray("line 2: another device or inode for a folder of line 1");
    }
    void malformedPlans() {
        QFETCH(QString, change);
        QFETCH(QByteArray, message);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir) + "tree/";
        QVERIFY(makeTree(root));
        const Run made = run({"--verify", "--format", "json", QString::fromStdString(root)});
        QList<QByteArray> lines = made.out.trimmed().split('\n');
        // The edits below go by line number, up to 3, so with too few rows lines[n - 1] would run
        // past the end.
        QCOMPARE(lines.size(), 5);
        // The rows of one set first, so that the lines named are those of one set.
        std::stable_sort(lines.begin(), lines.end(), [](const QByteArray& a, const QByteArray& b) {
            return QJsonDocument::fromJson(a).object().value("set").toInteger() <
                   QJsonDocument::fromJson(b).object().value("set").toInteger();
        });
        if (change == "dup") {
            lines.insert(2, lines[0]);
        } else if (change == "noset" || change == "noids") {
            for (QByteArray& l : lines) {
                QJsonObject o = QJsonDocument::fromJson(l).object();
                // A key goes when both sides are true or both false: noset removes set alone,
                // noids the four device and inode keys, leaving set.
                for (const char* k : {"set", "start_dev", "start_ino", "folder_dev", "folder_ino"})
                    if ((change == "noset") == (std::string_view(k) == "set")) o.remove(k);
                l = QJsonDocument(o).toJson(QJsonDocument::Compact);
            }
        } else {
            const int n = change.section(' ', 0, 0).toInt();
            const QString rest = change.section(' ', 1);
            QByteArray& line = lines[n - 1];
            if (rest.startsWith(':')) {
                line = rest.mid(1).toUtf8();
            } else {
                QJsonObject o = QJsonDocument::fromJson(line).object();
                const QString key = rest.section('=', 0, 0);
                QString value = rest.section('=', 1);
                // @START has to be filled in before the tests below: with a start of /t/tree/,
                // "@START..@" becomes /t/tree/..@ and then /t/tree/../.
                value.replace("@START", o.value("start").toString());
                // A bare value such as -4 is wrapped as [-4], so that the text is a whole JSON
                // array whatever the value's type, and is then taken out again as its first
                // element.
                if (value.isEmpty())
                    o.remove(key);
                else if (value.endsWith('@'))
                    o.insert(key, value.chopped(1) + "/");
                else
                    o.insert(key, QJsonDocument::fromJson("[" + value.toUtf8() + "]").array().at(0));
                line = QJsonDocument(o).toJson(QJsonDocument::Compact);
            }
        }
        QFile file(QString::fromStdString(testutil::tempPath(dir) + "plan.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(lines.join('\n') + '\n');
        file.close();
        // Run with --delete and no --dry-run, so a plan accepted by mistake would remove files and
        // fail the last check.
        const Run r = run({"--apply", file.fileName(), "--delete"});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QVERIFY2(r.err.startsWith("vidivedo-scan: the plan '"), r.err.constData());
        for (const char* f : {"a/x.txt", "bb/x.txt", "bb/deep/er/x.txt", "a/y.txt", "ccc/y.txt"})
            QVERIFY(exists(root + f));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The class with Q_OBJECT stands
// in a .cpp file, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestKeepPlans)
#include "tst_keep_plans.moc"
