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

#include "parameters/Fields.h"
#include "usb/LibusbBackend.h"

namespace velmora {

namespace {

// Sixteen bytes a line, each line led by its offset.
template <size_t N>
QString hexDump(const std::array<uint8_t, N>& bytes) {
  QString text;
  for (size_t i = 0; i < N; i += 16) {
    // For an array of 33 bytes the lines start with 00, 10 and 20 (hexadecimal), and the last
    // holds a single byte.
    text += QStringLiteral("  %1:").arg(i, 2, 16, QLatin1Char('0'));
    for (size_t j = i; j < N && j < i + 16; ++j)
      text += QStringLiteral(" %1").arg(bytes[j], 2, 16, QLatin1Char('0'));
    text += u'\n';
  }
  return text;
}

// At least four hexadecimal digits, then the decimal number: 255 gives "0x00ff (255)". A fraction
// is cut off, and the value must fit an unsigned int.
QString hex4(double value) {
  return QStringLiteral("0x%1 (%2)")
      .arg(static_cast<unsigned>(value), 4, 16, QLatin1Char('0'))
      .arg(static_cast<unsigned>(value));
}

}  // namespace

// Works from the passed facts alone and asks nothing of the unit, so the images and the serial
// number are as old as their last reading.
QString deviceInfoText(const ChosenUnit& unit) {
  QString text;
  if (unit.slot < 0) {
    text += QStringLiteral("Gerät: kein Gerät\n");
  } else {
    const QString none = QStringLiteral("noch nicht gelesen");
    // The slot number goes in first and the label last, so a percent sign in the label is not
    // taken for a placeholder.
    text += QStringLiteral("Gerät: USB_Device %1 (%2)\n").arg(unit.slot).arg(QString::fromStdString(unit.label));
    text += QStringLiteral("USB-Pfad: %1\n").arg(QString::fromStdString(unit.path));
    text += QStringLiteral("Bus: %1\n").arg(unit.at.bus);
    text += QStringLiteral("Port: %1\n")
                .arg(unit.at.ports.empty() ? QStringLiteral("-") : QString::fromStdString(unit.at.ports));
    text += QStringLiteral("Geräteadresse: %1\n").arg(unit.at.address);
    text += QStringLiteral("Produkt-ID: %1\n").arg(hex4(unit.productId));
    text += QStringLiteral("Release-Nummer: %1\n").arg(hex4(unit.releaseNumber));
    // As the main window shows it, without its caption ("Seriennummer : ").
    QString serial = unit.serial;
    // "Seriennummer : 1234" becomes "1234". A caption with nothing behind it becomes empty and is
    // then reported as not yet read; a text without a colon stays whole.
    if (const qsizetype colon = serial.indexOf(u':'); colon >= 0) serial = serial.mid(colon + 1).trimmed();
    text += QStringLiteral("%1: %2\n")
                .arg(QString::fromUtf8(fieldRow(FieldId::SerialNumber).caption), serial.isEmpty() ? none : serial);
    text += QStringLiteral("Registerabbild (zuletzt gelesen):");
    // A dump starts on a line of its own, while the note for a missing image stays on the
    // heading's line. Either image can be there without the other.
    text += unit.registers ? u'\n' + hexDump(*unit.registers) : u' ' + none + u'\n';
    text += QStringLiteral("Parameterabbild (zuletzt gelesen):");
    text += unit.parameters ? u'\n' + hexDump(*unit.parameters) : u' ' + none + u'\n';
  }
  text += u'\n';
  text += QStringLiteral("Programm: velmora %1\n").arg(QStringLiteral(VELMORA_VERSION));
  // qVersion() names the Qt library running now, which can differ from the one the program was
  // built with.
  text += QStringLiteral("Qt: %1\n").arg(QString::fromLatin1(qVersion()));
  text += QStringLiteral("libusb: %1\n").arg(QString::fromStdString(libusbVersionText()));
  return text;
}

// chosenUnit is stored here and first called by refresh(), so the text stays empty until the
// window is shown. It must hold a callable, and whatever it refers to must live as long as this
// window.
DeviceInfoWindow::DeviceInfoWindow(QWidget* mainWindow, std::function<ChosenUnit()> chosenUnit)
    : QDialog(mainWindow), chosenUnit_(std::move(chosenUnit)) {
  setObjectName(QStringLiteral("Geraeteinformationen"));
  setWindowTitle(QStringLiteral("Geräteinformationen"));
  setProperty("helpKeyword", QStringLiteral("Geraeteinformationen"));
  setModal(false);

  Info = new QPlainTextEdit(this);
  Info->setObjectName(QStringLiteral("Info"));
  Info->setReadOnly(true);
  // Must follow setReadOnly, which sets the interaction flags itself and would leave selection to
  // the mouse alone.
  Info->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Unwrapped lines and a fixed-width font keep the columns of the hex dumps aligned.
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
  // Copies the whole text as it stands in the window, whatever part is selected, without asking
  // for newer facts.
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
}

void DeviceInfoWindow::refresh() {
  const QString text = deviceInfoText(chosenUnit_());
  // Setting the text drops the user's selection and scroll position, so an unchanged text is left
  // alone.
  if (text != Info->toPlainText()) Info->setPlainText(text);
}

void DeviceInfoWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Closing only hides the dialog, so its text may be out of date when it is shown again.
  refresh();
}

}  // namespace velmora
