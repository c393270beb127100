// SPDX-License-Identifier: GPL-3.0-or-later
// The rows named in cli/CMakeLists.txt (velmora_cli_commands), in that order.
#include "cli/CommandTable.h"

namespace velmora::cli {

#define VELMORA_COMMAND(name) extern const Command name##Command;
#include "CommandList.inc"
#undef VELMORA_COMMAND

const std::vector<const Command*>& commandTable() {
  static const std::vector<const Command*> table{
#define VELMORA_COMMAND(name) &name##Command,
#include "CommandList.inc"
#undef VELMORA_COMMAND
  };
  return table;
}

}  // namespace velmora::cli
