// SPDX-License-Identifier: MIT
// The folder chooser: the tree, the name and the files it shows, the question before a new folder is
// made, and the files it lists never opened.

#include "gui/Dialogs.h"
#include "gui/FolderDialog.h"
#include "testutil.h"

#include <QAbstractFileIconProvider>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <sys/inotify.h>

using namespace vidivedo;
using namespace vidivedo::gui;

namespace {

// The folder the dialog gives, as DirButtonClick takes it; a failure gives "<failed>".
QString chooseFolder() {
    QString folder;
    return vidivedo::gui::FolderDialog::choose(nullptr, folder) ? folder : QStringLiteral("<failed>");
}

[[nodiscard]] bool touch(const QString& path) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) return true;
    qWarning("cannot make %s: %s", qPrintable(path), qPrintable(f.errorString()));
    return false;
}

} // namespace

class TestFolderDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void folderDialogCancel();
    void folderDialogOpensOnCurrentFolder();
    void folderDialogTreeAndName();
    void folderDialogAcceptsExistingFolder();
    void folderDialogCreatesNestedFolder();
    void folderDialogQuestionAnswers_data();
    void folderDialogQuestionAnswers();
    void folderDialogEmptyNameFails();
    void folderDialogNeverOpensTheFilesItLists();

private:
    // Queued after a test's own answers: a dialog nobody expected is refused and noted, so a
    // fault shows as a failure instead of a dialog waiting for a person.
    void guardUnexpectedDialogs() {
        answerNext([this](QDialog& d) {
            unexpected_ = d.windowTitle().isEmpty() ? QStringLiteral("(untitled dialog)") : d.windowTitle();
            return int(QDialog::Rejected);
        });
    }

    QTemporaryDir settingsDir_;
    QString startFolder_;
    QString unexpected_;
};

void TestFolderDialog::initTestCase() {
    QVERIFY(settingsDir_.isValid());
    testutil::setSettingsFolder(settingsDir_.path());
    startFolder_ = QDir::currentPath();
}

void TestFolderDialog::cleanup() {
    clearAnswers();
    unexpected_.clear();
    QDir::setCurrent(startFolder_);
}

void TestFolderDialog::folderDialogCancel() {
    bool shown = false;
    answerNext([&](QDialog& d) {
        shown = true;
        auto* cancel = d.findChild<QPushButton*>(QStringLiteral("FolderCancel"));
        if (!cancel) return -1;
        cancel->click();
        return d.result();
    });
    guardUnexpectedDialogs();
    const QString chosen = chooseFolder();
    QVERIFY(shown);
    QVERIFY(chosen.isNull());
    QVERIFY2(unexpected_.isEmpty(), qPrintable(unexpected_));
}

void TestFolderDialog::folderDialogOpensOnCurrentFolder() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString first = tmp.filePath(QStringLiteral("first")), second = tmp.filePath(QStringLiteral("second"));
    QVERIFY(QDir().mkpath(first + QStringLiteral("/inner")));
    QVERIFY(QDir().mkpath(second));
    QVERIFY(touch(first + QStringLiteral("/b.txt")));
    QVERIFY(touch(first + QStringLiteral("/a.dat")));
    QVERIFY(touch(second + QStringLiteral("/z.bin")));

    struct Seen {
        QString name;
        QStringList files;
        bool greyed = true;
    };
    auto look = [](Seen& seen) {
        return [&seen](QDialog& d) {
            auto& dialog = static_cast<FolderDialog&>(d);
            seen.name = dialog.folderName();
            auto* files = d.findChild<QListWidget*>(QStringLiteral("FolderFiles"));
            auto* box = d.findChild<QDialogButtonBox*>();
            auto* edit = d.findChild<QLineEdit*>(QStringLiteral("FolderName"));
            // Modal, OK and Cancel only, and the name field is what folderName() reports.
            if (!files || !box || !edit || !d.isModal() || box->buttons().size() != 2 ||
                !d.findChild<QPushButton*>(QStringLiteral("FolderOk")) || edit->text() != seen.name)
                return -1;
            for (int i = 0; i < files->count(); ++i) {
                seen.files << files->item(i)->text();
                if (files->item(i)->flags() & (Qt::ItemIsEnabled | Qt::ItemIsSelectable)) seen.greyed = false;
            }
            return int(QDialog::Rejected);
        };
    };

    Seen one, two;
    QVERIFY(QDir::setCurrent(first));
    answerNext(look(one));
    guardUnexpectedDialogs();
    QVERIFY(chooseFolder().isNull());
    QVERIFY2(unexpected_.isEmpty(), qPrintable(unexpected_));
    QCOMPARE(one.name, QDir::currentPath());
    QCOMPARE(one.files, QStringList({QStringLiteral("a.dat"), QStringLiteral("b.txt")}));
    QVERIFY(one.greyed);

    clearAnswers();
    QVERIFY(QDir::setCurrent(second));
    answerNext(look(two));
    guardUnexpectedDialogs();
    QVERIFY(chooseFolder().isNull());
    QVERIFY2(unexpected_.isEmpty(), qPrintable(unexpected_));
    QCOMPARE(two.name, QDir::currentPath());
    QCOMPARE(two.files, QStringList{QStringLiteral("z.bin")});
}

