// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The seam between the program and the trend window, which is a module loaded
// on first use: the plotting library then costs start-up nothing. The module
// sees the main window only through these virtual functions, so it needs no
// symbol of the executable. Any change to these classes raises the version.
#include <QString>
#include <functional>

class QFileDialog;
class QWidget;

namespace velmora {

class TrendFeed;

constexpr int kTrendInterfaceVersion = 1;

// What the trend window needs of the main window.
class TrendHost {
 public:
  // The parent of the trend window, and where it is placed beside.
  virtual QWidget* mainWindow() = 0;
  // Puts a feed into the polling cycle; nullptr takes it out.
  virtual void setTrendFeed(TrendFeed* feed) = 0;
  // Runs a file dialog the way the main window runs its own: the chosen file,
  // or an empty string when cancelled.
  virtual QString runFileDialog(QFileDialog& dialog) = 0;
  virtual void showError(const QString& text) = 0;
  // Runs an event handler; an error that ends it is shown and the program goes on.
  virtual void guarded(const std::function<void()>& handler) = 0;

 protected:
  ~TrendHost() = default;
};

// The trend window as the program sees it. Deleting it takes its feed out of
// the cycle and ends a recording.
class TrendPanel {
 public:
  virtual ~TrendPanel() = default;
  virtual QWidget* widget() = 0;
  // Shows the window, the first time beside the main window.
  virtual void showBeside() = 0;
};

// What the module's one entry point returns. `version` comes first and never
// moves: the loader reads it before it touches anything else.
struct TrendModuleEntry {
  int version;
  TrendPanel* (*create)(TrendHost& host);
};

}  // namespace velmora

// extern "C" const velmora::TrendModuleEntry* velmora_trend_module();
#define VELMORA_TREND_ENTRY "velmora_trend_module"
