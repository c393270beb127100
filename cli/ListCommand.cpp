// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli list: the units found, one line each.
#include <ostream>

#include "cli/Command.h"

namespace velmora::cli {

int runList(Context& c) {
  for (int slot = 0; slot < c.unit.count(); ++slot) {
    if (c.o.json)
      c.out << jsonLine(Json{{"unit", slot}, {"label", c.unit.label(slot)}, {"path", c.unit.path(slot)}}) << '\n';
    else
      c.out << slot << '\t' << c.unit.label(slot) << '\t' << c.unit.path(slot) << '\n';
  }
  return kExitGood;
}

}  // namespace velmora::cli
