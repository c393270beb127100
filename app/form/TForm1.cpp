// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form/TForm1.h"

#include <QApplication>
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <utility>
#include <algorithm>

#include "app/help/HelpIntegration.h"
#include "app/trend/TrendLoader.h"
#include "measurement/TrendRules.h"
#include "common/RuntimeError.h"
#include "usb/TComponentUSB.h"

namespace velmora {

QColor clBtnFace() { return QApplication::palette().color(QPalette::Button); }

TForm1::TForm1(UsbBackend& backend, QWidget* parent)
    : QMainWindow(parent),
      session(backend),
      usb(session.usb),
      reg(session.reg),
      par(session.par),
      meas(session.meas),
      trendLoader_(std::make_unique<TrendLoader>(*this)) {
  setObjectName(QStringLiteral("Form1"));
  settings_ = SettingsModel(decimalSeparator());
  installAccessibleDisplays();
  dialogs.showMessage = [this](const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text,
                    QMessageBox::Ok, this);
    box.exec();
  };
  dialogs.showError = [this](const QString& text) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), text,
                    QMessageBox::Ok, this);
    box.exec();
  };
  dialogs.confirm = [this](const QString& text) {
    return QMessageBox::question(this, QApplication::applicationName(), text) == QMessageBox::Yes;
  };
  dialogs.runFileDialog = [](QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
  };
  usb.showMessage = [this](const std::string& text) {
    showMessageBox(QString::fromStdString(text));
  };
  usb.timeouts = {kRequestTimeoutMs, kPollTimeoutMs};
  usb.waitForUnit = [this](const std::function<void()>& pipes) { waitForUnit(pipes); };
  usb.accessDenied = [this](const std::string& device) {
    deniedDevices_ << QString::fromStdString(device);
  };
  usb.unitEntered = [this](int slot) {
    USB_Device->blockSignals(true);
    USB_Device->insertItem(slot, QStringLiteral("USB_Device %1").arg(slot));
    USB_Device->setItemData(slot, unitToolTip(slot), Qt::ToolTipRole);
    USB_Device->setCurrentIndex(0);
    USB_Device->blockSignals(false);
  };
  hub_ = new NoticeHub(backend, this);
  hub_->showException = [this](const std::exception& e) {
    showErrorBox(QString::fromUtf8(e.what()));
  };
  help_ = new HelpSystem(this);
  help_->setMessageParent(this);
  help_->setMessageSink([this](const QString& text) { showErrorBox(text); });
  help_->setWindowHelpEvent(
      [this](unsigned c, qintptr d, bool& callHelp) { return FormHelp(c, d, callHelp); });
  createControls();
  nameControls();
  wireEvents();
  // F1 anywhere in the program, message boxes included.
  qApp->installEventFilter(this);
}

TForm1::~TForm1() {
  if (Timer1) Timer1->stop();
  // The trend window takes itself out of the cycle while the window still exists.
  trendLoader_.reset();
  // The watcher goes before the hub it is registered with.
  delete FUSB.data();
}

char TForm1::decimalSeparator() const {
  if (!decimalSeparator_) {
    const QString dp = QLocale::system().decimalPoint();
    const char c = dp.size() == 1 ? dp.at(0).toLatin1() : 0;
    decimalSeparator_ = c > ' ' ? c : '.';
  }
  return decimalSeparator_;
}

QFileDialog& TForm1::openDialog1() {
  if (!OpenDialog1) {
    OpenDialog1 = new QFileDialog(this, QString(), ProgramDirectory);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setOption(QFileDialog::ReadOnly, false);
  }
  return *OpenDialog1;
}

QFileDialog& TForm1::saveDialog1() {
  if (!SaveDialog1) {
    SaveDialog1 = new QFileDialog(this, QString(), ProgramDirectory);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite, false);
  }
  return *SaveDialog1;
}

void TForm1::showHandlerError(const std::exception& e) { showErrorBox(QString::fromUtf8(e.what())); }

void TForm1::showMessageBox(const QString& text) {
  if (boxesAllowed() && dialogs.showMessage) dialogs.showMessage(text);
}

void TForm1::showErrorBox(const QString& text) {
  if (boxesAllowed() && dialogs.showError) dialogs.showError(text);
}

bool TForm1::askConfirmation(const QString& text) {
  return boxesAllowed() && dialogs.confirm && dialogs.confirm(text);
}

QString TForm1::askFileName(QFileDialog& dialog) {
  if (!boxesAllowed() || !dialogs.runFileDialog) return QString();
  return dialogs.runFileDialog(dialog);
}

