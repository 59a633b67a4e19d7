// SPDX-License-Identifier: MIT
#include "gui/Unit1.h"

#include "core/appinfo.h"
#include "core/deletion.h"
#include "core/marking.h"
#include "core/scanner.h"
#include "core/settings.h"
#include "core/text.h"
#include "gui/Artwork.h"
#include "gui/Dialogs.h"
#include "gui/FindAnimation.h"
#include "gui/FolderDialog.h"
#include "gui/Gauge.h"
#include "gui/InfoListView.h"
#include "gui/ResultModel.h"
#include "gui/Unit2.h"
#include "gui/WindowFont.h"
#include "platform/fs.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <optional>

namespace vidivedo::gui {

namespace {

const QString DirLabelPrompt = QStringLiteral("Select folder and press scan button.");

} // namespace

// What the passes and the deletion see of the window.
class TForm1::Host final : public OperationHost {
public:
    explicit Host(TForm1& window) : window_(window) {}
    void processEvents(Point where) override {
        if (window_.showDue()) {
            if (rowsPending_) window_.model_->syncAppended();
            rowsPending_ = false;
            if (window_.labelsPending_) window_.showLabels();
        }
        if (window_.pumpHook_) window_.pumpHook_(where);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    QString dirLabel() const override { return window_.dirText_; }
    void setDirLabel(const QString& text) override { window_.deferDirLabel(text); }
    void setInfoLabel(const QString& text) override { window_.deferInfoLabel(text); }
    void setInfoCounts(std::int32_t files, std::int32_t copies) override { window_.deferInfoCounts(files, copies); }
    int gauge() const override { return window_.ProgressBar->progress(); }
    void setGauge(int percent) override { window_.ProgressBar->setProgressAtNextTurn(percent); }
    // Taken into the list with the labels (ScanDblFiles takes the last ones in).
    void rowsAppended() override { rowsPending_ = true; }

private:
    TForm1& window_;
    bool rowsPending_ = false;
};

TForm1::TForm1(QWidget* parent) : QWidget(parent), host_(std::make_unique<Host>(*this)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(appinfo::Title);
    setWindowIcon(art::windowIcon());
    setFont(windowFont());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window); // the button-face colour
    model_ = new ResultModel(state_, this);
    buildControls();
    // The client area is 680 x 261 and is the smallest the window gets.
    setMinimumSize(680, 261);
    resize(680, 261);
    move(212, 151);
}

TForm1::~TForm1() = default;

// --- Start-up

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !activated_)
        guarded(this, [this] { ActivateForm(); });
}

void TForm1::ActivateForm() {
    if (activated_) return;
    activated_ = true;
    QString extensions = DefaultExtensions;
    state_.ExtFilter.set(extensions);
    // A failing store is reported; the steps after it still run, so that every command works.
    if (const platform::Result r = settings::activate(extensions); !r)
        reportError(this, QString::fromStdString(r.message()));
    state_.ExtFilter.set(extensions);
    state_.table.create();
    EditDir->setText(displayName(platform::currentFolder()));
    EditExt->setText(UpString(state_.ExtFilter.text()));
    // Both fields show the start of their text, as a freshly filled field does.
    EditDir->setCursorPosition(0);
    EditExt->setCursorPosition(0);
    showInfoLabelNow(QStringLiteral("0/0"));
    setHint(QString());
    showDirLabelNow(DirLabelPrompt);
    InfoList->setFocus();
    StartScanData();
}

QString TForm1::UpString(const QString& text) const {
    return vidivedo::UpString(text);
}

void TForm1::StartScanData() {
    model_->resetWith([this] { resetScanData(state_); });
    ProgressBar->setProgress(0);
}

// --- Status line

void TForm1::setHint(const QString& hint) {
    InfoLabel->setToolTip(hint);
}

// The passes write both labels at the end of every folder. They reach the screen when events run,
// so a tree of many small folders does not spend its time laying out texts nobody can see yet;
// what the labels hold (and what the passes compare with) is always the latest text.
void TForm1::deferDirLabel(const QString& text) {
    dirText_ = text;
    labelsPending_ = true;
}