void TestFolderDialog::folderDialogTreeAndName() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString sub = QDir(tmp.path()).canonicalPath() + QStringLiteral("/sub");
    QVERIFY(QDir().mkpath(sub));
    QVERIFY(touch(sub + QStringLiteral("/inside.txt")));

    FolderDialog d;
    auto* tree = d.findChild<QTreeView*>(QStringLiteral("FolderTree"));
    auto* name = d.findChild<QLineEdit*>(QStringLiteral("FolderName"));
    auto* files = d.findChild<QListWidget*>(QStringLiteral("FolderFiles"));
    QVERIFY(tree && name && files);
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    QVERIFY(model);
    // The root of the file system is reachable from the tree.
    QVERIFY(model->index(QDir::rootPath()).isValid());
    QCOMPARE(tree->rootIndex().isValid() ? model->filePath(tree->rootIndex()) : QDir::rootPath(), QDir::rootPath());

    // Picking a folder in the tree names it and lists its files.
    tree->setCurrentIndex(model->index(sub));
    QCOMPARE(d.folderName(), sub);
    QCOMPARE(files->count(), 1);
    QCOMPARE(files->item(0)->text(), QStringLiteral("inside.txt"));

    // Typing an existing folder's name moves the tree there without changing what was typed.
    const QString typed = tmp.path() + QStringLiteral("/sub/..");
    name->clear();
    QTest::keyClicks(name, typed);
    QCOMPARE(d.folderName(), typed);
    QCOMPARE(model->filePath(tree->currentIndex()), QFileInfo(tmp.path()).absoluteFilePath());
    QCOMPARE(files->count(), 0);
}

void TestFolderDialog::folderDialogAcceptsExistingFolder() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    answerNext([&](QDialog& d) {
        static_cast<FolderDialog&>(d).setFolderName(tmp.path());
        auto* ok = d.findChild<QPushButton*>(QStringLiteral("FolderOk"));
        if (!ok) return -1;
        ok->click(); // the button does what pressOk does
        return d.result();
    });
    guardUnexpectedDialogs();
    QCOMPARE(chooseFolder(), tmp.path());
    QVERIFY2(unexpected_.isEmpty(), qPrintable(QStringLiteral("asked: ") + unexpected_));
    QCOMPARE(pendingAnswers(), 1); // the guard is still there: no question was asked
}

void TestFolderDialog::folderDialogCreatesNestedFolder() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString target = tmp.filePath(QStringLiteral("a/b/c"));
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    answerNext([&](QDialog& d) {
        auto& dialog = static_cast<FolderDialog&>(d);
        dialog.setFolderName(target);
        dialog.pressOk();
        return d.result();
    });
    answerNext([&](QDialog& d) {
        auto& box = static_cast<QMessageBox&>(d);
        caption = box.windowTitle();
        text = box.text();
        icon = box.icon();
        buttons = box.standardButtons();
        return int(QMessageBox::Yes);
    });
    guardUnexpectedDialogs();
    QCOMPARE(chooseFolder(), target);
    QVERIFY2(unexpected_.isEmpty(), qPrintable(unexpected_));
    QCOMPARE(caption, QStringLiteral("Confirm"));
    QCOMPARE(text, QStringLiteral("The specified directory does not exist. Create it?"));
    QCOMPARE(icon, QMessageBox::Question);
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    QVERIFY(QFileInfo(tmp.filePath(QStringLiteral("a"))).isDir());
    QVERIFY(QFileInfo(tmp.filePath(QStringLiteral("a/b"))).isDir());
    QVERIFY(QFileInfo(target).isDir());
}

