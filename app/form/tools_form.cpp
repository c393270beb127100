// SPDX-License-Identifier: GPL-3.0-or-later
// The menu "Extras" besides the trend window: the device information and the
// USB trace.
#include <QAction>
#include <QFileDialog>
#include <QMetaObject>
#include <QPointer>

#include "app/deviceinfo/DeviceInfoWindow.h"
#include "app/Desktop.h"
#include "app/form/TForm1.h"

namespace velmora {

// Shows the selected unit in a window that is created on first use and pulls its data through
// chosenUnit at each refresh. The USB trace is switched by one menu entry: a click opens a file
// and hands it to setTrace, the next click passes null to end it. A write failure takes the same
// way out through setTrace, so transport and menu text change together.
void TForm1::Geraeteinformationen1Click(QObject*) {
  if (!deviceInfo_) {
    deviceInfo_ = new DeviceInfoWindow(this, [this] { return chosenUnit(); });
    // With the window as context object the connection ends when it is destroyed, so w cannot
    // dangle.
    connect(this, &TForm1::unitShown, deviceInfo_, [w = deviceInfo_] {
      if (w->isVisible()) w->refresh();
    });
  }
  deviceInfo_->show();
  deviceInfo_->raise();
  deviceInfo_->activateWindow();
}

ChosenUnit TForm1::chosenUnit() const {
  ChosenUnit unit;
  const int slot = usb.selected();
  // A unit with its default values stands for no usable selection; the range check also guards the
  // table access below.
  if (!connected() || slot < 0 || slot >= usb.unitCount()) return unit;
  const DeviceSlot& d = usb.s.DeviceTable[static_cast<size_t>(slot)];
  unit.slot = slot;
  unit.label = usb.slotLabel(slot);
  unit.path = usb.slotPath(slot);
  unit.at = usb.slotLocation(slot);
  unit.productId = d.ProductId;
  unit.releaseNumber = d.ReleaseNumber;
  unit.serial = unitSerial(slot);
  unit.registers = unitReadout(slot).registers;
  unit.parameters = unitReadout(slot).parameters;
  return unit;
}

void TForm1::showTraceState() {
  const auto& trace = usb.trace();
  Mitschnitt1->setText(trace ? QStringLiteral("USB-Mitschnitt beenden")
                             : QStringLiteral("USB-Mitschnitt starten…"));
  Mitschnitt1->setToolTip(trace ? QString::fromStdString(trace->path()) : QString());
}

void TForm1::setTrace(std::shared_ptr<UsbTrace> trace) {
  if (trace) {
    // May come in the middle of an exchange: the message waits for the event loop.
    QPointer<TForm1> self(this);
    // Used for comparison alone. A shared pointer here would make the trace own itself through its
    // callback and never be released.
    UsbTrace* const raw = trace.get();
    trace->failed = [self, raw](const std::string& reason) {
      QMetaObject::invokeMethod(
          self.data(),
          [self, raw, reason] {
            if (!self) return;
            // Not between the exchanges of an operation that waits for its unit.
            self->afterUnitWait([self, raw, reason] {
              // By now the window may be gone or the trace ended or replaced. Of several queued
              // reports the first ends the trace, and the others stop here, so one box appears.
              if (!self || self->usb.trace().get() != raw) return;
              // Copied first, since setTrace(nullptr) may release the trace.
              const QString path = QString::fromStdString(self->usb.trace()->path());
              self->setTrace(nullptr);
              self->showErrorBox(
                  QStringLiteral("Der USB-Mitschnitt wurde beendet: %1 konnte nicht geschrieben werden (%2).")
                      .arg(path, QString::fromStdString(reason)));
            });
          },
          Qt::QueuedConnection);
    };
  }
  // The callback is set before the transport gets the trace, so a failure at its first write is
  // reported too.
  usb.setTrace(std::move(trace));
  showTraceState();
}

void TForm1::Mitschnitt1Click(QObject*) {
  if (usb.trace()) {
    setTrace(nullptr);
    return;
  }
  QFileDialog dialog(this, QStringLiteral("USB-Mitschnitt speichern"), dialogFolder());
  dialog.setObjectName(QStringLiteral("MitschnittDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("USB-Mitschnitt (*.pcap)"));
  dialog.setDefaultSuffix(QStringLiteral("pcap"));
  const QString path = askFileName(dialog);
  if (path.isEmpty()) return;
  rememberDialogFolder(path);
  std::string error;
  std::shared_ptr<UsbTrace> trace = UsbTrace::open(QFile::encodeName(path).toStdString(), traceLimit, error,
                                                    history::storeFiles(historyOption));
  if (!trace) {
    showErrorBox(QStringLiteral("Der USB-Mitschnitt kann nicht geschrieben werden: %1")
                     .arg(QString::fromLocal8Bit(error.c_str())));
    return;
  }
  setTrace(std::move(trace));
}

}  // namespace velmora
