// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The end of start-up, for measuring it: the window shown and painted once.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace velmora {

// Watches a window from its creation on for its first paint.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QWidget* window) : window_(window) { window->installEventFilter(this); }
  ~FirstPaint() override {
    if (window_) window_->removeEventFilter(this);
  }
  // Waits at most five seconds for the paint, if it has not come yet.
  void wait() {
    QElapsedTimer t;
    t.start();
    while (!painted_ && t.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted_ = true;
    return false;
  }

 private:
  QPointer<QWidget> window_;
  bool painted_ = false;
};

inline void waitForFirstPaint(QWidget* window) { FirstPaint(window).wait(); }

}  // namespace velmora