void TestFolderDialog::folderDialogQuestionAnswers_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
    QTest::newRow("closed") << int(QDialog::Rejected) << false;
}

void TestFolderDialog::folderDialogQuestionAnswers() {
    QFETCH(int, answer);
    QFETCH(bool, accepted);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString target = tmp.filePath(QStringLiteral("new/one"));
    FolderDialog d;
    d.setFolderName(target);
    answerNext(answer);
    guardUnexpectedDialogs();
    d.pressOk();
    QCOMPARE(pendingAnswers(), 1); // exactly one question
    QCOMPARE(d.result() == QDialog::Accepted, accepted);
    QCOMPARE(d.folderName(), target);
    QVERIFY(!QFileInfo::exists(target)); // only choose() makes the folder, after the dialog is left
}

void TestFolderDialog::folderDialogEmptyNameFails() {
    answerNext([](QDialog& d) {
        auto& dialog = static_cast<FolderDialog&>(d);
        dialog.setFolderName(QString());
        dialog.pressOk();
        return d.result();
    });
    answerNext(int(QMessageBox::Yes));
    guardUnexpectedDialogs();
    QString folder;
    const platform::Result r = FolderDialog::choose(nullptr, folder);
    QCOMPARE(QString::fromStdString(r.message()), QStringLiteral("Unable to create directory"));
    QVERIFY(folder.isNull());
    QVERIFY2(unexpected_.isEmpty(), qPrintable(unexpected_));
}

// The dialog lists names and tells folders from files by the directory alone: a FIFO would block
// whoever opens it, and a file on a stalled share or a device such as /proc/kmsg would block a read.
void TestFolderDialog::folderDialogNeverOpensTheFilesItLists() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString folder = QDir(tmp.path()).canonicalPath();
    QVERIFY(QDir(folder).mkdir(QStringLiteral("sub")));
    testutil::FifoWatchdog fifo(QFile::encodeName(folder + QStringLiteral("/pipe")).toStdString());
    QVERIFY(fifo.made());
    QVERIFY(touch(folder + QStringLiteral("/plain"))); // no extension: only its contents could tell its type
    QVERIFY(touch(folder + QStringLiteral("/notes.txt")));

    // Every open of an entry of the folder is seen here (folders open with IN_ISDIR).
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([&] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS) >= 0);

    QVERIFY(QDir::setCurrent(folder));
    {
        FolderDialog d;
        auto* model = d.findChild<QFileSystemModel*>();
        auto* files = d.findChild<QListWidget*>(QStringLiteral("FolderFiles"));
        QVERIFY(model && files);
        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        d.show();
        QStringList shown;
        for (int i = 0; i < files->count(); ++i)
            shown << files->item(i)->text();
        QCOMPARE(shown, QStringList({QStringLiteral("notes.txt"), QStringLiteral("pipe"), QStringLiteral("plain")}));
        // The folder's entries, the files among them, have reached the model with their types.
        QTRY_VERIFY(loaded.contains(QVariantList{folder}));
        QVERIFY(model->index(folder + QStringLiteral("/sub")).isValid());
        QVERIFY(!d.grab().isNull()); // drawn, which asks for icons too
        // What the model asks of an entry it is given, asked here of every kind there is.
        QAbstractFileIconProvider* icons = model->iconProvider();
        QVERIFY(icons);
        for (const char* name : {"pipe", "plain", "notes.txt", "sub"}) {
            const QFileInfo info(folder + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(!icons->type(info).isEmpty());
            (void)icons->icon(info);
        }
    }
    QVERIFY2(!fifo.opened(), "the dialog opened the FIFO");
    QStringList opened;
    char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (!(e->mask & IN_ISDIR) && e->len > 0) opened << QString::fromLocal8Bit(e->name);
            p += sizeof(inotify_event) + e->len;
        }
    }
    QVERIFY2(opened.isEmpty(), qPrintable(QStringLiteral("opened: ") + opened.join(u' ')));
    // And the watch does see a file opened: this one.
    QFile plain(folder + QStringLiteral("/plain"));
    QVERIFY(plain.open(QIODevice::ReadOnly));
    QVERIFY(::read(watch, buffer, sizeof buffer) > 0);
}

QTEST_MAIN(TestFolderDialog)
#include "tst_folderdialog.moc"
