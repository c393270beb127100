// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the program knows of the chosen unit, and of itself, as text the user
// can select and copy, for a report to support.
#include <QDialog>
#include <QString>
#include <functional>

#include "app/deviceinfo/DeviceInfoHost.h"

class QPlainTextEdit;
class QPushButton;

namespace velmora {

// The text for the unit chosen in the main window's list ("kein Gerät" when
// there is none), then the program's and its libraries' versions.
QString deviceInfoText(const ChosenUnit& unit);

class DeviceInfoWindow : public QDialog {
  Q_OBJECT
 public:
  // chosenUnit tells what the main window knows of its chosen unit now.
  DeviceInfoWindow(QWidget* mainWindow, std::function<ChosenUnit()> chosenUnit);

  QPlainTextEdit* Info = nullptr;
  QPushButton* Kopieren = nullptr;
  QPushButton* Schliessen = nullptr;

  // Shows what is known now.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::function<ChosenUnit()> chosenUnit_;
};

}  // namespace velmora
