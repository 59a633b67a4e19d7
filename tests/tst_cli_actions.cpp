// SPDX-License-Identifier: MIT
// The headless scanner acting on what it found: --delete and --trash on real files, files changed
// before it acts, the trash as a desktop reads it, and runs interrupted or left without a reader.

#include "clifixture.h"
#include "testutil.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <sys/ioctl.h>
#include <sys/mount.h>

namespace {

// The scanner with its rows going into a FIFO that the test reads only when it chooses: once the FIFO
// is full, the scanner is waiting to write its rows, after the scan and the comparison and before it
// acts on anything, and the test can change the tree or send a signal.
class PausedRun {
public:
    PausedRun(const QString& folder, const QProcessEnvironment& env) : fifo_(folder + QStringLiteral("/rows.fifo")) {
        const std::string path = QFile::encodeName(fifo_).toStdString();
        if (::mkfifo(path.c_str(), 0600) != 0) {
            testutil::failed("mkfifo", path);
            return;
        }
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) testutil::failed("open", path);
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(fifo_);
    }
    ~PausedRun() {
        if (fd_ >= 0) ::close(fd_);
    }
    // True once the scanner waits to write; false at once when the FIFO could not be made.
    [[nodiscard]] bool start(const QStringList& args) {
        if (fd_ < 0) return false;
        process.start(QStringLiteral(VIDIVEDO_SCAN_BIN), args);
        if (!process.waitForStarted()) return false;
        for (int i = 0; i < 60000; ++i) {
            int queued = 0;
            if (::ioctl(fd_, FIONREAD, &queued) == 0 && queued >= 65536) return true;
            if (process.state() == QProcess::NotRunning) return false;
            ::usleep(1000);
        }
        return false;
    }
    // Reads the rest of the rows and waits for the end. The exit status, or -1 for a crash.
    int finish() {
        ::fcntl(fd_, F_SETFL, 0);
        char buf[65536];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
            out.append(buf, n);
        process.waitForFinished(60000);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QProcess process;
    QByteArray out;

private:
    QString fifo_;
    int fd_ = -1;
};

using testutil::contentsOf;
using testutil::exists;

// Enough pairs of identical files that their rows fill a FIFO.
[[nodiscard]] bool makePairs(const std::string& root) {
    for (int i = 0; i < 400; ++i) {
        const std::string name = "a-pair-of-identical-files-with-a-rather-long-name-" + std::to_string(i) + ".txt";
        if (!testutil::writeFile(root + "p1/" + name, "pair " + std::to_string(i)) ||
            !testutil::writeFile(root + "p2/" + name, "pair " + std::to_string(i)))
            return false;
    }
    return true;
}

} // namespace

class TestCliActions : public QObject, private testutil::CliFixture {
    Q_OBJECT

private slots:
    void cleanup() { removeStoreAndTrash(); }

