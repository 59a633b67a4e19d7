#include "gui/FindAnimation.h"

#include "gui/Artwork.h"

#include <QPainter>

namespace vidivedo::gui {

FindAnimation::FindAnimation(QWidget* parent) : QWidget(parent) {
    connect(&timer_, &QTimer::timeout, this, [this] {
        frame_ = frame_ % frameCount() + 1;
        update();
    });
}
void FindAnimation::start() { timer_.start(80); }
void FindAnimation::stop() {
    timer_.stop();
    frame_ = StopFrame;
    update();
}
int FindAnimation::frameCount() const { return art::animationFrameCount(); }
void FindAnimation::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, art::animationFrame(frame_, devicePixelRatioF()));
}

} // namespace vidivedo::gui
