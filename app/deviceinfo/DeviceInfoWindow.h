// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the program knows of the chosen unit, and of itself, as text the user
// can select and copy, for a report to support.
#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace velmora {

class TForm1;

// The text for the unit chosen in the main window's list ("kein Gerät" when
// there is none), then the program's and its libraries' versions.
QString deviceInfoText(const TForm1& form);

class DeviceInfoWindow : public QDialog {
  Q_OBJECT
 public:
  explicit DeviceInfoWindow(TForm1& form);

  QPlainTextEdit* Info = nullptr;
  QPushButton* Kopieren = nullptr;
  QPushButton* Schliessen = nullptr;

  // Shows what is known now.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TForm1& form_;
};

}  // namespace velmora
