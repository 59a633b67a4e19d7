// SPDX-License-Identifier: MIT
#pragma once
// The 16 x 16 find-file animation: our own clip, repeating while it runs, showing frame 8 while
// it is stopped.

#include <QList>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace vidivedo::gui {

class FindAnimation : public QWidget {
    Q_OBJECT
public:
    static constexpr int StopFrame = 8;
    explicit FindAnimation(QWidget* parent = nullptr);
    bool isActive() const { return timer_.isActive(); }
    void start();
    void stop();
    int currentFrame() const { return frame_; } // from 1
    int frameCount() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int frame_ = StopFrame;
    QList<QPixmap> frames_; // the clip at framesDpr_
    qreal framesDpr_ = 0;
};

} // namespace vidivedo::gui
