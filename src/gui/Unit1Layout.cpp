// SPDX-License-Identifier: MIT
// The main window's stored layout: its controls, with their designer names, places and sizes, made
// once when the window is.
#include "gui/Unit1.h"

#include "gui/Artwork.h"
#include "gui/Dialogs.h"
#include "gui/FindAnimation.h"
#include "gui/Gauge.h"
#include "gui/InfoListView.h"
#include "gui/ResultModel.h"
#include "gui/WindowFont.h"

#include <QAction>
#include <QBoxLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace vidivedo::gui {

namespace {

// Gives the widget its object name and a fixed rectangle in its parent's coordinates, then hands
// the same pointer back with its own type, so that making, placing and storing a control fit in
// one statement. The parent must already have been given to the constructor: nothing here sets
// one, and no layout moves the widget afterwards.
template <class W> W* place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

} // namespace

// Stacks three rows in one vertical layout: the folder panel, the list beside the action buttons,
// and the hint box. Signals, event filters and tab order come last because they need the controls
// to exist. model_ and the window's font are read as they stand at this call, so both must be set
// before it. The controls get the window or one of its boxes as parent, which deletes them with
// it.
void TForm1::buildControls() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    TopPanel = new QFrame(this);
    TopPanel->setObjectName(QStringLiteral("TopPanel"));
    TopPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    TopPanel->setLineWidth(1);
    TopPanel->setFixedHeight(55);
    // The raised frame already insets the contents by its one pixel: the group box fills the rest,
    // at 1, 1.
    auto* topLayout = new QVBoxLayout(TopPanel);
    topLayout->setContentsMargins(0, 0, 0, 0);
    FolderBox = new QGroupBox(QStringLiteral(" Folders and extensions  "), TopPanel);
    FolderBox->setObjectName(QStringLiteral("FolderBox"));
    topLayout->addWidget(FolderBox);
    // The controls in this box have fixed places, so a wider window leaves empty space to the
    // right of the gauge, which ends at 394 + 273 = 667.
    EditDir = place(new QLineEdit(FolderBox), "EditDir", 10, 20, 150, 21);
    DirButton = place(new QToolButton(FolderBox), "DirButton", 168, 20, 23, 22);
    EditExt = place(new QLineEdit(FolderBox), "EditExt", 200, 20, 150, 21);
    ExtButton = place(new QToolButton(FolderBox), "ExtButton", 358, 18, 23, 22);
    ProgressBar = place(new Gauge(FolderBox), "ProgressBar", 394, 18, 273, 22);
    // Drawn for 1x and 2x screens, so the glyphs stay sharp wherever the window goes.
    QIcon folderIcon, diskIcon;
    for (qreal dpr : {1.0, 2.0, 3.0}) {
        folderIcon.addPixmap(art::folderGlyph(dpr));
        diskIcon.addPixmap(art::diskGlyph(dpr));
    }
    DirButton->setIcon(folderIcon);
    ExtButton->setIcon(diskIcon);
    ExtButton->setLayoutDirection(Qt::RightToLeft); // picture placed right
    for (QToolButton* b : {DirButton, ExtButton}) {
        b->setIconSize(QSize(16, 16));
        // A click on either button leaves the focus where it was, and Tab skips both, which is why
        // the tab order below leaves them out.
        b->setFocusPolicy(Qt::NoFocus);
    }
    outer->addWidget(TopPanel);

    // Made without a parent; addLayout below hands it to the outer layout, which then owns it.
    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    InfoList = new InfoListView(this);
    InfoList->setObjectName(QStringLiteral("InfoList"));
    // The model must be in place before the column widths are set: the header has sections only
    // for the model's columns, and resizing a missing one does nothing.
    InfoList->setModel(model_);
    QPalette listPalette = InfoList->palette();
    // Background and text are set together, so that a dark desktop theme can't put its light text
    // on the cream.
    listPalette.setColor(QPalette::Base, QColor(255, 251, 240)); // cream
    listPalette.setColor(QPalette::Text, Qt::black);
    InfoList->setPalette(listPalette);
    // Rows follow the font's height with six pixels to spare: a height of 13 gives rows of 19.
    InfoList->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 6);
    const int widths[] = {50, 70, 60, 60, 110, 30};
    for (int c = 0; c < 6; ++c)
        InfoList->horizontalHeader()->resizeSection(c, widths[c]);
    middle->addWidget(InfoList, 1);
    ActionBox = new QGroupBox(QStringLiteral(" Action "), this);
    ActionBox->setObjectName(QStringLiteral("ActionBox"));
    ActionBox->setFixedWidth(97);
    // The button tops are 30 apart and each button is 25 high, which leaves gaps of 5.
    ScanButton = place(new QPushButton(QStringLiteral("Scan"), ActionBox), "ScanButton", 10, 20, 75, 25);
    StopButton = place(new QPushButton(QStringLiteral("Stop"), ActionBox), "StopButton", 10, 50, 75, 25);
    DeleteButton = place(new QPushButton(QStringLiteral("Delete"), ActionBox), "DeleteButton", 10, 80, 75, 25);
    AboutButton = place(new QPushButton(QStringLiteral("About"), ActionBox), "AboutButton", 10, 110, 75, 25);
    CloseButton = place(new QPushButton(QStringLiteral("Close"), ActionBox), "CloseButton", 10, 140, 75, 25);
    middle->addWidget(ActionBox);
    // The stretch gives this row all the spare height, as the rows above and below are fixed at 55
    // and 31.
    outer->addLayout(middle, 1);

    HintBox = new QGroupBox(this);
    HintBox->setObjectName(QStringLiteral("HintBox"));
    HintBox->setFixedHeight(31);
    // Made before the animation and the info label, since later siblings are drawn in front: the
    // sunken frame has to lie behind both.
    Bevel1 = place(new QFrame(HintBox), "Bevel1", 4, 9, 99, 18);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Animate = place(new FindAnimation(HintBox), "Animate", 8, 10, 16, 16);
    InfoLabel = place(new QLabel(infoText_, HintBox), "InfoLabel", 34, 12, 65, 13);
    DirLabel = place(new QLabel(dirText_, HintBox), "DirLabel", 110, 12, 0, 13);
    // Plain text always: a path that reads as markup would otherwise be drawn as such, and an <img>
    // in a folder name would have the label read the file it names.
    InfoLabel->setTextFormat(Qt::PlainText);
    DirLabel->setTextFormat(Qt::PlainText);
    // The limit comes before adjustSize, which replaces the placeholder width of 0 with the text's
    // own and so stops at 680 for a long text.
    DirLabel->setMaximumWidth(680);
    DirLabel->adjustSize();
    outer->addWidget(HintBox);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    CheckAll = PopupMenu1->addAction(QStringLiteral("Check All"));
    CheckAll->setObjectName(QStringLiteral("CheckAll"));
    ClearCheck = PopupMenu1->addAction(QStringLiteral("Clear Check"));
    ClearCheck->setObjectName(QStringLiteral("ClearCheck"));
    Custom = PopupMenu1->addAction(QStringLiteral("Custom"));
    Custom->setObjectName(QStringLiteral("Custom"));
    InfoList->setPopupMenu(PopupMenu1);

    // Every handler runs inside the error report's wrapper.
    const auto wrap = [this](void (TForm1::*handler)()) {
        // The returned lambda copies this and handler because it outlives the call to wrap. It
        // takes no arguments, so the checked flag that clicked and triggered carry is dropped.
        return [this, handler] { guarded(this, [&] { (this->*handler)(); }); };
    };
    connect(ScanButton, &QPushButton::clicked, this, wrap(&TForm1::ScanButtonClick));
    connect(StopButton, &QPushButton::clicked, this, wrap(&TForm1::StopButtonClick));
    connect(DeleteButton, &QPushButton::clicked, this, wrap(&TForm1::DeleteButtonClick));
    connect(AboutButton, &QPushButton::clicked, this, wrap(&TForm1::AboutButtonClick));
    connect(CloseButton, &QPushButton::clicked, this, wrap(&TForm1::CloseButtonClick));
    connect(DirButton, &QToolButton::clicked, this, wrap(&TForm1::DirButtonClick));
    connect(ExtButton, &QToolButton::clicked, this, wrap(&TForm1::ExtButtonClick));
    connect(CheckAll, &QAction::triggered, this, wrap(&TForm1::CheckAllClick));
    connect(ClearCheck, &QAction::triggered, this, wrap(&TForm1::ClearCheckClick));
    connect(Custom, &QAction::triggered, this, wrap(&TForm1::CustomClick));
    connect(InfoList, &InfoListView::listClicked, this, wrap(&TForm1::InfoListClick));
    for (QPushButton* b : {ScanButton, StopButton, DeleteButton, AboutButton, CloseButton}) {
        // Without tracking, move events would come only while a mouse button is held. The filter
        // lets the window see these buttons' events before they do.
        b->setMouseTracking(true);
        b->installEventFilter(this);
    }

    // Each call puts its second widget right after its first, so the chain has to be built from
    // the front. It starts at EditExt, although EditDir stands to its left.
    setTabOrder(EditExt, EditDir);
    setTabOrder(EditDir, ScanButton);
    setTabOrder(ScanButton, StopButton);
    setTabOrder(StopButton, DeleteButton);
    setTabOrder(DeleteButton, AboutButton);
    setTabOrder(AboutButton, CloseButton);
    setTabOrder(CloseButton, InfoList);
}

} // namespace vidivedo::gui
