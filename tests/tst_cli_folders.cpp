// SPDX-License-Identifier: MIT
// Whole folders that are copies of each other (--match folders): which ones are found, which are
// told as held in another, and what an action does to a ticked folder, also when the tree changes
// between the comparison and the removal.

#include "clifixture.h"
#include "testutil.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testutil::exists;

namespace {

// "x/f=text" a file, "x/e/" an empty folder, "x/l->target" a link; each below root.
bool makeTree(const std::string& root, const QStringList& entries) {
    for (const QString& entry : entries) {
        const std::string e = entry.toStdString();
        if (const auto arrow = e.find("->"); arrow != std::string::npos) {
            const std::string link = root + e.substr(0, arrow);
            if (!testutil::makeDir(link.substr(0, link.rfind('/'))) ||
                ::symlink(e.substr(arrow + 2).c_str(), link.c_str()) != 0)
                return false;
        } else if (e.back() == '/') {
            if (!testutil::makeDir(root + e)) return false;
        } else {
            const auto equals = e.find('=');
            if (!testutil::writeFile(root + e.substr(0, equals), e.substr(equals + 1))) return false;
        }
    }
    return true;
}

// A tree of files of distinct contents, an empty file and an empty folder, under name.
QStringList tree(const QString& name) {
    QStringList out;
    for (const char* e : {"f3=three", "zero=", "e/", "x/f1=one", "x/f2=two!", "x/deep/f4=four..", "y/g1=gee-gee"})
        out << name + QLatin1Char('/') + QLatin1String(e);
    return out;
}

} // namespace

class TestCliFolders : public QObject, private testutil::CliFixture {
    Q_OBJECT

    // The sets a run listed, each as its folders below root with "*" after a ticked one, the kept one
    // first; in sorted order, so that the order the system lists folders in does not matter.
    static QStringList setsOf(const QByteArray& out, const QString& root) {
        QStringList sets;
        for (const QByteArray& line : out.split('\n').mid(1)) {
            const QList<QByteArray> f = line.split('\t');
            if (f.size() != 5) continue;
            QString path = QString::fromUtf8(f[4]).mid(root.size());
            if (f[0] == "1") path += QLatin1Char('*');
            if (f[1] != "*")
                sets << path;
            else
                sets.last() += QLatin1Char(' ') + path;
        }
        for (QString& set : sets) { // the copies in sorted order after the folder kept
            QStringList folders = set.split(QLatin1Char(' '));
            std::sort(folders.begin() + 1, folders.end());
            set = folders.join(QLatin1Char(' '));
        }
        std::sort(sets.begin(), sets.end());
        return sets;
    }

