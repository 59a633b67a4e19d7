// SPDX-License-Identifier: MIT
// The text helpers, the table and list structures, and the settings store.

#include "core/appinfo.h"
#include "core/rowtexts.h"
#include "core/scanstate.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/walkrule.h"
#include "testutil.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <set>
#include <thread>

using namespace vidivedo;

class TestCore : public QObject {
    Q_OBJECT

    QTemporaryDir settingsDir_;

    std::string bytes(const QByteArray& b) { return std::string(b.constData(), std::size_t(b.size())); }
    QString storeFile() const { return testutil::settingsFile(settingsDir_); }
    [[nodiscard]] bool writeStore(const QByteArray& contents) {
        QDir().mkpath(QFileInfo(storeFile()).path());
        QFile f(storeFile());
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(contents) == contents.size()) return true;
        qWarning("cannot write %s: %s", qPrintable(storeFile()), qPrintable(f.errorString()));
        return false;
    }
    QByteArray storeText() const {
        QFile f(storeFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // What Qt's settings read from a store of these bytes: from a file of its own, so that nothing Qt
    // remembers of an earlier file of the same name counts.
    static QVariant qtReads(const QByteArray& store, const char* key) {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/store.conf");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(store) != store.size()) return QStringLiteral("(not written)");
        f.close();
        return QSettings(file, QSettings::IniFormat).value(QLatin1String(key));
    }
    // Activation, then the save button with "DOC": the error each reported, or nothing.
    struct StoreErrors {
        QString atStart, atSave;
    };
    static StoreErrors activateAndSave(QString& ext) {
        return {words(settings::activate(ext)), words(settings::saveExtensions(QStringLiteral("DOC")))};
    }
    // What a failure says; nothing when there was none.
    static QString words(const platform::Result& r) { return r ? QString() : QString::fromStdString(r.message()); }
    // The stored list; error gets what a failure to read it says.
    static std::optional<QString> readList(QString* error = nullptr) {
        std::optional<QString> list;
        const platform::Result r = settings::readExtensions(list);
        if (error) *error = words(r);
        return list;
    }
    // The three descriptive values as activation writes them.
    static QByteArray descriptive() {
        return "DisplayName=Vidivedo\nVersion=1.0\nURL=" + appinfo::HomeUrl.toUtf8() + "\n";
    }

private slots:
    void initTestCase() { testutil::isolateSettings(settingsDir_); }

    void upString_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("mixed") << "mp3;Wav"
                               << "MP3;WAV";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blanks and digits kept") << "mp3; avi 2"
                                                << "MP3; AVI 2";
        QTest::newRow("letters beyond a-z kept") << QString::fromUtf8("ä.дос;x") << QString::fromUtf8("ä.дос;X");
    }
    void upString() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(UpString(in), out);
    }

    void extKey_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("txt") << QByteArray("report.txt") << QByteArray("TXT");
        QTest::newRow("long") << QByteArray("photo.jpeg") << QByteArray("JPE");
        QTest::newRow("last dot") << QByteArray("a.tar.gz") << QByteArray("GZ");
        QTest::newRow("trailing dot") << QByteArray("name.") << QByteArray("");
        QTest::newRow("no dot") << QByteArray("README") << QByteArray("");
        QTest::newRow("dot file") << QByteArray(".bashrc") << QByteArray("BAS");
        QTest::newRow("utf8 chars count once")
            << QByteArray("x.\xd0\xb4\xd0\xbe\xd1\x81\xd1\x85") << QByteArray("\xd0\xb4\xd0\xbe\xd1\x81");
        QTest::newRow("invalid byte counts once") << QByteArray("a.t\xffxt") << QByteArray("T\xffX");
    }
    void extKey() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, key);
        QCOMPARE(QByteArray::fromStdString(ExtKey(bytes(name))), key);
    }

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
        QTest::newRow("no dot") << QByteArray("txt") << def << false;
        QTest::newRow("trailing dot") << QByteArray("a.") << def << false;
        QTest::newRow("empty filter") << QByteArray("a.txt") << QString() << false;
        QTest::newRow("JPEG lets jpe in") << QByteArray("a.jpe") << QStringLiteral("JPEG") << true;
        QTest::newRow("case-sensitive search") << QByteArray("a.txt") << QStringLiteral("txt") << false;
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
        QCOMPARE(AddSlash(QString()), QString());
        QCOMPARE(AddSlash(std::string("rel")), std::string("rel/"));
        QCOMPARE(withFullStop(QStringLiteral("Unable to create directory")),
                 QStringLiteral("Unable to create directory."));
        QCOMPARE(withFullStop(QStringLiteral("Failed to set data for 'ExtDbl'")),
                 QStringLiteral("Failed to set data for 'ExtDbl'"));
        QCOMPARE(withFullStop(QStringLiteral("Done.")), QStringLiteral("Done."));
        QCOMPARE(withFullStop(QString()), QString());
    }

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
        QCOMPARE(vidivedo::roundHalfEven(value), rounded);
    }

    // Display texts map bytes that are not UTF-8 losslessly, so two names never show as one.
    void displayNamesAreLossless_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("ascii") << QByteArray("plain.txt");
        QTest::newRow("utf8") << QByteArray("\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82.doc");
        QTest::newRow("latin1 byte") << QByteArray("caf\xe9.txt");
        QTest::newRow("truncated sequence") << QByteArray("a\xe2\x82.txt");
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf");
        QTest::newRow("surrogate bytes") << QByteArray("\xed\xa0\x80");
    }
    void displayNamesAreLossless() {
        QFETCH(QByteArray, name);
        const QString shown = displayName(bytes(name));
        QCOMPARE(QByteArray::fromStdString(encodeName(shown)), name);
        QVERIFY(displayName(bytes(name + "\xff")) != shown);
    }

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
            QCOMPARE(table.lookup(files, folded, i % 7 + 1), SeenTable::NotFound);
            QVERIFY(table.fileMet(files, 0, std::uint64_t(i)));
        }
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
        QRandomGenerator random(17);
        for (int round = 0; round < 200000; ++round) {
            const FolderId id{random.bounded(5) == 0 ? ~0ull : std::uint64_t(random.bounded(4)),
                              std::uint64_t(random.bounded(3000))};
            if (random.bounded(3) == 0) {
                met.erase(id);
                plain.erase({id.dev, id.ino});
            } else {
                QCOMPARE(met.insert(id), plain.insert({id.dev, id.ino}).second);
            }
            QCOMPARE(met.size(), plain.size());
        }
        for (const auto& [dev, ino] : plain)
            QVERIFY(!met.insert({dev, ino}));
        met.clear();
        QCOMPARE(met.size(), std::size_t(0));
        QVERIFY(met.insert({~0ull, 5}));
    }

    void removeCheckedKeepsOrder() {
        ResultList list;
        for (std::uint32_t i = 0; i < 10; ++i)
            list.append(i, i);
        for (std::size_t i : {0u, 3u, 4u, 9u})
            list.setChecked(i, true);
        list.removeChecked();
        QCOMPARE(list.size(), std::size_t(6));
        const std::uint32_t expect[] = {1, 2, 5, 6, 7, 8};
        for (std::size_t i = 0; i < 6; ++i)
            QCOMPARE(list.at(i).file, expect[i]);
    }

    // --- Settings

    void cleanup() { QFile::remove(testutil::settingsFile(settingsDir_)); }

    void firstActivationStoresAllValues() {
        QString ext = DefaultExtensions;
        QVERIFY(settings::activate(ext));
        QCOMPARE(ext, DefaultExtensions);
        QSettings s(testutil::settingsFile(settingsDir_), QSettings::IniFormat);
        QCOMPARE(s.value("DisplayName").toString(), QStringLiteral("Vidivedo"));
        QCOMPARE(s.value("Version").toString(), QStringLiteral("1.0"));
        QVERIFY(s.value("URL").toString().startsWith(QStringLiteral("http://")));
        QCOMPARE(s.value("ExtDBL").toString(), DefaultExtensions);
    }

    void storedListsAreRead_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::newRow("lower case list") << "ExtDBL"
                                         << "mp3;avi";
        QTest::newRow("empty list") << "ExtDBL"
                                    << "";
        QTest::newRow("other spelling") << "extdbl"
                                        << "doc";
        QTest::newRow("save's spelling") << "ExtDbl"
                                         << "wav";
    }
    void storedListsAreRead() {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        {
            QSettings s(testutil::settingsFile(settingsDir_), QSettings::IniFormat);
            s.setValue(key, stored);
            s.setValue("DisplayName", "old");
        }
        QString ext = DefaultExtensions;
        QVERIFY(settings::activate(ext));
        QCOMPARE(ext, stored); // kept as read, never overwritten
        QCOMPARE(*readList(), stored);
        // Saving rewrites the one entry, whichever spelling wrote it.
        QVERIFY(settings::saveExtensions(QStringLiteral("MP3; AVI")));
        QSettings s(testutil::settingsFile(settingsDir_), QSettings::IniFormat);
        QStringList extKeys;
        for (const QString& k : s.childKeys())
            if (k.compare(QStringLiteral("extdbl"), Qt::CaseInsensitive) == 0) extKeys << k;
        QCOMPARE(extKeys, QStringList{key});
        QCOMPARE(s.value(key).toString(), QStringLiteral("MP3; AVI"));
        QCOMPARE(s.value("DisplayName").toString(), QStringLiteral("Vidivedo"));
    }

    // A value of another type than text is reported at every start and stays on disk as it was; the
    // descriptive values are written all the same, before the report.
    void storedValuesOfOtherTypes_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("an integer") << QByteArray("ExtDBL=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)");
        QTest::newRow("bytes") << QByteArray("ExtDBL=@ByteArray(mp3)");
        QTest::newRow("a list of quoted texts") << QByteArray("ExtDBL=\"mp3\", \"avi\"");
        QTest::newRow("no value at all") << QByteArray("ExtDBL=@Invalid()");
        QTest::newRow("a size") << QByteArray("extdbl=@Size(1 2)");
    }
    void storedValuesOfOtherTypes() {
        QFETCH(QByteArray, line);
        QVERIFY(writeStore("[General]\n" + line + "\nDisplayName=old\n"));
        for (int start = 1; start <= 2; ++start) {
            QString ext = DefaultExtensions;
            QCOMPARE(words(settings::activate(ext)), QStringLiteral("Invalid data type for 'ExtDBL'"));
            QCOMPARE(ext, DefaultExtensions);
            QCOMPARE(storeText(), "[General]\nVersion=1.0\nURL=" + appinfo::HomeUrl.toUtf8() + "\n" + line +
                                      "\nDisplayName=Vidivedo\n");
        }
        QString error;
        QVERIFY(!readList(&error));
        QCOMPARE(error, QStringLiteral("Invalid data type for 'ExtDBL'"));
        // The save button replaces it with the text.
        QVERIFY(settings::saveExtensions(QStringLiteral("WAV")));
        QCOMPARE(*readList(), QStringLiteral("WAV"));
    }

    void unwritableStore() {
        // A store under a regular file cannot be created, even by root.
        QTemporaryDir dir;
        QVERIFY(testutil::makeFile(dir.path().toStdString() + "/blocker"));
        testutil::setSettingsFolder(dir.path() + "/blocker");
        QString ext = DefaultExtensions;
        const StoreErrors errors = activateAndSave(ext);
        testutil::isolateSettings(settingsDir_);
        QCOMPARE(errors.atStart, QStringLiteral("Failed to set data for 'DisplayName'"));
        QCOMPARE(errors.atSave, QStringLiteral("Failed to set data for 'ExtDbl'"));
    }

    // Stores as a person or an accident may leave them. Each list is read whole, or as far as it
    // can be read; a store whose values are all in place is left as it is, byte for byte; a damaged
    // one is no failure to write: the values are written and no error is raised.
    void storesAsFound_data() {
        QTest::addColumn<QByteArray>("store");
        QTest::addColumn<QString>("list"); // null: none could be read, the default is stored
        QTest::addColumn<bool>("untouched");
        const QByteArray d = descriptive();
        QTest::newRow("unquoted ;") << "[General]\n" + d + "ExtDBL=mp3;avi\n"
                                    << "mp3;avi" << true;
        QTest::newRow("unquoted , and blanks") << "[General]\n" + d + "ExtDBL = mp3, avi ;wav \r\n"
                                               << "mp3, avi ;wav" << true;
        QTest::newRow("before any section") << d + "extdbl=doc;txt\n"
                                            << "doc;txt" << true;
        QTest::newRow("quoted") << "[General]\n" + d + "ExtDBL=\"mp3;avi\"\n"
                                << "mp3;avi" << true;
        QTest::newRow("the last line counts") << "[General]\n" + d + "ExtDBL=a;b\nExtDBL=wav\n"
                                              << "wav" << true;
        QTest::newRow("other section") << "[General]\n" + d + "ExtDBL=wav\n[Other]\nExtDBL=a;b\n"
                                       << "wav" << true;
        QTest::newRow("ends at a zero") << "[General]\n" + d + "ExtDBL=mp3\\0avi\n"
                                        << "mp3" << true;
        QTest::newRow("unterminated section")
            << QByteArray("[General]\nExtDBL=\"mp3;avi\"\n[Broken\n") << "mp3;avi" << false;
        QTest::newRow("quoted tail") << "[General]\n" + d + "ExtDBL=mp3;\"avi\"\n"
                                     << "mp3;\"avi\"" << true;
        QTest::newRow("quoted head") << "[General]\n" + d + "ExtDBL=\"mp3\";avi\n"
                                     << "mp3" << true;
        QTest::newRow("quotes inside") << "[General]\n" + d + "ExtDBL=mp3 \"a;b\" x\n"
                                       << "mp3 a;bx" << true;
        QTest::newRow("blanks around") << "[General]\n" + d + "ExtDBL=  mp3 avi \t\n"
                                       << "mp3 avi" << true;
        QTest::newRow("escapes") << "[General]\n" + d + "ExtDBL=\"a\\tb\\x41\\101\\\"\"\n"
                                 << "a\tbAA\"" << true;
        QTest::newRow("a number") << "[General]\n" + d + "ExtDBL=5\n"
                                  << "5" << true;
        QTest::newRow("text in a variant")
            << "[General]\n" + d + "ExtDBL=@Variant(\\0\\0\\0\\n\\0\\0\\0\\x6\\0m\\0p\\0\\x33)\n"
            << "mp3" << true;
        QTest::newRow("text typed as text") << "[General]\n" + d + "ExtDBL=@String(mp3)\n"
                                            << "mp3" << true;
        QTest::newRow("text starting with @") << "[General]\n" + d + "ExtDBL=@@mp3\n"
                                              << "@mp3" << true;
        QTest::newRow("escaped name") << "[General]\n" + d + "Ext%44BL=wav\n"
                                      << "wav" << true;
        QTest::newRow("name in a section of its own") << "[General]\n" + d + "[ExtDBL]\nExtDBL=wav\n"
                                                      << QString() << false;
        QTest::newRow("general in other letters") << "[general]\n" + d + "ExtDBL=wav\n"
                                                  << "wav" << true;
        QTest::newRow("byte order mark, CR LF") << "\xef\xbb\xbf[General]\r\n" + d + "ExtDBL=mp3;avi\r\n"
                                                << "mp3;avi" << true;
        QTest::newRow("comments") << "; mine\n[General]\n" + d + "  ; ExtDBL=wav\nExtDBL=mp3\n"
                                  << "mp3" << true;
        QByteArray noise(300, 0);
        QRandomGenerator random(9);
        for (char& c : noise)
            c = char(random.bounded(256));
        QTest::newRow("300 random bytes") << noise << QString() << false;
    }
    void storesAsFound() {
        QFETCH(QByteArray, store);
        QFETCH(QString, list);
        QFETCH(bool, untouched);
        QVERIFY(writeStore(store));
        QString ext = DefaultExtensions;
        QVERIFY(settings::activate(ext));
        QCOMPARE(ext, list.isNull() ? DefaultExtensions : list);
        QCOMPARE(*readList(), ext);
        if (untouched) QCOMPARE(storeText(), store);
        QCOMPARE(QSettings(storeFile(), QSettings::IniFormat).value("DisplayName").toString(),
                 QStringLiteral("Vidivedo"));
        QVERIFY(settings::saveExtensions(QStringLiteral("WAV")));
        QCOMPARE(*readList(), QStringLiteral("WAV"));
    }

    // Activation never rewrites a stored list, whatever it holds, even when it writes the other values.
    void handWrittenListsAreNeverOverwritten_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("list");
        QTest::newRow("semicolons") << QByteArray("ExtDBL=mp3;avi") << "mp3;avi";
        QTest::newRow("quoted tail") << QByteArray("ExtDBL=mp3;\"avi\"") << "mp3;\"avi\"";
        QTest::newRow("commas and blanks") << QByteArray("ExtDBL = mp3, avi ,, wav") << "mp3, avi ,, wav";
        QTest::newRow("blanks alone") << QByteArray("ExtDBL=mp3 avi") << "mp3 avi";
        QTest::newRow("quotes alone") << QByteArray("ExtDBL=\"mp3\" avi") << "mp3avi";
        QTest::newRow("backslashes") << QByteArray("ExtDBL=c:\\mp3;\\") << "c:\\mp3;\\";
        QTest::newRow("comment after it") << QByteArray("ExtDBL=mp3 ; avi") << "mp3 ; avi";
        QTest::newRow("letters of other scripts") << QByteArray("ExtDBL=ёж;日本") << QString::fromUtf8("ёж;日本");
    }
    void handWrittenListsAreNeverOverwritten() {
        QFETCH(QByteArray, line);
        QFETCH(QString, list);
        QVERIFY(writeStore("[General]\n" + line + "\nURL=http://old\n"));
        QString ext = DefaultExtensions;
        QVERIFY(settings::activate(ext));
        QCOMPARE(ext, list);
        QCOMPARE(storeText(),
                 "[General]\nDisplayName=Vidivedo\nVersion=1.0\n" + line + "\nURL=" + appinfo::HomeUrl.toUtf8() + "\n");
        QCOMPARE(*readList(), list);
    }

    // A write changes the lines of its values and adds the missing ones at the top of the top level;
    // every other line stays byte for byte.
    void writesChangeOnlyTheirLines() {
        const QByteArray other =
            "Other=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n\n[Window]\nsize=@Size(1 2)\nExtDBL=zip\n";
        QVERIFY(writeStore("; written by hand\n[General]\ndisplayname = old ; note\nExtDBL=mp3;avi\n" + other));
        QString ext = DefaultExtensions;
        QVERIFY(settings::activate(ext));
        QCOMPARE(ext, QStringLiteral("mp3;avi"));
        const QByteArray start =
            "; written by hand\n[General]\nVersion=1.0\nURL=" + appinfo::HomeUrl.toUtf8() + "\ndisplayname =Vidivedo\n";
        QCOMPARE(storeText(), start + "ExtDBL=mp3;avi\n" + other);
        QVERIFY(settings::saveExtensions(QStringLiteral(" MP3;AVI")));
        QCOMPARE(storeText(), start + "ExtDBL=\" MP3;AVI\"\n" + other);
        QCOMPARE(qtReads(storeText(), "ExtDBL"), QVariant(QStringLiteral(" MP3;AVI")));
        QCOMPARE(qtReads(storeText(), "Window/size"), QVariant(QSize(1, 2)));
    }

    // Stores that Qt's settings wrote (as earlier versions did) read the same, and what is saved now
    // reads the same with Qt's settings.
    void textsReadAsQtReadsThem_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "MP3";
        QTest::newRow("empty") << "";
        QTest::newRow("separators") << "mp3;avi,wav=x";
        QTest::newRow("blanks at the ends") << "  mp3 avi\t ";
        QTest::newRow("quotes and backslashes") << "\"mp3\" \\avi\\";
        QTest::newRow("starts with @") << "@Variant(x)";
        QTest::newRow("control characters") << QString::fromUtf8("a\tb\nc\rd\x01"
                                                                 "1\x7f");
        QTest::newRow("zero inside") << QString(QStringLiteral("mp3") + QChar(0) + QStringLiteral("1a"));
        QTest::newRow("other scripts") << QString::fromUtf8("Ёж;日本;\U0001F600");
    }
    void textsReadAsQtReadsThem() {
        QFETCH(QString, text);
        const QString read = text.left(text.indexOf(QChar(0)) < 0 ? text.size() : text.indexOf(QChar(0)));
        {
            QDir().mkpath(QFileInfo(storeFile()).path());
            QSettings s(storeFile(), QSettings::IniFormat);
            s.setValue("ExtDBL", text);
        }
        QCOMPARE(*readList(), read);
        QFile::remove(storeFile());
        QVERIFY(settings::saveExtensions(text));
        QCOMPARE(qtReads(storeText(), "ExtDbl"), QVariant(text));
        QCOMPARE(*readList(), read);
    }

    // A write that fails is reported at every start and at the save button, damaged store or not, even
    // when every value is in place already.
    void lockedStores_data() {
        QTest::addColumn<QByteArray>("store");
        QTest::newRow("damaged") << QByteArray("[General]\nExtDBL=\"mp3;avi\"\n[Broken\n");
        QTest::newRow("complete") << "[General]\n" + descriptive() + "ExtDBL=mp3;avi\n";
    }
    void lockedStores() {
        QFETCH(QByteArray, store);
        QTemporaryDir dir;
        testutil::setSettingsFolder(dir.path());
        const auto restore = qScopeGuard([&] { testutil::isolateSettings(settingsDir_); });
        const QString folder = dir.path() + QStringLiteral("/Roredidiz");
        QVERIFY(QDir().mkpath(folder));
        {
            QFile f(folder + QStringLiteral("/Vidivedo.conf"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(store);
        }
        const testutil::ImmutableFolder locked(QFile::encodeName(folder).toStdString());
        if (!locked.locked()) QSKIP("cannot make a folder immutable here");
        QString ext = DefaultExtensions;
        const StoreErrors errors = activateAndSave(ext);
        QCOMPARE(errors.atStart, QStringLiteral("Failed to set data for 'DisplayName'"));
        QCOMPARE(errors.atSave, QStringLiteral("Failed to set data for 'ExtDbl'"));
        QCOMPARE(ext, DefaultExtensions);
        QFile f(folder + QStringLiteral("/Vidivedo.conf"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), store);
    }

    // A store the user may not write (its file, its folder or both read-only), as that user: every
    // start reports it, and so does the save button, even when no value would change; the store stays
    // as it was. One the user may not even read is reported alike, also by the scanner's reading.
    void readOnlyStores_data() {
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("complete"); // every value in place
        QTest::newRow("file and folder") << 0444 << 0555 << true;
        QTest::newRow("file and folder, values missing") << 0444 << 0555 << false;
        QTest::newRow("the file") << 0444 << 0755 << true;
        QTest::newRow("the folder") << 0644 << 0555 << true;
        QTest::newRow("the folder, values missing") << 0644 << 0555 << false;
        QTest::newRow("unreadable file") << 0200 << 0755 << true;
    }
    void readOnlyStores() {
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        QFETCH(bool, complete);
        testutil::TempDir dir;
        const std::string folder = testutil::tempPath(dir) + "Roredidiz", file = folder + "/Vidivedo.conf";
        const QByteArray store = "[General]\n" + (complete ? descriptive() : QByteArray()) + "ExtDBL=mp3;avi\n";
        QVERIFY(testutil::writeFile(file, bytes(store)));
        const testutil::Unprivileged user;
        QVERIFY(user.handOver(dir.path().toStdString()));
        QVERIFY(::chmod(file.c_str(), mode_t(fileMode)) == 0 && ::chmod(folder.c_str(), mode_t(folderMode)) == 0);
        testutil::setSettingsFolder(dir.path());
        const auto restore = qScopeGuard([&] { testutil::isolateSettings(settingsDir_); });
        const bool readable = fileMode & 0400;
        const int failed = user.run([&] {
            QString ext = DefaultExtensions;
            const StoreErrors errors = activateAndSave(ext);
            int rc = 0;
            if (errors.atStart != QStringLiteral("Failed to set data for 'DisplayName'")) rc |= 1;
            if (errors.atSave != QStringLiteral("Failed to set data for 'ExtDbl'")) rc |= 2;
            if (ext != DefaultExtensions) rc |= 4;
            QString error;
            const auto list = readList(&error);
            if (readable ? list != QStringLiteral("mp3;avi")
                         : error != QStringLiteral("Failed to get data for 'ExtDBL'"))
                rc |= 8;
            return rc;
        });
        QCOMPARE(failed, 0); // 1: at the start, 2: at the save button, 4: the list, 8: the scanner's reading
        QFile f(QString::fromStdString(file));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), store);
        QCOMPARE(testutil::readdirOrder(folder), std::vector<std::string>{"Vidivedo.conf"});
    }

    // Another process exchanging the store's file with a FIFO, over and over, while the store is read
    // and written: each step reads the file or refuses the FIFO with its report, nothing ever opens the
    // FIFO (which would wait for a writer for good), and the FIFO and the file are still both there.
    void storeExchangedWithAFifo() {
        QVERIFY(writeStore("[General]\n" + descriptive() + "ExtDBL=mp3;avi\n"));
        const QString folder = QFileInfo(storeFile()).path();
        const std::string store = QFile::encodeName(storeFile()).toStdString();
        const std::string swapped = QFile::encodeName(folder + QStringLiteral("/swapped")).toStdString();
        const auto tidy = qScopeGuard([&] { ::unlink(swapped.c_str()); });
        testutil::FifoWatchdog watchdog(swapped);
        QVERIFY(watchdog.made());
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            while (!stop)
                if (::renameat2(AT_FDCWD, store.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
        });
        const auto stopSwapping = [&] {
            stop = true;
            if (swapper.joinable()) swapper.join();
        };
        const auto join = qScopeGuard(stopSwapping); // a failing check returns early
        while (swaps == 0)
            std::this_thread::yield();
        const QStringList lists{QStringLiteral("mp3;avi"), QStringLiteral("MP3;AVI")};
        QStringList unexpected;
        const auto refusal = [&](const QString& said, const char* report) {
            if (said != QLatin1String(report)) unexpected << said;
        };
        for (int i = 0; i < 200; ++i) {
            QString error;
            if (const auto list = readList(&error); !error.isEmpty())
                refusal(error, "Failed to get data for 'ExtDBL'");
            else if (!list || !lists.contains(*list))
                unexpected << QStringLiteral("read %1").arg(list.value_or(QStringLiteral("nothing")));
            QString ext = DefaultExtensions;
            if (const QString said = words(settings::activate(ext)); !said.isEmpty())
                refusal(said, "Failed to set data for 'DisplayName'");
            else if (!lists.contains(ext))
                unexpected << QStringLiteral("started with ") + ext;
            if (const QString said = words(settings::saveExtensions(lists[i % 2])); !said.isEmpty())
                refusal(said, "Failed to set data for 'ExtDbl'");
        }
        stopSwapping();
        QCOMPARE(unexpected, QStringList());
        QVERIFY(!watchdog.opened());
        std::vector<std::string> names = testutil::readdirOrder(QFile::encodeName(folder).toStdString());
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (std::vector<std::string>{"Vidivedo.conf", "swapped"}));
        struct stat a, b;
        QVERIFY(::lstat(store.c_str(), &a) == 0 && ::lstat(swapped.c_str(), &b) == 0);
        QVERIFY((S_ISFIFO(a.st_mode) && S_ISREG(b.st_mode)) || (S_ISREG(a.st_mode) && S_ISFIFO(b.st_mode)));
    }

    // A rewritten store keeps its file's permission bits, and nothing is left beside it.
    void rewriteKeepsTheFilesBits() {
        QVERIFY(writeStore("[General]\nExtDBL=mp3\n"));
        const std::string file = QFile::encodeName(storeFile()).toStdString();
        QVERIFY(::chmod(file.c_str(), 0604) == 0);
        QVERIFY(settings::saveExtensions(QStringLiteral("WAV")));
        struct stat st;
        QVERIFY(::stat(file.c_str(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0604));
        QCOMPARE(testutil::readdirOrder(QFile::encodeName(QFileInfo(storeFile()).path()).toStdString()),
                 std::vector<std::string>{"Vidivedo.conf"});
    }

    void readingNeverCreatesTheStore() {
        QVERIFY(!readList());
        QVERIFY(!QFile::exists(testutil::settingsFile(settingsDir_)));
    }
};

QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