void TForm1::deferInfoLabel(const QString& text) {
    infoText_ = text;
    infoFromCounts_ = false;
    labelsPending_ = true;
}

// Written out only when shown: a scan sets them at the end of every folder.
void TForm1::deferInfoCounts(std::int32_t files, std::int32_t copies) {
    infoCounts_[0] = files;
    infoCounts_[1] = copies;
    infoFromCounts_ = true;
    labelsPending_ = true;
}

void TForm1::showDirLabelNow(const QString& text) {
    dirText_ = text;
    showLabels();
}

void TForm1::showInfoLabelNow(const QString& text) {
    infoText_ = text;
    infoFromCounts_ = false;
    showLabels();
}

// Whether a pass's labels and new rows are shown at this turn of events. Events run every 15 ms;
// painting what changed each time took longer than the walk between, and text that changes 60 times a
// second cannot be read. With every point a turn (the tests), at every turn.
bool TForm1::showDue() {
    if (pumpInterval_ > 0 && shownClock_.isValid() && shownClock_.elapsed() < ShowEveryMs) return false;
    shownClock_.start();
    return true;
}

void TForm1::showLabels() {
    labelsPending_ = false;
    if (infoFromCounts_) {
        infoText_ = OperationHost::infoCountsText(infoCounts_[0], infoCounts_[1]);
        infoFromCounts_ = false;
    }
    // Paths show their control characters written out, on one line, as the list shows them.
    if (const QString shown = visibleText(dirText_); DirLabel->text() != shown) {
        DirLabel->setText(shown);
        DirLabel->adjustSize(); // sized to its text, at most 680 wide
    }
    if (InfoLabel->text() != infoText_) InfoLabel->setText(infoText_);
}

// --- Small commands

void TForm1::DirButtonClick() {
    QString folder;
    if (const platform::Result r = FolderDialog::choose(this, folder); !r)
        return reportError(this, QString::fromStdString(r.message()));
    if (!folder.isNull()) EditDir->setText(folder);
}

void TForm1::ExtButtonClick() {
    const QString list = UpString(EditExt->text());
    state_.ExtFilter.set(list);
    if (const platform::Result r = settings::saveExtensions(list); !r)
        return reportError(this, QString::fromStdString(r.message()));
    inform(this, QStringLiteral("Extensions are saved !"));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) guarded(this, [&] { ButtonMouseMove(watched); });
    return QWidget::eventFilter(watched, event);
}

void TForm1::ButtonMouseMove(QObject* sender) {
    for (QPushButton* b : {ScanButton, StopButton, DeleteButton, AboutButton, CloseButton}) {
        QPalette p = b->palette();
        const QColor colour =
            b == sender ? palette().color(QPalette::ToolTipBase) : palette().color(QPalette::WindowText);
        if (p.color(QPalette::ButtonText) == colour) continue;
        p.setColor(QPalette::ButtonText, colour);
        b->setPalette(p);
    }
}

void TForm1::AboutButtonClick() {
    if (about_) about_->showAbout();
}

