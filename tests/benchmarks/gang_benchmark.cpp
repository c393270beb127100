// SPDX-License-Identifier: GPL-3.0-or-later
// Gang writing: the wall time of `write --all` on simulated units whose
// replies each come after a latency, for one unit and for a tray of units,
// beside the tray written one unit after the other.
//
//   gang_benchmark [--units N] [--latency MS] [--runs K]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "sim/SimBackend.h"

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<velmora::sim::SimBackend> tray(int units, int latencyMs) {
  auto backend = std::make_unique<velmora::sim::SimBackend>();
  for (int i = 0; i < units; ++i) {
    auto u = backend->plug(false);
    u->recordRequests = false;
    u->replyLatencyMs = latencyMs;
  }
  return backend;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One command line on the backend; its wall time in ms.
double timed(velmora::sim::SimBackend& backend, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const auto start = Clock::now();
  const int status = velmora::cli::runCli(args, out, err, &backend);
  const double t = ms(Clock::now() - start);
  if (status != 0) {
    std::fprintf(stderr, "gang_benchmark: exit %d: %s%s", status, out.str().c_str(), err.str().c_str());
    std::exit(1);
  }
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int units = 8, latencyMs = 5, runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (a == "--units") units = v;
    else if (a == "--latency") latencyMs = v;
    else if (a == "--runs") runs = v;
  }
  // The records go to a store of the benchmark's own, not the user's.
  char folder[] = "/tmp/velmora-gang-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string store = std::string(folder) + "/history.sqlite";
  const std::string file = std::string(folder) + "/unit.EEP";
  {
    auto one = tray(1, 0);
    timed(*one, {"--history", store, "save", file});
  }
  std::vector<double> one, all, sequential;
  for (int r = 0; r < runs; ++r) {
    auto single = tray(1, latencyMs);
    one.push_back(timed(*single, {"--history", store, "write", "--all", file}));
    auto many = tray(units, latencyMs);
    all.push_back(timed(*many, {"--history", store, "write", "--all", file}));
    // The same tray, one unit after the other.
    double sum = 0;
    for (int u = 0; u < units; ++u)
      sum += timed(*many, {"--history", store, "write", "-u", std::to_string(u), file});
    sequential.push_back(sum);
  }
  const double o = median(one), a = median(all), s = median(sequential);
  std::printf("gang units=%d latency_ms=%d one_unit_ms=%.1f all_units_ms=%.1f sequential_ms=%.1f "
              "ratio=%.2f sequential_ratio=%.2f\n",
              units, latencyMs, o, a, s, a / o, s / o);
  std::string rm = std::string("rm -rf ") + folder;
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
