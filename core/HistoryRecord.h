// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The record of each command on a unit or a file, made the same way for the
// window and the command line: one set of verdict names, one set of outcome
// words, and images that say what they hold.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Session.h"
#include "history/History.h"

namespace velmora::records {

// The verdicts of a write, in the order they are judged. A program records
// those it judges; parameterAcknowledged is told, not judged (the read-back
// shows what the unit holds).
struct WriteVerdicts {
  std::optional<bool> read;  // the read before the write
  std::optional<bool> registerWriteEcho;
  std::optional<bool> resetEcho;
  std::optional<bool> parameterAcknowledged;
  std::optional<bool> readBackRegisters;
  std::optional<bool> readBackParameterMemory;
  std::optional<bool> registersCompared;
  std::optional<bool> parameterMemoryCompared;
};

// The verdict names, as records and --log carry them.
inline constexpr const char* kRead = "read";
inline constexpr const char* kSame = "same";    // verify: the unit matches the file
inline constexpr const char* kSaved = "saved";  // save: the file was written

// What the headless write judged.
WriteVerdicts writeVerdicts(const WriteReport& w);

// A command begun on a unit or a file: kept before either is touched.
history::Record begin(const std::string& command, bool simulated);

void setWriteVerdicts(history::Record& r, const WriteVerdicts& v);
void setImages(history::Record& r, std::vector<uint8_t> registerImage, const char* registerHolds,
               std::vector<uint8_t> parameterImage, const char* parameterHolds);

// "good" when every judged verdict holds, else "FAILED (names)" with the
// names of those that do not.
std::string outcomeOf(const std::vector<std::pair<std::string, bool>>& verdicts);

// The outcome from the verdicts: exit 0 when good, else failedStatus.
void judged(history::Record& r, int failedStatus);
// The command ended before it was judged: "FAILED (cause)".
void failed(history::Record& r, int status, const std::string& cause);

}  // namespace velmora::records
