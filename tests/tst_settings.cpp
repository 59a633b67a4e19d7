// SPDX-License-Identifier: MIT
// The settings store: what activation and the save button write, what they read back, and stores
// that are damaged, locked, read-only or exchanged while in use.

#include "core/appinfo.h"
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

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

using namespace vidivedo;

class TestSettings : public QObject {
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

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
