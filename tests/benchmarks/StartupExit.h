#pragma once
// The end of start-up for the benchmark: the window shown and painted once.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QSize>
#include <QWidget>

namespace velmora::bench {

// The tool's window: the design client area and its one-line menu bar.
inline constexpr QSize kWindowSize(1017, 688 + 19);

class PaintWatch : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return false;
  }
};

inline void waitForFirstPaint(QWidget* window) {
  PaintWatch watch;
  window->installEventFilter(&watch);
  QElapsedTimer t;
  t.start();
  while (!watch.painted && t.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  window->removeEventFilter(&watch);
}

}  // namespace velmora::bench
