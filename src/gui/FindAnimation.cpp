// SPDX-License-Identifier: MIT
#include "gui/FindAnimation.h"

#include "gui/Artwork.h"

#include <QPainter>

namespace vidivedo::gui {

namespace {
constexpr int FrameIntervalMs = 90;
}

FindAnimation::FindAnimation(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    setFocusPolicy(Qt::NoFocus);
    // Only the picture is painted; whatever is behind it shows through.
    setAutoFillBackground(false);
    timer_.setInterval(FrameIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        frame_ = frame_ % frameCount() + 1;
        update();
    });
}

void FindAnimation::start() {
    if (!timer_.isActive()) timer_.start();
}

void FindAnimation::stop() {
    timer_.stop();
    if (frame_ == StopFrame) return;
    frame_ = StopFrame;
    update();
}

int FindAnimation::frameCount() const {
    return art::animationFrameCount();
}

void FindAnimation::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    if (frames_.isEmpty() || framesDpr_ != dpr) {
        // Drawn once per pixel ratio: the clip loops for as long as a scan runs.
        frames_.clear();
        for (int f = 1; f <= frameCount(); ++f)
            frames_.push_back(art::animationFrame(f, dpr));
        framesDpr_ = dpr;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, frames_.at(frame_ - 1));
}

} // namespace vidivedo::gui
