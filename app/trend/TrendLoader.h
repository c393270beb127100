// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Loads the trend window's module on first use and is the main window's side
// of the seam (app/trend/TrendHost.h).
#include <QLibrary>
#include <QString>

#include "app/trend/TrendHost.h"

namespace velmora {

class TForm1;

class TrendLoader final : public TrendHost {
 public:
  explicit TrendLoader(TForm1& form);
  ~TrendLoader();
  TrendLoader(const TrendLoader&) = delete;
  TrendLoader& operator=(const TrendLoader&) = delete;

  // The one place the module is loaded from: the library folder of the
  // program's own installation, found from the program's location. Neither
  // the working folder nor the environment can change what code runs.
  static QString defaultLocation();

  // Tests only: another file to load, or an entry linked into the test.
  QString location = defaultLocation();
  const TrendModuleEntry* entry = nullptr;

  // Loads the module and makes the window the first time; throws
  // std::runtime_error with the reason when it cannot.
  TrendPanel& panel();
  // The window once made, else nullptr.
  TrendPanel* made() const { return panel_; }

  QWidget* mainWindow() override;
  void setTrendFeed(TrendFeed* feed) override;
  QString runFileDialog(QFileDialog& dialog) override;
  void showError(const QString& text) override;
  void guarded(const std::function<void()>& handler) override;

 private:
  const TrendModuleEntry& load();

  TForm1& form_;
  // Never unloaded: the window's classes live in it until the process ends.
  QLibrary library_;
  TrendPanel* panel_ = nullptr;
};

}  // namespace velmora
