// SPDX-License-Identifier: GPL-3.0-or-later
// The floor: the least a Qt Widgets program with the tool's window size can
// do. One window, one label, the label's text renewed from a 10 ms precise
// timer. The benchmark compares the tool against it.
//
//   velmora_floor --exit-after-start   start, paint the window once, quit
//   velmora_floor --ticks N            poll N periods (after a warm-up), report
//   velmora_floor --fonts ...          the same, with one more label in each
//                                      font the tool's window draws with: what
//                                      those fonts alone add to the floor
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <cstring>

#include "StartupExit.h"
#include "TickProbe.h"

namespace {

QLabel* label = nullptr;
int counter = 0;

// The floor's whole tick: a new text for the label.
__attribute__((noinline)) void floorTick() {
  ++counter;
  label->setText(QString::number(counter * 0.0001, 'f', 4));
}

}  // namespace

int main(int argc, char* argv[]) {
  bool exitAfterStart = false;
  bool fonts = false;
  int ticks = 0, warmup = 20;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--exit-after-start")) exitAfterStart = true;
    else if (!std::strcmp(argv[i], "--fonts")) fonts = true;
    else if (!std::strcmp(argv[i], "--ticks") && i + 1 < argc) ticks = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--warmup") && i + 1 < argc) warmup = std::atoi(argv[++i]);
  }
  QApplication app(argc, argv);
  QWidget window;
  window.setFixedSize(velmora::bench::kWindowSize);
  label = new QLabel(QStringLiteral("0,0000"), &window);
  label->setGeometry(336, 320, 237, 64);
  if (fonts) {
    // The families, sizes and weights of the window, each with a caption of
    // the window's letters and digits.
    struct Face { const char* family; int px; bool bold; };
    const Face faces[] = {{"Arial", 21, true},  {"Arial", 19, true},        {"Arial", 16, true},
                          {"Arial", 55, true},  {"MS Sans Serif", 11, false}, {"Tahoma", 15, false}};
    int y = 0;
    for (const Face& f : faces) {
      QFont font(QString::fromLatin1(f.family));
      font.setPixelSize(f.px);
      font.setBold(f.bold);
      auto* l = new QLabel(QStringLiteral("Prüfsummenfehler Auflösung Ref 0123456789,-"), &window);
      l->setFont(font);
      l->setGeometry(0, y, 1000, f.px + f.px / 2);
      y += f.px + f.px / 2;
    }
  }
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, &floorTick);
  timer.start();
  window.show();
  if (exitAfterStart) {
    velmora::bench::waitForFirstPaint(&window);
    return 0;
  }
  velmora::bench::TickProbe probe(&timer, warmup, ticks > 0 ? ticks : 300);
  app.exec();
  probe.report("floor", "steady");
  return 0;
}
