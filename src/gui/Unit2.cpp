// SPDX-License-Identifier: MIT
#include "gui/Unit2.h"

#include "core/appinfo.h"
#include "gui/Artwork.h"
#include "gui/Dialogs.h"
#include "gui/WindowFont.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>

// The picture lives in a static library, whose resource initialiser the linker would drop unless
// something refers to it; Q_INIT_RESOURCE must be called outside any namespace.
static void initAboutResources() {
    Q_INIT_RESOURCE(about);
}

namespace vidivedo::gui {

namespace {

// The credit lines rise from this top to LowestTop, then start again here (91 tops in all).
constexpr int WrapTop = 92;
constexpr int LowestTop = 2;
constexpr int TickMs = 110;

// An opaque, single-line, left-aligned label. The sizes given are those of the layout; the label
// grows where our font needs more room, so that no text is cut off. Keeping at least the layout's
// size matters for Label7, whose background hides the lines that pass beneath it.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect layout, const QFont* font = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    if (font) label->setFont(*font);
    label->setAutoFillBackground(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    const QSize need = label->sizeHint();
    label->setGeometry(layout.x(), layout.y(), std::max(layout.width(), need.width()),
                       std::max(layout.height(), need.height()));
    return label;
}

QFrame* makeMask(QWidget* parent, const char* name, QRect geometry) {
    auto* mask = new QFrame(parent);
    mask->setObjectName(QLatin1String(name));
    mask->setFrameShape(QFrame::NoFrame);
    mask->setAutoFillBackground(true);
    mask->setGeometry(geometry);
    return mask;
}

void setTextColor(QLabel* label, QColor color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

TForm2::TForm2(QWidget* mainWindow) : QDialog(mainWindow) {
    initAboutResources();
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(appinfo::Title);
    setWindowIcon(art::windowIcon());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(254, 166);
    setFont(windowFont());
    // Where the platform can't blend windows Qt ignores this and the window stays opaque.
    setWindowOpacity(230.0 / 255.0);

    BitBtn1 = new QPushButton(QStringLiteral("Close"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(96, 136, 75, 25);
    BitBtn1->setDefault(true);
    BitBtn1->setAutoDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm2::ExitForm);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    const QPixmap picture(QStringLiteral(":/about/about.jpg"));
    Image1->setPixmap(picture);
    Image1->setGeometry(QRect(QPoint(6, 24), picture.size()));

    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(12);
    Label1 = makeLabel(this, "Label1", QStringLiteral(" Roredidiz "), QRect(12, 8, 69, 13), &bold);
    Label1->setFixedSize(Label1->size()); // doesn't follow its text

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    Panel1->setGeometry(86, 8, 161, 121);

    Label2 = makeLabel(Panel1, "Label2", QStringLiteral("  - = Vidivedo (v.1.0) = -"), QRect(30, 22, 109, 13));
    setTextColor(Label2, QColor(LinkColor));
    Label3 = makeLabel(Panel1, "Label3", QString(), QRect(32, 36, 96, 13));
    Label4 = makeLabel(Panel1, "Label4", QStringLiteral("Easy-to-use user interface"), QRect(24, 50, 122, 13));
    QFont italic = font();
    italic.setItalic(true);
    Label5 = makeLabel(Panel1, "Label5", QStringLiteral("Without any warranty."), QRect(32, 64, 109, 13), &italic);
    Label6 = makeLabel(Panel1, "Label6", QStringLiteral("Roredidiz, December 2026"), QRect(18, 78, 131, 13));

    // The link lies in front of the moving lines: its opaque background hides them below the lower mask.
    QFont underlined = font();
    underlined.setUnderline(true);
    Label7 = makeLabel(Panel1, "Label7", appinfo::HomeHost, QRect(16, 102, 131, 13), &underlined);
    setTextColor(Label7, QColor(LinkColor));
    // Wide enough to hide every moving line as it passes beneath (our font may be wider than MS Sans Serif).
    int reach = Label7->geometry().right();
    for (QLabel* line : {Label2, Label3, Label4, Label5, Label6})
        reach = std::max(reach, line->geometry().right());
    Label7->resize(reach - Label7->x() + 1, Label7->height());
    Label7->setCursor(Qt::PointingHandCursor);
    Label7->setMouseTracking(true); // ChangeColor1 follows plain pointer moves, without a button held
    Label7->installEventFilter(this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(TickMs);
    // A coarse timer may fire up to 5 % early (every 105 to 108 ms); the credits' ten-second round
    // of 91 ticks needs the 110 ms themselves.
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &TForm2::MoveText);
    Timer1->start();

    // The masks lie in front of every label, in the box's own colour and without a border, so they
    // can't be seen themselves: the credits show only in rows 11 to 91 of the box.
    Panel2 = makeMask(Panel1, "Panel2", QRect(1, 1, 159, 10));
    Panel3 = makeMask(Panel1, "Panel3", QRect(4, 92, 152, 10));
    Label7->raise();
    Panel2->raise();
    Panel3->raise();

    BitBtn1->setFocus();
}

int TForm2::showAbout() {
    if (!placed) {
        // Until the window manager has framed this window, its frame is taken to be the main window's;
        // once it is shown, its own frame places it again (a fixed-size window may be framed otherwise).
        placed = true;
        placeOverMainWindow(QMargins());
        create();
        if (windowHandle()) {
            windowHandle()->installEventFilter(this);
            placeByOwnFrame_ = true;
        }
    }
    // Back to the control that had the focus (the About button). Window managers usually do this
    // by reactivating the main window, but not all of them do.
    const QPointer<QWidget> focusBefore = QApplication::focusWidget();
    const int result = execModal(*this);
    if (focusBefore && focusBefore->isVisible() && !isAncestorOf(focusBefore)) {
        focusBefore->window()->activateWindow();
        focusBefore->setFocus(Qt::ActiveWindowFocusReason);
    }
    return result;
}

void TForm2::placeOverMainWindow(QMargins ownFrame) {
    QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
    if (!main) return;
    const QRect mainOuter = main->frameGeometry();
    if (ownFrame.isNull()) ownFrame = main->windowHandle() ? main->windowHandle()->frameMargins() : QMargins();
    const int ownWidth = width() + ownFrame.left() + ownFrame.right();
    const int ownHeight = height() + ownFrame.top() + ownFrame.bottom();
    // Integer division of a negative difference rounds toward zero, as wanted.
    const int left = std::max(0, mainOuter.left() + (mainOuter.width() - ownWidth) / 2);
    const int top = std::max(0, mainOuter.top() + (mainOuter.height() - ownHeight) / 2);
    move(left, top); // places the frame; later showings keep wherever the window was last
}

void TForm2::ChangeColor1() {
    setTextColor(Label7, QColor(DesktopColor));
}

void TForm2::ChangeColor2() {
    setTextColor(Label7, QColor(LinkColor));
}

void TForm2::MoveText() {
    for (QLabel* label : {Label2, Label3, Label4, Label5, Label6})
        label->move(label->x(), label->y() > LowestTop ? label->y() - 1 : WrapTop);
}

void TForm2::HomePage() {
    guarded(this, [] {
        // Nothing to report if no browser takes it; the window stays open either way.
        (void)QDesktopServices::openUrl(QUrl(appinfo::HomeUrl + QStringLiteral("/index.htm")));
    });
}

void TForm2::ExitForm() {
    close();
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    if (placeByOwnFrame_ && watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        // Mapped, so framed: the first showing is centred by the frame it really has.
        placeByOwnFrame_ = false;
        windowHandle()->removeEventFilter(this);
        placeOverMainWindow(windowHandle()->frameMargins());
    }
    if (watched == Label7) {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::MouseMove:
            ChangeColor1();
            break;
        case QEvent::Leave:
            ChangeColor2();
            break;
        case QEvent::MouseButtonPress:
            // Taking the press makes the release ours too, as a click needs.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) return true;
            break;
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && Label7->rect().contains(mouse->position().toPoint())) {
                HomePage();
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    // Escape must not close the About window; Enter, Space, the close box and Alt+F4 still do.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace vidivedo::gui