void TForm1::closeOpenDialogs() {
  for (QDialog* d : findChildren<QDialog*>())
    if (d->isVisible()) d->reject();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The operation under way ends first; the window closes right after it.
  if (waitingForUnit()) {
    event->ignore();
    afterUnitWait([this] { close(); });
    return;
  }
  // A polling cycle or an operation may be waiting in a box right now: from
  // here on it finds the polling stopped and opens nothing more, and the box
  // it waits in closes, so that it returns and the program can end.
  closing_ = true;
  Timer1->stop();
  ++pollingStops_;
  closeOpenDialogs();
  // The close handler itself may still say that the help file is missing,
  // which the user closes as any box; nothing else opens one any more.
  closeHandlerRunning_ = true;
  guarded([this] { FormClose(this); });
  closeHandlerRunning_ = false;
  event->accept();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 &&
      watched->isWidgetType()) {
    // A tool window names its own page; everywhere else the main window's.
    const QVariant own = static_cast<QWidget*>(watched)->window()->property("helpKeyword");
    const QString keyword = own.isValid() ? own.toString() : HelpKeyword;
    guarded([this, keyword] { help_->showKeyword(keyword, HelpSystem::originFor(this)); });
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// --- start-up, connection, shutdown ---

void TForm1::FormCreate(QObject*) {
  ProgramDirectory = QCoreApplication::applicationDirPath();
  help_->setProgramDirectory(ProgramDirectory);
  help_->setInstalledDirectory(installedDataDirectory(ProgramDirectory));
  help_->setHelpFile(HelpFile);
  help_->setApplicationHelpEvent(
      [this](unsigned c, qintptr d, bool& callHelp) { return ApplicationHelp(c, d, callHelp); });
  if (FUSB) delete FUSB.data();
  FUSB = new TComponentUSB(this, *hub_);
  FUSB->OnUSBArrival2020 = [this](QObject* s) { USBArrival(s); };
  FUSB->OnUSBRemove2020 = [this](QObject* s) { USBRemove(s); };
  session.beginStartUp();
  Timer1->stop();
  ++pollingStops_;
  Transport::Sequence sequence(usb);
  deniedDevices_.clear();
  forgetUnitSerials();
  const bool Recognised = usb.USBEnumerate();
  lastRecognised_ = Recognised;
  usb.SetModelName(usb.s.DeviceTable[usb.selected()].ProductId);
  showDeniedDevices();
  if (!Recognised) return;
  ++unitConnection_;
  USB_angeschlossen->setColor(clGreen);
  USB_angeschlossen->setCaption(QStringLiteral("USB Gerät Verbunden"));
  USBVersion(this);
  for (QWidget* w : {static_cast<QWidget*>(Senden), static_cast<QWidget*>(SgLaden),
                     static_cast<QWidget*>(SgSpeichern), static_cast<QWidget*>(Register_Lesen_Button),
                     static_cast<QWidget*>(Ref_anfahren), static_cast<QWidget*>(USB_Device)})
    w->setEnabled(true);
  Register_Lesen_ButtonClick(this);
  E_Eprom_lesenClick(this);
  if (!closing_) Timer1->start(pollingInterval_);
}

void TForm1::showDeniedDevices() {
  // Without this a unit closed to the user would look like no unit at all.
  const QStringList devices = std::exchange(deniedDevices_, {});
  for (const QString& device : devices)
    showMessageBox(
        QStringLiteral("Kein Zugriff auf das USB-Gerät %1: Die Berechtigung fehlt. Die "
                       "udev-Regel aus der README (Abschnitt \"USB permissions on Linux\") "
                       "gibt den Zugriff frei; danach das Gerät neu anstecken.")
            .arg(device));
}

void TForm1::FormClose(QObject*) {
  help_->quit();
  usb.USBClose();
}

void TForm1::USBVersion(QObject*) {
  Device_verbunden->setCaption(QString::fromStdString(usb.USBVersionText()));
  updateUnitToolTips();
  emit unitShown();
}

void TForm1::showDisconnected() {
  USB_angeschlossen->setColor(clRed);
  USB_angeschlossen->setCaption(QStringLiteral("Kein USB Gerät Verbunden"));
  Device_verbunden->setCaption(QStringLiteral("Kein USB Gerät Verbunden"));
  Device_verbunden->setToolTip(QString());
  setResultStale(true);
  emit unitShown();
}

void TForm1::disableDeviceControls() {
  for (QWidget* w : {static_cast<QWidget*>(Ref_anfahren), static_cast<QWidget*>(Senden),
                     static_cast<QWidget*>(SgLaden), static_cast<QWidget*>(SgSpeichern),
                     static_cast<QWidget*>(Register_Lesen_Button)})
    w->setEnabled(false);
  USB_Device->clear();
  USB_Device->setTextSilently(QString());
  USB_Device->setEnabled(false);
}

void TForm1::USBArrival(QObject*) {
  if (closing_) return;
  const bool wasConnected = USB_angeschlossen->color() == clGreen;
  session.clearFirstFrameSeen();
  usb.USBClose();
  Ref_anfahren->setEnabled(false);
  Senden->setEnabled(false);
  Register_Lesen_Button->setEnabled(false);
  USB_Device->clear();
  usb.forgetUnits();
  FormCreate(this);
  // Every unit was closed; if none came back, the window would claim a
  // connection that is gone and offer controls that act on no unit.
  if (wasConnected && !lastRecognised_) {
    showDisconnected();
    disableDeviceControls();
  }
}

void TForm1::USBRemove(QObject*) {
  if (closing_) return;
  Timer1->stop();
  ++pollingStops_;
  if (trendFeed_) trendFeed_->unitGone();
  showDisconnected();
  session.clearFirstFrameSeen();
  usb.USBClose();
  disableDeviceControls();
  usb.forgetUnits();
  FormCreate(this);
}

void TForm1::USB_DeviceCloseUp(QObject*) {
  // Text that names no entry chooses no unit, as the empty entry does: what
  // follows must not go to the unit chosen before while the list shows
  // something else.
  const int index = USB_Device->itemIndex();
  Transport::Sequence sequence(usb);
  usb.select(index >= 0 ? index : usb.unitCount());
  ++unitConnection_;
  Register_Lesen_ButtonClick(this);
  E_Eprom_lesenClick(this);
  USBVersion(this);
}

void TForm1::Verlauf1Click(QObject*) {
  TrendPanel* panel = nullptr;
  try {
    panel = &trendLoader_->panel();
  } catch (const std::exception& e) {
    showErrorBox(QString::fromUtf8(e.what()));
    return;
  }
  panel->showBeside();
}

QWidget* TForm1::trendWindow() const {
  TrendPanel* panel = trendLoader_->made();
  return panel ? panel->widget() : nullptr;
}

void TForm1::wireEvents() {
  // Clicks of check boxes run on every change of the checked state, also one
  // made by the program; edits' change handlers on every change of the text.
  auto on = [this](auto* sender, auto signal, void (TForm1::*handler)(QObject*)) {
    connect(sender, signal, this, [this, sender, handler] {
      guarded([this, sender, handler] { (this->*handler)(sender); });
    });
  };
  on(seleres_1, &TComboBox::closeUp, &TForm1::seleres_1CloseUp);
  seleres_1->onKeyPress = [this](QChar& key) { seleres_1KeyPress(seleres_1, key); };
  on(ROT_1, &QCheckBox::toggled, &TForm1::ROT_1Click);
  on(Ref_1, &QCheckBox::toggled, &TForm1::ROT_1Click);
  on(ABZ_abschalten, &QCheckBox::toggled, &TForm1::ABZ_abschaltenClick);
  on(Fehler_speichern_checkbox, &QCheckBox::toggled, &TForm1::ABZ_abschaltenClick);
  on(Register_17, &QLineEdit::textChanged, &TForm1::Register_17Change);
  on(Register_18, &QLineEdit::textChanged, &TForm1::Register_17Change);
  Register_18->onKeyPress = [this](QChar& key) { Register_18KeyPress(Register_18, key); };
  on(Senden, &QPushButton::clicked, &TForm1::Register_Schreiben_ButtonClick);
  on(Register_Lesen_Button, &QPushButton::clicked, &TForm1::Register_Lesen_ButtonClick);
  on(Reset_NQ, &QPushButton::clicked, &TForm1::Reset_NQClick);
  on(Ref_anfahren, &QPushButton::clicked, &TForm1::Ref_anfahrenClick);
  on(Zeitueberwachung_loeschen, &QPushButton::clicked, &TForm1::Zeitueberwachung_loeschenClick);
  on(Button1, &QPushButton::clicked, &TForm1::Button1Click);
  on(AEER_Button, &QPushButton::clicked, &TForm1::AEER_ButtonClick);
  on(Button3, &QPushButton::clicked, &TForm1::Button3Click);
  on(SgSpeichern, &QPushButton::clicked, &TForm1::SgSpeichernClick);
  on(SgLaden, &QPushButton::clicked, &TForm1::SgLadenClick);
  on(USB_Device, &TComboBox::closeUp, &TForm1::USB_DeviceCloseUp);
  on(Timer1, &QTimer::timeout, &TForm1::Timer1Timer);
  connect(Hilfe1, &QAction::triggered, this, [this] { guarded([this] { Hilfe1Click(Hilfe1); }); });
  connect(Verlauf1, &QAction::triggered, this, [this] { guarded([this] { Verlauf1Click(Verlauf1); }); });
  connect(Geraeteinformationen1, &QAction::triggered, this,
          [this] { guarded([this] { Geraeteinformationen1Click(Geraeteinformationen1); }); });
  connect(Mitschnitt1, &QAction::triggered, this, [this] { guarded([this] { Mitschnitt1Click(Mitschnitt1); }); });
}

}  // namespace velmora
