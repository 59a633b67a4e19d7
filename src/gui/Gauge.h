// SPDX-License-Identifier: MIT
#pragma once
// The percentage gauge: a navy bar on white with a single border and the percentage centred on it
// as text. Setting the progress repaints it at once.

#include <QWidget>

namespace vidivedo::gui {

class Gauge : public QWidget {
    Q_OBJECT
public:
    explicit Gauge(QWidget* parent = nullptr);
    int progress() const { return progress_; }
    // Clamped to 0..100; a change is painted before this returns.
    void setProgress(int percent);
    // The same, painted with the next turn of events: a long operation that lets events run every few
    // milliseconds shows each percentage it has reached by then, without a paint of its own for each.
    void setProgressAtNextTurn(int percent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int progress_ = 0;
};

} // namespace vidivedo::gui
