// SPDX-License-Identifier: MIT
// The headless scanner as a script sees it: output format, escaping, settings, exit statuses.

#include "clifixture.h"
#include "testutil.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <map>

using testutil::exists;

// Runs the scanner on small trees of known files and compares its exit status, stdout and stderr
// with expected bytes. Most tests go through run() of the fixture, while the full-device test
// starts a process of its own. The two table-driven tests take their rows from the matching _data
// slots and share trees held in members, which they only scan, so no row may change them. Tests
// that need special names or contents build a temporary tree first. Stored settings are written
// before the scanner starts, and cleanup() clears them again so that no row sees those of the row
// before.
class TestCli : public QObject, private testutil::CliFixture {
    Q_OBJECT

    // Trees that the rows of a table only scan, each made once for all of them.
    testutil::SharedTree extensionTree_{[](const std::string& root) {
        // Three pairs of equal name and size, two of them differing in case only. Each pair adds
        // one group when its extension is admitted, and the README pair has no extension, so the
        // count of groups tells which files took part.
        for (const char* f : {"a/x.txt", "b/x.txt", "a/y.zip", "b/Y.ZIP", "a/README", "b/readme"})
            if (!testutil::makeFile(root + f, 4)) return false;
        return true;
    }};
    // Holds a single file, so a scan of it can find no duplicates. The file also serves as an
    // argument that exists but is not a folder.
    testutil::SharedTree plainFileTree_{
        [](const std::string& root) { return testutil::makeFile(root + "plain-file"); }};

private slots:
    // Qt Test calls this after every test function and every row of a table, also after a failed
    // one. Without it the store written by one extensionList row would set the list for the next.
    void cleanup() { removeStoreAndTrash(); }

