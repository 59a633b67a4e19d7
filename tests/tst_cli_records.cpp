// SPDX-License-Identifier: MIT
// What the headless scanner tells of an action: a dry run's record, which must be what the real run
// that follows does, file for file, in every format; a real run's record; and --move-to, whose
// record puts back what it moved with the script the manual page shows.

#include "clifixture.h"
#include "testutil.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <map>
#include <sys/mount.h>

using testutil::contentsOf;
using testutil::exists;

namespace {

// A line of a record: what became of a path, where it went, and why not.
struct Line {
    QString result, action, to, reason;
    bool operator==(const Line&) const = default;
};
using Lines = std::map<QString, Line>; // by path

QString text(const QJsonObject& o, const char* field) {
    const QString b64 = QString::fromLatin1(field) + QStringLiteral("_base64");
    if (o.contains(b64)) return QString::fromUtf8(QByteArray::fromBase64(o.value(b64).toString().toLatin1()));
    return o.value(QLatin1String(field)).toString();
}

Lines fromJson(const QByteArray& out) {
    Lines lines;
    for (const QByteArray& l : out.trimmed().split('\n')) {
        if (l.isEmpty()) continue;
        const QJsonObject o = QJsonDocument::fromJson(l).object();
        lines[text(o, "full_path")] = {o.value("result").toString(), o.value("action").toString(), text(o, "to"),
                                       o.value("reason").toString()};
    }
    return lines;
}

Lines fromTsv(const QByteArray& out) {
    Lines lines;
    const QList<QByteArray> rows = out.split('\n');
    if (rows.value(0) != "Result\tAction\tPath\tTo\tReason") return {{QStringLiteral("bad header"), {}}};
    for (const QByteArray& l : rows.mid(1)) {
        const QList<QByteArray> t = l.split('\t');
        if (t.size() != 5) continue;
        lines[QString::fromUtf8(t[2])] = {QString::fromUtf8(t[0]), QString::fromUtf8(t[1]), QString::fromUtf8(t[3]),
                                          QString::fromUtf8(t[4])};
    }
    return lines;
}

// A home-like tree: photos kept and their backups, a copy its owner alone may read (which a hard link
// would open to others), a file of a size of its own, and copies deep in the backup.
[[nodiscard]] bool makeHome(const std::string& root) {
    for (const char* f : {"Pictures/2024/beach.jpg", "Backup/Pictures/2024/beach.jpg", "Backup/old/beach.jpg"})
        if (!testutil::writeFile(root + f, "the beach, in JPEG")) return false;
    for (const char* f : {"Pictures/cat.jpg", "Backup/Pictures/cat.jpg"})
        if (!testutil::writeFile(root + f, "a cat")) return false;
    for (const char* f : {"Documents/notes.txt", "Backup/Documents/notes.txt"})
        if (!testutil::writeFile(root + f, "notes of mine")) return false;
    return ::chmod((root + "Backup/Documents/notes.txt").c_str(), 0600) == 0 &&
           testutil::writeFile(root + "Documents/own.txt", "of a size of its own");
}

// The tree as it stands, below root, but for what lies in skip: each file's path, bytes and mode.
QStringList snapshot(const std::string& root, const std::string& skip = {}) {
    QStringList files;
    QDirIterator it(QString::fromStdString(root), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        if (!skip.empty() && path.starts_with(skip)) continue;
        files << QString::fromStdString(path.substr(root.size())) + ' ' +
                     QString::number(testutil::statOf(path).st_mode, 8) + ' ' +
                     QString::fromLatin1(contentsOf(path).toHex());
    }
    files.sort();
    return files;
}

} // namespace

class TestCliRecords : public QObject, private testutil::CliFixture {
    Q_OBJECT

private slots:
    void cleanup() { removeStoreAndTrash(); }

