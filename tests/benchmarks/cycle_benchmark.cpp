// SPDX-License-Identifier: GPL-3.0-or-later
// The polling cycle is the hot path: 100 times a second for hours. Measures
// the position decode with the monitor step alone, and one whole cycle
// against the simulated unit with the window offscreen, and counts the heap
// allocations each makes (every malloc, Qt's included); the same cycle with
// the trend window open (and recording); and the process CPU of live polling
// with the trend window closed and open. The tick in the running event loop,
// repaint included, is measured by polling_benchmark.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <sys/resource.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "DemoForm.h"
#include "MallocCounter.h"

#include "app/form/TForm1.h"
#include "measurement/MeasurementRules.h"
#include "sim/SensorEncoding.h"
#include "sim/SimBackend.h"

namespace {

using velmora::bench::mallocCalls;

void countAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs_per_cycle"] = benchmark::Counter(
      static_cast<double>(mallocCalls() - before) / static_cast<double>(state.iterations()));
}

void BM_DecodeAndMonitor(benchmark::State& state) {
  velmora::Frame64 frame{};
  velmora::encodeSensorFrame(frame, 23, 10, 12345, 678, 1, 1);
  velmora::ErrorMonitors monitors;
  uint8_t flags = 0;
  const uint64_t before = mallocCalls();
  for (auto _ : state) {
    frame[47] = flags;
    flags ^= 0x05;
    benchmark::DoNotOptimize(velmora::monitorStep(frame[47], monitors));
    benchmark::DoNotOptimize(velmora::decodePosition(frame, 23, 10, 1000, 0.001));
  }
  countAllocations(state, before);
}
BENCHMARK(BM_DecodeAndMonitor);

// state.range(0): every how many cycles the error flags change (0: never).
void BM_WholeCycle(benchmark::State& state) {
  const int errorPeriod = static_cast<int>(state.range(0));
  velmora::bench::DemoForm<> demo;
  velmora::TForm1& form = demo.form;
  const auto& unit = demo.unit;
  form.Timer1->stop();
  // Errors come and go, so the monitors change colour now and then.
  int i = 0;
  const uint64_t before = mallocCalls();
  for (auto _ : state) {
    if (errorPeriod && ++i % errorPeriod == 0) unit->errorFlags ^= 0x03;
    benchmark::DoNotOptimize(form.sensorwert());
  }
  countAllocations(state, before);
}
BENCHMARK(BM_WholeCycle)->Arg(0)->Arg(50);

// Opens the trend window from the module the program loads, from beside this
// program; a figure without it would be a wrong one.
QWidget* openTrend(velmora::TForm1& form) {
  form.Verlauf1->trigger();
  QWidget* trend = form.trendWindow();
  if (!trend || !trend->findChild<QPushButton*>(QStringLiteral("record"))) {
    std::fprintf(stderr, "the trend window did not load\n");
    std::exit(1);
  }
  return trend;
}

// The same cycle while the trend window follows it. range(0): error period as
// above; range(1): 1 records to a file as well.
void BM_WholeCycleTrend(benchmark::State& state) {
  const int errorPeriod = static_cast<int>(state.range(0));
  velmora::bench::DemoForm<> demo;
  velmora::TForm1& form = demo.form;
  const auto& unit = demo.unit;
  const QString file = QDir::temp().filePath(QStringLiteral("velmora-cycle-benchmark.csv"));
  form.dialogs.runFileDialog = [&file](QFileDialog&) { return file; };
  form.Timer1->stop();
  QPushButton* record = openTrend(form)->findChild<QPushButton*>(QStringLiteral("record"));
  if (state.range(1)) record->click();
  int i = 0;
  const uint64_t before = mallocCalls();
  for (auto _ : state) {
    if (errorPeriod && ++i % errorPeriod == 0) unit->errorFlags ^= 0x03;
    benchmark::DoNotOptimize(form.sensorwert());
  }
  countAllocations(state, before);
  if (state.range(1)) record->click();
  QFile::remove(file);
}
BENCHMARK(BM_WholeCycleTrend)->Args({0, 0})->Args({50, 0})->Args({0, 1});

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Live polling as the user has it: the 10 ms timer and the event loop run for
// 200 ms per iteration. range(0): 1 with the trend window open (redrawn at
// 25 Hz, 10 s span). Reports the process CPU and the cycles per second.
void BM_LivePolling(benchmark::State& state) {
  velmora::bench::DemoForm<> demo;
  velmora::TForm1& form = demo.form;
  const auto& unit = demo.unit;
  form.show();
  if (state.range(0)) openTrend(form);
  long cycles = 0;
  QObject::connect(form.Timer1, &QTimer::timeout, [&cycles] { ++cycles; });
  QEventLoop loop;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    cpu += processCpuSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  state.counters["cycles_per_s"] = static_cast<double>(cycles) / wall;
  form.hide();
}
BENCHMARK(BM_LivePolling)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