    void outputFormatAndEscaping() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(testutil::makeDir(root + "one"));
        QVERIFY(testutil::makeDir(root + "two"));
        // The order in which the file system lists the two folders decides which copy is met
        // first, and so which row is ticked. It is read here instead of assumed, and files made
        // later inside the folders do not change the listing of the root.
        const auto folders = testutil::readdirOrder(root);
        // tab, backslash, newline, CR, control, invalid, Ж, C1 control (CSI), right-to-left override,
        // zero-width no-break space, Arabic letter mark
        const std::string odd = "t\tab\\n\nl\rc\x01z\xff\xd0\x96\xc2\x9b\xe2\x80\xae\xef\xbb\xbf\xd8\x9c.txt";
        for (const auto& f : folders) {
            QVERIFY(testutil::makeFile(root + f + "/" + odd, 1500));
            QVERIFY(testutil::setMtime(root + f + "/" + odd, 1081148823)); // odd second
        }
        // Has no partner, so it is scanned but not listed: it makes the 3 in "Scan/Found: 3/1" and
        // adds no row.
        QVERIFY(testutil::makeFile(root + folders[0] + "/single.txt", 1));
        const Result r = run({QString::fromStdString(root)});
        QCOMPARE(r.status, 0);
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.size(), 4); // header, two rows, and the empty piece after the last newline
        QCOMPARE(lines[0], QByteArray("Check\t\xe2\x84\x96\tDate\tTime\tSize\tFileName\tAttr\tPath"));
        // Tab and newline have to be escaped because they separate fields and rows, and the
        // backslash is doubled so that an escape can be told from plain text. Control, invalid and
        // invisible characters become \xNN byte by byte, while the printable letter \xd0\x96
        // passes through unchanged.
        const QByteArray escaped =
            "t\\tab\\\\n\\nl\\rc\\x01z\\xff\xd0\x96\\xc2\\x9b\\xe2\\x80\\xae\\xef\\xbb\\xbf\\xd8\\x9c.txt";
        // A raw tab in the name would give more than eight fields here, so the size check below
        // also tests the escaping.
        const QList<QByteArray> row1 = lines[1].split('\t'), row2 = lines[2].split('\t');
        QCOMPARE(row1.size(), 8);
        // The first row of a group is the copy that is kept: unticked, and carrying the group
        // number. The row after it is ticked and has "*" in place of the number.
        QCOMPARE(row1[0], QByteArray("0"));
        QCOMPARE(row1[1], QByteArray("1"));
        // The time set above lies 3 seconds past a full minute (1081148823 = 60 * 18019147 + 3)
        // and is shown as 02, so an odd second goes down to the even one.
        QCOMPARE(row1[3].right(3), QByteArray(":02"));
        QCOMPARE(row1[4], QByteArray("1500"));
        QCOMPARE(row1[5], escaped);
        QCOMPARE(row1[6], QByteArray("A"));
        // The unticked copy is the one in the folder met second, and the ticked one lies in the
        // folder met first.
        QCOMPARE(row1[7], QByteArray::fromStdString(root + folders[1] + "/"));
        QCOMPARE(row2[0], QByteArray("1"));
        QCOMPARE(row2[1], QByteArray("*"));
        QCOMPARE(row2[7], QByteArray::fromStdString(root + folders[0] + "/"));
        // Only the ticked copy counts as found: its 1500 bytes are given as 1 kb.
        QCOMPARE(r.err, QByteArray("Scan/Found: 3/1\nScan done. Found 1 file(s), 1 kb in checked files.\n"));
        QVERIFY(!QFile::exists(conf())); // the scanner never writes the store
    }

    // An empty "stored" means that no settings file is written at all. "groups" is counted against
    // the three pairs of extensionTree_.
    void extensionList_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("groups");
        QTest::newRow("default list") << QStringList() << QByteArray() << 1;
        QTest::newRow("--ext upper-cased") << QStringList{"--ext", "zip"} << QByteArray() << 1;
        // The tree holds no .doc file, so 0 shows that the value after "=" was used: the default
        // list would give 1.
        QTest::newRow("--ext= form") << QStringList{"--ext=doc"} << QByteArray() << 0;
        QTest::newRow("stored list") << QStringList() << QByteArray("ExtDBL=\"zip;txt\"\n") << 2;
        // Key and value are both in lower case here. The result is 0 and not the 1 of the default
        // list, so the key was recognised.
        QTest::newRow("stored in other spelling") << QStringList() << QByteArray("extdbl=doc\n") << 0;
        // The two lists are not merged: txt and zip together would give 2.
        QTest::newRow("--ext wins over stored") << QStringList{"--ext", "txt"} << QByteArray("ExtDBL=zip\n") << 1;
        // Files without an extension take part only where every file does.
        QTest::newRow("--ext *") << QStringList{"--ext", "*"} << QByteArray() << 3;
        // One entry that is "*" once its spaces are trimmed opens the whole list to every file, so
        // the README pair counts too.
        QTest::newRow("--ext with an entry *") << QStringList{"--ext", "doc; * ;zip"} << QByteArray() << 3;
        // Entries are not patterns. If they were, z* and t* would admit the zip and txt pairs and
        // give 2.
        QTest::newRow("--ext, * inside an entry") << QStringList{"--ext", "z*;t*"} << QByteArray() << 0;
        QTest::newRow("--all") << QStringList{"--all"} << QByteArray("ExtDBL=zip\n") << 3;
    }
    void extensionList() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, stored);
        QFETCH(int, groups);
        if (!stored.isEmpty()) {
            // Opening a file for writing does not create its folder, so the folder has to be there
            // first.
            QDir().mkpath(config_.path() + QStringLiteral("/Roredidiz"));
            // The file is closed, and its buffer flushed, when this block ends. That must come
            // before run(), or the scanner could read a store that is still empty.
            QFile f(conf());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[General]\n" + stored);
        }
        const std::string& root = extensionTree_.root();
        QVERIFY(!root.empty());
        const Result r = run(args << QString::fromStdString(root));
        QCOMPARE(r.status, 0);
        // Every name occurs exactly twice, so each group has one surplus copy and the number of
        // files found equals the number of groups.
        QVERIFY2(r.err.contains("Found " + QByteArray::number(groups) + " file(s)"), r.err.constData());
        if (!stored.isEmpty()) {
            QFile f(conf());
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Compared byte for byte, so even a key respelled from extdbl to ExtDBL would fail.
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
        // On Linux /dev/full can be opened, but every write to it fails with ENOSPC as on a full
        // disk. The redirection needs a process of its own, since run() hands back the output it
        // collected.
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
        // One invalid byte, a quote, a backslash and a control character: the quote, the backslash
        // and the control character need escaping in JSON, and the invalid byte cannot be held in
        // a JSON string at all.
        const std::string odd = "odd\xff\"q\\\x01.txt";
        QVERIFY(testutil::makeDir(root + "c"));
        // The folder name is not valid UTF-8 either, so the path fields of this row have to be
        // recovered as well as the name.
        QVERIFY(::mkdir((root + "c/\xfe").c_str(), 0755) == 0);
        for (const char* f : {"a/", "b/", "c/\xfe/"})
            QVERIFY(testutil::writeFile(root + f + odd, "same"));
        // Differ in case only and form one group of three. The .doc pair below does the same with
        // a letter outside ASCII.
        for (const char* f : {"a/Pair.TXT", "b/pair.txt", "c/PAIR.txt"})
            QVERIFY(testutil::writeFile(root + f, "pair"));
        for (const char* f : {"a/"})
            QVERIFY(testutil::writeFile(root + f + std::string("\xd0\x96.doc"), "z"));
        QVERIFY(testutil::writeFile(root + "b/\xd0\xb6.DOC", "z"));
        // Both runs only list, so the tree stays the same between them and the rows can be
        // compared by index.
        const Result tsv = run({QString::fromStdString(root)});
        const Result json = run({"--format", "json", QString::fromStdString(root)});
        QCOMPARE(json.status, 0);
        QCOMPARE(json.err, tsv.err);
        QList<QByteArray> rows = tsv.out.split('\n');
        rows.removeFirst(); // the header
        rows.removeLast();  // after the last newline
        const QList<QByteArray> lines = json.out.trimmed().split('\n');
        QCOMPARE(lines.size(), rows.size());
        // Three odd names, three spellings of pair.txt and two .doc files.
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
                // A missing key reads as an empty string, which selects the plain text below.
                const QString b64 = o.value(QLatin1String(key) + QLatin1String("_base64")).toString();
                return b64.isEmpty() ? o.value(QLatin1String(key)).toString().toUtf8()
                                     : QByteArray::fromBase64(b64.toLatin1());
            };
            const QByteArray name = bytes("name"), folder = bytes("folder"), full = bytes("full_path");
            QCOMPARE(full, folder + name);
            // The path must open the way to a real file, so a single wrongly recovered byte would
            // fail here.
            QVERIFY2(exists(full.toStdString()), full.constData());
            QVERIFY(folder.startsWith(QByteArray::fromStdString(root)));
            if (name == QByteArray::fromStdString(odd)) {
                ++recovered;
                // The readable form shows U+FFFD where the invalid byte stood, which is why the
                // base64 form is needed.
                QVERIFY(o.value("name").toString().contains(QChar(0xFFFD)));
                QCOMPARE(t[5], QByteArray("odd\\xff\"q\\\\\\x01.txt"));
            }
            const qint64 group = o.value("group").toInteger();
            // A file name cannot contain a slash, so name and size cannot run together into the
            // key of another group.
            const QByteArray key = QString::fromUtf8(name).toCaseFolded().toUtf8() + '/' + t[4];
            // TSV gives the number on the first row of a group only. The other rows are checked
            // against the number remembered in groupOf.
            if (t[1] != "*") QCOMPARE(QByteArray::number(group), t[1]);
            if (groupOf.count(key))
                QCOMPARE(group, groupOf[key]);
            else
                groupOf[key] = group;
        }
        // Shows that the branch for the odd name was really taken, once for each of its three
        // files.
        QCOMPARE(recovered, 3);
        QCOMPARE(groupOf.size(), std::size_t(3));
    }

    // @DIR@ and @FILE@ stand for paths that exitStatuses() fills in. An empty stdoutHas demands
    // that stdout be empty.
    void exitStatuses_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("stdoutHas");
        QTest::addColumn<QByteArray>("stderrHas");
        QTest::newRow("no folder") << QStringList() << 2 << QByteArray() << QByteArray("usage: vidivedo-scan");
        // One bad folder refuses the whole command: the good one before it yields no rows, not
        // even the header.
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
        // The two spellings, "--ext txt" and "--ext=doc", count as the same option.
        QTest::newRow("--ext twice") << QStringList{"--ext", "txt", "--ext=doc", "@DIR@"} << 2 << QByteArray()
                                     << QByteArray("--ext given twice");
        QTest::newRow("a flag with a value")
            << QStringList{"--verify=yes", "@DIR@"} << 2 << QByteArray() << QByteArray("--verify takes no value");
        QTest::newRow("--no-verify alone")
            << QStringList{"--no-verify", "@DIR@"} << 2 << QByteArray()
            << QByteArray("--no-verify goes with --delete, --trash, --link, --reflink or --move-to");
        QTest::newRow("--verify with --no-verify")
            << QStringList{"--verify", "--delete", "--no-verify", "@DIR@"} << 2 << QByteArray()
            << QByteArray("--verify and --no-verify exclude each other");
        QTest::newRow("--no-verify with --match content")
            << QStringList{"--match", "content", "--delete", "--no-verify", "@DIR@"} << 2 << QByteArray()
            << QByteArray("--no-verify does not go with --match content");
        QTest::newRow("unknown rule") << QStringList{"--match", "size", "@DIR@"} << 2 << QByteArray()
                                      << QByteArray("--match is name, content or folders");
        QTest::newRow("--match twice") << QStringList{"--match", "name", "--match=content", "@DIR@"} << 2
                                       << QByteArray() << QByteArray("--match given twice");
        QTest::newRow("--all with --ext") << QStringList{"--ext", "txt", "--all", "@DIR@"} << 2 << QByteArray()
                                          << QByteArray("--all and --ext exclude each other");
        QTest::newRow("--ext with --all") << QStringList{"--all", "--ext=*", "@DIR@"} << 2 << QByteArray()
                                          << QByteArray("--all and --ext exclude each other");
        // The -1 is taken as the value of --max-size, although it begins like an option, and is
        // then refused.
        QTest::newRow("bad maximum size")
            << QStringList{"--max-size", "-1", "@DIR@"} << 2 << QByteArray() << QByteArray("--max-size");
        QTest::newRow("sizes the wrong way round") << QStringList{"--min-size", "2K", "--max-size", "1K", "@DIR@"} << 2
                                                   << QByteArray() << QByteArray("--min-size is above --max-size");
        QTest::newRow("bad depth") << QStringList{"--max-depth", "one", "@DIR@"} << 2 << QByteArray()
                                   << QByteArray("--max-depth needs a number");
        // Nothing is left to match once the separators are taken away, so the pattern is refused.
        QTest::newRow("--exclude of separators alone")
            << QStringList{"--exclude", "//", "@DIR@"} << 2 << QByteArray() << QByteArray("not a valid pattern: '//'");
        QTest::newRow("--exclude, a path part not a pattern")
            << QStringList{"--exclude", "src/[x", "@DIR@"} << 2 << QByteArray()
            << QByteArray("not a valid pattern: 'src/[x'");
        // The one row that really scans. Repeated flags are harmless, also as -x beside its long
        // form, whereas a repeated option with a value, such as --ext, is an error. The header is
        // printed although nothing is found.
        QTest::newRow("a flag twice means it once")
            << QStringList{"--verify", "--verify", "--no-hidden", "--no-hidden", "-x", "--one-file-system", "@DIR@"}
            << 0 << QByteArray("Check\t") << QByteArray("Verified:");
        // In "[[:alpha:]" the only closing bracket belongs to the class name, so the outer bracket
        // stays open as in the other two.
        for (const char* pattern : {"[", "[[:alpha:]", "a[b"})
            QTest::addRow("--exclude %s", pattern) << QStringList{"--exclude", pattern, "@DIR@"} << 2 << QByteArray()
                                                   << QByteArray("not a valid pattern: '") + pattern + "'";
        // Help that was asked for goes to stdout with status 0. The same usage line goes to stderr
        // with status 2 when the folder is missing.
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
        // The root ends in a slash. It is cut off so that adding "/plain-file" does not double it.
        const QString folder = QString::fromStdString(root).chopped(1);
        args.replaceInStrings(QStringLiteral("@FILE@"), folder + QStringLiteral("/plain-file"));
        args.replaceInStrings(QStringLiteral("@DIR@"), folder);
        const Result r = run(args);
        QCOMPARE(r.status, status);
        if (stdoutHas.isEmpty())
            QCOMPARE(r.out, QByteArray());
        else
            QVERIFY2(r.out.contains(stdoutHas), r.out.constData());
        // contains() is true for an empty string, so rows that leave stderrHas empty ask nothing
        // of stderr.
        QVERIFY2(r.err.contains(stderrHas), r.err.constData());
    }
};

// Makes a main() with a QCoreApplication, so the tests need no display. The moc file is included
// after it because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
