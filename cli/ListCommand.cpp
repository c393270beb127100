// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli list: the units found, one line each.
#include <ostream>

#include "cli/Command.h"
#include "cli/CommandOptions.h"

namespace velmora::cli {

// Walks the slots from 0 up to the unit count and prints one line for each, as a JSON object or as
// three tab-separated fields. A count of 0 prints nothing and still returns kExitGood.
int runList(Context& c) {
  for (int slot = 0; slot < c.unit.count(); ++slot) {
    if (c.o.json)
      c.out << jsonLine(Json{{"unit", slot}, {"label", c.unit.label(slot)}, {"path", c.unit.path(slot)}}) << '\n';
    else
      c.out << slot << '\t' << c.unit.label(slot) << '\t' << c.unit.path(slot) << '\n';
  }
  return kExitGood;
}

extern const Command listCommand{
    .name = "list",
    .help = "the units: slot, device label, USB bus and port path (tab-separated)",
    .unit = UnitUse::Found,
    .options = [](CommandOptions& add) { add.json("one JSON object per unit: unit, label, path"); },
    .run = runList,
};

}  // namespace velmora::cli
