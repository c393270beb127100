// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's polling in its real setting: the window shown (offscreen), the
// timer running in the event loop, Qt's timer and repaint work included.
//
//   polling_benchmark [--mode steady|flicker] [--ticks N] [--warmup W]
//       one line of figures; under callgrind the dump "polling" holds the
//       measured periods (flicker: the error flags switch every cycle)
//   polling_benchmark --discovery
//       backend calls of one discovery for growing numbers of units
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DemoForm.h"
#include "StartupExit.h"
#include "TickProbe.h"
#include "app/form/TForm1.h"
#include "sim/SimBackend.h"
#include "usb/Transport.h"

namespace {

using Clock = std::chrono::steady_clock;

// The simulated unit, with the time spent in its pipes and the discovery
// calls counted.
class ProbedSim : public velmora::sim::SimBackend {
 public:
  uint64_t pipeNs = 0;
  int lists = 0, members = 0, paths = 0, opens = 0, inits = 0, descriptors = 0;

  int writePipe(velmora::Handle iface, uint8_t pipe, const uint8_t* data, int length,
                unsigned timeoutMs) override {
    const auto t = Clock::now();
    const int n = SimBackend::writePipe(iface, pipe, data, length, timeoutMs);
    pipeNs += static_cast<uint64_t>((Clock::now() - t).count());
    return n;
  }
  int readPipe(velmora::Handle iface, uint8_t pipe, uint8_t* data, int length,
               unsigned timeoutMs) override {
    const auto t = Clock::now();
    const int n = SimBackend::readPipe(iface, pipe, data, length, timeoutMs);
    pipeNs += static_cast<uint64_t>((Clock::now() - t).count());
    return n;
  }
  velmora::Handle getClassDevs() override {
    ++lists;
    return SimBackend::getClassDevs();
  }
  bool enumDeviceInterface(velmora::Handle set, uint32_t index) override {
    ++members;
    return SimBackend::enumDeviceInterface(set, index);
  }
  std::string getDeviceInterfacePath(velmora::Handle set, uint32_t index) override {
    ++paths;
    return SimBackend::getDeviceInterfacePath(set, index);
  }
  velmora::Handle createFile(const std::string& path) override {
    ++opens;
    return SimBackend::createFile(path);
  }
  velmora::Handle initialize(velmora::Handle file) override {
    ++inits;
    return SimBackend::initialize(file);
  }
  bool getDeviceDescriptor(velmora::Handle iface, std::array<uint8_t, 18>& d) override {
    ++descriptors;
    return SimBackend::getDeviceDescriptor(iface, d);
  }
};

void discovery() {
  // Units of the accepted product id, then as many of another family member.
  for (int n : {1, 2, 4, 8, 16, 32}) {
    ProbedSim sim;
    for (int i = 0; i < n; ++i) sim.plug(false);
    for (int i = 0; i < n; ++i) {
      auto other = std::make_shared<velmora::sim::SimUnit>();
      other->productId = velmora::kFamilyProductIds[1];
      sim.plug(other, false);
    }
    velmora::Transport usb(sim);
    usb.USBEnumerate();
    std::printf("discovery units=%d+%d entered=%d lists=%d member_queries=%d opens=%d "
                "descriptors=%d\n",
                n, n, usb.s.DeviceCount, sim.lists, sim.members, sim.opens, sim.descriptors);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string mode = "steady";
  int ticks = 300, warmup = 20;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--mode") && i + 1 < argc) mode = argv[++i];
    else if (!std::strcmp(argv[i], "--ticks") && i + 1 < argc) ticks = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--warmup") && i + 1 < argc) warmup = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--discovery")) {
      discovery();
      return 0;
    }
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  velmora::bench::DemoForm<ProbedSim> demo;
  velmora::TForm1& form = demo.form;
  ProbedSim& sim = demo.backend;
  const auto unit = demo.unit;
  form.show();
  velmora::bench::waitForFirstPaint(&form);
  if (form.size() != velmora::bench::kWindowSize)
    std::fprintf(stderr, "note: window %dx%d, floor %dx%d\n", form.width(), form.height(),
                 velmora::bench::kWindowSize.width(), velmora::bench::kWindowSize.height());

  velmora::bench::TickProbe probe(form.Timer1, warmup, ticks);
  probe.exchangeNs = [&sim] { return sim.pipeNs; };
  if (mode == "flicker") {
    probe.afterTick = [unit] {
      std::lock_guard lock(unit->mutex);
      unit->errorFlags ^= 0x0F;
    };
  }
  app.exec();
  probe.report("velmora", mode);
  return 0;
}
