// The headless scanner as a script sees it: output format, escaping, settings, exit statuses.

#include "testutil.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>

class TestCli : public QObject {
    Q_OBJECT

    testutil::TempDir config_;

    struct Result {
        int status;
        QByteArray out, err;
    };
    Result run(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VIDIVEDO_SCAN_BIN), args);
        p.waitForFinished(60000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    QString conf() const { return config_.path() + QStringLiteral("/Roredidiz/Vidivedo.conf"); }

private slots:
    void cleanup() { QFile::remove(conf()); }

    void outputFormatAndEscaping() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        testutil::makeDir(root + "one");
        testutil::makeDir(root + "two");
        const auto folders = testutil::readdirOrder(root);
        // tab, backslash, newline, CR, control, invalid, Ж, C1 control (CSI)
        const std::string odd = "t\tab\\n\nl\rc\x01z\xff\xd0\x96\xc2\x9b.txt";
        for (const auto& f : folders) {
            testutil::makeFile(root + f + "/" + odd, 1500);
            testutil::setMtime(root + f + "/" + odd, 1081148823); // odd second
        }
        testutil::makeFile(root + folders[0] + "/single.txt", 1);
        const Result r = run({QString::fromStdString(root)});
        QCOMPARE(r.status, 0);
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.size(), 4); // header, two rows, and the empty piece after the last newline
        QCOMPARE(lines[0], QByteArray("Check\t\xe2\x84\x96\tDate\tTime\tSize\tFileName\tAttr\tPath"));
        const QByteArray escaped = "t\\tab\\\\n\\nl\\rc\\x01z\\xff\xd0\x96\\xc2\\x9b.txt";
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
        const std::string name = "x\x1b]2;PWNED\x07y\xc2\x9b" "2Jz";
        const std::string root = testutil::tempPath(dir) + name + "/";
        // Enough folders that the scan is still running after some of the pauses below.
        for (int i = 0; i < 50; ++i) {
            const std::string parent = root + std::to_string(i) + "/";
            testutil::makeDir(parent);
            for (int j = 0; j < 100; ++j) QVERIFY(::mkdir((parent + std::to_string(j)).c_str(), 0755) == 0);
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
            ::execl(program.constData(), program.constData(), root.c_str(), static_cast<char*>(nullptr));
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
        bool running = true;
        for (int round = 0; running && round < 200; ++round) {
            running = drain(5);
            if (!running) break;
            ::kill(pid, SIGSTOP);
            running = drain(110);
            ::kill(pid, SIGCONT);
        }
        if (running) ::kill(pid, SIGKILL); // it has hung
        int status = -1;
        ::waitpid(pid, &status, 0);
        ::close(terminal);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY2(seen.contains(": " + QByteArray::fromStdString(testutil::tempPath(dir)) +
                               "x\\x1b]2;PWNED\\x07y\\xc2\\x9b2Jz/"),
                 seen.constData());
        // Nothing but text and the line's own "clear to the end of the line".
        const QByteArray text = QByteArray(seen).replace("\x1b[K", "");
        QVERIFY(!text.contains('\x1b'));
        QVERIFY(!text.contains('\x07'));
        QVERIFY(!text.contains("\xc2\x9b"));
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
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (const char* f : {"a/x.txt", "b/x.txt", "a/y.zip", "b/Y.ZIP"}) testutil::makeFile(root + f, 4);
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
        for (const char* f : {"a/x.txt", "b/x.txt"}) testutil::makeFile(root + f, 1);
        QProcess p;
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(QStringLiteral(VIDIVEDO_SCAN_BIN), {QString::fromStdString(root)});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardError().contains("cannot write"));
    }

    void exitStatuses_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("stdoutHas");
        QTest::addColumn<QByteArray>("stderrHas");
        QTest::newRow("no folder") << QStringList() << 2 << QByteArray() << QByteArray("usage: vidivedo-scan");
        QTest::newRow("two folders") << QStringList{"/", "/tmp"} << 2 << QByteArray() << QByteArray("usage:");
        QTest::newRow("unknown option") << QStringList{"--fast", "/"} << 2 << QByteArray() << QByteArray("--fast");
        QTest::newRow("--ext without list") << QStringList{"--ext"} << 2 << QByteArray() << QByteArray("usage:");
        QTest::newRow("missing folder") << QStringList{"/no/such/folder"} << 2 << QByteArray()
                                        << QByteArray("'/no/such/folder'");
        QTest::newRow("a file, not a folder") << QStringList{"@FILE@"} << 2 << QByteArray() << QByteArray("plain-file");
        QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("usage: vidivedo-scan") << QByteArray();
        QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("vidivedo-scan 1.0.0.0\n")
                                 << QByteArray();
    }
    void exitStatuses() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QByteArray, stdoutHas);
        QFETCH(QByteArray, stderrHas);
        testutil::TempDir dir;
        testutil::makeFile(dir.path().toStdString() + "/plain-file");
        args.replaceInStrings(QStringLiteral("@FILE@"), dir.path() + QStringLiteral("/plain-file"));
        const Result r = run(args);
        QCOMPARE(r.status, status);
        if (stdoutHas.isEmpty()) QCOMPARE(r.out, QByteArray());
        else QVERIFY2(r.out.contains(stdoutHas), r.out.constData());
        QVERIFY2(r.err.contains(stderrHas), r.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
