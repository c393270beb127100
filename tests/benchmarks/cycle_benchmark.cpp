// The polling cycle is the hot path: 100 times a second for hours. Measures
// the position decode with the monitor step alone, and one whole cycle
// against the simulated unit with the window offscreen, and counts the heap
// allocations each makes (every malloc, Qt's included). The tick in the
// running event loop, repaint included, is measured by polling_benchmark.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <cstdlib>

#include "MallocCounter.h"

#include "app/TForm1.h"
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
  velmora::sim::SimBackend backend;
  auto unit = backend.plug(false);
  unit->moving = true;
  unit->recordRequests = false;
  velmora::TForm1 form(backend);
  form.dialogs.showMessage = [](const QString&) {};
  form.dialogs.showError = [](const QString&) {};
  form.FormCreate(&form);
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

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
