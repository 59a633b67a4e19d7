// SPDX-License-Identifier: MIT
// The text helpers, and the table and list structures a scan fills.

#include "core/rowtexts.h"
#include "core/scanstate.h"
#include "core/text.h"
#include "core/walkrule.h"

#include <QRandomGenerator>
#include <QTest>

#include <limits>
#include <set>

using namespace vidivedo;

// Checks the text helpers behind the columns and filters, then the containers that hold files,
// folders and result rows. For a table-driven test, Qt Test calls the slot ending in _data first,
// then runs the slot of the same base name once per row, which fetches its columns by name; a
// column name or type changed in one must be changed in the other. Names travel as raw bytes,
// through QByteArray and the bytes helper, because several are deliberately not valid UTF-8. The
// container tests build their own tables and share no state, so the slots do not depend on their
// order.
class TestCore : public QObject {
    Q_OBJECT

    std::string bytes(const QByteArray& b) { return std::string(b.constData(), std::size_t(b.size())); }

private slots:
    void upString_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("mixed") << "mp3;Wav"
                               << "MP3;WAV";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blanks and digits kept") << "mp3; avi 2"
                                                << "MP3; AVI 2";
        // Only a to z change: the final x becomes X while ä and дос keep their case, which the
        // extension filter has to allow for.
        QTest::newRow("letters beyond a-z kept") << QString::fromUtf8("ä.дос;x") << QString::fromUtf8("ä.дос;X");
    }
    void upString() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(UpString(in), out);
    }

    // The key is what follows the last dot, cut to three characters, with ASCII letters in upper
    // case. A name without a dot and one that ends in a dot both give the empty key.
    void extKey_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("txt") << QByteArray("report.txt") << QByteArray("TXT");
        QTest::newRow("long") << QByteArray("photo.jpeg") << QByteArray("JPE");
        QTest::newRow("last dot") << QByteArray("a.tar.gz") << QByteArray("GZ");
        QTest::newRow("trailing dot") << QByteArray("name.") << QByteArray("");
        QTest::newRow("no dot") << QByteArray("README") << QByteArray("");
        // A leading dot counts like any other, so .bashrc has the extension bashrc and the key
        // BAS.
        QTest::newRow("dot file") << QByteArray(".bashrc") << QByteArray("BAS");
        // The cut is by characters, not bytes: four Cyrillic letters take eight bytes, and the key
        // keeps the first three letters, six bytes. Cutting at three bytes would split the second
        // letter.
        QTest::newRow("utf8 chars count once")
            << QByteArray("x.\xd0\xb4\xd0\xbe\xd1\x81\xd1\x85") << QByteArray("\xd0\xb4\xd0\xbe\xd1\x81");
        QTest::newRow("invalid byte counts once") << QByteArray("a.t\xffxt") << QByteArray("T\xffX");
    }
    void extKey() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, key);
        QCOMPARE(QByteArray::fromStdString(ExtKey(bytes(name))), key);
    }

    // The key is searched for as a plain substring of the whole filter text, not compared entry by
    // entry. That is why OC, D and even a lone separator pass, and why JPE fails unless the filter
    // holds those three letters in a row.
    void extensionFilter_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("passes");
        const QString def = DefaultExtensions;
        QTest::newRow("listed") << QByteArray("a.txt") << def << true;
        QTest::newRow("jpeg is JPE") << QByteArray("photo.jpeg") << def << false;
        QTest::newRow("substring OC") << QByteArray("x.oc") << def << true;
        QTest::newRow("substring D") << QByteArray("x.d") << def << true;
        QTest::newRow("separators too") << QByteArray("x.;") << def << true;
        // An empty key is refused outright. A bare substring search would find it in every filter
        // and let in files without an extension.
        QTest::newRow("no dot") << QByteArray("txt") << def << false;
        QTest::newRow("trailing dot") << QByteArray("a.") << def << false;
        QTest::newRow("empty filter") << QByteArray("a.txt") << QString() << false;
        QTest::newRow("JPEG lets jpe in") << QByteArray("a.jpe") << QStringLiteral("JPEG") << true;
        // The key is already TXT and the filter is taken as it stands, so a filter in lower case
        // matches no ASCII letters; it has to be put in upper case beforehand.
        QTest::newRow("case-sensitive search") << QByteArray("a.txt") << QStringLiteral("txt") << false;
        // The key keeps the lower case of дос, since only ASCII letters are raised. The match
        // comes from the second entry; ДОС alone would not let this file in.
        QTest::newRow("non-ASCII extension")
            << QByteArray("a.\xd0\xb4\xd0\xbe\xd1\x81") << QString::fromUtf8("ДОС;дос") << true;
        // The raw byte A9 must not match inside the UTF-8 of é (C3 A9).
        QTest::newRow("invalid byte never matches") << QByteArray("a.\xa9") << QString::fromUtf8("é") << false;
    }
    void extensionFilter() {
        QFETCH(QByteArray, name);
        QFETCH(QString, filter);
        QFETCH(bool, passes);
        QCOMPARE(extensionPasses(ExtKey(bytes(name)), filter.toStdString()), passes);
    }

    void smallHelpers() {
        QCOMPARE(TwoDigits(7), QStringLiteral("07"));
        QCOMPARE(TwoDigits(10), QStringLiteral("10"));
        QCOMPARE(TwoDigits(0), QStringLiteral("00"));
        QCOMPARE(AddSlash(QStringLiteral("/data")), QStringLiteral("/data/"));
        QCOMPARE(AddSlash(QStringLiteral("/data/")), QStringLiteral("/data/"));
        QCOMPARE(AddSlash(QStringLiteral("/")), QStringLiteral("/"));
        // An empty path stays empty: with a slash added it would name the root folder.
        QCOMPARE(AddSlash(QString()), QString());
        QCOMPARE(AddSlash(std::string("rel")), std::string("rel/"));
        QCOMPARE(withFullStop(QStringLiteral("Unable to create directory")),
                 QStringLiteral("Unable to create directory."));
        // A text that ends in a quotation mark is left without a full stop, as are one that
        // already has it and an empty one.
        QCOMPARE(withFullStop(QStringLiteral("Failed to set data for 'ExtDbl'")),
                 QStringLiteral("Failed to set data for 'ExtDbl'"));
        QCOMPARE(withFullStop(QStringLiteral("Done.")), QStringLiteral("Done."));
        QCOMPARE(withFullStop(QString()), QString());
    }

    // Exact halves go to the even neighbour: 12.5 gives 12 but 37.5 gives 38. Rounding halves up
    // would turn the first into 13.
    void roundHalfEven_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("rounded");
        QTest::newRow("12.5") << 12.5 << 12;
        QTest::newRow("37.5") << 37.5 << 38;
        QTest::newRow("50") << 50.0 << 50;
        QTest::newRow("0.5") << 0.5 << 0;
        QTest::newRow("1.5") << 1.5 << 2;
        QTest::newRow("66.67") << 200.0 / 3.0 << 67;
        QTest::newRow("1 of 8 folders") << 1 * 100.0 / 8 << 12;
    }
    void roundHalfEven() {
        QFETCH(double, value);
        QFETCH(int, rounded);
        // The qualifier is needed: inside the class the plain name means this test slot, which
        // hides the function under test.
        QCOMPARE(vidivedo::roundHalfEven(value), rounded);
    }

    // Display texts map bytes that are not UTF-8 losslessly, so two names never show as one.
    void displayNamesAreLossless_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("ascii") << QByteArray("plain.txt");
        QTest::newRow("utf8") << QByteArray("\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82.doc");
        QTest::newRow("latin1 byte") << QByteArray("caf\xe9.txt");
        QTest::newRow("truncated sequence") << QByteArray("a\xe2\x82.txt");
        // C0 AF is an overlong encoding of the slash, which UTF-8 forbids. It must come back as
        // the same two bytes and not as a path separator.
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf");
        QTest::newRow("surrogate bytes") << QByteArray("\xed\xa0\x80");
    }
    void displayNamesAreLossless() {
        QFETCH(QByteArray, name);
        const QString shown = displayName(bytes(name));
        QCOMPARE(QByteArray::fromStdString(encodeName(shown)), name);
        // One more stray byte at the end must change the text, so such bytes are neither dropped
        // nor ignored.
        QVERIFY(displayName(bytes(name + "\xff")) != shown);
    }

    // Unlike the upper-casing of extensions, folding covers letters beyond ASCII. Bytes that are
    // not UTF-8 pass through unchanged and stay distinct from each other and from real characters.
    void foldName_data() {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("ascii case") << QByteArray("Readme.TXT") << QByteArray("README.txt") << true;
        QTest::newRow("cyrillic case") << QByteArray("\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82.DOC")
                                       << QByteArray("\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82.doc") << true;
        QTest::newRow("accented case") << QByteArray("\xc3\x89t\xc3\xa9.txt") << QByteArray("\xc3\xa9T\xc3\x89.TXT")
                                       << true;
        QTest::newRow("case around invalid byte") << QByteArray("a\xff.txt") << QByteArray("A\xff.TXT") << true;
        QTest::newRow("different invalid bytes") << QByteArray("a\xff.txt") << QByteArray("a\xfe.txt") << false;
        QTest::newRow("raw byte vs its character") << QByteArray("\xe9.txt") << QByteArray("\xc3\xa9.txt") << false;
        // Folding maps one character to one character; a full Unicode case folding would turn ß
        // into ss and make two different files look like duplicates.
        QTest::newRow("sharp s is not ss") << QByteArray("\xc3\x9f.txt") << QByteArray("ss.txt") << false;
        QTest::newRow("different names") << QByteArray("a.txt") << QByteArray("b.txt") << false;
    }
    void foldName() {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, same);
        std::string fa, fb;
        vidivedo::foldName(bytes(a), fa);
        vidivedo::foldName(bytes(b), fb);
        QCOMPARE(fa == fb, same);
    }

    // The offset in seconds is added to the UTC time before it is split into date and time, and
    // the seconds are then lowered to an even number: 07:07:03 with 7200 becomes 09:07:03 and
    // shows as 09:07:02.
    void timeTexts_data() {
        QTest::addColumn<qint64>("utc");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        // 2004-04-05 07:07:03 UTC
        QTest::newRow("odd second rounds down") << qint64(1081148823) << 7200 << "2004-04-05"
                                                << "09:07:02";
        QTest::newRow("even second kept") << qint64(1081148822) << 0 << "2004-04-05"
                                          << "07:07:02";
        QTest::newRow("offset crosses midnight") << qint64(1081148823) << -8 * 3600 << "2004-04-04"
                                                 << "23:07:02";
        // One second before the epoch is 23:59:59 on the previous day and shows as 23:59:58.
        // Division that truncates towards zero would land in 1970 instead.
        QTest::newRow("before 1970") << qint64(-1) << 0 << "1969-12-31"
                                     << "23:59:58";
        QTest::newRow("before 1980") << qint64(0) << 0 << "1970-01-01"
                                     << "00:00:00";
        QTest::newRow("after 2107") << qint64(7258118400) << 0 << "2200-01-01"
                                    << "00:00:00";
        QTest::newRow("leap day") << qint64(951782400) << 0 << "2000-02-29"
                                  << "00:00:00";
        // The ends of the 64-bit range: an offset that would carry past them is held at the end.
        const qint64 last = std::numeric_limits<qint64>::max(), first = std::numeric_limits<qint64>::min();
        // Nine hours more would overflow the signed 64-bit value, so the time stays at 15:30:07
        // and shows as 15:30:06. The next row moves away from the end, so its offset applies in
        // full.
        QTest::newRow("last second, east") << last << 9 * 3600 << "292277026596-12-04"
                                           << "15:30:06";
        QTest::newRow("last second, west") << last << -3600 << "292277026596-12-04"
                                           << "14:30:06";
        QTest::newRow("first second, west") << first << -5 * 3600 << "-292277022657-01-27"
                                            << "08:29:52";
        QTest::newRow("first second, east") << first << 3600 << "-292277022657-01-27"
                                            << "09:29:52";
    }
    void timeTexts() {
        QFETCH(qint64, utc);
        QFETCH(int, offset);
        QFETCH(QString, date);
        QFETCH(QString, time);
        QCOMPARE(dateText(utc, offset), date);
        QCOMPARE(timeText(utc, offset), time);
    }

    // The word is a sum of bits: 1 read-only, 2 hidden, 4 system, 32 archive. The letter depends
    // on the whole word, not on single bits: 33 (32 + 1) gives R, but 1 alone and the mixtures 34,
    // 6 and 35 give a dash.
    void attrLetters_data() {
        QTest::addColumn<uint>("word");
        QTest::addColumn<QString>("letter");
        QTest::newRow("archive") << 32u << "A";
        QTest::newRow("archive read-only") << 33u << "R";
        QTest::newRow("hidden") << 2u << "H";
        QTest::newRow("system") << 4u << "S";
        QTest::newRow("read-only alone") << 1u << "-";
        QTest::newRow("archive hidden") << 34u << "-";
        QTest::newRow("hidden system") << 6u << "-";
        QTest::newRow("read-only dot file") << 35u << "-";
    }
    void attrLetters() {
        QFETCH(uint, word);
        QFETCH(QString, letter);
        QCOMPARE(rowtexts::attrLetter(word), letter);
    }

    // The index stays exact past many growths, and keeps the first row of each name and size.
    void seenTableLookups() {
        FileStore files;
        SeenTable table;
        table.create();
        const std::uint32_t folder = files.addFolder("/x/");
        platform::FileInfo info;
        info.kind = platform::Kind::File;
        const int n = 50000;
        // Sizes repeat from 0 to 6 while names and inodes are unique, so no lookup before its
        // append may find anything. One append per pass also makes the row number equal to i,
        // which the second loop relies on.
        for (int i = 0; i < n; ++i) {
            info.size = i % 7;
            info.ino = std::uint64_t(i);
            const std::string name = "File" + std::to_string(i) + ".TXT";
            const auto f = files.add(folder, name, info);
            std::string folded;
            vidivedo::foldName(name, folded);
            QCOMPARE(table.lookup(files, folded, info.size), SeenTable::NotFound);
            table.append(files, f, folded);
            table.markMet(files, f);
        }
        for (int i = 0; i < n; i += 997) {
            std::string folded;
            vidivedo::foldName("file" + std::to_string(i) + ".txt", folded);
            QCOMPARE(table.lookup(files, folded, i % 7), i);
            // The right name with a size one off must miss: a match needs both.
            QCOMPARE(table.lookup(files, folded, i % 7 + 1), SeenTable::NotFound);
            QVERIFY(table.fileMet(files, 0, std::uint64_t(i)));
        }
        // Inode 0 was recorded on device 0 only, so the same inode on device 1 counts as another
        // file.
        QVERIFY(!table.fileMet(files, 1, 0));
        table.release();
        QVERIFY(!table.exists());
    }

    // The set of folders met, against a plain set, through growths and removals that leave entries
    // behind the gaps they make (many folders of one device whose inodes crowd a few slots), and the
    // one device number that marks a free slot.
    void metFoldersAgreeWithASet() {
        MetFolders met;
        std::set<std::pair<std::uint64_t, std::uint64_t>> plain;
        // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
        QRandomGenerator random(17);
        for (int round = 0; round < 200000; ++round) {
            // About a fifth of the ids get the all-ones device, the rest devices 0 to 3. With 3000
            // inodes there are at most 15000 different ids, so 200000 rounds hit the same ones
            // again and again.
            const FolderId id{random.bounded(5) == 0 ? ~0ull : std::uint64_t(random.bounded(4)),
                              std::uint64_t(random.bounded(3000))};
            // About one round in three erases, often an id that is not there; that must leave the
            // size as it was.
            if (random.bounded(3) == 0) {
                met.erase(id);
                plain.erase({id.dev, id.ino});
            } else {
                QCOMPARE(met.insert(id), plain.insert({id.dev, id.ino}).second);
            }
            QCOMPARE(met.size(), plain.size());
        }
        // An id lost during a removal shows up here, because inserting it again would report it as
        // new.
        for (const auto& [dev, ino] : plain)
            QVERIFY(!met.insert({dev, ino}));
        met.clear();
        QCOMPARE(met.size(), std::size_t(0));
        // Clearing must also forget ids on the all-ones device, so this one has to count as new,
        // whether or not it was met before.
        QVERIFY(met.insert({~0ull, 5}));
    }

    void removeCheckedKeepsOrder() {
        ResultList list;
        for (std::uint32_t i = 0; i < 10; ++i)
            list.append(i, i);
        // The ticked rows cover the first, the last and two neighbours, the places where closing
        // the gaps can go wrong. Six of the ten rows remain, in their old order.
        for (std::size_t i : {0u, 3u, 4u, 9u})
            list.setChecked(i, true);
        list.removeChecked();
        QCOMPARE(list.size(), std::size_t(6));
        const std::uint32_t expect[] = {1, 2, 5, 6, 7, 8};
        for (std::size_t i = 0; i < 6; ++i)
            QCOMPARE(list.at(i).file, expect[i]);
    }
};

QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
