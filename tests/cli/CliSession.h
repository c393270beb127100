// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The commands in process on one simulated unit: the frames the unit
// receives and what the settings become, as the window would have them.
#include <gtest/gtest.h>

#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "common/Frame.h"
#include "history/History.h"
#include "sim/SimBackend.h"
#include "sim/SimUnit.h"

namespace velmora::testing {

class CliSession : public ::testing::Test {
 protected:
  CliSession() : unit(backend.plug(false)) {}

  int run(const std::vector<std::string>& args, std::istream* in = nullptr) {
    out.str("");
    err.str("");
    return cli::runCli(args, out, err, &backend, in);
  }

  // The unit's memory as a fresh unit has it.
  void restore() {
    const sim::SimUnit fresh;
    unit->registers = fresh.registers;
    unit->parameterMemory = fresh.parameterMemory;
  }

  // What the run said on standard error, less the line of a build that keeps
  // no history (which it says on every write).
  std::string messages() const {
    std::string text = err.str();
    const std::string reason = history::storesAbsentReason();
    const std::string line = "velmora-cli: history not kept: " + reason + "\n";
    if (!reason.empty())
      for (size_t at; (at = text.find(line)) != std::string::npos;) text.erase(at, line.size());
    return text;
  }

  std::vector<int> commands() const {
    std::vector<int> c;
    for (const auto& f : unit->received) c.push_back(f[0]);
    return c;
  }

  sim::SimBackend backend;
  std::shared_ptr<sim::SimUnit> unit;
  std::ostringstream out, err;
};

// A fresh simulated unit's parameter memory is what a save composes from it:
// its registers are those the composition keeps and its flags are 0 or 1.
inline Frame64 defaultParameterFrame() {
  const sim::SimUnit unit;
  Frame64 frame{};
  for (int k = 0; k < 63; ++k) frame[k + 1] = unit.parameterMemory[k];
  return frame;
}

}  // namespace velmora::testing
