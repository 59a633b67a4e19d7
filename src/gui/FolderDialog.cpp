// SPDX-License-Identifier: MIT
#include "gui/FolderDialog.h"

#include "gui/Dialogs.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace vidivedo::gui {

namespace {

// Icons and type names from what the directory tells of an entry, never from its contents: Qt's
// own provider reads a file to guess its type, and on the user-interface thread a read of a FIFO,
// a device such as /proc/kmsg or a file on a stalled share blocks the program for good.
class TypeOnlyIconProvider final : public QFileIconProvider {
public:
    TypeOnlyIconProvider() { setOptions(DontUseCustomDirectoryIcons); }
    using QFileIconProvider::icon; // the style's pictures by type, which read nothing
    QIcon icon(const QFileInfo& info) const override {
        if (info.isRoot()) return icon(Drive);
        return icon(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo& info) const override {
        if (info.isRoot()) return QStringLiteral("Drive");
        if (info.isDir()) return QStringLiteral("Folder");
        return QStringLiteral("File");
    }
};

// Shared by every dialog and kept to the end, since the model does not own its provider.
QAbstractFileIconProvider* typeOnlyIcons() {
    static TypeOnlyIconProvider provider;
    return &provider;
}

} // namespace

FolderDialog::FolderDialog(QWidget* parent)
    : QDialog(parent), nameEdit_(new QLineEdit(this)), folders_(new QFileSystemModel(this)), tree_(new QTreeView(this)),
      files_(new QListWidget(this)), scrollTimer_(new QTimer(this)) {
    setWindowTitle(QStringLiteral("Select Directory"));
    setModal(true);
    resize(420, 360);

    nameEdit_->setObjectName(QStringLiteral("FolderName"));
    auto* nameLabel = new QLabel(QStringLiteral("&Folder name:"), this);
    nameLabel->setBuddy(nameEdit_);

    // The whole tree from "/" down, folders only: on Linux the root is the one drive.
    folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives | QDir::Hidden);
    folders_->setReadOnly(true);
    folders_->setIconProvider(typeOnlyIcons());
    folders_->setOption(QFileSystemModel::DontUseCustomDirectoryIcons);
    folders_->setRootPath(QDir::rootPath());
    tree_->setObjectName(QStringLiteral("FolderTree"));
    tree_->setModel(folders_);
    for (int column = 1; column < folders_->columnCount(); ++column)
        tree_->hideColumn(column);
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);

    // The files are there to tell the folders apart, not to be picked.
    files_->setObjectName(QStringLiteral("FolderFiles"));
    files_->setSelectionMode(QAbstractItemView::NoSelection);
    files_->setFocusPolicy(Qt::NoFocus);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(tree_);
    splitter->addWidget(files_);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setChildrenCollapsible(false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("FolderOk"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("FolderCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &FolderDialog::pressOk);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(nameLabel);
    layout->addWidget(nameEdit_);
    layout->addWidget(splitter, 1);
    layout->addWidget(buttons);

    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (following_ || !current.isValid()) return;
        keepInView_ = false; // the user is moving about the tree now
        const QString path = folders_->filePath(current);
        nameEdit_->setText(path);
        listFiles(path);
    });
    // A typed folder that exists is shown in the tree as well.
    connect(nameEdit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!text.isEmpty() && QFileInfo(text).isDir()) showInTree(text);
    });
    // The model reads and sorts folders in the background, moving the rows about; once it has
    // settled, the folder the dialog shows is brought back into view.
    scrollTimer_->setSingleShot(true);
    scrollTimer_->setInterval(30);
    connect(scrollTimer_, &QTimer::timeout, this, [this] {
        if (keepInView_ && tree_->currentIndex().isValid())
            tree_->scrollTo(tree_->currentIndex(), QAbstractItemView::PositionAtCenter);
    });
    auto settle = [this] {
        if (keepInView_) scrollTimer_->start();
    };
    connect(folders_, &QFileSystemModel::directoryLoaded, this, settle);
    connect(folders_, &QFileSystemModel::layoutChanged, this, settle);
    connect(folders_, &QFileSystemModel::rowsInserted, this, settle);

    // Always the process's current folder, whatever folder the caller has in mind.
    const QString start = QDir::currentPath();
    nameEdit_->setText(start);
    showInTree(start);
    nameEdit_->setFocus();
}

QString FolderDialog::folderName() const {
    return nameEdit_->text();
}
void FolderDialog::setFolderName(const QString& name) {
    nameEdit_->setText(name);
    if (!name.isEmpty() && QFileInfo(name).isDir()) showInTree(name);
}

void FolderDialog::showInTree(const QString& path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QModelIndex index = folders_->index(absolute);
    following_ = true;
    if (index.isValid()) {
        tree_->setCurrentIndex(index);
        tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
        tree_->expand(index);
        keepInView_ = true;
        scrollTimer_->start();
    }
    following_ = false;
    listFiles(absolute);
}

void FolderDialog::listFiles(const QString& path) {
    files_->clear();
    const QStringList names = QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(name, files_);
        item->setFlags(Qt::NoItemFlags); // greyed and not selectable
    }
}

void FolderDialog::pressOk() {
    const QString name = folderName();
    if (!name.isEmpty() && QFileInfo(name).isDir()) {
        accept();
        return;
    }
    QMessageBox question(QMessageBox::Question, QStringLiteral("Confirm"),
                         QStringLiteral("The specified directory does not exist. Create it?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setEscapeButton(QMessageBox::No);
    if (execModal(question) == QMessageBox::Yes) accept();
}

platform::Result FolderDialog::choose(QWidget* parent, QString& folder) {
    folder = QString();
    FolderDialog dialog(parent);
    if (execModal(dialog) != QDialog::Accepted) return {};
    const QString name = dialog.folderName();
    if (name.isEmpty()) return platform::Result::refused("Unable to create directory");
    // Whether the folder could be made shows later, when it is scanned.
    if (!QFileInfo(name).isDir()) QDir().mkpath(name);
    folder = name;
    return {};
}

} // namespace vidivedo::gui
