// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The end of start-up for the benchmark: the window shown and painted once.
#include <QSize>

#include "app/FirstPaint.h"

namespace velmora::bench {

// The tool's window: the design client area and its one-line menu bar.
inline constexpr QSize kWindowSize(1017, 688 + 19);

using velmora::waitForFirstPaint;

}  // namespace velmora::bench