void TForm1::CloseButtonClick() {
    if (state_.Busy && !confirm(this, QStringLiteral("Terminate process and close ?"))) return;
    state_.Busy = false;
    state_.table.release(); // a pass still suspended inside this handler checks for it and leaves it alone
    closeByButton_ = true;
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Closing by the frame while a scan or deletion runs: the window stays until it has ended.
    if (operationRunning() && !closeByButton_) {
        closePending_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// A scan or a deletion from start to end: Busy set (by the core's scope), the animation running.
// The command ends both where its steps say; should an error end it half-way, they end here all
// the same, so that the window goes on taking commands.
class TForm1::Operation {
public:
    explicit Operation(TForm1& window) : window_(window) {
        busy_.emplace(window_.state_);
        ++window_.operationDepth_;
        window_.Animate->start();
    }
    void finish() {
        busy_.reset();
        window_.Animate->stop();
    }
    ~Operation() {
        if (busy_) finish();
        if (window_.labelsPending_) window_.showLabels();
        if (--window_.operationDepth_ == 0 && window_.closePending_) {
            window_.closePending_ = false;
            window_.close();
        }
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    TForm1& window_;
    std::optional<BusyScope> busy_;
};

// --- Scan and Stop

void TForm1::ScanDir(const std::string& path) {
    Scanner scanner(state_, *host_);
    scanner.setPumpInterval(pumpInterval_);
    scanner.surveyPass(path);
}

void TForm1::ScanDblFiles(const std::string& path) {
    Scanner scanner(state_, *host_);
    scanner.setPumpInterval(pumpInterval_);
    scanner.detectionPass(path);
    model_->syncAppended();
}

void TForm1::ScanButtonClick() {
    if (state_.Busy) return;
    if (EditDir->text().isEmpty()) {
        showDirLabelNow(QStringLiteral("Type or choose a folder to scan first."));
        return;
    }
    if (!EditDir->text().endsWith(QLatin1Char('/'))) {
        EditDir->setText(AddSlash(EditDir->text()));
        EditDir->setCursorPosition(0);
    }
    state_.ExtFilter.set(UpString(EditExt->text()));
    StartScanData();
    Operation operation(*this);
    showInfoLabelNow(QStringLiteral("Please wait..."));
    setHint(QString());
    // Both passes walk the folder the field held when Scan was pressed, even if it is edited meanwhile.
    const std::string root = encodeName(EditDir->text());
    ScanDir(root);
    showInfoLabelNow(QStringLiteral("0/0"));
    setHint(QStringLiteral("Scan/Found"));
    ScanDblFiles(root);
    operation.finish();
    ProgressBar->setProgress(100);
    ProgressBar->setProgress(0);
    CustomClick();
    showDirLabelNow(QStringLiteral("Scan done. Found %1 file(s), %2 kb in checked files.")
                        .arg(state_.DblCount)
                        .arg(kilobytes(checkedBytes(state_))));
}

void TForm1::StopButtonClick() {
    if (!state_.Busy) return;
    if (!confirm(this, QStringLiteral("         Terminate process ?"))) return;
    state_.Busy = false;
    showDirLabelNow(QStringLiteral("Process stopped."));
}

// --- Marking

void TForm1::InfoListClick() {
    if (state_.Busy || state_.results.empty()) return;
    const int row = InfoList->selectedRow();
    if (row < 0) return;
    const std::uint32_t file = state_.results.at(std::size_t(row)).file;
    showDirLabelNow(displayName(state_.files.fullPath(file)));
    showInfoLabelNow(QString::number(checkedCount(state_.results)) + QLatin1Char('/') +
                     QString::number(state_.results.size()));
    setHint(QStringLiteral("Check/All"));
}

void TForm1::applyMarking(void (*rule)(ResultList&)) {
    if (state_.Busy || state_.results.empty()) return;
    rule(state_.results);
    model_->checksChanged();
    InfoListClick();
}

void TForm1::CheckAllClick() {
    applyMarking(marking::checkAll);
}

void TForm1::ClearCheckClick() {
    applyMarking(marking::clearCheck);
}

void TForm1::CustomClick() {
    applyMarking(marking::defaultMarking);
}

// --- Delete

void TForm1::DeleteButtonClick() {
    if (state_.Busy || state_.results.empty()) return;
    const std::size_t ticked = checkedCount(state_.results);
    if (ticked == 0) return;
    if (!confirm(this, QStringLiteral("        Delete %1 files ?").arg(ticked))) return;
    showInfoLabelNow(QStringLiteral("0/0"));
    Operation operation(*this);
    Deleter deleter(state_, *host_);
    deleter.setPumpInterval(pumpInterval_);
    const DeleteCounts counts = deleter.run();
    // Every row ticked now leaves: deleted, skipped, and those a Stop left unreached.
    model_->removeChecked();
    ProgressBar->setProgress(100);
    ProgressBar->setProgress(0);
    operation.finish();
    showInfoLabelNow(QString::number(counts.deleted) + QLatin1Char('/') + QString::number(counts.skipped));
    setHint(QStringLiteral("Delete/Skip"));
    showDirLabelNow(QStringLiteral("%1 file(s) (%2 kb) deleted.").arg(counts.deleted).arg(kilobytes(counts.bytes)));
}

} // namespace vidivedo::gui
