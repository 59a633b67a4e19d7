// SPDX-License-Identifier: MIT
#include "gui/Gauge.h"

#include <QPainter>

#include <algorithm>

namespace vidivedo::gui {

namespace {
const QColor Navy(0, 0, 128);
const QColor Border(64, 64, 64);
} // namespace

Gauge::Gauge(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    // Every pixel is painted, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(273, 22);
}

void Gauge::setProgress(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == progress_) return;
    progress_ = percent;
    // The scan loops only let events run now and then; the bar must move while they work.
    repaint();
}

void Gauge::setProgressAtNextTurn(int percent) {
    percent = std::clamp(percent, 0, 100);
    if (percent == progress_) return;
    progress_ = percent;
    update();
}

void Gauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect frame = rect();
    const QRect inner = frame.adjusted(1, 1, -1, -1);
    const int filledWidth = (inner.width() * progress_ + 50) / 100;
    const QRect filled(inner.left(), inner.top(), filledWidth, inner.height());
    const QRect empty(inner.left() + filledWidth, inner.top(), inner.width() - filledWidth, inner.height());

    p.setPen(Border);
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    p.fillRect(filled, Navy);
    p.fillRect(empty, Qt::white);

    // The text is drawn twice, each time clipped to one part, so it reads over both.
    const QString text = QString::number(progress_) + QLatin1Char('%');
    p.setClipRect(filled);
    p.setPen(Qt::white);
    p.drawText(inner, Qt::AlignCenter, text);
    p.setClipRect(empty);
    p.setPen(Navy);
    p.drawText(inner, Qt::AlignCenter, text);
}

} // namespace vidivedo::gui
