// SPDX-License-Identifier: MIT
// The headless scanner choosing which copy stays and what becomes of the others: keep rules,
// protected folders, plans applied as written and as edited, hard links, reflinks, NUL-ended paths.

#include "mounts.h"
#include "testutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <map>
#include <set>
#include <sys/mount.h>
#include <sys/vfs.h>

namespace {

struct Run {
    int status;
    QByteArray out, err;
};

struct Row {
    bool check = false;
    qint64 group = 0, set = 0;
    QByteArray caption;
    std::string path; // relative to the tree's root
    QJsonObject json;
};

using testutil::contentsOf;
using testutil::exists;

struct stat statOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// The bytes of a text field of a row: from its base64 twin where there is one.
QByteArray bytesOf(const QJsonObject& o, const char* key) {
    const QString b64 = o.value(QLatin1String(key) + QLatin1String("_base64")).toString();
    return b64.isEmpty() ? o.value(QLatin1String(key)).toString().toUtf8() : QByteArray::fromBase64(b64.toLatin1());
}

std::vector<Row> rowsOf(const QByteArray& jsonLines, const std::string& root) {
    std::vector<Row> rows;
    for (const QByteArray& line : jsonLines.split('\n')) {
        if (line.isEmpty()) continue;
        Row r;
        r.json = QJsonDocument::fromJson(line).object();
        r.check = r.json.value("check").toBool();
        r.group = r.json.value("group").toInteger();
        r.set = r.json.value("set").toInteger();
        r.caption = r.json.value("caption").toString().toUtf8();
        const std::string full = bytesOf(r.json, "full_path").toStdString();
        r.path = full.starts_with(root) ? full.substr(root.size()) : full;
        rows.push_back(r);
    }
    return rows;
}

QByteArray joined(const std::vector<QByteArray>& lines) {
    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + '\n';
    return out;
}

} // namespace

class TestKeep : public QObject {
    Q_OBJECT

    testutil::TempDir config_;

    Run run(const QStringList& args, const QByteArray& input = QByteArray()) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), config_.path() + QStringLiteral("/data"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VIDIVEDO_SCAN_BIN), args);
        p.waitForStarted();
        if (!input.isNull()) p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    static QStringList rooted(QStringList args, const std::string& root) {
        for (QString& a : args)
            if (a.startsWith(QLatin1Char('@'))) a = QString::fromStdString(root) + a.mid(1);
        return args;
    }
    // One small tree, the same for every rule: three copies of x, two of y (equally old), and two
    // namesakes z that differ.
    [[nodiscard]] static bool makeTree(const std::string& root) {
        const std::pair<const char*, long long> files[] = {
            {"a/x.txt", 2000}, {"bb/x.txt", 3000}, {"bb/deep/er/x.txt", 1000}, {"a/y.txt", 5000}, {"ccc/y.txt", 5000},
        };
        for (const auto& [f, time] : files)
            if (!testutil::writeFile(root + f, std::string(f).substr(std::string(f).size() - 5)) ||
                !testutil::setMtime(root + f, 1600000000 + time))
                return false;
        return testutil::writeFile(root + "a/z.txt", "one") && testutil::writeFile(root + "bb/z.txt", "two") &&
               (::symlink("bb", (root + "link-to-bb").c_str()) == 0 ||
                testutil::failed("symlink", root + "link-to-bb"));
    }
    // That tree for the rows that only scan it, and an empty plan for the rows that are refused.
    testutil::SharedTree tree_{makeTree};
    testutil::SharedTree emptyPlan_{[](const std::string& root) { return testutil::writeFile(root + "plan", ""); }};

