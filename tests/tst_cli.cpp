// SPDX-License-Identifier: MIT
// The headless scanner as a script sees it: output format, escaping, settings, exit statuses.

#include "testutil.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>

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

class TestCli : public QObject {
    Q_OBJECT

    testutil::TempDir config_;

    struct Result {
        int status;
        QByteArray out, err;
    };
    QProcessEnvironment env() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), config_.path() + QStringLiteral("/data"));
        return env;
    }
    Result run(const QStringList& args, const QString& dataHome = QString()) {
        QProcess p;
        QProcessEnvironment e = env();
        if (!dataHome.isNull()) e.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(VIDIVEDO_SCAN_BIN), args);
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    QString conf() const { return config_.path() + QStringLiteral("/Roredidiz/Vidivedo.conf"); }

    // Trees that the rows of a table only scan, each made once for all of them.
    testutil::SharedTree extensionTree_{[](const std::string& root) {
        for (const char* f : {"a/x.txt", "b/x.txt", "a/y.zip", "b/Y.ZIP", "a/README", "b/readme"})
            if (!testutil::makeFile(root + f, 4)) return false;
        return true;
    }};
    testutil::SharedTree optionsTree_{[](const std::string& root) {
        for (const char* f : {"a/x.txt", "b/x.txt", "Skip.Me/x.txt", "a/in/y.txt", "b/y.txt"})
            if (!testutil::makeFile(root + f, 10)) return false;
        for (const char* f : {"a/z.txt", "big/z.txt"})
            if (!testutil::makeFile(root + f, 3000)) return false;
        return true;
    }};
    testutil::SharedTree plainFileTree_{
        [](const std::string& root) { return testutil::makeFile(root + "plain-file"); }};
    // The scope filters' pairs: each pair alike in name, size and contents. mnt is a file system of its
    // own where the tests may mount one (as root), or a folder like any other.
    static bool makeScopeTree(const std::string& root, bool mount) {
        if (!testutil::makeDir(root + "mnt")) return false;
        if (mount) ::mount("tmpfs", (root + "mnt").c_str(), "tmpfs", 0, nullptr);
        const std::vector<std::pair<const char*, const char*>> pairs = {
            {"top.txt", "src/top.txt"},          {"src/web/page.txt", "lib/web/page.txt"},
            {"src/web/deep/d.txt", "lib/d.txt"}, {"node_modules/m.txt", "lib/node_modules/m.txt"},
            {".hidden/h.txt", "lib/h.txt"},      {"src/.dot.txt", "lib/.dot.txt"},
            {"mnt/t.txt", "lib/t.txt"},          {"big/b.txt", "lib/b.txt"}};
        for (const auto& [one, other] : pairs) {
            const std::string name = std::string(other).substr(std::string(other).rfind('/') + 1);
            std::string contents = name == "b.txt" ? std::string(3000, 'b') : name;
            contents.resize(std::max<std::size_t>(contents.size(), 10), '.');
            if (!testutil::writeFile(root + one, contents) || !testutil::writeFile(root + other, contents))
                return false;
        }
        return true;
    }
    static bool unmount(const std::string& root) { return ::umount2((root + "mnt").c_str(), MNT_DETACH) == 0; }
    static bool mountedAt(const std::string& path) {
        struct stat in, above;
        return ::stat(path.c_str(), &in) == 0 && ::stat((path + "/..").c_str(), &above) == 0 &&
               in.st_dev != above.st_dev;
    }
    testutil::SharedTree scopeTree_{[](const std::string& root) { return makeScopeTree(root, true); }, unmount};
    testutil::SharedTree scopeTreeUnmounted_{[](const std::string& root) { return makeScopeTree(root, false); }};

    // The scanner run by a user for whom permissions hold (nobody, when the tests run as root), on a
    // tree handed over to that user; its output goes to files in folder.
    Result runUnprivileged(const QStringList& args, const std::string& folder) {
        const testutil::Unprivileged user;
        if (!user.handOver(folder)) return {-1, {}, {}};
        std::vector<std::string> argv{VIDIVEDO_SCAN_BIN};
        for (const QString& a : args)
            argv.push_back(a.toStdString());
        const std::string out = folder + "/out", err = folder + "/err";
        const int status = user.run([&] {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0 || ::dup2(o, STDOUT_FILENO) < 0 || ::dup2(e, STDERR_FILENO) < 0) return 126;
            ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
            std::vector<char*> cargs;
            for (std::string& a : argv)
                cargs.push_back(a.data());
            cargs.push_back(nullptr);
            ::execv(cargs[0], cargs.data());
            return 127;
        });
        return {status, contentsOf(out), contentsOf(err)};
    }

