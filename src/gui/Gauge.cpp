#include "gui/Gauge.h"

#include <QPainter>

namespace vidivedo::gui {

Gauge::Gauge(QWidget* parent) : QWidget(parent) {}

void Gauge::setProgress(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == progress_) return;
    progress_ = percent;
    repaint();
}

void Gauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.drawText(rect(), Qt::AlignCenter, QString::number(progress_) + QLatin1Char('%'));
}

} // namespace vidivedo::gui
