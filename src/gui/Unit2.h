// SPDX-License-Identifier: MIT
#pragma once
// The About window: the program's name, a picture, credit lines that scroll upward inside a framed
// box, and a link to the home page. Created hidden at start-up and kept until the program ends.

#include <QDialog>
#include <QMargins>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace vidivedo::gui {

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* mainWindow);
    // AboutButtonClick: shows the window modally (placed over the main window at its first showing).
    int showAbout();

    // The link's colour under the pointer. Qt has no desktop-background role (and Highlight is not
    // the desktop), so we use the classic desktop teal.
    static constexpr QRgb DesktopColor = 0xff008080;
    static constexpr QRgb LinkColor = 0xff0000ff;

public slots:
    void ChangeColor1(); // the pointer moves over the link
    void ChangeColor2(); // the pointer leaves the link
    void MoveText();     // Timer1's tick: the credit lines rise one pixel
    void HomePage();     // the link was clicked
    void ExitForm();     // BitBtn1 was clicked

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Centres the window's frame over the main window's; ownFrame: the window manager's frame around
    // this window, or null when it is not known yet (then the main window's is taken).
    void placeOverMainWindow(QMargins ownFrame);

    QPushButton* BitBtn1;
    QLabel* Image1;
    QLabel* Label1;
    QFrame* Panel1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QTimer* Timer1;
    QFrame* Panel2;
    QFrame* Panel3;
    bool placed = false;
    bool placeByOwnFrame_ = false; // the first showing, until the window is mapped
};

} // namespace vidivedo::gui
