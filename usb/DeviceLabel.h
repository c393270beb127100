// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Model name and the device label shown for the connected unit.
#include <string>

namespace velmora {

// "Velmora 2012", "Velmora 2011", "Velmora 2016" by product id, else "Velmora ?".
std::string modelNameFor(double productId);

// "<model>: USB Version <n/100>.<n%100, two digits> PID <last 4 hex digits>".
std::string deviceLabel(const std::string& modelName, double releaseNumber, double productId);

}  // namespace velmora
