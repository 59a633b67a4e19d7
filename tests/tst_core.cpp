// SPDX-License-Identifier: MIT
// The text helpers, the table and list structures, and the settings store.

#include "core/appinfo.h"
#include "core/rowtexts.h"
#include "core/errors.h"
#include "core/scanstate.h"
#include "core/settings.h"
#include "core/text.h"
#include "testutil.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

#include <limits>

using namespace vidivedo;

class TestCore : public QObject {
    Q_OBJECT

    QTemporaryDir settingsDir_;

    std::string bytes(const QByteArray& b) { return std::string(b.constData(), std::size_t(b.size())); }
    QString storeFile() const { return testutil::settingsFile(settingsDir_); }
    void writeStore(const QByteArray& contents) {
        QDir().mkpath(QFileInfo(storeFile()).path());
        QFile f(storeFile());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contents);
    }
    QByteArray storeText() const {
        QFile f(storeFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Activation, then the save button with "DOC": the error each reported, or nothing.
    struct StoreErrors {
        QString atStart, atSave;
    };
    static StoreErrors activateAndSave(QString& ext) {
        StoreErrors errors;
        try {
            settings::activate(ext);
        } catch (const AppError& e) {
            errors.atStart = e.message();
        }
        try {
            settings::saveExtensions(QStringLiteral("DOC"));
        } catch (const AppError& e) {
            errors.atSave = e.message();
        }
        return errors;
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
        QTest::newRow("mixed") << "mp3;Wav" << "MP3;WAV";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blanks and digits kept") << "mp3; avi 2" << "MP3; AVI 2";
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
        QTest::newRow("utf8 chars count once") << QByteArray("x.\xd0\xb4\xd0\xbe\xd1\x81\xd1\x85")
                                               << QByteArray("\xd0\xb4\xd0\xbe\xd1\x81");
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
        QTest::newRow("non-ASCII extension") << QByteArray("a.\xd0\xb4\xd0\xbe\xd1\x81")
                                             << QString::fromUtf8("ДОС;дос") << true;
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
        QTest::newRow("odd second rounds down") << qint64(1081148823) << 7200 << "2004-04-05" << "09:07:02";
        QTest::newRow("even second kept") << qint64(1081148822) << 0 << "2004-04-05" << "07:07:02";
        QTest::newRow("offset crosses midnight") << qint64(1081148823) << -8 * 3600 << "2004-04-04" << "23:07:02";
        QTest::newRow("before 1970") << qint64(-1) << 0 << "1969-12-31" << "23:59:58";
        QTest::newRow("before 1980") << qint64(0) << 0 << "1970-01-01" << "00:00:00";
        QTest::newRow("after 2107") << qint64(7258118400) << 0 << "2200-01-01" << "00:00:00";
        QTest::newRow("leap day") << qint64(951782400) << 0 << "2000-02-29" << "00:00:00";
        // The ends of the 64-bit range: an offset that would carry past them is held at the end.
        const qint64 last = std::numeric_limits<qint64>::max(), first = std::numeric_limits<qint64>::min();
        QTest::newRow("last second, east") << last << 9 * 3600 << "292277026596-12-04" << "15:30:06";
        QTest::newRow("last second, west") << last << -3600 << "292277026596-12-04" << "14:30:06";
        QTest::newRow("first second, west") << first << -5 * 3600 << "-292277022657-01-27" << "08:29:52";
        QTest::newRow("first second, east") << first << 3600 << "-292277022657-01-27" << "09:29:52";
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

    void removeCheckedKeepsOrder() {
        ResultList list;
        for (std::uint32_t i = 0; i < 10; ++i) list.append(i, i);
        for (std::size_t i : {0u, 3u, 4u, 9u}) list.setChecked(i, true);
        list.removeChecked();
        QCOMPARE(list.size(), std::size_t(6));
        const std::uint32_t expect[] = {1, 2, 5, 6, 7, 8};
        for (std::size_t i = 0; i < 6; ++i) QCOMPARE(list.at(i).file, expect[i]);
    }

    // --- Settings

    void cleanup() { QFile::remove(testutil::settingsFile(settingsDir_)); }

    void firstActivationStoresAllValues() {
        QString ext = DefaultExtensions;
        settings::activate(ext);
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
        QTest::newRow("lower case list") << "ExtDBL" << "mp3;avi";
        QTest::newRow("empty list") << "ExtDBL" << "";
        QTest::newRow("other spelling") << "extdbl" << "doc";
        QTest::newRow("save's spelling") << "ExtDbl" << "wav";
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
        settings::activate(ext);
        QCOMPARE(ext, stored); // kept as read, never overwritten
        QCOMPARE(*settings::readExtensions(), stored);
        // Saving rewrites the one entry, whichever spelling wrote it.
        settings::saveExtensions(QStringLiteral("MP3; AVI"));
        QSettings s(testutil::settingsFile(settingsDir_), QSettings::IniFormat);
        QStringList extKeys;
        for (const QString& k : s.childKeys())
            if (k.compare(QStringLiteral("extdbl"), Qt::CaseInsensitive) == 0) extKeys << k;
        QCOMPARE(extKeys, QStringList{key});
        QCOMPARE(s.value(key).toString(), QStringLiteral("MP3; AVI"));
        QCOMPARE(s.value("DisplayName").toString(), QStringLiteral("Vidivedo"));
    }

    void storedValueNotText() {
        {
            QSettings s(testutil::settingsFile(settingsDir_), QSettings::IniFormat);
            s.setValue("ExtDBL", 42);
        }
        QString ext = DefaultExtensions;
        try {
            settings::activate(ext);
            QFAIL("no error");
        } catch (const AppError& e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid data type for 'ExtDBL'"));
        }
        QCOMPARE(ext, DefaultExtensions);
        QVERIFY_THROWS_EXCEPTION(AppError, settings::readExtensions());
    }

    void unwritableStore() {
        // A store under a regular file cannot be created, even by root.
        QTemporaryDir dir;
        testutil::makeFile(dir.path().toStdString() + "/blocker");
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
        QTest::newRow("unquoted ;") << "[General]\n" + d + "ExtDBL=mp3;avi\n" << "mp3;avi" << true;
        QTest::newRow("unquoted , and blanks") << "[General]\n" + d + "ExtDBL = mp3, avi ;wav \r\n" << "mp3, avi ;wav"
                                               << true;
        QTest::newRow("before any section") << d + "extdbl=doc;txt\n" << "doc;txt" << true;
        QTest::newRow("quoted") << "[General]\n" + d + "ExtDBL=\"mp3;avi\"\n" << "mp3;avi" << true;
        QTest::newRow("the last line counts") << "[General]\n" + d + "ExtDBL=a;b\nExtDBL=wav\n" << "wav" << true;
        QTest::newRow("other section") << "[General]\n" + d + "ExtDBL=wav\n[Other]\nExtDBL=a;b\n" << "wav" << true;
        QTest::newRow("ends at a zero") << "[General]\n" + d + "ExtDBL=mp3\\0avi\n" << "mp3" << true;
        QTest::newRow("unterminated section") << QByteArray("[General]\nExtDBL=\"mp3;avi\"\n[Broken\n") << "mp3;avi"
                                              << false;
        QByteArray noise(300, 0);
        QRandomGenerator random(9);
        for (char& c : noise) c = char(random.bounded(256));
        QTest::newRow("300 random bytes") << noise << QString() << false;
    }
    void storesAsFound() {
        QFETCH(QByteArray, store);
        QFETCH(QString, list);
        QFETCH(bool, untouched);
        writeStore(store);
        QString ext = DefaultExtensions;
        settings::activate(ext);
        QCOMPARE(ext, list.isNull() ? DefaultExtensions : list);
        QCOMPARE(*settings::readExtensions(), ext);
        if (untouched) QCOMPARE(storeText(), store);
        QCOMPARE(QSettings(storeFile(), QSettings::IniFormat).value("DisplayName").toString(), QStringLiteral("Vidivedo"));
        settings::saveExtensions(QStringLiteral("WAV"));
        QCOMPARE(*settings::readExtensions(), QStringLiteral("WAV"));
    }

    // When activation has to write, a list Qt would cut is written back whole, in Qt's own form.
    void handWrittenListSurvivesARewrite() {
        writeStore("[General]\nExtDBL=mp3;avi\nURL=http://old\n");
        QString ext = DefaultExtensions;
        settings::activate(ext);
        QCOMPARE(ext, QStringLiteral("mp3;avi"));
        QSettings s(storeFile(), QSettings::IniFormat);
        QCOMPARE(s.value("ExtDBL").toString(), QStringLiteral("mp3;avi"));
        QCOMPARE(s.value("URL").toString(), appinfo::HomeUrl);
        QCOMPARE(s.value("Version").toString(), QStringLiteral("1.0"));
    }

    // A write that fails is still reported, damaged store or not; a store that needs no write
    // reports nothing until a write is asked of it.
    void lockedStores_data() {
        QTest::addColumn<QByteArray>("store");
        QTest::addColumn<QString>("activateError");
        QTest::newRow("damaged") << QByteArray("[General]\nExtDBL=\"mp3;avi\"\n[Broken\n")
                                 << "Failed to set data for 'DisplayName'";
        QTest::newRow("complete") << "[General]\n" + descriptive() + "ExtDBL=mp3;avi\n" << QString();
    }
    void lockedStores() {
        QFETCH(QByteArray, store);
        QFETCH(QString, activateError);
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
        QCOMPARE(errors.atStart, activateError);
        QCOMPARE(errors.atSave, QStringLiteral("Failed to set data for 'ExtDbl'"));
        if (activateError.isEmpty()) QCOMPARE(ext, QStringLiteral("mp3;avi"));
    }

    void readingNeverCreatesTheStore() {
        QVERIFY(!settings::readExtensions());
        QVERIFY(!QFile::exists(testutil::settingsFile(settingsDir_)));
    }
};

QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
