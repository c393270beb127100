// SPDX-License-Identifier: GPL-3.0-or-later
// The trend window's module: its one exported symbol.
#include <QtGlobal>

#include "app/trend/TrendHost.h"
#include "app/trend/TrendWindow.h"

extern "C" Q_DECL_EXPORT const velmora::TrendModuleEntry* velmora_trend_module() {
  static constexpr velmora::TrendModuleEntry entry{velmora::kTrendInterfaceVersion,
                                                   &velmora::createTrendPanel};
  return &entry;
}
