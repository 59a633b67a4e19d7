// SPDX-License-Identifier: MIT
#pragma once
// The folder chooser of the folder button: opens on the process's current folder, lists folders
// and (greyed) files, has an editable folder-name field, offers to create a folder that does not
// exist, and creates it with its parents once the dialog has been left with OK.

#include "platform/result.h"

#include <QDialog>

class QFileSystemModel;
class QLineEdit;
class QListWidget;
class QTimer;
class QTreeView;

namespace vidivedo::gui {

class FolderDialog : public QDialog {
    Q_OBJECT
public:
    explicit FolderDialog(QWidget* parent = nullptr);

    QString folderName() const;
    void setFolderName(const QString& name);
    // What OK does: asks "The specified directory does not exist. Create it?" (Yes/No) through
    // execModal when the named folder does not exist; No keeps the dialog open, Yes accepts.
    void pressOk();

    // Runs the dialog. folder gets the chosen folder name, or a null QString on Cancel. After OK the
    // folder is created with its parents when missing; an empty name fails with "Unable to create
    // directory". A folder that cannot be created is not reported.
    static platform::Result choose(QWidget* parent, QString& folder);

private:
    void showInTree(const QString& path); // selects the folder in the tree without retyping its name
    void listFiles(const QString& path);

    QLineEdit* nameEdit_ = nullptr;
    QFileSystemModel* folders_ = nullptr;
    QTreeView* tree_ = nullptr;
    QListWidget* files_ = nullptr;
    QTimer* scrollTimer_ = nullptr;
    bool following_ = false;  // the tree is being moved to a typed name, not by the user
    bool keepInView_ = false; // the shown folder is scrolled back into view while the tree loads
};

} // namespace vidivedo::gui