private slots:
    void cleanup() { QDir(config_.path() + QStringLiteral("/data")).removeRecursively(); }

    // The rules and the protected folders on one tree with known answers. kept: the file each set keeps
    // (its numbered row, first among its rows); spared: the other rows left unticked (protected).
    void keepRulesAndProtectedFolders_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("spared");
        const QStringList v{"--verify", "--format", "json"};
        QTest::newRow("newest, then the shortest path")
            << v + QStringList{"--keep", "newest,shortest-path", "@"} << "a/y.txt bb/x.txt"
            << "";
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
        QTest::newRow("first folder, another order, ties by path")
            << v + QStringList{"--keep", "first-folder,shortest-path", "@ccc", "@bb", "@a"} << "bb/x.txt ccc/y.txt"
            << "";
        QTest::newRow("first folder: one inside another, given first")
            << v + QStringList{"--keep", "first-folder,shortest-path", "@bb/deep", "@"} << "a/y.txt bb/deep/er/x.txt"
            << "";
        QTest::newRow("first folder: one inside another, given after")
            << v + QStringList{"--keep", "first-folder,shortest-path", "@", "@bb/deep"} << "a/x.txt a/y.txt"
            << "";
        QTest::newRow("without --verify: groups, the differing namesakes too")
            << QStringList{"--format", "json", "--keep", "longest-path", "@"} << "bb/deep/er/x.txt bb/z.txt ccc/y.txt"
            << "";
        QTest::newRow("files matched by content")
            << QStringList{"--match", "content", "--format", "json", "--keep", "longest-path", "--protect", "@bb", "@"}
            << "bb/deep/er/x.txt ccc/y.txt"
            << "bb/x.txt";
        QTest::newRow("a protected folder keeps its copy")
            << v + QStringList{"--keep", "shortest-path", "--protect", "@ccc", "@"} << "a/x.txt ccc/y.txt"
            << "";
        QTest::newRow("the rule chooses among protected copies, the others stay unticked")
            << v + QStringList{"--keep", "shortest-path", "--protect", "@bb", "@"} << "a/y.txt bb/x.txt"
            << "bb/deep/er/x.txt";
        QTest::newRow("the same, by the longest path")
            << v + QStringList{"--keep", "longest-path", "--protect", "@bb", "@"} << "bb/deep/er/x.txt ccc/y.txt"
            << "bb/x.txt";
        QTest::newRow("protected by device and inode, through a link")
            << v + QStringList{"--keep", "shortest-path", "--protect", "@link-to-bb/", "@"} << "a/y.txt bb/x.txt"
            << "bb/deep/er/x.txt";
        QTest::newRow("two protected folders")
            << v + QStringList{"--keep", "shortest-path", "--protect", "@ccc", "--protect", "@a", "@"}
            << "a/x.txt a/y.txt"
            << "ccc/y.txt";
        QTest::newRow("a protected folder outside the folders given is scanned too")
            << v + QStringList{"--keep", "shortest-path", "--protect", "@ccc", "@a", "@bb"} << "a/x.txt ccc/y.txt"
            << "";
        QTest::newRow("a protected folder holding the folders given: nothing is ticked")
            << v + QStringList{"--keep", "shortest-path", "--protect", "@", "@a", "@bb"} << "a/x.txt a/y.txt"
            << "bb/deep/er/x.txt bb/x.txt ccc/y.txt";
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
        keptFiles.sort();
        sparedFiles.sort();
        QCOMPARE(keptFiles.join(QLatin1Char(' ')), kept);
        QCOMPARE(sparedFiles.join(QLatin1Char(' ')), spared);
        // The rows of other sets keep their places: the sets' sequence is the scan's.
        QStringList plainArgs = args;
        for (const char* option : {"--keep", "--protect"})
            while (plainArgs.indexOf(QLatin1String(option)) >= 0)
                plainArgs.remove(plainArgs.indexOf(QLatin1String(option)), 2);
        plainArgs.removeIf([](const QString& a) { return a.startsWith(QLatin1String("--keep=")); });
        if (!args.contains("--protect")) {
            const std::vector<Row> plain = rowsOf(run(rooted(plainArgs, root)).out, root);
            QCOMPARE(plain.size(), rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i)
                QCOMPARE(verified ? rows[i].set : rows[i].group, verified ? plain[i].set : plain[i].group);
        }
    }

    // The default rule leaves the listing as it was, byte for byte, in every format.
    void foundChangesNothing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("tsv") << QStringList{"@"};
        QTest::newRow("tsv --verify") << QStringList{"--verify", "@"};
        QTest::newRow("json --verify") << QStringList{"--verify", "--format", "json", "@"};
        QTest::newRow("paths0") << QStringList{"--format", "paths0", "@"};
        QTest::newRow("several folders") << QStringList{"@ccc", "@bb", "@a"};
    }
    void foundChangesNothing() {
        QFETCH(QStringList, args);
        const std::string& root = tree_.root();
        QVERIFY(!root.empty());
        const Run plain = run(rooted(args, root));
        QCOMPARE(plain.status, 0);
        QVERIFY(!plain.out.isEmpty()); // a listing to leave as it was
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
        const Run r = run(rooted({"--verify", "--format", "json", "@a", "@bb", "@ccc"}, root));
        QCOMPARE(r.status, 0);
        const std::vector<Row> rows = rowsOf(r.out, root);
        QCOMPARE(rows.size(), std::size_t(5));
        std::set<qint64> sets;
        for (const Row& row : rows) {
            const struct stat st = statOf(root + row.path);
            QCOMPARE(row.json.value("dev").toInteger(), qint64(st.st_dev));
            QCOMPARE(row.json.value("ino").toInteger(), qint64(st.st_ino));
            QCOMPARE(row.json.value("mtime_ns").toInteger(),
                     qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
            QCOMPARE(row.json.value("ctime_ns").toInteger(),
                     qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec);
            const std::string start = bytesOf(row.json, "start").toStdString();
            QCOMPARE(start, root + row.path.substr(0, row.path.find('/') + 1));
            const struct stat top = statOf(start), folder = statOf(bytesOf(row.json, "folder").toStdString());
            QCOMPARE(row.json.value("start_dev").toInteger(), qint64(top.st_dev));
            QCOMPARE(row.json.value("start_ino").toInteger(), qint64(top.st_ino));
            QCOMPARE(row.json.value("folder_dev").toInteger(), qint64(folder.st_dev));
            QCOMPARE(row.json.value("folder_ino").toInteger(), qint64(folder.st_ino));
            QVERIFY(row.set > 0);
            sets.insert(row.set);
        }
        QCOMPARE(sets.size(), std::size_t(2));
        const std::vector<Row> unverified = rowsOf(run(rooted({"--format", "json", "@"}, root)).out, root);
        for (const Row& row : unverified)
            QVERIFY(!row.json.contains("set"));
    }

    // A plan applied: as written, edited the ways a user edits it, and with its files changed since.
    // Each case says which files are left, and the end of standard error.
    void plans_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("left"); // besides the z files, which no set holds
        QTest::addColumn<QByteArray>("errEnd");
        const QStringList del{"--delete"};
        QTest::newRow("as written") << "" << del << 0 << "a/x.txt a/y.txt"
                                    << QByteArray("3 file(s) (0 kb) deleted.\n0 file(s) skipped.\n");
        QTest::newRow("from standard input") << "stdin" << del << 0 << "a/x.txt a/y.txt"
                                             << QByteArray("3 file(s) (0 kb) deleted.\n0 file(s) skipped.\n");
        QTest::newRow("dry run") << "" << QStringList{"--delete", "--dry-run"} << 0
                                 << "a/x.txt a/y.txt bb/deep/er/x.txt bb/x.txt ccc/y.txt"
                                 << QByteArray("3 file(s) (0 kb) would be deleted.\n0 file(s) skipped.\n");
        QTest::newRow("to the trash") << "" << QStringList{"--trash"} << 0 << "a/x.txt a/y.txt"
                                      << QByteArray("3 file(s) (0 kb) moved to the trash.\n0 file(s) skipped.\n");
        QTest::newRow("re-ticked: another copy kept") << "retick bb/x.txt" << del << 0 << "a/y.txt bb/x.txt"
                                                      << QByteArray("3 file(s) (0 kb) deleted.\n0 file(s) skipped.\n");
        QTest::newRow("a ticked row removed") << "remove bb/x.txt" << del << 0 << "a/x.txt a/y.txt bb/x.txt"
                                              << QByteArray("2 file(s) (0 kb) deleted.\n0 file(s) skipped.\n");
        QTest::newRow("a set left without its unticked row: refused whole")
            << "remove a/x.txt" << del << 3 << "a/x.txt a/y.txt bb/deep/er/x.txt bb/x.txt"
            << QByteArray("1 file(s) (0 kb) deleted.\n2 file(s) skipped.\n");
        QTest::newRow("every row of a set ticked: refused whole")
            << "tick a/x.txt" << del << 3 << "a/x.txt a/y.txt bb/deep/er/x.txt bb/x.txt"
            << QByteArray("1 file(s) (0 kb) deleted.\n3 file(s) skipped.\n");
        QTest::newRow("a ticked file rewritten since") << "rewrite bb/x.txt" << del << 3 << "a/x.txt a/y.txt bb/x.txt"
                                                       << QByteArray("2 file(s) (0 kb) deleted.\n1 file(s) skipped.\n");
        QTest::newRow("a ticked file replaced by another of its name")
            << "replace bb/x.txt" << del << 3 << "a/x.txt a/y.txt bb/x.txt"
            << QByteArray("2 file(s) (0 kb) deleted.\n1 file(s) skipped.\n");
        QTest::newRow("the kept file rewritten since")
            << "rewrite a/x.txt" << del << 3 << "a/x.txt a/y.txt bb/deep/er/x.txt bb/x.txt"
            << QByteArray("1 file(s) (0 kb) deleted.\n2 file(s) skipped.\n");
        QTest::newRow("the kept file gone") << "remove-file a/x.txt" << del << 3 << "a/y.txt bb/deep/er/x.txt bb/x.txt"
                                            << QByteArray("1 file(s) (0 kb) deleted.\n2 file(s) skipped.\n");
        QTest::newRow("a folder of the plan swapped for a link")
            << "link-folder bb" << del << 3 << "a/x.txt a/y.txt bb/deep/er/x.txt bb/x.txt"
            << QByteArray("1 file(s) (0 kb) deleted.\n2 file(s) skipped.\n");
        QTest::newRow("times rounded by a tool that reads numbers as doubles")
            << "round" << del << 0 << "a/x.txt a/y.txt"
            << QByteArray("3 file(s) (0 kb) deleted.\n0 file(s) skipped.\n");
        QTest::newRow("a protected folder")
            << "" << QStringList{"--delete", "--protect", "@ccc"} << 3 << "a/x.txt a/y.txt ccc/y.txt"
            << QByteArray("2 file(s) (0 kb) deleted.\n1 file(s) skipped.\n");
        QTest::newRow("a plan of an earlier version, with --no-verify")
            << "noids" << QStringList{"--delete", "--no-verify"} << 0 << "a/x.txt a/y.txt"
            << QByteArray("3 file(s) (0 kb) deleted.\n0 file(s) skipped.\n");
        QTest::newRow("hard links") << "" << QStringList{"--link"} << 0
                                    << "a/x.txt a/y.txt bb/deep/er/x.txt bb/x.txt ccc/y.txt"
                                    << QByteArray("3 file(s) (0 kb) linked.\n0 file(s) skipped.\n");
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
        for (const QByteArray& line : made.out.trimmed().split('\n'))
            lines.push_back(line);
        const auto lineOf = [&](const std::string& path) {
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (bytesOf(QJsonDocument::fromJson(lines[i]).object(), "full_path").toStdString() == root + path)
                    return i;
            return std::size_t(-1);
        };
        const auto setCheck = [&](const std::string& path, bool on) {
            const std::size_t i = lineOf(path);
            if (i >= lines.size()) return false;
            QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
            o.insert("check", on);
            lines[i] = QJsonDocument(o).toJson(QJsonDocument::Compact);
            return true;
        };
        const QString what = edit.section(' ', 0, 0);
        const std::string target = edit.section(' ', 1).toStdString();
        if (what == "retick") {
            QVERIFY(setCheck("a/x.txt", true));
            QVERIFY(setCheck(target, false));
        } else if (what == "remove") {
            QVERIFY(lineOf(target) < lines.size());
            lines.erase(lines.begin() + std::ptrdiff_t(lineOf(target)));
        } else if (what == "tick") {
            QVERIFY(setCheck(target, true));
        } else if (what == "rewrite") {
            QVERIFY(testutil::writeFile(root + target, std::string(target).substr(target.size() - 5)));
        } else if (what == "replace") {
            QVERIFY(testutil::writeFile(root + target + ".new", std::string(target).substr(target.size() - 5)));
            QVERIFY(::rename((root + target + ".new").c_str(), (root + target).c_str()) == 0);
        } else if (what == "remove-file") {
            QVERIFY(::unlink((root + target).c_str()) == 0);
        } else if (what == "link-folder") {
            QVERIFY(::rename((root + target).c_str(), (root + target + ".moved").c_str()) == 0);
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
                    const QByteArray digits = QByteArray::number(double(o.value(key).toInteger()), 'e', 16);
                    const qsizetype e = digits.indexOf('e');
                    const QByteArray rounded =
                        QByteArray(digits.left(e)).replace(".", "").leftJustified(digits.mid(e + 1).toInt() + 1, '0');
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
        const QString planArg = what == "stdin" ? QStringLiteral("-") : file.fileName();
        const Run r = run(rooted(QStringList{"--apply", planArg} + args, root), what == "stdin" ? plan : QByteArray());
        QCOMPARE(r.status, status);
        QVERIFY2(r.out.isEmpty(), r.out.constData());
        QVERIFY2(r.err.endsWith(errEnd), r.err.constData());
        QStringList files;
        for (const char* f : {"a/x.txt", "bb/x.txt", "bb/deep/er/x.txt", "a/y.txt", "ccc/y.txt"})
            if (exists(root + f)) files << QString::fromLatin1(f);
        files.sort();
        QCOMPARE(files.join(QLatin1Char(' ')), left);
        QCOMPARE(contentsOf(root + "a/z.txt"), QByteArray("one"));
        QCOMPARE(contentsOf(root + "bb/z.txt"), QByteArray("two"));
        if (args.contains("--link")) {
            QCOMPARE(statOf(root + "bb/x.txt").st_ino, statOf(root + "a/x.txt").st_ino);
            QCOMPARE(statOf(root + "bb/deep/er/x.txt").st_ino, statOf(root + "a/x.txt").st_ino);
            QCOMPARE(statOf(root + "ccc/y.txt").st_ino, statOf(root + "a/y.txt").st_ino);
        }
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
        const std::string cmd =
            "cd '" + top + "' && '" + scan +
            "' --verify --format json --keep shortest-path tree >plan.json 2>/dev/null && " +
            "jq -c '.check = (.folder | startswith(\"tree/bb/\") | not)' plan.json >edited.json && '" + scan +
            "' --apply edited.json --delete 2>err";
        QCOMPARE(WEXITSTATUS(std::system(cmd.c_str())), 3);
        QVERIFY(!exists(root + "a/x.txt"));
        QVERIFY(exists(root + "bb/x.txt") && exists(root + "bb/deep/er/x.txt"));
        QVERIFY(exists(root + "a/y.txt") && exists(root + "ccc/y.txt"));
        const QByteArray err = contentsOf(top + "err");
        QVERIFY2(err.contains("skipped, its set keeps no copy: tree/ccc/y.txt\n"), err.constData());
        QVERIFY2(err.endsWith("1 file(s) (0 kb) deleted.\n2 file(s) skipped.\n"), err.constData());
    }

    // A line that is not a row of a plan is a usage error naming it, before anything is done.
    void malformedPlans_data() {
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
                value.replace("@START", o.value("start").toString());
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
        const Run r = run({"--apply", file.fileName(), "--delete"});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QVERIFY2(r.err.startsWith("vidivedo-scan: the plan '"), r.err.constData());
        for (const char* f : {"a/x.txt", "bb/x.txt", "bb/deep/er/x.txt", "a/y.txt", "ccc/y.txt"})
            QVERIFY(exists(root + f));
    }

    void usage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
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
        QTest::newRow("--apply with --format") << QStringList{"--apply", "@plan", "--delete", "--format", "json"}
                                               << QByteArray("--format does not go with --apply");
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
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(message), r.err.constData());
        QCOMPARE(r.out, QByteArray());
    }

    // --link on real files: each copy becomes the kept file's inode under its own path, which is never
    // missing meanwhile; a copy whose owner or permissions differ, or on another file system, stays.
    void hardLinks() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir) + "tree/";
        for (int i = 0; i < 200; ++i)
            for (const char* f : {"keep/", "copy/"})
                QVERIFY(testutil::writeFile(root + f + "file-" + std::to_string(i) + ".txt",
                                            "contents " + std::to_string(i)));
        QVERIFY(::chmod((root + "copy/file-7.txt").c_str(), 0600) == 0);
        QVERIFY(testutil::makeDir(root + "disk"));
        const bool mounted = ::geteuid() == 0 && ::mount("tmpfs", (root + "disk").c_str(), "tmpfs", 0, nullptr) == 0;
        const bool copied = !mounted || testutil::writeFile(root + "disk/file-1.txt", "contents 1");
        if (!copied) ::umount2((root + "disk").c_str(), MNT_DETACH);
        QVERIFY(copied);

        std::atomic<bool> done{false};
        std::atomic<int> missing{0};
        std::thread watch([&] {
            while (!done)
                for (int i = 0; i < 200; ++i)
                    if (!exists(root + "copy/file-" + std::to_string(i) + ".txt")) ++missing;
        });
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
        QVERIFY2(dry.err.endsWith("199 file(s) (2 kb) would be linked.\n" + skipped), dry.err.constData());
        QCOMPARE(r.status, 3);
        QVERIFY2(r.err.endsWith("199 file(s) (2 kb) linked.\n" + skipped), r.err.constData());
        QVERIFY2(
            r.err.contains("skipped, its owner or permissions differ from the copy kept's, which a hard link would "
                           "give it: " +
                           QByteArray::fromStdString(root) + "copy/file-7.txt\n"),
            r.err.constData());
        if (mounted)
            QVERIFY2(r.err.contains("skipped, on another file system than the copy kept: a hard link cannot reach it"),
                     r.err.constData());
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

    // --reflink on a file system that clones: the copy shares the kept file's blocks under its own
    // inode, with its own permission bits, owner and last write. Elsewhere it is skipped with the reason.
    void reflinks() {
        testutil::TempDir dir;
        const std::string top = testutil::tempPath(dir);
        {
            const std::string root = top + "plain/";
            QVERIFY(testutil::writeFile(root + "a/f.txt", "same"));
            QVERIFY(testutil::writeFile(root + "b/f.txt", "same"));
            const Run r = run({"--reflink", QString::fromStdString(root)});
            struct statfs fs;
            QVERIFY(::statfs(root.c_str(), &fs) == 0);
            if (fs.f_type != 0x9123683E && fs.f_type != 0x58465342) { // neither btrfs nor XFS
                QCOMPARE(r.status, 3);
                QVERIFY2(r.err.contains("skipped, the file system cannot clone it (ioctl FICLONE: "),
                         r.err.constData());
                QVERIFY(r.err.endsWith("0 file(s) (0 kb) cloned.\n1 file(s) skipped.\n"));
            }
        }
        const testutil::LoopBtrfs disk(top);
        if (!disk.mounted()) QSKIP(disk.why());
        const std::string root = disk.path();
        std::string contents(300000, '\0');
        for (std::size_t i = 0; i < contents.size(); ++i)
            contents[i] = char(i * 7919 % 251);
        for (const char* f : {"keep/big.txt", "copy/big.txt", "copy/deeper/big.txt"})
            QVERIFY(testutil::writeFile(root + f, contents));
        QVERIFY(::chmod((root + "copy/big.txt").c_str(), 0640) == 0);
        const testutil::Unprivileged nobody;
        QVERIFY(::chown((root + "copy/big.txt").c_str(), nobody.uid, nobody.gid) == 0);
        QVERIFY(testutil::setMtime(root + "copy/big.txt", 1500000000, 123456789));
        const Run r = run({"--reflink", "--keep", "first-folder", QString::fromStdString(root + "keep"),
                           QString::fromStdString(root + "copy")});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.endsWith("2 file(s) (585 kb) cloned.\n0 file(s) skipped.\n"), r.err.constData());
        const struct stat kept = statOf(root + "keep/big.txt"), copy = statOf(root + "copy/big.txt");
        QVERIFY(copy.st_ino != kept.st_ino);
        QCOMPARE(copy.st_mode & 07777, mode_t(0640));
        QCOMPARE(copy.st_uid, nobody.uid);
        QCOMPARE(copy.st_gid, nobody.gid);
        QCOMPARE(qint64(copy.st_mtim.tv_sec), qint64(1500000000));
        QCOMPARE(qint64(copy.st_mtim.tv_nsec), qint64(123456789));
        for (const char* f : {"keep/big.txt", "copy/big.txt", "copy/deeper/big.txt"}) {
            QCOMPARE(contentsOf(root + f), QByteArray::fromStdString(contents));
            QVERIFY2(testutil::allShared(root + f), f);
        }
    }

    // The paths of the ticked files, each ended by a NUL and nothing else, for xargs -0: names with
    // every byte a shell or a line-based tool would trip on reach it as they are.
    void pathsEndedByNul() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        const std::vector<std::string> names = {"new\nline.txt",         "tab\there.txt",
                                                "-starts-with-dash.txt", "back\\slash \"quoted\" 'and' $(not run).txt",
                                                "bad\xff\xfe.txt",       "*.txt"};
        for (const std::string& n : names)
            for (const char* f : {"a/", "b/"})
                QVERIFY(testutil::writeFile(root + f + n, n));
        const Run r = run({"--format", "paths0", "--keep", "first-folder", QString::fromStdString(root + "a"),
                           QString::fromStdString(root + "b")});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.endsWith('\0'));
        std::set<std::string> listed, expected;
        for (const QByteArray& p : r.out.chopped(1).split('\0'))
            listed.insert(p.toStdString());
        for (const std::string& n : names)
            expected.insert(root + "b/" + n);
        QVERIFY(listed == expected);
        // As a user pipes it: xargs -0 removes exactly those files.
        const std::string cmd = "'" + std::string(VIDIVEDO_SCAN_BIN) + "' --format paths0 --keep first-folder '" +
                                root + "a' '" + root + "b' 2>/dev/null | xargs -0 rm --";
        QCOMPARE(std::system(cmd.c_str()), 0);
        for (const std::string& n : names) {
            QVERIFY(exists(root + "a/" + n));
            QVERIFY(!exists(root + "b/" + n));
        }
    }
};

QTEST_GUILESS_MAIN(TestKeep)
#include "tst_keep.moc"
