// SPDX-License-Identifier: MIT
// The headless scanner on a terminal: the progress line, escaped as the rows are, and the same rows and
// report as without one.

#include "clifixture.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

using testutil::contentsOf;

class TestCliTerminal : public QObject, private testutil::CliFixture {
    Q_OBJECT

private slots:
    void cleanup() { removeStoreAndTrash(); }

    // On a terminal the progress line names the folder being worked on, escaped as the rows are: a
    // folder named to set the terminal's title, or to clear it, sends the terminal nothing but text.
    void progressLineOnATerminal() {
        testutil::TempDir dir;
        const std::string name = "x\x1b]2;PWNED\x07y\xc2\x9b"
                                 "2Jz\xe2\x80\xae";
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
        const QByteArray cacheHome = QFile::encodeName(testutil::freshCacheHome(config_.path()));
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
            ::setenv("XDG_CACHE_HOME", cacheHome.constData(), 1);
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

    // The comparison's and the hashing's progress in a person's terms: the step by its name, the share
    // done, the bytes in binary units, and once a second has gone, the rate and the time left.
    void comparingProgress_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("step");
        QTest::newRow("--verify") << QStringList{"--verify", "--all"} << "Comparing";
        QTest::newRow("--match content") << QStringList{"--match", "content"} << "Hashing";
    }
    void comparingProgress() {
        QFETCH(QStringList, args);
        QFETCH(QString, step);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        // Read through a disk on which each read takes 3 ms and returns at most 256 KiB: 128 MiB are
        // 512 reads, so the step lasts more than a second and a half however fast the machine is,
        // and the lines drawn after its first second show the rate and the time left.
        std::string bytes(16 << 20, '\0');
        for (std::size_t i = 0; i < bytes.size(); i += 4096)
            bytes[i] = char(i / 4096);
        for (int i = 0; i < 4; ++i)
            for (const char* f : {"a/", "b/"})
                QVERIFY(testutil::writeFile(root + f + "big" + std::to_string(i) + ".bin", bytes));
        const QByteArray program = VIDIVEDO_SCAN_BIN, config = QFile::encodeName(config_.path());
        const QByteArray cacheHome = QFile::encodeName(testutil::freshCacheHome(config_.path()));
        std::vector<std::string> argv{program.toStdString(), "--jobs", "1"};
        for (const QString& a : args)
            argv.push_back(a.toStdString());
        argv.push_back(root);
        struct winsize size {};
        size.ws_col = 200;
        size.ws_row = 24;
        int terminal = -1;
        const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
        QVERIFY(pid >= 0);
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::setenv("XDG_CONFIG_HOME", config.constData(), 1);
            ::setenv("XDG_CACHE_HOME", cacheHome.constData(), 1);
            ::setenv("LD_PRELOAD", VIDIVEDO_SLOWREAD, 1);
            // The sanitizers' own run-time must otherwise come first among the libraries.
            const char* asan = ::getenv("ASAN_OPTIONS");
            const std::string asanOptions = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
            ::setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
            std::vector<char*> cargs;
            for (std::string& a : argv)
                cargs.push_back(a.data());
            cargs.push_back(nullptr);
            ::execv(cargs[0], cargs.data());
            ::_exit(127);
        }
        QByteArray seen;
        pollfd p{terminal, POLLIN, 0};
        char buffer[4096];
        QElapsedTimer deadline;
        deadline.start();
        bool running = true;
        // Only a scanner that has hung runs out the two minutes.
        while (running && deadline.elapsed() < 120000) {
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            if (n <= 0)
                running = false;
            else
                seen.append(buffer, n);
        }
        if (running) ::kill(pid, SIGKILL);
        int status = -1;
        ::waitpid(pid, &status, 0);
        ::close(terminal);
        const QString units = QStringLiteral("(B|KiB|MiB|GiB)");
        const QRegularExpression withRate(step + QStringLiteral(": \\d+% \\([\\d.]+ %1 of [\\d.]+ %1\\), [\\d.]+ %1/s, "
                                                                "\\d+:\\d\\d left")
                                                     .arg(units));
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY2(withRate.match(QString::fromUtf8(seen)).hasMatch(), seen.constData());
        QVERIFY2(!seen.contains("Verifying"), seen.constData());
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
            const QByteArray cacheHome = QFile::encodeName(testutil::freshCacheHome(config_.path()));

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
                ::setenv("XDG_CACHE_HOME", cacheHome.constData(), 1);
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
};

QTEST_GUILESS_MAIN(TestCliTerminal)
#include "tst_cli_terminal.moc"
