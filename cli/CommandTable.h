// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The commands of velmora-cli, one row each. A command's file defines its row
// (extern const Command <name>Command) and cli/CMakeLists.txt names it in
// velmora_cli_commands; the parse and the run loop over the table.
#include <string>
#include <vector>

namespace velmora {
class Session;
struct EepContent;
}  // namespace velmora

namespace velmora::cli {

struct Context;
struct Options;
struct Outcome;
class CommandOptions;

// FILE: none, a parameter file read (write, verify: and the --log kept), or
// one saved.
enum class FileUse { None, Read, Save };
// The history: not used, its store named (listed), or a record kept of the run.
enum class HistoryUse { None, Store, Records };
// The units: none, those found, or the one of --unit (or each of --all).
enum class UnitUse { None, Found, One };

struct Command {
  const char* name;
  const char* help;
  FileUse file = FileUse::None;
  HistoryUse history = HistoryUse::None;
  UnitUse unit = UnitUse::None;
  // Adds the command's own options.
  void (*options)(CommandOptions& add) = nullptr;
  // With what the row needs in place: the file read, the history's recorder,
  // the unit selected (not with --all).
  int (*run)(Context& c) = nullptr;
  // Write and verify: what is done to each unit, alone or among --all.
  void (*onEachUnit)(Context& c, Session& session, const EepContent& content, bool detailed,
                     Outcome& r) = nullptr;
  // What the parse cannot refuse alone; empty when the options fit.
  std::string (*usageProblem)(const Options& o) = nullptr;
};

// In the order the help lists them.
const std::vector<const Command*>& commandTable();

}  // namespace velmora::cli
