// SPDX-License-Identifier: MIT
#pragma once
// The main window.

#include "core/operation.h"
#include "core/scanstate.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace vidivedo::gui {

class FindAnimation;
class Gauge;
class InfoListView;
class ResultModel;
class TForm2;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    void setAboutWindow(TForm2* about) { about_ = about; }

    // The working methods.
    QString UpString(const QString& text) const;
    void StartScanData();
    void ScanDir(const std::string& path);
    void ScanDblFiles(const std::string& path);

    ScanState& state() { return state_; }
    ResultModel* resultModel() const { return model_; }

    // Test seams: called at every point where a long operation lets events run, before they run;
    // and how often those points really process events (0: at every point).
    void setPumpHook(std::function<void(OperationHost::Point)> hook) { pumpHook_ = std::move(hook); }
    void setPumpInterval(int ms) { pumpInterval_ = ms; }
    bool operationRunning() const { return operationDepth_ > 0; }

public slots:
    void ActivateForm();
    void InfoListClick();
    void CheckAllClick();
    void ClearCheckClick();
    void CustomClick();
    void DirButtonClick();
    void ExtButtonClick();
    void ButtonMouseMove(QObject* sender);
    void ScanButtonClick();
    void StopButtonClick();
    void DeleteButtonClick();
    void AboutButtonClick();
    void CloseButtonClick();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Host;
    class Operation;

    void buildControls();
    void setHint(const QString& hint);
    // The passes' label texts reach the screen when events next run; the window's own handlers
    // show theirs at once.
    void deferDirLabel(const QString& text);
    void deferInfoLabel(const QString& text);
    void deferInfoCounts(std::int32_t files, std::int32_t copies);
    void showDirLabelNow(const QString& text);
    void showInfoLabelNow(const QString& text);
    void showLabels();
    void applyMarking(void (*rule)(ResultList&));

    // Controls, under their designer names.
    InfoListView* InfoList = nullptr;
    QFrame* TopPanel = nullptr;
    QGroupBox* FolderBox = nullptr;
    QLineEdit* EditDir = nullptr;
    QLineEdit* EditExt = nullptr;
    QToolButton* DirButton = nullptr;
    QToolButton* ExtButton = nullptr;
    Gauge* ProgressBar = nullptr;
    QGroupBox* ActionBox = nullptr;
    QPushButton* ScanButton = nullptr;
    QPushButton* StopButton = nullptr;
    QPushButton* DeleteButton = nullptr;
    QPushButton* AboutButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QGroupBox* HintBox = nullptr;
    QFrame* Bevel1 = nullptr;
    FindAnimation* Animate = nullptr;
    QLabel* InfoLabel = nullptr;
    QLabel* DirLabel = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* CheckAll = nullptr;
    QAction* ClearCheck = nullptr;
    QAction* Custom = nullptr;

    QString dirText_ = QStringLiteral("DirLabel");
    QString infoText_ = QStringLiteral("InfoLabel");
    bool labelsPending_ = false;
    bool showDue();
    static constexpr int ShowEveryMs = 45;
    QElapsedTimer shownClock_;
    std::int32_t infoCounts_[2] = {0, 0}; // files, copies: the info label's text once shown
    bool infoFromCounts_ = false;
    ScanState state_;
    ResultModel* model_ = nullptr;
    TForm2* about_ = nullptr;
    bool activated_ = false;
    int operationDepth_ = 0;    // long operations running, nested ones included
    bool closePending_ = false; // the frame asked to close while one ran
    bool closeByButton_ = false;
    int pumpInterval_ = 15;
    std::function<void(OperationHost::Point)> pumpHook_;
    std::unique_ptr<Host> host_; // what the passes and the deletion see of the window
};

} // namespace vidivedo::gui