    // On real files: what is left on disk and in the trash. A ticked file replaced while the scanner
    // waits to write its rows (after the scan, before acting) is skipped and left alone.
    void actions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("removes");
        QTest::addColumn<bool>("toTrash");
        QTest::addColumn<bool>("differingKept"); // both differing namesakes still there
        QTest::addColumn<QByteArray>("summary");
        QTest::newRow("--delete") << QStringList{"--delete"} << true << false << true
                                  << QByteArray("402 file(s) (3 kb) deleted.\n3 kb freed.\n1 file(s) skipped.\n");
        QTest::newRow("--trash") << QStringList{"--trash"} << true << true << true
                                 << QByteArray("402 file(s) (3 kb) moved to the trash.\n1 file(s) skipped.\n");
        QTest::newRow("--delete --no-verify")
            << QStringList{"--delete", "--no-verify"} << true << false << false
            << QByteArray("403 file(s) (3 kb) deleted.\n3 kb freed.\n1 file(s) skipped.\n");
    }
    void actions() {
        QFETCH(QStringList, args);
        QFETCH(bool, removes);
        QFETCH(bool, toTrash);
        QFETCH(bool, differingKept);
        QFETCH(QByteArray, summary);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir) + "tree/";
        QVERIFY(makePairs(root));
        for (const char* f : {"s/1/three.txt", "s/2/three.txt", "s/3/THREE.TXT"})
            QVERIFY(testutil::writeFile(root + f, "three"));
        QVERIFY(testutil::writeFile(root + "d/1/n.txt", "AAAA"));
        QVERIFY(testutil::writeFile(root + "d/2/n.txt", "BBBB"));
        for (const char* f : {"r/1/r.txt", "r/2/r.txt"}) {
            QVERIFY(testutil::writeFile(root + f, "same"));
            QVERIFY(testutil::setMtime(root + f, 1700000000));
        }
        const std::string trash = config_.path().toStdString() + "/data/Trash/";
        QDir(QString::fromStdString(trash)).removeRecursively();

        PausedRun run(dir.path(), env());
        QVERIFY(run.start(args << QString::fromStdString(root)));
        // Both files of a set replaced by new ones of the same name, size, contents and time.
        for (const char* f : {"r/1/r.txt", "r/2/r.txt"}) {
            QVERIFY(::unlink((root + f).c_str()) == 0);
            QVERIFY(testutil::writeFile(root + f, "same"));
            QVERIFY(testutil::setMtime(root + f, 1700000000));
        }
        QCOMPARE(run.finish(), 3);
        const QByteArray err = run.process.readAllStandardError();
        QVERIFY2(err.endsWith(summary), err.constData());
        QVERIFY2(err.contains("skipped, not the scanned file any more: " + QByteArray::fromStdString(root) + "r/"),
                 err.constData());

        // Every unticked row's file is there; every ticked one is gone exactly when files are removed.
        int ticked = 0;
        for (const QByteArray& line : run.out.split('\n').mid(1)) {
            const QList<QByteArray> t = line.split('\t');
            if (t.size() < 8) continue;
            const std::string full = (t[7] + t[5]).toStdString();
            const bool replaced = full.find("/r/") != std::string::npos;
            if (t[0] == "1") ++ticked;
            QCOMPARE(exists(full), t[0] == "0" || !removes || replaced);
        }
        QCOMPARE(ticked, args.contains("--no-verify") ? 404 : 403);
        QCOMPARE(exists(root + "d/1/n.txt") && exists(root + "d/2/n.txt"), differingKept);
        QCOMPARE(int(!exists(root + "s/1/three.txt")) + int(!exists(root + "s/2/three.txt")) +
                     int(!exists(root + "s/3/THREE.TXT")),
                 removes ? 2 : 0);
        QCOMPARE(contentsOf(root + "r/1/r.txt"), QByteArray("same"));
        QCOMPARE(contentsOf(root + "r/2/r.txt"), QByteArray("same"));

        // The trash as a desktop reads it: each file under files/, its record under info/.
        const QStringList trashed = QDir(QString::fromStdString(trash + "files")).entryList(QDir::Files);
        QCOMPARE(trashed.size(), toTrash ? 402 : 0);
        for (const QString& name : trashed) {
            QSettings info(QString::fromStdString(trash) + "info/" + name + ".trashinfo", QSettings::IniFormat);
            const QString original =
                QString::fromUtf8(QByteArray::fromPercentEncoding(info.value("Trash Info/Path").toByteArray()));
            QVERIFY2(original.startsWith(QString::fromStdString(root)), qPrintable(original));
            QVERIFY(!exists(original.toStdString()));
            QVERIFY(info.value("Trash Info/DeletionDate").toString().contains(QLatin1Char('T')));
            const QString pair = original.section(QLatin1Char('-'), -1).section(QLatin1Char('.'), 0, 0);
            if (original.contains(QLatin1String("/p"))) {
                QCOMPARE(contentsOf(trash + "files/" + name.toStdString()), "pair " + pair.toUtf8());
                QVERIFY(exists(root + "p1/" + QFileInfo(original).fileName().toStdString()) ||
                        exists(root + "p2/" + QFileInfo(original).fileName().toStdString()));
            }
        }
    }

    // The file a set keeps is rewritten after the rows were made and before the set's copies are
    // removed: its copies are left alone, each with the reason, and the run ends with status 3.
    void keptFileChangedBeforeActing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("--delete") << QStringList{"--delete"};
        QTest::newRow("--trash --no-verify") << QStringList{"--trash", "--no-verify"};
    }
    void keptFileChangedBeforeActing() {
        QFETCH(QStringList, args);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir) + "tree/";
        QVERIFY(makePairs(root));
        for (const char* f : {"k1/kept.txt", "k2/kept.txt", "k3/kept.txt"})
            QVERIFY(testutil::writeFile(root + f, "KEEP"));
        // The walk meets the folders in the order the file system lists them; the set keeps the file
        // that completed its group, the second one met.
        std::vector<std::string> order;
        for (const std::string& f : testutil::readdirOrder(root))
            if (f.starts_with("k")) order.push_back(root + f + "/kept.txt");
        QCOMPARE(order.size(), std::size_t(3));
        PausedRun run(dir.path(), env());
        QVERIFY(run.start(args << QString::fromStdString(root)));
        QVERIFY(testutil::writeFile(order[1], "GONE"));
        QCOMPARE(run.finish(), 3);
        const QByteArray err = run.process.readAllStandardError();
        for (const std::size_t copy : {std::size_t(0), std::size_t(2)}) {
            QVERIFY2(err.contains("skipped, the copy kept of its set is gone or changed: " +
                                  QByteArray::fromStdString(order[copy]) + "\n"),
                     err.constData());
            QCOMPARE(contentsOf(order[copy]), QByteArray("KEEP"));
        }
        QVERIFY2(
            err.endsWith("\n400 file(s) (3 kb) " +
                         QByteArray(args.contains("--trash") ? "moved to the trash.\n" : "deleted.\n3 kb freed.\n") +
                         "2 file(s) skipped.\n"),
            err.constData());
    }

    // A file of the same name in the trash already: the new one gets a name of its own.
    void trashKeepsNamesApart() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (int round = 0; round < 2; ++round) {
            for (const char* f : {"a/x.txt", "b/x.txt"})
                QVERIFY(testutil::writeFile(root + f, "round " + std::to_string(round)));
            QCOMPARE(run({"--trash", QString::fromStdString(root)}).status, 0);
        }
        const QString trash = config_.path() + QStringLiteral("/data/Trash/");
        QStringList files = QDir(trash + "files").entryList(QDir::Files);
        QStringList infos = QDir(trash + "info").entryList(QDir::Files);
        QCOMPARE(files.size(), 2);
        for (const QString& f : files)
            QVERIFY(infos.contains(f + ".trashinfo"));
        QVERIFY(QDir(trash).removeRecursively());
    }

    // A home trash that cannot be made ($XDG_DATA_HOME is a file): a file on the home's own file
    // system is skipped with the reason; it never goes to a trash at the top of that file system.
    void unusableHomeTrash() {
        testutil::TempDir dir;
        const std::string top = testutil::tempPath(dir), root = top + "tree/";
        for (const char* f : {"a/x.txt", "b/x.txt"})
            QVERIFY(testutil::writeFile(root + f, "same"));
        QVERIFY(testutil::writeFile(top + "not-a-folder", ""));
        const std::string rootTrash = "/.Trash-" + std::to_string(::getuid());
        const bool hadRootTrash = exists(rootTrash);
        const Result r = run({"--trash", QString::fromStdString(root)}, QString::fromStdString(top + "not-a-folder"));
        const bool madeRootTrash = !hadRootTrash && exists(rootTrash);
        if (madeRootTrash) QVERIFY(std::system(("rm -rf -- " + rootTrash).c_str()) == 0);
        QVERIFY(!madeRootTrash);
        QCOMPARE(r.status, 3);
        QVERIFY2(
            r.err.contains("skipped, cannot use the home trash: Not a directory: " + QByteArray::fromStdString(root)),
            r.err.constData());
        QVERIFY2(r.err.endsWith("0 file(s) (0 kb) moved to the trash.\n1 file(s) skipped.\n"), r.err.constData());
        QVERIFY(exists(root + "a/x.txt") && exists(root + "b/x.txt"));
    }

    // Scanning a home folder into its own trash: the files already in the trash (the home trash, and
    // a trash at the top of a file system mounted inside the tree) are neither listed nor trashed
    // again. Without --trash they are scanned like any other.
    void theTrashIsNotScannedIntoTheTrash() {
        testutil::TempDir dir;
        const std::string home = testutil::tempPath(dir) + "home/", data = home + ".local/share";
        for (const char* f :
             {"a/x.txt", "b/x.txt", ".local/share/Trash/files/x.txt", ".local/share/Trash/files/y.txt", "a/y.txt"})
            QVERIFY(testutil::writeFile(home + f, "same"));
        QVERIFY(testutil::makeDir(home + "disk"));
        const bool mounted = ::mount("tmpfs", (home + "disk").c_str(), "tmpfs", 0, nullptr) == 0;
        auto unmount = qScopeGuard([&] { ::umount2((home + "disk").c_str(), MNT_DETACH); }); // at an early return
        if (!mounted) unmount.dismiss();
        const std::string ownTrash = home + "disk/.Trash-" + std::to_string(::getuid());
        if (mounted) {
            QVERIFY(testutil::writeFile(ownTrash + "/files/x.txt", "same"));
            QVERIFY(testutil::writeFile(home + "disk/.Trash/1000/files/y.txt", "same"));
            QVERIFY(testutil::writeFile(home + "disk/z/x.txt", "same"));
        }
        const auto listed = [&](const Result& r) {
            QStringList files;
            for (const QByteArray& line : r.out.split('\n').mid(1))
                if (const QList<QByteArray> t = line.split('\t'); t.size() == 8)
                    files << QString::fromUtf8(t[7] + t[5]).mid(int(home.size()));
            files.sort();
            return files.join(QLatin1Char(' '));
        };
        const Result plain = run({QString::fromStdString(home)}, QString::fromStdString(data));
        const Result trashed = run({"--trash", QString::fromStdString(home)}, QString::fromStdString(data));
        unmount.dismiss();
        if (mounted) QVERIFY(::umount2((home + "disk").c_str(), MNT_DETACH) == 0);
        QCOMPARE(plain.status, 0);
        QCOMPARE(listed(plain),
                 QString(mounted ? ".local/share/Trash/files/x.txt .local/share/Trash/files/y.txt "
                                   "a/x.txt a/y.txt b/x.txt disk/.Trash-0/files/x.txt "
                                   "disk/.Trash/1000/files/y.txt disk/z/x.txt"
                                 : ".local/share/Trash/files/x.txt .local/share/Trash/files/y.txt "
                                   "a/x.txt a/y.txt b/x.txt")
                     .replace(QLatin1String(".Trash-0"), QLatin1String(".Trash-") + QString::number(::getuid())));
        QCOMPARE(trashed.status, 0);
        QCOMPARE(listed(trashed), QString(mounted ? "a/x.txt b/x.txt disk/z/x.txt" : "a/x.txt b/x.txt"));
        QVERIFY(trashed.err.contains(mounted ? "2 file(s)" : "1 file(s)"));
        // The two that were in the trash are still there as they were, with no record made for them.
        const QStringList inTrash = QDir(QString::fromStdString(data + "/Trash/files")).entryList(QDir::Files);
        const QStringList records = QDir(QString::fromStdString(data + "/Trash/info")).entryList(QDir::Files);
        QVERIFY(inTrash.contains("x.txt") && inTrash.contains("y.txt"));
        QVERIFY(!records.contains("x.txt.trashinfo") && !records.contains("y.txt.trashinfo"));
        QCOMPARE(contentsOf(data + "/Trash/files/y.txt"), QByteArray("same"));
        if (!mounted) QSKIP("no tmpfs mounted inside the tree (needs root): the top-level trash was not tried");
    }

    // Ctrl+C while the rows are written: the listing is whole, and nothing is deleted.
    void interruptedBeforeActing() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir) + "tree/";
        QVERIFY(makePairs(root));
        PausedRun run(dir.path(), env());
        QVERIFY(run.start({"--delete", QString::fromStdString(root)}));
        QVERIFY(::kill(pid_t(run.process.processId()), SIGINT) == 0);
        QCOMPARE(run.finish(), 130);
        QCOMPARE(run.out.count('\n'), 801);
        QCOMPARE(QDir(QString::fromStdString(root + "p1")).entryList(QDir::Files).size(), 400);
        QCOMPARE(QDir(QString::fromStdString(root + "p2")).entryList(QDir::Files).size(), 400);
    }

    // The reader of the rows went away: nothing is deleted.
    void readerGone() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir) + "tree/";
        QVERIFY(makePairs(root));
        QProcess scan, head;
        scan.setProcessEnvironment(env());
        scan.setStandardOutputProcess(&head);
        head.start(QStringLiteral("head"), {"-c", "1"});
        scan.start(QStringLiteral(VIDIVEDO_SCAN_BIN), {"--delete", QString::fromStdString(root)});
        QVERIFY(scan.waitForFinished(60000));
        QVERIFY(head.waitForFinished(60000));
        QCOMPARE(scan.exitCode(), 141);
        QCOMPARE(QDir(QString::fromStdString(root + "p1")).entryList(QDir::Files).size() +
                     QDir(QString::fromStdString(root + "p2")).entryList(QDir::Files).size(),
                 800);
    }
};

QTEST_GUILESS_MAIN(TestCliActions)
#include "tst_cli_actions.moc"
