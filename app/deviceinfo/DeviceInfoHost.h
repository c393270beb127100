// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the device information window knows of the main window: the facts of
// the unit chosen there, nothing else of it.
#include <QString>
#include <optional>
#include <string>

#include "common/Frame.h"
#include "usb/UsbBackend.h"

namespace velmora {

struct ChosenUnit {
  int slot = -1;  // none chosen, or the unit is not connected
  std::string label;
  std::string path;
  UsbLocation at;
  double productId = 0;
  double releaseNumber = 0;
  QString serial;  // as the main window shows it, "" until read
  // What was last read from the unit: nullopt until then.
  std::optional<RegisterImage33> registers;
  std::optional<Frame64> parameters;
};

}  // namespace velmora