    // The rows, as a plan in the runs' own folder.
    bool writePlan(const QByteArray& rows, QString& path) const {
        path = config_.path() + QStringLiteral("/plan.json");
        QFile out(path);
        return out.open(QIODevice::WriteOnly) && out.write(rows) == rows.size();
    }

private slots:
    void foundFolders_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("removed"); // from the copy, before the rest is added
        QTest::addColumn<QStringList>("sets");
        const QStringList copies = tree(QStringLiteral("a")) + tree(QStringLiteral("a-copy"));
        const QStringList subfolders = {QStringLiteral("a/x/deep/ a-copy/x/deep/*"), QStringLiteral("a/y/ a-copy/y/*")};
        QTest::newRow("mirrored: only the highest")
            << copies << QStringList() << QStringList{QStringLiteral("a/ a-copy/*")};
        QTest::newRow("one byte changed deep inside")
            << copies + QStringList{QStringLiteral("a-copy/x/deep/f4=four.!")} << QStringList()
            << QStringList{QStringLiteral("a/y/ a-copy/y/*")};
        QTest::newRow("one extra empty folder")
            << copies + QStringList{QStringLiteral("a-copy/x/new/")} << QStringList() << subfolders;
        QTest::newRow("one extra file") << copies + QStringList{QStringLiteral("a-copy/x/more=more")} << QStringList()
                                        << subfolders;
        QTest::newRow("a link inside") << copies + QStringList{QStringLiteral("a-copy/x/link->f1")} << QStringList()
                                       << subfolders;
        QTest::newRow("a name differing in letter case only")
            << copies + QStringList{QStringLiteral("a-copy/x/F1=one")} << QStringList{QStringLiteral("a-copy/x/f1")}
            << subfolders;
        QTest::newRow("mirrored three times") << copies + tree(QStringLiteral("a-copy2")) << QStringList()
                                              << QStringList{QStringLiteral("a/ a-copy/* a-copy2/*")};
        // One folder outside the copies listed is shown beside a counterpart inside them, which it keeps.
        QTest::newRow("a copy of a folder inside a copy")
            << copies + QStringList{QStringLiteral("c/x/f1=one"), QStringLiteral("c/x/f2=two!"),
                                    QStringLiteral("c/x/deep/f4=four.."), QStringLiteral("c/other=other")}
            << QStringList() << QStringList{QStringLiteral("a/ a-copy/*"), QStringLiteral("a/x/ c/x/*")};
        // ? stands for either tree: the place met first is shown.
        const QStringList twice = {QStringLiteral("m/pkg/i=index"), QStringLiteral("m/dep/node/pkg/i=index"),
                                   QStringLiteral("m/dep/d=dep")};
        QStringList withTwice = copies;
        for (const QString& e : twice)
            withTwice << QStringLiteral("a/") + e << QStringLiteral("a-copy/") + e;
        QTest::newRow("a folder twice inside a tree copied whole")
            << withTwice << QStringList()
            << QStringList{QStringLiteral("?/m/pkg/ ?/m/dep/node/pkg/*"), QStringLiteral("a/ a-copy/*")};
        QTest::newRow("empty folders alone are no copies")
            << QStringList{QStringLiteral("p/e/"), QStringLiteral("q/e/")} << QStringList() << QStringList();
    }
    void foundFolders() {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, removed);
        QFETCH(QStringList, sets);
        const testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(makeTree(root, entries));
        for (const QString& r : removed)
            QCOMPARE(::unlink((root + r.toStdString()).c_str()), 0);
        const Result r = run({QStringLiteral("--match"), QStringLiteral("folders"), QStringLiteral("--keep"),
                              QStringLiteral("shortest-path"), dir.path()});
        QCOMPARE(r.status, 0);
        // Of the two counterparts inside the copies, the one met first is shown: either will do.
        QStringList found = setsOf(r.out, QString::fromStdString(root));
        found.replaceInStrings(QStringLiteral("a-copy/x/ c/x/*"), QStringLiteral("a/x/ c/x/*"));
        found.replaceInStrings(QRegularExpression(QStringLiteral("\\ba(-copy)?/m/")), QStringLiteral("?/m/"));
        std::sort(found.begin(), found.end());
        QCOMPARE(found, sets);
        QVERIFY2(r.err.contains("set(s) of folders"), r.err.constData());
    }

    // A folder whose every file has a copy in another one that holds as many or more is told, the
    // highest one only, and two folders of the same files once.
    void containedFolders_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QByteArray>("told"); // with the temporary folder for %
        QTest::newRow("held in a larger folder")
            << tree(QStringLiteral("all")) +
                   QStringList{QStringLiteral("part/sub/one=one"), QStringLiteral("part/two=two!")}
            << QByteArray(
                   "Contained: '%/part/' (2 file(s), 0 kb): every file has a copy in '%/all/x/' (3 file(s), 0 kb)\n");
        QTest::newRow("the same files and an empty folder more")
            << tree(QStringLiteral("a")) + tree(QStringLiteral("b")) + QStringList{QStringLiteral("b/x/new/")}
            << QByteArray(" (6 file(s), 0 kb): every file has a copy in '%/");
    }
    void containedFolders() {
        QFETCH(QStringList, entries);
        QFETCH(QByteArray, told);
        const testutil::TempDir dir;
        QVERIFY(makeTree(testutil::tempPath(dir), entries));
        const Result r = run({QStringLiteral("--match"), QStringLiteral("folders"), dir.path()});
        QCOMPARE(r.status, 0);
        QVERIFY2(!r.out.contains("/a/\n") && !r.out.contains("/part/\n"), r.out.constData()); // no copies of them
        QVERIFY2(r.err.contains(told.replace('%', QFile::encodeName(dir.path()))), r.err.constData());
        QCOMPARE(r.err.count("Contained:"), 1);
    }

    void jsonRows() {
        const testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(makeTree(root, tree(QStringLiteral("a")) + tree(QStringLiteral("a-copy"))));
        const Result r =
            run({QStringLiteral("--match"), QStringLiteral("folders"), QStringLiteral("--keep"),
                 QStringLiteral("shortest-path"), QStringLiteral("--format"), QStringLiteral("json"), dir.path()});
        QCOMPARE(r.status, 0);
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        const QJsonObject kept = QJsonDocument::fromJson(lines[0]).object(),
                          copy = QJsonDocument::fromJson(lines[1]).object();
        QCOMPARE(kept[QStringLiteral("kind")].toString(), QStringLiteral("folder"));
        QCOMPARE(kept[QStringLiteral("full_path")].toString(), QString::fromStdString(root + "a/"));
        QCOMPARE(kept[QStringLiteral("files")].toInt(), 6);
        QCOMPARE(kept[QStringLiteral("size")].toInt(), 5 + 3 + 4 + 6 + 7);
        QCOMPARE(kept[QStringLiteral("check")].toBool(), false);
        QCOMPARE(copy[QStringLiteral("check")].toBool(), true);
        QCOMPARE(copy[QStringLiteral("set")].toInt(), kept[QStringLiteral("set")].toInt());
    }

    void usage_data() {
        QTest::addColumn<QStringList>("args");
        for (const char* narrowing : {"--ext=txt", "--all", "--min-size=1", "--max-size=1M", "--no-verify"})
            QTest::newRow(narrowing) << QStringList{QString::fromLatin1(narrowing)};
    }
    void usage() {
        QFETCH(QStringList, args);
        const Result r =
            run(QStringList{QStringLiteral("--match"), QStringLiteral("folders"), QStringLiteral("--delete")} + args +
                QStringList{QStringLiteral("/tmp")});
        QCOMPARE(r.status, 2);
    }

    // Each action takes the ticked folder away whole, through its files, and leaves the kept one.
    void actions_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("delete") << QStringLiteral("--delete");
        QTest::newRow("trash") << QStringLiteral("--trash");
        QTest::newRow("move") << QStringLiteral("--move-to");
        QTest::newRow("dry run") << QStringLiteral("--dry-run");
    }
    void actions() {
        QFETCH(QString, action);
        const testutil::TempDir dir, aside;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(makeTree(root, tree(QStringLiteral("a")) + tree(QStringLiteral("a-copy")) +
                                   QStringList{QStringLiteral("keep=keep")}));
        QStringList args{QStringLiteral("--match"), QStringLiteral("folders"), QStringLiteral("--keep"),
                         QStringLiteral("shortest-path"), action};
        if (action == QStringLiteral("--move-to")) args << aside.path();
        if (action == QStringLiteral("--dry-run")) args << QStringLiteral("--delete");
        const Result r = run(args << dir.path());
        QVERIFY2(r.status == 0, r.err.constData());
        const bool dry = action == QStringLiteral("--dry-run");
        QCOMPARE(exists(root + "a-copy"), dry);
        QCOMPARE(exists(root + "a-copy/x/deep/f4"), dry);
        for (const char* kept : {"a/f3", "a/zero", "a/e", "a/x/f1", "a/x/deep/f4", "a/y/g1", "keep"})
            QVERIFY2(exists(root + kept), kept);
        QVERIFY2(r.err.contains(dry ? "5 folder(s) would be removed, 0 left in place."
                                    : "5 folder(s) removed, 0 left in place."),
                 r.err.constData());
        if (action == QStringLiteral("--move-to"))
            QCOMPARE(testutil::contentsOf(aside.path().toStdString() + "/a-copy/x/deep/f4"), QByteArray("four.."));
        if (action == QStringLiteral("--trash")) QVERIFY(exists(config_.path().toStdString() + "/data/Trash/files/f4"));
    }

    // A folder whose copy lies inside two copies loses it whichever of the two is kept: its set, which
    // keeps the counterpart inside one of them, is acted on first.
    void copyOfAFolderInsideCopies_data() {
        QTest::addColumn<QString>("keep");
        QTest::newRow("the shorter kept") << QStringLiteral("shortest-path");
        QTest::newRow("the longer kept") << QStringLiteral("longest-path");
    }
    void copyOfAFolderInsideCopies() {
        QFETCH(QString, keep);
        const testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(makeTree(root, tree(QStringLiteral("a")) + tree(QStringLiteral("a-copy")) +
                                   QStringList{QStringLiteral("c/x/f1=one"), QStringLiteral("c/x/f2=two!"),
                                               QStringLiteral("c/x/deep/f4=four.."), QStringLiteral("c/other=other")}));
        const Result r = run({QStringLiteral("--match"), QStringLiteral("folders"), QStringLiteral("--keep"), keep,
                              QStringLiteral("--delete"), dir.path()});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY(!exists(root + "c/x") && exists(root + "c/other"));
        QCOMPARE(exists(root + "a/x/deep/f4"), keep == QStringLiteral("shortest-path"));
        QCOMPARE(exists(root + "a-copy/x/deep/f4"), keep == QStringLiteral("longest-path"));
    }

    // A protected folder anywhere below a folder makes that folder the one its set keeps.
    void protectedBelow() {
        const testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(makeTree(root, tree(QStringLiteral("a")) + tree(QStringLiteral("a-copy"))));
        const Result r = run({QStringLiteral("--match"), QStringLiteral("folders"), QStringLiteral("--keep"),
                              QStringLiteral("shortest-path"), QStringLiteral("--protect"),
                              QString::fromStdString(root + "a-copy/x/deep"), QStringLiteral("--delete"), dir.path()});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY(!exists(root + "a"));
        QVERIFY(exists(root + "a-copy/x/deep/f4") && exists(root + "a-copy/y/g1"));
    }

    // With a reference folder, only the sets that hold a folder under it lose folders, and it keeps it.
    void referenceFolder() {
        const testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QStringList other = tree(QStringLiteral("p")) + tree(QStringLiteral("p-copy"));
        other.replaceInStrings(QStringLiteral("="), QStringLiteral("=p")); // contents of their own
        QVERIFY(makeTree(root, tree(QStringLiteral("a-copy")) + tree(QStringLiteral("ref/a")) + other));
        const Result r = run({QStringLiteral("--match"), QStringLiteral("folders"), QStringLiteral("--reference"),
                              QString::fromStdString(root + "ref"), QStringLiteral("--delete"), dir.path()});
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY(!exists(root + "a-copy"));
        for (const char* kept : {"ref/a/x/deep/f4", "p/x/deep/f4", "p-copy/x/deep/f4"})
            QVERIFY2(exists(root + kept), kept);
    }

    // A plan of folders is acted on only where its folders are still what it says: compared again now.
    void plans_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("done");
        QTest::newRow("unchanged") << QString() << true;
        QTest::newRow("a file added to the copy") << QStringLiteral("echo new > a-copy/x/new") << false;
        QTest::newRow("a file of the kept one rewritten, same size")
            << QStringLiteral("printf 'ONE' > a/x/f1") << false;
        QTest::newRow("the copy swapped for another")
            << QStringLiteral("mv a-copy a-copy.old && cp -a a-copy.old a-copy") << false;
        // Nothing outside the plan's folders is read, let alone acted on.
        QTest::newRow("the copy swapped for a link to a copy outside")
            << QStringLiteral("mv a-copy \"$OUTSIDE/a-copy\" && ln -s \"$OUTSIDE/a-copy\" a-copy") << false;
    }
    void plans() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, done);
        const testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(makeTree(root, tree(QStringLiteral("a")) + tree(QStringLiteral("a-copy"))));
        const Result listed =
            run({QStringLiteral("--match"), QStringLiteral("folders"), QStringLiteral("--keep"),
                 QStringLiteral("shortest-path"), QStringLiteral("--format"), QStringLiteral("json"), dir.path()});
        QCOMPARE(listed.status, 0);
        QString plan;
        QVERIFY(writePlan(listed.out, plan));
        const testutil::TempDir outside;
        const std::string moved = outside.path().toStdString() + "/a-copy/x/f1";
        if (!meanwhile.isEmpty()) {
            QProcess sh;
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            e.insert(QStringLiteral("OUTSIDE"), outside.path());
            sh.setProcessEnvironment(e);
            sh.start(QStringLiteral("sh"),
                     {QStringLiteral("-c"), QStringLiteral("cd '") + dir.path() + QStringLiteral("' && ") + meanwhile});
            QVERIFY(sh.waitForFinished() && sh.exitCode() == 0);
        }
        // Its last read set back, so that a read now shows (relatime updates one older than the last write).
        const struct timespec longAgo[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
        QVERIFY(!exists(moved) || ::utimensat(AT_FDCWD, moved.c_str(), longAgo, 0) == 0);
        const long long movedRead = exists(moved) ? testutil::atime(moved) : 0;
        const Result r = run({QStringLiteral("--apply"), plan, QStringLiteral("--delete")});
        QVERIFY2(r.status == (done ? 0 : 3), r.err.constData());
        QCOMPARE(exists(root + "a-copy/x/deep/f4"), !done);
        QCOMPARE(exists(root + "a-copy"), !done);
        QVERIFY(exists(root + "a/x/deep/f4") && exists(root + "a/x/f1"));
        if (!done) QVERIFY2(r.err.contains("vidivedo-scan: skipped, "), r.err.constData());
        if (exists(moved)) QCOMPARE(testutil::atime(moved), movedRead);
    }

    // A folder given to the scan is emptied, never removed itself, whether by the scan or by its plan.
    void startFoldersStay_data() {
        QTest::addColumn<bool>("plan");
        QTest::newRow("scan") << false;
        QTest::newRow("plan") << true;
    }
    void startFoldersStay() {
        QFETCH(bool, plan);
        const testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(makeTree(root, tree(QStringLiteral("a")) + tree(QStringLiteral("a-copy"))));
        const QStringList scan{QStringLiteral("--match"), QStringLiteral("folders"), QString::fromStdString(root + "a"),
                               QString::fromStdString(root + "a-copy")};
        Result r;
        if (plan) {
            const Result listed = run(scan + QStringList{QStringLiteral("--format"), QStringLiteral("json")});
            QString file;
            QVERIFY(writePlan(listed.out, file));
            r = run({QStringLiteral("--apply"), file, QStringLiteral("--delete")});
        } else {
            r = run(scan + QStringList{QStringLiteral("--delete")});
        }
        QVERIFY2(r.status == 0, r.err.constData());
        QVERIFY(exists(root + "a-copy") && !exists(root + "a-copy/x") && !exists(root + "a-copy/f3"));
        QVERIFY(exists(root + "a/x/deep/f4"));
        QVERIFY2(r.err.contains("left in place, emptied, a folder the scan started in: " +
                                QFile::encodeName(dir.path()) + "/a-copy/"),
                 r.err.constData());
    }

    // Rows of folders and of files in one plan are no plan of one run.
    void mixedPlan() {
        const testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(makeTree(root, tree(QStringLiteral("a")) + tree(QStringLiteral("a-copy"))));
        const QStringList json{QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--keep"),
                               QStringLiteral("shortest-path"), dir.path()};
        const Result folders = run(QStringList{QStringLiteral("--match"), QStringLiteral("folders")} + json),
                     files = run(QStringList{QStringLiteral("--match"), QStringLiteral("content")} + json);
        QString plan;
        QVERIFY(writePlan(folders.out + files.out, plan));
        const Result r = run({QStringLiteral("--apply"), plan, QStringLiteral("--delete")});
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("a file's row, in a plan of folders"), r.err.constData());
        QVERIFY(exists(root + "a-copy/x/deep/f4"));
    }

    // Between the comparison and the removals another writer changes a file of the ticked folder, or of
    // the kept one, or adds one to the ticked folder: what changed stays, with the folders that hold it.
    void changedBeforeTheAct_data() {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("spare"); // what takes the place of path, when swapped
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QByteArray>("told");
        const QStringList leftX = {QStringLiteral("a-copy/"), QStringLiteral("a-copy/x/")};
        const QByteArray holds = "it holds what the scan did not list or what was not removed: %/a-copy/x/";
        QTest::newRow("a copy rewritten")
            << QByteArray("VIDIVEDO_MEDDLE_APPEND") << QStringLiteral("a-copy/x/f1") << QStringList()
            << leftX + QStringList{QStringLiteral("a-copy/x/f1")} << holds;
        QTest::newRow("its counterpart rewritten")
            << QByteArray("VIDIVEDO_MEDDLE_APPEND") << QStringLiteral("a/x/f1") << QStringList()
            << leftX + QStringList{QStringLiteral("a-copy/x/f1")} << holds;
        QTest::newRow("a file added") << QByteArray("VIDIVEDO_MEDDLE_CREATE") << QStringLiteral("a-copy/x/new")
                                      << QStringList() << leftX + QStringList{QStringLiteral("a-copy/x/new")} << holds;
        QTest::newRow("a copy swapped for a file alike")
            << QByteArray("VIDIVEDO_MEDDLE_SWAP") << QStringLiteral("a-copy/x/f2")
            << QStringList{QStringLiteral("spare=two!")} << leftX + QStringList{QStringLiteral("a-copy/x/f2")} << holds;
        // The folder moved out of the tree keeps every file; the one moved in loses none.
        QTest::newRow("a folder of the copy swapped for one alike")
            << QByteArray("VIDIVEDO_MEDDLE_SWAP") << QStringLiteral("a-copy/x")
            << QStringList{QStringLiteral("spare/f1=one"), QStringLiteral("spare/f2=two!"),
                           QStringLiteral("spare/deep/f4=four..")}
            << leftX + QStringList{QStringLiteral("a-copy/x/f1"), QStringLiteral("a-copy/x/f2")}
            << QByteArray("it, or a folder above it, is not the one scanned any more: %/a-copy/x/deep/");
    }
    void changedBeforeTheAct() {
        QFETCH(QByteArray, variable);
        QFETCH(QString, path);
        QFETCH(QStringList, spare);
        QFETCH(QStringList, left);
        QFETCH(QByteArray, told);
        const testutil::TempDir dir, outside;
        const std::string root = testutil::tempPath(dir), away = testutil::tempPath(outside);
        QVERIFY(makeTree(root, tree(QStringLiteral("a")) + tree(QStringLiteral("a-copy"))));
        QVERIFY(makeTree(away, spare));
        QProcess p;
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VIDIVEDO_MEDDLE));
        // The sanitizers' own run-time must otherwise come first among the libraries.
        e.insert(QStringLiteral("ASAN_OPTIONS"),
                 e.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
        e.insert(QString::fromLatin1(variable), QString::fromStdString(root) + path);
        e.insert(QStringLiteral("VIDIVEDO_MEDDLE_SPARE"), QString::fromStdString(away + "spare"));
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(VIDIVEDO_SCAN_BIN),
                {QStringLiteral("--match"), QStringLiteral("folders"), QStringLiteral("--keep"),
                 QStringLiteral("shortest-path"), QStringLiteral("--delete"), dir.path()});
        QVERIFY(p.waitForFinished(60000));
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(p.exitCode() == 3, err.constData()); // not all was done
        QStringList found;
        for (const char* f :
             {"a-copy/", "a-copy/x/", "a-copy/x/f1", "a-copy/x/f2", "a-copy/x/new", "a-copy/y/", "a-copy/f3"})
            if (exists(root + f)) found << QString::fromLatin1(f);
        QCOMPARE(found, left);
        QVERIFY2(err.contains("folder left in place, " + told.replace('%', QFile::encodeName(dir.path()))),
                 err.constData());
        QCOMPARE(err.count("folder left in place"), 1); // the folders above it hold it too: not told again
        QVERIFY(exists(root + "a/x/f1") && exists(root + "a/x/deep/f4"));
        if (spare.size() > 1)
            for (const char* f : {"spare.old/f1", "spare.old/f2", "spare.old/deep/f4"})
                QVERIFY2(exists(away + f), f);
    }
};

QTEST_GUILESS_MAIN(TestCliFolders)
#include "tst_cli_folders.moc"
