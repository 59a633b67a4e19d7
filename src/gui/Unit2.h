#pragma once
// The About window.

#include <QDialog>

namespace vidivedo::gui {

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* mainWindow);
    // AboutButtonClick: shows the window modally (placed over the main window at its first showing).
    int showAbout();
};

} // namespace vidivedo::gui
