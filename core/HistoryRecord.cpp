// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/HistoryRecord.h"

#include <utility>

namespace velmora::records {

// Turns the results of a write into named verdicts and carries a history record from begun to
// done. A record starts with begin, gathers verdicts and images, and is closed by judged, which
// derives the outcome from the verdicts, or by failed, which takes a cause instead. Verdicts
// therefore have to be set before judged is called.
WriteVerdicts writeVerdicts(const WriteReport& w) {
  WriteVerdicts v;
  v.registerWriteEcho = w.registerWrite.lampGreen;
  v.resetEcho = w.reset.lampGreen;
  v.parameterAcknowledged = w.parameterWrite.acknowledged;
  v.readBackRegisters = w.readBackRegisters.verdict.good();
  v.readBackParameterMemory = w.readBackParameters.markerGood;
  // A negative mismatch value means that the comparison found no difference.
  v.registersCompared = w.registerMismatch < 0;
  v.parameterMemoryCompared = w.parameterMismatch < 0;
  return v;
}

history::Record begin(const std::string& command, bool simulated) {
  history::Record r;
  r.command = command;
  r.simulated = simulated;
  r.state = history::kBegun;
  r.outcome = history::kUnknownOutcome;
  return r;
}

void setWriteVerdicts(history::Record& r, const WriteVerdicts& v) {
  const std::pair<const char*, const std::optional<bool>*> named[] = {
      {kRead, &v.read},
      {"registerWriteEcho", &v.registerWriteEcho},
      {"resetEcho", &v.resetEcho},
      {"parameterAcknowledged", &v.parameterAcknowledged},
      {"readBackRegisters", &v.readBackRegisters},
      {"readBackParameterMemory", &v.readBackParameterMemory},
      {"registersCompared", &v.registersCompared},
      {"parameterMemoryCompared", &v.parameterMemoryCompared},
  };
  for (const auto& [name, value] : named) {
    // A check without a value leaves the record alone, so a later call can add its verdicts to
    // earlier ones.
    if (!value->has_value()) continue;
    bool replaced = false;
    for (auto& [have, good] : r.verdicts)
      if (have == name) good = **value, replaced = true;
    if (!replaced) r.verdicts.emplace_back(name, **value);
  }
}

void setImages(history::Record& r, std::vector<uint8_t> registerImage, const char* registerHolds,
               std::vector<uint8_t> parameterImage, const char* parameterHolds) {
  r.registerImage = std::move(registerImage);
  // Tests the record's copy, because the parameter has been moved from. An empty image gets no
  // label.
  r.registerHolds = r.registerImage.empty() ? "" : registerHolds;
  r.parameterImage = std::move(parameterImage);
  r.parameterHolds = r.parameterImage.empty() ? "" : parameterHolds;
}

std::string outcomeOf(const std::vector<std::pair<std::string, bool>>& verdicts) {
  std::string names;
  for (const auto& [name, good] : verdicts) {
    // A missing acknowledgement stays in the verdicts but does not fail the record. An empty list
    // counts as good.
    if (good || name == "parameterAcknowledged") continue;
    names += (names.empty() ? "" : ", ") + name;
  }
  return names.empty() ? "good" : "FAILED (" + names + ")";
}

void judged(history::Record& r, int failedStatus) {
  r.state = history::kDone;
  r.outcome = outcomeOf(r.verdicts);
  // Relies on the exact word that outcomeOf returns.
  r.exitStatus = r.outcome == "good" ? 0 : failedStatus;
}

void failed(history::Record& r, int status, const std::string& cause) {
  r.state = history::kDone;
  r.outcome = "FAILED (" + cause + ")";
  r.exitStatus = status;
}

}  // namespace velmora::records