    // A dry run, in each format, and the real run that follows with its record: the same files, each
    // done or skipped alike, for the same reason, going to the same place; and the real run did what
    // its record says.
    void dryRunIsTheRun_data() {
        QTest::addColumn<QStringList>("action");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("viaPlan");
        for (const char* format : {"tsv", "json", "paths0"})
            for (const bool plan : {false, true})
                for (const QStringList& action : {QStringList{"--delete"}, QStringList{"--trash"},
                                                  QStringList{"--link"}, QStringList{"--move-to", "@moved"}})
                    QTest::addRow("%s%s, %s", plan ? "--apply " : "", qPrintable(action.first()), format)
                        << action << QString::fromLatin1(format) << plan;
    }
    void dryRunIsTheRun() {
        QFETCH(QStringList, action);
        QFETCH(QString, format);
        QFETCH(bool, viaPlan);
        testutil::TempDir dir;
        const std::string top = testutil::tempPath(dir), root = top + "home/";
        QVERIFY(makeHome(root));
        QVERIFY(testutil::makeDir(top + "moved"));
        for (QString& a : action)
            if (a.startsWith(QLatin1Char('@'))) a = QString::fromStdString(top) + a.mid(1);
        QStringList args = action;
        const QStringList scan{"--all",
                               "--keep",
                               "first-folder",
                               QString::fromStdString(root + "Pictures"),
                               QString::fromStdString(root + "Documents"),
                               QString::fromStdString(root)};
        if (viaPlan) {
            const Result plan = run(QStringList{"--verify", "--format", "json"} + scan);
            QCOMPARE(plan.status, 0);
            QFile f(QString::fromStdString(top + "plan.json"));
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(plan.out) == plan.out.size());
            f.close();
            args << "--apply" << f.fileName();
        } else {
            args << scan;
        }
        const bool link = action.first() == "--link";
        const int status = link ? 3 : 0; // the copy only its owner may read is not linked
        const Result dry = run(args + QStringList{"--dry-run", "--format", format});
        QVERIFY2(dry.status == status, dry.err.constData());
        const QString record = QString::fromStdString(top + "record.json");
        const Result real = run(args + QStringList{"--record", record});
        QVERIFY2(real.status == status, real.err.constData());
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Lines done = fromJson(f.readAll());
        QCOMPARE(done.size(), std::size_t(4));

