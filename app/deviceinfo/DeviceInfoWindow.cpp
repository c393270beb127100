// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/deviceinfo/DeviceInfoWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/form/TForm1.h"
#include "parameters/Fields.h"
#include "usb/LibusbBackend.h"

namespace velmora {

namespace {

// Sixteen bytes a line, each line led by its offset.
template <size_t N>
QString hexDump(const std::array<uint8_t, N>& bytes) {
  QString text;
  for (size_t i = 0; i < N; i += 16) {
    text += QStringLiteral("  %1:").arg(i, 2, 16, QLatin1Char('0'));
    for (size_t j = i; j < N && j < i + 16; ++j)
      text += QStringLiteral(" %1").arg(bytes[j], 2, 16, QLatin1Char('0'));
    text += u'\n';
  }
  return text;
}

QString hex4(double value) {
  return QStringLiteral("0x%1 (%2)")
      .arg(static_cast<unsigned>(value), 4, 16, QLatin1Char('0'))
      .arg(static_cast<unsigned>(value));
}

}  // namespace

QString deviceInfoText(const TForm1& form) {
  QString text;
  const int slot = form.usb.selected();
  const bool unit = form.connected() && slot >= 0 && slot < form.usb.unitCount();
  if (!unit) {
    text += QStringLiteral("Gerät: kein Gerät\n");
  } else {
    const DeviceSlot& d = form.usb.s.DeviceTable[static_cast<size_t>(slot)];
    const UsbLocation at = form.usb.slotLocation(slot);
    const QString none = QStringLiteral("noch nicht gelesen");
    text += QStringLiteral("Gerät: USB_Device %1 (%2)\n")
                .arg(slot)
                .arg(QString::fromStdString(form.usb.slotLabel(slot)));
    text += QStringLiteral("USB-Pfad: %1\n").arg(QString::fromStdString(form.usb.slotPath(slot)));
    text += QStringLiteral("Bus: %1\n").arg(at.bus);
    text += QStringLiteral("Port: %1\n")
                .arg(at.ports.empty() ? QStringLiteral("-") : QString::fromStdString(at.ports));
    text += QStringLiteral("Geräteadresse: %1\n").arg(at.address);
    text += QStringLiteral("Produkt-ID: %1\n").arg(hex4(d.ProductId));
    text += QStringLiteral("Release-Nummer: %1\n").arg(hex4(d.ReleaseNumber));
    // As the main window shows it, without its caption ("Seriennummer : ").
    QString serial = form.unitSerial(slot);
    if (const qsizetype colon = serial.indexOf(u':'); colon >= 0) serial = serial.mid(colon + 1).trimmed();
    text += QStringLiteral("%1: %2\n")
                .arg(QString::fromUtf8(fieldRow(FieldId::SerialNumber).caption), serial.isEmpty() ? none : serial);
    const TForm1::UnitReadout& read = form.unitReadout(slot);
    text += QStringLiteral("Registerabbild (zuletzt gelesen):");
    text += read.registers ? u'\n' + hexDump(*read.registers) : u' ' + none + u'\n';
    text += QStringLiteral("Parameterabbild (zuletzt gelesen):");
    text += read.parameters ? u'\n' + hexDump(*read.parameters) : u' ' + none + u'\n';
  }
  text += u'\n';
  text += QStringLiteral("Programm: velmora %1\n").arg(QStringLiteral(VELMORA_VERSION));
  text += QStringLiteral("Qt: %1\n").arg(QString::fromLatin1(qVersion()));
  text += QStringLiteral("libusb: %1\n").arg(QString::fromStdString(libusbVersionText()));
  return text;
}

DeviceInfoWindow::DeviceInfoWindow(TForm1& form) : QDialog(&form), form_(form) {
  setObjectName(QStringLiteral("Geraeteinformationen"));
  setWindowTitle(QStringLiteral("Geräteinformationen"));
  setProperty("helpKeyword", QStringLiteral("Geraeteinformationen"));
  setModal(false);

  Info = new QPlainTextEdit(this);
  Info->setObjectName(QStringLiteral("Info"));
  Info->setReadOnly(true);
  Info->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  Info->setLineWrapMode(QPlainTextEdit::NoWrap);
  Info->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  Info->setAccessibleName(QStringLiteral("Geräteinformationen"));
  Info->verticalScrollBar()->setAccessibleName(QStringLiteral("Bildlauf senkrecht"));
  Info->horizontalScrollBar()->setAccessibleName(QStringLiteral("Bildlauf waagrecht"));

  Kopieren = new QPushButton(QStringLiteral("Kopieren"), this);
  Kopieren->setObjectName(QStringLiteral("Kopieren"));
  Kopieren->setAccessibleName(Kopieren->text());
  Schliessen = new QPushButton(QStringLiteral("Schließen"), this);
  Schliessen->setObjectName(QStringLiteral("Schliessen"));
  Schliessen->setAccessibleName(Schliessen->text());
  connect(Kopieren, &QPushButton::clicked, this,
          [this] { QApplication::clipboard()->setText(Info->toPlainText()); });
  connect(Schliessen, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(Kopieren);
  buttons->addWidget(Schliessen);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Info);
  layout->addLayout(buttons);
  resize(560, 560);

  connect(&form, &TForm1::unitShown, this, [this] {
    if (isVisible()) refresh();
  });
}

void DeviceInfoWindow::refresh() {
  const QString text = deviceInfoText(form_);
  if (text != Info->toPlainText()) Info->setPlainText(text);
}

void DeviceInfoWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  refresh();
}

}  // namespace velmora