private slots:
    void cleanup() {
        QFile::remove(conf());
        QDir(config_.path() + QStringLiteral("/data")).removeRecursively(); // the trash, for the next test
    }

    void outputFormatAndEscaping() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(testutil::makeDir(root + "one"));
        QVERIFY(testutil::makeDir(root + "two"));
        const auto folders = testutil::readdirOrder(root);
        // tab, backslash, newline, CR, control, invalid, Ж, C1 control (CSI), right-to-left override,
        // zero-width no-break space, Arabic letter mark
        const std::string odd = "t\tab\\n\nl\rc\x01z\xff\xd0\x96\xc2\x9b\xe2\x80\xae\xef\xbb\xbf\xd8\x9c.txt";
        for (const auto& f : folders) {
            QVERIFY(testutil::makeFile(root + f + "/" + odd, 1500));
            QVERIFY(testutil::setMtime(root + f + "/" + odd, 1081148823)); // odd second
        }
        QVERIFY(testutil::makeFile(root + folders[0] + "/single.txt", 1));
        const Result r = run({QString::fromStdString(root)});
        QCOMPARE(r.status, 0);
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.size(), 4); // header, two rows, and the empty piece after the last newline
        QCOMPARE(lines[0], QByteArray("Check\t\xe2\x84\x96\tDate\tTime\tSize\tFileName\tAttr\tPath"));
        const QByteArray escaped =
            "t\\tab\\\\n\\nl\\rc\\x01z\\xff\xd0\x96\\xc2\\x9b\\xe2\\x80\\xae\\xef\\xbb\\xbf\\xd8\\x9c.txt";
        const QList<QByteArray> row1 = lines[1].split('\t'), row2 = lines[2].split('\t');
        QCOMPARE(row1.size(), 8);
        QCOMPARE(row1[0], QByteArray("0"));
        QCOMPARE(row1[1], QByteArray("1"));
        QCOMPARE(row1[3].right(3), QByteArray(":02"));
        QCOMPARE(row1[4], QByteArray("1500"));
        QCOMPARE(row1[5], escaped);
        QCOMPARE(row1[6], QByteArray("A"));
        QCOMPARE(row1[7], QByteArray::fromStdString(root + folders[1] + "/"));
        QCOMPARE(row2[0], QByteArray("1"));
        QCOMPARE(row2[1], QByteArray("*"));
        QCOMPARE(row2[7], QByteArray::fromStdString(root + folders[0] + "/"));
        QCOMPARE(r.err, QByteArray("Scan/Found: 3/1\nScan done. Found 1 file(s), 1 kb in checked files.\n"));
        QVERIFY(!QFile::exists(conf())); // the scanner never writes the store
    }

    // On a terminal the progress line names the folder being worked on, escaped as the rows are: a
    // folder named to set the terminal's title, or to clear it, sends the terminal nothing but text.
    void progressLineOnATerminal() {
        testutil::TempDir dir;
        const std::string name = "x\x1b]2;PWNED\x07y\xc2\x9b" "2Jz\xe2\x80\xae";
        const std::string root = testutil::tempPath(dir) + name + "/";
        // Enough folders that the scan is still running after some of the pauses below, and files in
        // them, which only the detection pass looks at, enough for that pass alone to outlast the
        // line's 100 ms however the pauses fall: on a loaded machine the scanner may run on between two
        // of them for longer than planned.
        for (int i = 0; i < 50; ++i) {
            const std::string parent = root + std::to_string(i) + "/";
            QVERIFY(testutil::makeDir(parent));
            for (int j = 0; j < 100; ++j) {
                const std::string folder = parent + std::to_string(j);
                QVERIFY(::mkdir(folder.c_str(), 0755) == 0);
                for (const char* file :
                     {"/a.txt", "/b.txt", "/c.txt", "/d.txt", "/e.txt", "/f.txt", "/g.txt", "/h.txt"}) {
                    const int fd = ::open((folder + file).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                    QVERIFY(fd >= 0);
                    ::close(fd);
                }
            }
        }
        const QByteArray program = VIDIVEDO_SCAN_BIN, config = QFile::encodeName(config_.path());
        struct winsize size {};
        size.ws_col = 300; // the whole line, untruncated
        size.ws_row = 24;
        int terminal = -1;
        const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
        QVERIFY(pid >= 0);
        if (pid == 0) {
            // Standard error is the terminal; the rows go elsewhere.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::setenv("XDG_CONFIG_HOME", config.constData(), 1);
            ::execl(program.constData(), program.constData(), "--jobs", "1", root.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The line is drawn at most every 100 ms. Pausing the scanner for longer than that now and
        // then makes it draw the line as soon as it goes on.
        QByteArray seen;
        // Reads what the terminal shows for this long; false once the scanner has gone.
        const auto drain = [&](int ms) {
            QElapsedTimer clock;
            clock.start();
            pollfd p{terminal, POLLIN, 0};
            char buffer[4096];
            for (qint64 left = ms; left > 0; left = ms - clock.elapsed()) {
                if (::poll(&p, 1, int(left)) <= 0) continue;
                const ssize_t n = ::read(terminal, buffer, sizeof buffer);
                if (n <= 0) return false;
                seen.append(buffer, n);
            }
            return true;
        };
        // Paused until the line has been drawn, then left to run to its end; only a scanner that has
        // hung runs out the two minutes.
        const QByteArray line = ": " + QByteArray::fromStdString(testutil::tempPath(dir)) +
                                "x\\x1b]2;PWNED\\x07y\\xc2\\x9b2Jz\\xe2\\x80\\xae/";
        QElapsedTimer deadline;
        deadline.start();
        bool running = true;
        while (running && !seen.contains(line) && deadline.elapsed() < 120000) {
            running = drain(5);
            if (!running) break;
            ::kill(pid, SIGSTOP);
            running = drain(110);
            ::kill(pid, SIGCONT);
        }
        while (running && deadline.elapsed() < 120000)
            running = drain(100);
        if (running) ::kill(pid, SIGKILL); // it has hung
        int status = -1;
        ::waitpid(pid, &status, 0);
        ::close(terminal);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY2(seen.contains(line), seen.constData());
        // Nothing but text and the line's own "clear to the end of the line".
        const QByteArray text = QByteArray(seen).replace("\x1b[K", "");
        QVERIFY(!text.contains('\x1b'));
        QVERIFY(!text.contains('\x07'));
        QVERIFY(!text.contains("\xc2\x9b"));
        QVERIFY(!text.contains("\xe2\x80\xae"));
    }

    // Standard error on a terminal, where the folders are counted first for the progress line, or
    // not, where they are not: the same rows, byte for byte, and the same report.
    void sameOutputWithAndWithoutATerminal_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("one folder") << QStringList{"@"};
        QTest::newRow("several folders") << QStringList{"@a", "@b", "@c"};
        QTest::newRow("a folder inside another, given first") << QStringList{"@a/in", "@"};
        QTest::newRow("a folder inside another, given after") << QStringList{"@", "@a/in"};
        QTest::newRow("excluded folders") << QStringList{"--exclude", "in", "@"};
        QTest::newRow("every file, JSON") << QStringList{"--all", "--format", "json", "@"};
        QTest::newRow("--verify") << QStringList{"--verify", "@c", "@"};
        QTest::newRow("--match content") << QStringList{"--match", "content", "@"};
    }
    void sameOutputWithAndWithoutATerminal() {
        QFETCH(QStringList, args);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (const char* f : {"a", "b", "c", "a/in", "a/in/deep", "b/in", "c/x", "c/x/y"})
            for (const char* name : {"same.txt", "Other.DOC", "x.mp3", "none"})
                QVERIFY(testutil::writeFile(root + f + "/" + name, std::string(std::strlen(f) % 3 + 1, 'x')));
        QVERIFY(testutil::writeFile(root + "b/in/linked.txt", "linked"));
        for (const char* link : {"a/in/deep/LINKED.TXT", "c/linked.txt", "c/x/y/linked.txt"})
            QVERIFY(::link((root + "b/in/linked.txt").c_str(), (root + link).c_str()) == 0);
        for (QString& a : args)
            if (a.startsWith(QLatin1Char('@'))) a = QString::fromStdString(root) + a.mid(1);
        const QByteArray program = VIDIVEDO_SCAN_BIN, config = QFile::encodeName(config_.path());
        testutil::TempDir elsewhere;
        const std::string outFile = testutil::tempPath(elsewhere) + "terminal.out";
        for (const char* jobs : {"1", "8"}) {
            const QStringList all = QStringList{"--jobs", QString::fromLatin1(jobs)} << args;
            const Result piped = run(all);
            QCOMPARE(piped.status, 0);
            QVERIFY(piped.out.count('\n') > 2);

            std::vector<std::string> argv{program.toStdString()};
            for (const QString& a : all)
                argv.push_back(a.toStdString());
            int terminal = -1;
            const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
            QVERIFY(pid >= 0);
            if (pid == 0) {
                // Standard error is the terminal, as it is, without a newline made a CR and LF.
                struct termios raw {};
                ::tcgetattr(STDERR_FILENO, &raw);
                ::cfmakeraw(&raw);
                ::tcsetattr(STDERR_FILENO, TCSANOW, &raw);
                const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(126);
                ::setenv("XDG_CONFIG_HOME", config.constData(), 1);
                std::vector<char*> cargs;
                for (std::string& a : argv)
                    cargs.push_back(a.data());
                cargs.push_back(nullptr);
                ::execv(cargs[0], cargs.data());
                ::_exit(127);
            }
            QByteArray err;
            char buffer[4096];
            for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;)
                err.append(buffer, n);
            int status = -1;
            ::waitpid(pid, &status, 0);
            ::close(terminal);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
            QCOMPARE(contentsOf(outFile), piped.out);
            // A progress line, had one been drawn, starts with a clearing of the line and holds no
            // newline; the report's lines come after the clearing of the last.
            QByteArray report;
            const QList<QByteArray> pieces = err.split('\r');
            for (qsizetype i = 0; i < pieces.size(); ++i)
                if (i == 0 || (pieces[i].startsWith("\x1b[K") && pieces[i].contains('\n')))
                    report += i == 0 ? pieces[i] : pieces[i].mid(3);
            QCOMPARE(report, piped.err);
        }
    }

    // A folder that cannot be opened or read is named on standard error with the reason, and the
    // scan ends with status 3; the rest of the tree is scanned. Run as a user for whom the
    // folder's permissions hold, at one thread and at several.
    void unreadableFolders_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("jobs");
        QTest::addColumn<QByteArray>("reason");
        for (const char* jobs : {"1", "8"}) {
            QTest::addRow("no access, --jobs %s", jobs) << 0 << jobs << QByteArray("Permission denied");
            QTest::addRow("listable, not searchable, --jobs %s", jobs)
                << 0444 << jobs << QByteArray("Permission denied");
        }
    }
    void unreadableFolders() {
        QFETCH(int, mode);
        QFETCH(QString, jobs);
        QFETCH(QByteArray, reason);
        testutil::TempDir dir;
        const std::string top = testutil::tempPath(dir), root = top + "tree/";
        for (const char* f : {"a/x.txt", "b/x.txt", "a/lo\ncked/y.txt", "b/y.txt", "a/lo\ncked/in/z.txt", "z.txt"})
            QVERIFY(testutil::makeFile(root + f, 4));
        QVERIFY(::chmod((root + "a/lo\ncked").c_str(), mode_t(mode)) == 0);
        const Result r = runUnprivileged({"--jobs", jobs, QString::fromStdString(root)}, top);
        ::chmod((root + "a/lo\ncked").c_str(), 0755);
        QCOMPARE(r.status, 3);
        QCOMPARE(r.err, "vidivedo-scan: cannot read folder '" + QByteArray::fromStdString(root) + "a/lo\\ncked/': " +
                            reason + "\nScan/Found: 4/1\nScan done. Found 1 file(s), 0 kb in checked files.\n");
        QCOMPARE(r.out.count('\n'), 3);
    }

    // The disk fails half-way through a folder's entries: the folder is told as unreadable, with the
    // reason, and none of it is listed, as if it could not be opened at all; the rest of the tree is
    // scanned and the scan ends with status 3.
    void readErrorHalfWayThroughAFolder_data() {
        QTest::addColumn<QString>("jobs");
        QTest::addColumn<int>("others"); // folders of one file besides: enough of them start the threads
        QTest::newRow("--jobs 1") << "1" << 0;
        QTest::newRow("--jobs 8") << "8" << 0;
        QTest::newRow("--jobs 8, read ahead") << "8" << 80;
    }
    void readErrorHalfWayThroughAFolder() {
        QFETCH(QString, jobs);
        QFETCH(int, others);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (int i = 0; i < 20; ++i)
            for (const char* f : {"failing/", "fine/", "also/"})
                QVERIFY(testutil::makeFile(root + f + "f" + std::to_string(i) + ".txt", 4));
        for (int i = 0; i < others; ++i)
            QVERIFY(testutil::makeFile(root + "other" + std::to_string(i) + "/o" + std::to_string(i) + ".zip", 1));
        QProcess p;
        QProcessEnvironment e = env();
        e.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VIDIVEDO_FAILREADDIR));
        // The sanitizers' own run-time must otherwise come first among the libraries.
        e.insert(QStringLiteral("ASAN_OPTIONS"),
                 e.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(VIDIVEDO_SCAN_BIN), {"--jobs", jobs, dir.path()});
        QVERIFY(p.waitForFinished(60000));
        const QByteArray out = p.readAllStandardOutput(), err = p.readAllStandardError();
        QCOMPARE(p.exitCode(), 3);
        QCOMPARE(err, "vidivedo-scan: cannot read folder '" + QByteArray::fromStdString(root) +
                          "failing/': Input/output error\nScan/Found: " + QByteArray::number(40 + others) +
                          "/20\nScan done. Found 20 file(s), 0 kb in checked files.\n");
        QVERIFY(!out.contains("failing"));
        QCOMPARE(out.count('\n'), 41);
    }

    void extensionList_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("groups");
        QTest::newRow("default list") << QStringList() << QByteArray() << 1;
        QTest::newRow("--ext upper-cased") << QStringList{"--ext", "zip"} << QByteArray() << 1;
        QTest::newRow("--ext= form") << QStringList{"--ext=doc"} << QByteArray() << 0;
        QTest::newRow("stored list") << QStringList() << QByteArray("ExtDBL=\"zip;txt\"\n") << 2;
        QTest::newRow("stored in other spelling") << QStringList() << QByteArray("extdbl=doc\n") << 0;
        QTest::newRow("--ext wins over stored") << QStringList{"--ext", "txt"} << QByteArray("ExtDBL=zip\n") << 1;
        // Files without an extension take part only where every file does.
        QTest::newRow("--ext *") << QStringList{"--ext", "*"} << QByteArray() << 3;
        QTest::newRow("--ext with an entry *") << QStringList{"--ext", "doc; * ;zip"} << QByteArray() << 3;
        QTest::newRow("--ext, * inside an entry") << QStringList{"--ext", "z*;t*"} << QByteArray() << 0;
        QTest::newRow("--all") << QStringList{"--all"} << QByteArray("ExtDBL=zip\n") << 3;
    }
    void extensionList() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, stored);
        QFETCH(int, groups);
        if (!stored.isEmpty()) {
            QDir().mkpath(config_.path() + QStringLiteral("/Roredidiz"));
            QFile f(conf());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[General]\n" + stored);
        }
        const std::string& root = extensionTree_.root();
        QVERIFY(!root.empty());
        const Result r = run(args << QString::fromStdString(root));
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.contains("Found " + QByteArray::number(groups) + " file(s)"), r.err.constData());
        if (!stored.isEmpty()) {
            QFile f(conf());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), "[General]\n" + stored); // read, never rewritten
        }
    }

    // Rows that could not be written are a failure, not a short success.
    void unwritableOutput() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (const char* f : {"a/x.txt", "b/x.txt"})
            QVERIFY(testutil::makeFile(root + f, 1));
        QProcess p;
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(QStringLiteral(VIDIVEDO_SCAN_BIN), {QString::fromStdString(root)});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardError().contains("cannot write"));
    }

    // Every field of every row as the TSV rows give it, a group number on every row, and names that
    // are not UTF-8 recovered byte for byte.
    void jsonLines() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        const std::string odd = "odd\xff\"q\\\x01.txt";
        QVERIFY(testutil::makeDir(root + "c"));
        QVERIFY(::mkdir((root + "c/\xfe").c_str(), 0755) == 0);
        for (const char* f : {"a/", "b/", "c/\xfe/"})
            QVERIFY(testutil::writeFile(root + f + odd, "same"));
        for (const char* f : {"a/Pair.TXT", "b/pair.txt", "c/PAIR.txt"})
            QVERIFY(testutil::writeFile(root + f, "pair"));
        for (const char* f : {"a/"})
            QVERIFY(testutil::writeFile(root + f + std::string("\xd0\x96.doc"), "z"));
        QVERIFY(testutil::writeFile(root + "b/\xd0\xb6.DOC", "z"));
        const Result tsv = run({QString::fromStdString(root)});
        const Result json = run({"--format", "json", QString::fromStdString(root)});
        QCOMPARE(json.status, 0);
        QCOMPARE(json.err, tsv.err);
        QList<QByteArray> rows = tsv.out.split('\n');
        rows.removeFirst(); // the header
        rows.removeLast();  // after the last newline
        const QList<QByteArray> lines = json.out.trimmed().split('\n');
        QCOMPARE(lines.size(), rows.size());
        QCOMPARE(lines.size(), 8);
        std::map<QByteArray, qint64> groupOf; // folded name and size -> group
        int recovered = 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QJsonParseError error;
            const QJsonObject o = QJsonDocument::fromJson(lines[i], &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, lines[i].constData());
            const QList<QByteArray> t = rows[i].split('\t');
            QCOMPARE(o.value("check").toBool(), t[0] == "1");
            QCOMPARE(o.value("caption").toString().toUtf8(), t[1]);
            QCOMPARE(o.value("date").toString().toUtf8(), t[2]);
            QCOMPARE(o.value("time").toString().toUtf8(), t[3]);
            QVERIFY(o.value("size").isDouble());
            QCOMPARE(QByteArray::number(o.value("size").toInteger()), t[4]);
            QCOMPARE(o.value("attr").toString().toUtf8(), t[6]);
            // The bytes: from base64 where the readable form lost some, else the text itself.
            const auto bytes = [&](const char* key) {
                const QString b64 = o.value(QLatin1String(key) + QLatin1String("_base64")).toString();
                return b64.isEmpty() ? o.value(QLatin1String(key)).toString().toUtf8()
                                     : QByteArray::fromBase64(b64.toLatin1());
            };
            const QByteArray name = bytes("name"), folder = bytes("folder"), full = bytes("full_path");
            QCOMPARE(full, folder + name);
            QVERIFY2(exists(full.toStdString()), full.constData());
            QVERIFY(folder.startsWith(QByteArray::fromStdString(root)));
            if (name == QByteArray::fromStdString(odd)) {
                ++recovered;
                QVERIFY(o.value("name").toString().contains(QChar(0xFFFD)));
                QCOMPARE(t[5], QByteArray("odd\\xff\"q\\\\\\x01.txt"));
            }
            const qint64 group = o.value("group").toInteger();
            const QByteArray key = QString::fromUtf8(name).toCaseFolded().toUtf8() + '/' + t[4];
            if (t[1] != "*") QCOMPARE(QByteArray::number(group), t[1]);
            if (groupOf.count(key))
                QCOMPARE(group, groupOf[key]);
            else
                groupOf[key] = group;
        }
        QCOMPARE(recovered, 3);
        QCOMPARE(groupOf.size(), std::size_t(3));
    }

    void scanOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("listed"); // the files of the rows, sorted, relative to the root
        const QString all = "Skip.Me/x.txt a/in/y.txt a/x.txt a/z.txt b/x.txt b/y.txt big/z.txt";
        QTest::newRow("one folder") << QStringList{"@"} << all;
        QTest::newRow("several folders") << QStringList{"@a", "@b"} << "a/in/y.txt a/x.txt b/x.txt b/y.txt";
        QTest::newRow("a folder inside another, given first") << QStringList{"@a/in", "@"} << all;
        QTest::newRow("a folder inside another, given after") << QStringList{"@", "@a/in"} << all;
        QTest::newRow("the same folder twice") << QStringList{"@", "@/"} << all;
        QTest::newRow("--exclude ignores letter case")
            << QStringList{"--exclude", "skip.*", "@"} << "a/in/y.txt a/x.txt a/z.txt b/x.txt b/y.txt big/z.txt";
        QTest::newRow("--exclude with ? and []") << QStringList{"--exclude=[ab]", "--exclude", "?ig", "@"} << "";
        QTest::newRow("--exclude, repeated")
            << QStringList{"--exclude", "a", "--exclude", "BIG", "@"} << "Skip.Me/x.txt b/x.txt";
        QTest::newRow("--exclude spares the folders given")
            << QStringList{"--exclude", "a", "@a", "@b"} << "a/in/y.txt a/x.txt b/x.txt b/y.txt";
        QTest::newRow("--min-size with a suffix") << QStringList{"--min-size", "2k", "@"} << "a/z.txt big/z.txt";
        QTest::newRow("--min-size, exact") << QStringList{"--min-size=3000", "@"} << "a/z.txt big/z.txt";
        QTest::newRow("--min-size above all") << QStringList{"--min-size", "3001", "@"} << "";
    }
    void scanOptions() {
        QFETCH(QStringList, args);
        QFETCH(QString, listed);
        const std::string& root = optionsTree_.root();
        QVERIFY(!root.empty());
        for (QString& a : args)
            if (a.startsWith(QLatin1Char('@'))) a = QString::fromStdString(root) + a.mid(1);
        const Result r = run(args);
        QCOMPARE(r.status, 0);
        QStringList files;
        for (const QByteArray& line : r.out.split('\n').mid(1)) {
            const QList<QByteArray> t = line.split('\t');
            if (t.size() < 8) continue;
            QString full = QString::fromUtf8(t[7] + t[5]).replace(QStringLiteral("//"), QStringLiteral("/"));
            QVERIFY(full.startsWith(QString::fromStdString(root)));
            files << full.mid(int(root.size()));
        }
        files.sort();
        QCOMPARE(files.join(QLatin1Char(' ')), listed);
    }

    // --match content: copies whatever their names, listed set by set, the file kept first; the JSON
    // rows carry each set's number; --delete leaves every set its one unticked file.
    void byContents() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (const char* f : {"a/beach.jpg", "b/IMG_0004.JPG", "c/report (1).doc"})
            QVERIFY(testutil::writeFile(root + f, "photo"));
        for (const char* f : {"d/02 - Song.mp3", "e/song.flac", "f/song"})
            QVERIFY(testutil::writeFile(root + f, "a song, 21 bytes long"));
        QVERIFY(testutil::writeFile(root + "f/other.jpg", "phot0"));
        QVERIFY(testutil::writeFile(root + "g/unique.txt", "a size of its own"));
        for (const char* f : {"a/empty.txt", "b/empty.txt"})
            QVERIFY(testutil::writeFile(root + f, ""));
        const auto sets = [](const QByteArray& out) {
            QStringList blocks;
            for (const QByteArray& line : out.split('\n').mid(1)) {
                const QList<QByteArray> t = line.split('\t');
                if (t.size() != 8) continue;
                if (t[1] != "*") {
                    blocks << QString::number(blocks.size() + 1) + ':';
                    if (t[1] != QByteArray::number(blocks.size()) || t[0] != "0")
                        return QStringList{"bad numbered row"};
                } else if (t[0] != "1" || blocks.isEmpty()) {
                    return QStringList{"bad * row"};
                }
                blocks.last() += '|' + QString::fromUtf8(t[5]);
            }
            return blocks;
        };
        const Result all = run({"--match", "content", "--all", QString::fromStdString(root)});
        QCOMPARE(all.status, 0);
        QStringList got = sets(all.out);
        QCOMPARE(got.size(), 2);
        for (QString& set : got) {
            QStringList names = set.section('|', 1).split('|');
            names.sort();
            set = names.join('|');
        }
        got.sort();
        QCOMPARE(got, (QStringList{"02 - Song.mp3|song|song.flac", "IMG_0004.JPG|beach.jpg|report (1).doc"}));
        QVERIFY2(all.err.endsWith("Compared: 6 copies in 2 sets; 1 of a shared size differ, 0 unreadable; 1 of a "
                                  "size of their own not read.\n"),
                 all.err.constData());
        QVERIFY2(all.err.startsWith("Scan/Found: 10/2\nScan done. Found 2 file(s), 0 kb in checked files.\n"),
                 all.err.constData());

        // The extension list still chooses the files that take part.
        const Result listed = run({"--match", "content", QString::fromStdString(root)});
        QCOMPARE(sets(listed.out).size(), 1);

        const Result json = run({"--match", "content", "--all", "--format", "json", QString::fromStdString(root)});
        const QList<QByteArray> lines = json.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 6);
        qint64 number = 0;
        for (const QByteArray& line : lines) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("caption").toString() != "*") number = o.value("caption").toString().toLongLong();
            QCOMPARE(o.value("group").toInteger(), number);
            QCOMPARE(o.value("check").toBool(), o.value("caption").toString() == "*");
        }

        const Result deleted = run({"--match", "content", "--all", "--delete", QString::fromStdString(root)});
        QCOMPARE(deleted.status, 0);
        QVERIFY2(deleted.err.endsWith("4 file(s) (0 kb) deleted.\n0 file(s) skipped.\n"), deleted.err.constData());
        int photos = 0, songs = 0;
        for (const char* f : {"a/beach.jpg", "b/IMG_0004.JPG", "c/report (1).doc"})
            photos += exists(root + f);
        for (const char* f : {"d/02 - Song.mp3", "e/song.flac", "f/song"})
            songs += exists(root + f);
        QCOMPARE(photos, 1);
        QCOMPARE(songs, 1);
        for (const char* f : {"f/other.jpg", "g/unique.txt", "a/empty.txt", "b/empty.txt"})
            QVERIFY(exists(root + f));
    }

    // The scope filters, in both modes and at one thread and several: each pair of files below is
    // alike in name, size and contents, so that both modes list a pair exactly when both of its files
    // take part. mnt is a file system of its own where the tests may mount one (as root).
    void scopeFilters_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("listed"); // the pairs listed, by their files' names
        QTest::addColumn<bool>("needsMount");
        const QString all = ".dot.txt b.txt d.txt h.txt m.txt page.txt t.txt top.txt";
        QTest::newRow("nothing left out") << QStringList() << all << false;
        QTest::newRow("a name: folders") << QStringList{"--exclude", "WEB"}
                                         << ".dot.txt b.txt h.txt m.txt t.txt top.txt" << false;
        QTest::newRow("a name: files") << QStringList{"--exclude", "top.*", "--exclude=[bd].txt"}
                                       << ".dot.txt h.txt m.txt page.txt t.txt" << false;
        QTest::newRow("a trailing /: folders only")
            << QStringList{"--exclude", "node_modules/", "--exclude", "top.txt/"}
            << ".dot.txt b.txt d.txt h.txt page.txt t.txt top.txt" << false;
        QTest::newRow("a path: that folder only")
            << QStringList{"--exclude", "lib/web"} << ".dot.txt b.txt d.txt h.txt m.txt t.txt top.txt" << false;
        QTest::newRow("a path, letter case ignored")
            << QStringList{"--exclude", "SRC/Web"} << ".dot.txt b.txt h.txt m.txt t.txt top.txt" << false;
        QTest::newRow("a path: * stays within a folder")
            << QStringList{"--exclude", "lib/*.txt"} << "m.txt page.txt top.txt" << false;
        QTest::newRow("a path: ** at any depth") << QStringList{"--exclude", "**/node_modules"}
                                                 << ".dot.txt b.txt d.txt h.txt page.txt t.txt top.txt" << false;
        QTest::newRow("a path: everything below")
            << QStringList{"--exclude", "src/**"} << "b.txt h.txt m.txt t.txt" << false;
        QTest::newRow("a path: a leading / changes nothing")
            << QStringList{"--exclude", "/top.txt"} << ".dot.txt b.txt d.txt h.txt m.txt page.txt t.txt" << false;
        QTest::newRow("--max-depth 0") << QStringList{"--max-depth", "0"} << "" << false;
        QTest::newRow("--max-depth 1") << QStringList{"--max-depth=1"} << ".dot.txt b.txt h.txt t.txt top.txt" << false;
        QTest::newRow("--max-depth 2") << QStringList{"--max-depth", "2"}
                                       << ".dot.txt b.txt h.txt m.txt page.txt t.txt top.txt" << false;
        QTest::newRow("--no-hidden") << QStringList{"--no-hidden"} << "b.txt d.txt m.txt page.txt t.txt top.txt"
                                     << false;
        QTest::newRow("--min-size") << QStringList{"--min-size", "1K"} << "b.txt" << false;
        QTest::newRow("--max-size") << QStringList{"--max-size", "2999"}
                                    << ".dot.txt d.txt h.txt m.txt page.txt t.txt top.txt" << false;
        QTest::newRow("--max-size, exact")
            << QStringList{"--max-size", "3000", "--min-size", "3000"} << "b.txt" << false;
        QTest::newRow("-x, nothing mounted") << QStringList{"-x"} << all << false;
        QTest::newRow("-x") << QStringList{"-x"} << ".dot.txt b.txt d.txt h.txt m.txt page.txt top.txt" << true;
        QTest::newRow("--one-file-system")
            << QStringList{"--one-file-system"} << ".dot.txt b.txt d.txt h.txt m.txt page.txt top.txt" << true;
        QTest::newRow("together") << QStringList{"--no-hidden", "--exclude", "lib/web", "--max-depth", "2", "-x"}
                                  << "b.txt m.txt top.txt" << true;
    }
    void scopeFilters() {
        QFETCH(QStringList, args);
        QFETCH(QString, listed);
        QFETCH(bool, needsMount);
        // A row about -x without a mount has mnt on the same file system.
        const std::string& root = (args.contains("-x") && !needsMount ? scopeTreeUnmounted_ : scopeTree_).root();
        QVERIFY(!root.empty());
        if (needsMount && !mountedAt(root + "mnt")) QSKIP("no tmpfs mounted inside the tree (needs root)");
        QStringList outcomes;
        for (const char* match : {"name", "content"}) {
            for (const char* jobs : {"1", "8"}) {
                const Result r =
                    run(QStringList{"--match", match, "--jobs", jobs} << args << QString::fromStdString(root));
                QCOMPARE(r.status, 0);
                std::map<QString, int> names; // each listed name, and how often
                for (const QByteArray& line : r.out.split('\n').mid(1))
                    if (const QList<QByteArray> t = line.split('\t'); t.size() == 8) ++names[QString::fromUtf8(t[5])];
                QStringList pairsListed;
                for (const auto& [name, n] : names) {
                    QCOMPARE(n, 2);
                    pairsListed << name;
                }
                QVERIFY2(
                    pairsListed.join(' ') == listed,
                    qPrintable(QStringLiteral("--match %1 --jobs %2: %3").arg(match, jobs, pairsListed.join(' '))));
            }
        }
    }

    // On real files: what is left on disk and in the trash. A ticked file replaced while the scanner
    // waits to write its rows (after the scan, before acting) is skipped and left alone.
    void actions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("removes");
        QTest::addColumn<bool>("toTrash");
        QTest::addColumn<bool>("differingKept"); // both differing namesakes still there
        QTest::addColumn<QByteArray>("summary");
        QTest::newRow("--delete") << QStringList{"--delete"} << true << false << true
                                  << QByteArray("402 file(s) (3 kb) deleted.\n1 file(s) skipped.\n");
        QTest::newRow("--trash") << QStringList{"--trash"} << true << true << true
                                 << QByteArray("402 file(s) (3 kb) moved to the trash.\n1 file(s) skipped.\n");
        QTest::newRow("--delete --dry-run") << QStringList{"--delete", "--dry-run"} << false << false << true
                                            << QByteArray("402 file(s) (3 kb) would be deleted.\n1 file(s) skipped.\n");
        QTest::newRow("--trash --dry-run")
            << QStringList{"--dry-run", "--trash"} << false << false << true
            << QByteArray("402 file(s) (3 kb) would be moved to the trash.\n1 file(s) skipped.\n");
        QTest::newRow("--delete --no-verify") << QStringList{"--delete", "--no-verify"} << true << false << false
                                              << QByteArray("403 file(s) (3 kb) deleted.\n1 file(s) skipped.\n");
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
        QVERIFY2(err.endsWith("\n400 file(s) (3 kb) " +
                              QByteArray(args.contains("--trash") ? "moved to the trash" : "deleted") +
                              ".\n2 file(s) skipped.\n"),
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

    void exitStatuses_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("stdoutHas");
        QTest::addColumn<QByteArray>("stderrHas");
        QTest::newRow("no folder") << QStringList() << 2 << QByteArray() << QByteArray("usage: vidivedo-scan");
        QTest::newRow("second folder missing")
            << QStringList{"@DIR@", "/no/such/folder"} << 2 << QByteArray() << QByteArray("'/no/such/folder'");
        QTest::newRow("unknown option") << QStringList{"--fast", "/"} << 2 << QByteArray() << QByteArray("--fast");
        QTest::newRow("--ext without list") << QStringList{"--ext"} << 2 << QByteArray() << QByteArray("usage:");
        QTest::newRow("missing folder") << QStringList{"/no/such/folder"} << 2 << QByteArray()
                                        << QByteArray("'/no/such/folder'");
        QTest::newRow("a file, not a folder") << QStringList{"@FILE@"} << 2 << QByteArray() << QByteArray("plain-file");
        QTest::newRow("--dry-run alone") << QStringList{"--dry-run", "@DIR@"} << 2 << QByteArray()
                                         << QByteArray("--dry-run");
        QTest::newRow("--delete with --trash")
            << QStringList{"--delete", "--trash", "@DIR@"} << 2 << QByteArray() << QByteArray("exclude each other");
        QTest::newRow("unknown format") << QStringList{"--format", "xml", "@DIR@"} << 2 << QByteArray()
                                        << QByteArray("tsv, json or paths0");
        QTest::newRow("bad size") << QStringList{"--min-size", "5Q", "@DIR@"} << 2 << QByteArray()
                                  << QByteArray("--min-size");
        QTest::newRow("no jobs") << QStringList{"--jobs", "0", "@DIR@"} << 2 << QByteArray() << QByteArray("--jobs");
        QTest::newRow("--ext twice") << QStringList{"--ext", "txt", "--ext=doc", "@DIR@"} << 2 << QByteArray()
                                     << QByteArray("--ext given twice");
        QTest::newRow("a flag with a value")
            << QStringList{"--verify=yes", "@DIR@"} << 2 << QByteArray() << QByteArray("--verify takes no value");
        QTest::newRow("--no-verify alone") << QStringList{"--no-verify", "@DIR@"} << 2 << QByteArray()
                                           << QByteArray("--no-verify goes with --delete, --trash, --link or --reflink");
        QTest::newRow("--verify with --no-verify")
            << QStringList{"--verify", "--delete", "--no-verify", "@DIR@"} << 2 << QByteArray()
            << QByteArray("--verify and --no-verify exclude each other");
        QTest::newRow("--no-verify with --match content")
            << QStringList{"--match", "content", "--delete", "--no-verify", "@DIR@"} << 2 << QByteArray()
            << QByteArray("--no-verify does not go with --match content");
        QTest::newRow("unknown rule") << QStringList{"--match", "size", "@DIR@"} << 2 << QByteArray()
                                      << QByteArray("--match is name or content");
        QTest::newRow("--match twice") << QStringList{"--match", "name", "--match=content", "@DIR@"} << 2
                                       << QByteArray() << QByteArray("--match given twice");
        QTest::newRow("--all with --ext") << QStringList{"--ext", "txt", "--all", "@DIR@"} << 2 << QByteArray()
                                          << QByteArray("--all and --ext exclude each other");
        QTest::newRow("--ext with --all") << QStringList{"--all", "--ext=*", "@DIR@"} << 2 << QByteArray()
                                          << QByteArray("--all and --ext exclude each other");
        QTest::newRow("bad maximum size")
            << QStringList{"--max-size", "-1", "@DIR@"} << 2 << QByteArray() << QByteArray("--max-size");
        QTest::newRow("sizes the wrong way round") << QStringList{"--min-size", "2K", "--max-size", "1K", "@DIR@"} << 2
                                                   << QByteArray() << QByteArray("--min-size is above --max-size");
        QTest::newRow("bad depth") << QStringList{"--max-depth", "one", "@DIR@"} << 2 << QByteArray()
                                   << QByteArray("--max-depth needs a number");
        QTest::newRow("--exclude of separators alone")
            << QStringList{"--exclude", "//", "@DIR@"} << 2 << QByteArray() << QByteArray("not a valid pattern: '//'");
        QTest::newRow("--exclude, a path part not a pattern")
            << QStringList{"--exclude", "src/[x", "@DIR@"} << 2 << QByteArray()
            << QByteArray("not a valid pattern: 'src/[x'");
        QTest::newRow("a flag twice means it once")
            << QStringList{"--verify", "--verify", "--no-hidden", "--no-hidden", "-x", "--one-file-system", "@DIR@"}
            << 0 << QByteArray("Check\t") << QByteArray("Verified:");
        for (const char* pattern : {"[", "[[:alpha:]", "a[b"})
            QTest::addRow("--exclude %s", pattern) << QStringList{"--exclude", pattern, "@DIR@"} << 2 << QByteArray()
                                                   << QByteArray("not a valid pattern: '") + pattern + "'";
        QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("usage: vidivedo-scan") << QByteArray();
        QTest::newRow("help tells of a second Ctrl+C")
            << QStringList{"--help"} << 0 << QByteArray("Ctrl+C ends the program at once") << QByteArray();
        QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("vidivedo-scan " VIDIVEDO_VERSION "\n")
                                 << QByteArray();
    }
    void exitStatuses() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QByteArray, stdoutHas);
        QFETCH(QByteArray, stderrHas);
        const std::string& root = plainFileTree_.root();
        QVERIFY(!root.empty());
        const QString folder = QString::fromStdString(root).chopped(1);
        args.replaceInStrings(QStringLiteral("@FILE@"), folder + QStringLiteral("/plain-file"));
        args.replaceInStrings(QStringLiteral("@DIR@"), folder);
        const Result r = run(args);
        QCOMPARE(r.status, status);
        if (stdoutHas.isEmpty())
            QCOMPARE(r.out, QByteArray());
        else
            QVERIFY2(r.out.contains(stdoutHas), r.out.constData());
        QVERIFY2(r.err.contains(stderrHas), r.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
