// SPDX-License-Identifier: GPL-3.0-or-later
// How long the event loop stands still while an operation waits for a unit
// that does not answer: the window shown (offscreen), the polling running, and
// a probe timer ticking every millisecond. For each operation the longest gap
// between two probe ticks (or between the press and the first tick, or the
// last tick and the operation's end) is printed, in ms.
//
//   wait_benchmark            one line: wait lesen_stall_ms=... schreiben_stall_ms=... ref_stall_ms=...
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "DemoForm.h"
#include "StartupExit.h"

namespace {

using velmora::TForm1;

// Lets the event loop run for a while.
void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  velmora::bench::DemoForm<> demo;
  TForm1& form = demo.form;
  form.resize(velmora::bench::kWindowSize);
  form.show();
  velmora::bench::waitForFirstPaint(&form);
  runFor(100);

  // The unit goes silent: each read waits out its whole time-out.
  {
    std::lock_guard lock(demo.unit->mutex);
    for (uint8_t command : {2, 3, 4, 5, 6, 16}) demo.unit->faults[command].noReply = true;
    demo.unit->replyLatencyMs = 10'000;
  }

  QElapsedTimer clock;
  clock.start();
  std::vector<qint64> ticks;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] { ticks.push_back(clock.nsecsElapsed()); });
  probe.start(1);

  struct Operation {
    const char* name;
    QPushButton* button;
    double stallMs = 0;
    qint64 tookMs = 0;
  };
  Operation operations[] = {
      {"lesen", form.Register_Lesen_Button},
      {"schreiben", form.Senden},
      {"ref", form.Ref_anfahren},
  };
  for (Operation& op : operations) {
    runFor(300);
    // Pressed from the event loop, as a click would be.
    qint64 begin = 0, end = 0;
    QTimer::singleShot(0, op.button, [&] {
      ticks.clear();
      begin = clock.nsecsElapsed();
      op.button->click();
      end = clock.nsecsElapsed();
    });
    while (end == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::vector<qint64> marks{begin};
    for (qint64 t : ticks)
      if (t > begin && t < end) marks.push_back(t);
    marks.push_back(end);
    qint64 longest = 0;
    for (size_t i = 1; i < marks.size(); ++i) longest = std::max(longest, marks[i] - marks[i - 1]);
    op.stallMs = longest / 1e6;
    op.tookMs = (end - begin) / 1'000'000;
  }
  probe.stop();
  std::printf("wait lesen_stall_ms=%.1f schreiben_stall_ms=%.1f ref_stall_ms=%.1f "
              "lesen_ms=%lld schreiben_ms=%lld ref_ms=%lld\n",
              operations[0].stallMs, operations[1].stallMs, operations[2].stallMs,
              static_cast<long long>(operations[0].tookMs),
              static_cast<long long>(operations[1].tookMs),
              static_cast<long long>(operations[2].tookMs));
  form.guarded([&form] { form.FormClose(&form); });
  return 0;
}
