// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window on one moving simulated unit, created as at start-up, with its
// message boxes silenced: what the benchmarks measure the cycle on.
#include <memory>

#include "app/form/TForm1.h"
#include "sim/SimBackend.h"

namespace velmora::bench {

template <class Backend = sim::SimBackend>
struct DemoForm {
  Backend backend;
  std::shared_ptr<sim::SimUnit> unit = movingUnit(backend);
  TForm1 form{backend};

  DemoForm() {
    form.dialogs.showMessage = [](const QString&) {};
    form.dialogs.showError = [](const QString&) {};
    form.guarded([this] { form.FormCreate(&form); });
  }

 private:
  static std::shared_ptr<sim::SimUnit> movingUnit(Backend& b) {
    auto u = b.plug(false);
    u->moving = true;
    u->recordRequests = false;
    return u;
  }
};

}  // namespace velmora::bench
