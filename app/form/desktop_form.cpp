// SPDX-License-Identifier: GPL-3.0-or-later
// The window on the user's desktop: small screens, stand-in fonts, the file
// dialogs' folder, telling units apart, and a position that is no longer live.
#include <QCheckBox>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>

#include "app/Desktop.h"
#include "app/form/TForm1.h"

namespace velmora {

// Fits the window to the desktop and keeps what is known of each unit. Check boxes move clear of
// labels widened by the font, and each show the program requests fits the frame to the screen
// twice. Serial texts and memory images are stored under the selected slot; unitShown then tells
// the device information window to refresh.
void TForm1::placeCheckColumn() {
  constexpr int kDesignX = 228, kGap = 6;
  int x = kDesignX;
  // right() is the label's last pixel, hence the 1: a label ending at 240 moves the column to 247,
  // one ending at 200 leaves it at 228.
  for (const TLabel* l : {Label_Ref_1, Label1, Label2})
    if (l) x = std::max(x, l->geometry().right() + 1 + kGap);
  for (QCheckBox* c : {Ref_1, ABZ_abschalten, Fehler_speichern_checkbox})
    if (c) c->move(x, c->y());
}

QWidget* TForm1::client() const { return clientScroll_->widget(); }

void TForm1::fitToScreen(const QRect& available) {
  // What the window manager adds around the window; known once it is shown.
  const QSize decoration = frameGeometry().size() - geometry().size();
  const QSize room = available.size() - decoration;
  // The minimum size outranks the room: a design height of 700 with 650 free gives 650; with 200
  // free and a minimum of 300 it gives 300.
  resize(designSize_.boundedTo(room.expandedTo(minimumSize())));
  // A window that no longer fits where it is goes back inside the screen.
  QRect frame = frameGeometry();
  if (!available.contains(frame)) {
    // right() is inclusive: on pixels 0 to 1919 a frame 800 wide starts at 1120 at most. A frame
    // wider than the screen keeps its left edge visible.
    frame.moveLeft(std::max(available.left(), std::min(frame.left(), available.right() - frame.width() + 1)));
    frame.moveTop(std::max(available.top(), std::min(frame.top(), available.bottom() - frame.height() + 1)));
    move(frame.topLeft());
  }
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Spontaneous events come from the window system, such as a restore after minimizing; fitting
  // then would undo the user's size.
  if (event->spontaneous()) return;
  if (QScreen* s = screen()) fitToScreen(s->availableGeometry());
  // Once mapped the frame is known; fit again with it.
  QTimer::singleShot(0, this, [this] {
    if (QScreen* s = screen()) fitToScreen(s->availableGeometry());
  });
}

QString TForm1::dialogFolder() const {
  return dialogStartFolder(ProgramDirectory, folderWritable(ProgramDirectory), lastDialogFolder(),
                           QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

void TForm1::setResultStale(bool stale) {
  if (stale == resultStale_) return;
  resultStale_ = stale;
  QPalette p = Ergebnis->palette();
  p.setColor(QPalette::WindowText, stale ? clGray : clRed);
  Ergebnis->setPalette(p);
}

QString TForm1::unitToolTip(int slot) const {
  if (slot < 0 || slot >= static_cast<int>(unitSerials_.size())) return {};
  const std::string& path = usb.slotPath(slot);
  if (path.empty()) return {};
  QString tip = QStringLiteral("USB-Pfad: ") + QString::fromStdString(path);
  if (!unitSerials_[static_cast<size_t>(slot)].isEmpty())
    tip += u'\n' + unitSerials_[static_cast<size_t>(slot)];
  return tip;
}

void TForm1::updateUnitToolTips() {
  for (int i = 0; i < USB_Device->count() && i < static_cast<int>(unitSerials_.size()); ++i)
    USB_Device->setItemData(i, unitToolTip(i), Qt::ToolTipRole);
  Device_verbunden->setToolTip(lastRecognised_ ? unitToolTip(usb.s.SelectedIndex) : QString());
}

void TForm1::rememberUnitSerial(const QString& serialText) {
  // A negative index becomes a huge unsigned value, so the one comparison rejects it too.
  const auto slot = static_cast<size_t>(usb.s.SelectedIndex);
  if (slot >= unitSerials_.size()) return;
  unitSerials_[slot] = serialText;
  updateUnitToolTips();
  emit unitShown();
}

// A null pointer keeps the stored image; register and parameter reads each pass one.
void TForm1::rememberUnitImages(const RegisterImage33* registers, const Frame64* parameters) {
  const auto slot = static_cast<size_t>(usb.s.SelectedIndex);
  if (slot >= unitReadouts_.size()) return;
  if (registers) unitReadouts_[slot].registers = *registers;
  if (parameters) unitReadouts_[slot].parameters = *parameters;
  emit unitShown();
}

void TForm1::forgetUnitSerials() {
  for (QString& s : unitSerials_) s.clear();
  unitReadouts_.fill({});
  Device_verbunden->setToolTip(QString());
  emit unitShown();
}

}  // namespace velmora