        // The dry run's lines are the real run's, "would" for "done".
        Lines would;
        if (format == "json") would = fromJson(dry.out);
        if (format == "tsv") would = fromTsv(dry.out);
        if (format == "paths0") {
            for (const QByteArray& p : dry.out.split('\0'))
                if (!p.isEmpty()) would[QString::fromUtf8(p)] = {};
            QVERIFY(dry.out.endsWith('\0'));
            QStringList donePaths, wouldPaths;
            for (const auto& [path, line] : done)
                if (line.result == "done") donePaths << path;
            for (const auto& [path, line] : would)
                wouldPaths << path;
            QCOMPARE(wouldPaths, donePaths);
        } else {
            for (auto& [path, line] : would)
                if (line.result == "would") line.result = QStringLiteral("done");
            QCOMPARE(would.size(), done.size());
            for (const auto& [path, line] : done) {
                QVERIFY2(would.count(path), qPrintable(path));
                const Line& w = would.at(path);
                QCOMPARE(w.result, line.result);
                QCOMPARE(w.action, line.action);
                QCOMPARE(w.to, line.to);
                QCOMPARE(w.reason, line.reason);
            }
        }
        // The real run did what its record says.
        const std::string notes = root + "Backup/Documents/notes.txt";
        for (const auto& [path, line] : done) {
            const std::string p = path.toStdString();
            QCOMPARE(line.result, QString(link && p == notes ? "skipped" : "done"));
            if (line.result == "skipped") {
                QVERIFY2(line.reason.startsWith("its owner or permissions differ"), qPrintable(line.reason));
                QVERIFY(exists(p));
            } else if (link) {
                QVERIFY(testutil::statOf(p).st_nlink >= 2); // a name of the file its set keeps
            } else {
                QVERIFY(!exists(p));
            }
            if (action.first() == "--move-to") {
                QVERIFY(line.to.startsWith(QString::fromStdString(top + "moved/")));
                QVERIFY(exists(line.to.toStdString()));
            } else {
                QVERIFY(line.to.isEmpty());
            }
        }
        // The dry run's summary is the real run's, in the conditional.
        const auto summary = [](QByteArray err) {
            err = err.mid(err.lastIndexOf("\n", err.indexOf(" file(s) (")) + 1);
            return err.replace("would be ", "");
        };
        QCOMPARE(summary(dry.err), summary(real.err));
    }

    // --move-to: each copy moved to the folder under its path below its start folder, a name taken
    // there given a number (and told), a copy on another file system skipped, the folder itself never
    // scanned; and the record puts it all back with the manual page's own script.
    void movedAsideAndPutBack() {
        testutil::TempDir dir;
        const std::string top = testutil::tempPath(dir), root = top + "home/", aside = root + "Duplicates/";
        QVERIFY(makeHome(root));
        // A name taken where the copy goes, and a file of the folder's own that would pair with others.
        QVERIFY(testutil::writeFile(aside + "Backup/old/beach.jpg", "not the beach"));
        QVERIFY(testutil::writeFile(aside + "cat.jpg", "a cat"));
        const bool mounted = ::geteuid() == 0 && testutil::makeDir(root + "usb") &&
                             ::mount("tmpfs", (root + "usb").c_str(), "tmpfs", 0, nullptr) == 0;
        if (mounted) QVERIFY(testutil::writeFile(root + "usb/cat.jpg", "a cat"));
        const QStringList before = snapshot(root, aside);
        const QString record = QString::fromStdString(top + "record.json");
        const Result r = run({"--all", "--move-to", QString::fromStdString(aside), "--record", record, "--keep",
                              "first-folder", QString::fromStdString(root + "Pictures"),
                              QString::fromStdString(root + "Documents"), QString::fromStdString(root)});
        QVERIFY2(r.status == (mounted ? 3 : 0), r.err.constData());
        QVERIFY2(!r.out.contains("Duplicates"), r.out.constData());
        QCOMPARE(contentsOf(aside + "Backup/Pictures/2024/beach.jpg"), QByteArray("the beach, in JPEG"));
        QCOMPARE(contentsOf(aside + "Backup/old/beach (1).jpg"), QByteArray("the beach, in JPEG"));
        QCOMPARE(contentsOf(aside + "Backup/old/beach.jpg"), QByteArray("not the beach"));
        QCOMPARE(contentsOf(aside + "Backup/Documents/notes.txt"), QByteArray("notes of mine"));
        QCOMPARE(contentsOf(aside + "Backup/Pictures/cat.jpg"), QByteArray("a cat"));
        QVERIFY2(r.err.contains("vidivedo-scan: moved under another name, its own being taken: " +
                                QByteArray::fromStdString(aside) + "Backup/old/beach (1).jpg\n"),
                 r.err.constData());
        if (mounted) {
            QVERIFY2(r.err.contains("skipped, on another file system than the folder it goes to: it is never copied: " +
                                    QByteArray::fromStdString(root) + "usb/cat.jpg\n"),
                     r.err.constData());
            QVERIFY(exists(root + "usb/cat.jpg"));
        }

        // The manual page's script, as the page shows it.
        QFile page(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../docs/man/vidivedo-scan.1.in"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString man = QString::fromUtf8(page.readAll());
        const qsizetype at = man.indexOf(QStringLiteral("puts back what it moved"));
        QVERIFY(at > 0);
        const qsizetype from = man.indexOf(QStringLiteral(".EX\n"), at) + 4,
                        to = man.indexOf(QStringLiteral(".EE"), from);
        QString script = man.mid(from, to - from);
        script.replace(QStringLiteral("\\(aq"), QStringLiteral("'"))
            .replace(QStringLiteral("\\-"), QStringLiteral("-"));
        script.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        QProcess sh;
        sh.setWorkingDirectory(QString::fromStdString(top));
        sh.start(QStringLiteral("bash"), {QStringLiteral("-euc"), script});
        QVERIFY(sh.waitForFinished(60000));
        QVERIFY2(sh.exitCode() == 0, sh.readAllStandardError().constData());
        QCOMPARE(snapshot(root, aside), before);
        if (mounted) QVERIFY(::umount2((root + "usb").c_str(), MNT_DETACH) == 0);
    }
};

QTEST_GUILESS_MAIN(TestCliRecords)
#include "tst_cli_records.moc"
