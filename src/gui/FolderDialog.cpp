#include "gui/FolderDialog.h"

#include "gui/Dialogs.h"

#include <QDir>
#include <QLineEdit>

namespace vidivedo::gui {

FolderDialog::FolderDialog(QWidget* parent) : QDialog(parent), nameEdit_(new QLineEdit(this)) {
    nameEdit_->setObjectName(QStringLiteral("FolderName"));
    nameEdit_->setText(QDir::currentPath());
}
QString FolderDialog::folderName() const { return nameEdit_->text(); }
void FolderDialog::setFolderName(const QString& name) { nameEdit_->setText(name); }
void FolderDialog::pressOk() { accept(); }
QString FolderDialog::choose(QWidget* parent) {
    FolderDialog d(parent);
    if (execModal(d) != QDialog::Accepted) return {};
    return d.folderName();
}

} // namespace vidivedo::gui
