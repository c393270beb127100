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
#include <type_traits>

#include "app/help/HelpIntegration.h"
#include "app/trend/TrendLoader.h"
#include "measurement/TrendRules.h"
#include "common/RuntimeError.h"
#include "usb/TComponentUSB.h"

namespace velmora {

QColor clBtnFace() { return QApplication::palette().color(QPalette::Button); }

namespace {

constexpr QSize kClientSize(1017, 688);
// The least room between a counter caption and its counter.
constexpr int kCaptionGap = 6;

QFont arialBold(int px) {
  QFont f(QStringLiteral("Arial"));
  f.setPixelSize(px);
  f.setBold(true);
  return f;
}

QFont defaultFont() {
  QFont f(QStringLiteral("MS Sans Serif"));
  f.setPixelSize(11);
  return f;
}

void setFontColor(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::ButtonText, c);
  p.setColor(QPalette::Text, c);
  w->setPalette(p);
}

template <class W>
W* place(W* w, const char* name, int x, int y, int width, int height) {
  w->setObjectName(QString::fromLatin1(name));
  if constexpr (std::is_base_of_v<TLabel, W>)
    w->setDesignGeometry(QRect(x, y, width, height));
  else
    w->setGeometry(x, y, width, height);
  return w;
}

}  // namespace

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

void TForm1::createControls() {
  setWindowTitle(QStringLiteral("Sivora 2016 einstellen V40U"));
  auto* client = new QWidget;
  client->setObjectName(QStringLiteral("client"));
  client->setFixedSize(kClientSize);
  client->setFont(defaultFont());
  // On a screen smaller than the design the client area scrolls; the
  // controls keep their design places.
  clientScroll_ = new QScrollArea(this);
  clientScroll_->setObjectName(QStringLiteral("clientScroll"));
  clientScroll_->setFrameShape(QFrame::NoFrame);
  clientScroll_->setWidgetResizable(false);
  clientScroll_->setWidget(client);
  setCentralWidget(clientScroll_);
  // The window is button face, the colour of a neutral lamp, so that a lamp
  // at rest does not stand out as a patch where a theme gives windows another.
  QPalette face = palette();
  face.setColor(QPalette::Window, clBtnFace());
  setPalette(face);

  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  MainMenu1->setNativeMenuBar(false);
  // "Hilfe" sits directly in the menu bar.
  Hilfe1 = MainMenu1->addAction(QStringLiteral("Hilfe"));
  Hilfe1->setObjectName(QStringLiteral("Hilfe1"));
  // Added capabilities go behind "Hilfe", which keeps its place.
  Extras1 = MainMenu1->addMenu(QStringLiteral("Extras"));
  Extras1->setObjectName(QStringLiteral("Extras1"));
  Extras1->menuAction()->setObjectName(QStringLiteral("Extras1Menu"));
  Verlauf1 = Extras1->addAction(QStringLiteral("Verlauf…"));
  Verlauf1->setObjectName(QStringLiteral("Verlauf1"));
  Geraeteinformationen1 = Extras1->addAction(QStringLiteral("Geräteinformationen…"));
  Geraeteinformationen1->setObjectName(QStringLiteral("Geraeteinformationen1"));
  Extras1->addSeparator()->setObjectName(QStringLiteral("ExtrasTrenner1"));
  Mitschnitt1 = Extras1->addAction(QString());
  Mitschnitt1->setObjectName(QStringLiteral("Mitschnitt1"));
  showTraceState();

  Timer1 = new TTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(pollingInterval_);
  Timer1->setTimerType(Qt::PreciseTimer);

  const QFont label21 = arialBold(21);
  const QFont button19 = arialBold(19);
  auto label = [&](const char* name, int x, int y, int w, int h, const QString& text) {
    auto* l = place(new TLabel(client), name, x, y, w, h);
    l->setFont(label21);
    setFontColor(l, Qt::black);
    l->setCaption(text);
    return l;
  };
  auto check = [&](const char* name, int x, int y, int w, int h) {
    auto* c = place(new QCheckBox(client), name, x, y, w, h);
    c->setFont(label21);
    return c;
  };
  auto button = [&](const char* name, int x, int y, int w, int h, const QString& text) {
    auto* b = place(new QPushButton(text, client), name, x, y, w, h);
    b->setFont(button19);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
  };
  auto panel = [&](const char* name, int x, int y, int w, int h) {
    auto* p = place(new TPanel(client), name, x, y, w, h);
    // A fixed size: a new caption then asks for no new layout.
    p->setFixedSize(w, h);
    p->setColor(clBtnFace());
    return p;
  };

  // Settings column.
  Label7 = label("Label7", 24, 24, 104, 24, QStringLiteral("Auflösung"));
  seleres_1 = place(new TComboBox(client), "seleres_1", 154, 21, 247, 32);
  seleres_1->setFont(label21);
  // The resolution is chosen, never typed.
  seleres_1->keepsUnmatchedText = false;
  seleres_1->setItemsSilently({"0,5", "1", "5", "10"});
  seleres_1->setTextSilently(QString());
  Label_Ref_1 = label("Label_Ref_1", 24, 65, 174, 24, QStringLiteral("mit Referenzfahrt"));
  Ref_1 = check("Ref_1", 228, 63, 31, 33);
  Label52 = label("Label52", 24, 106, 136, 24, QStringLiteral("Achsnummer"));
  Register_18 = place(new TEdit(client), "Register_18", 218, 100, 61, 32);
  Register_18->setFont(label21);
  Label1 = label("Label1", 24, 145, 164, 24, QStringLiteral("ABZ einschalten"));
  ABZ_abschalten = check("ABZ_abschalten", 228, 143, 31, 33);
  Label2 = label("Label2", 24, 180, 169, 24, QStringLiteral("Fehler speichern"));
  Fehler_speichern_checkbox = check("Fehler_speichern_checkbox", 228, 177, 31, 33);
  // The check boxes stand right of their labels, also when a wider font
  // makes the labels grow.
  for (TLabel* l : {Label_Ref_1, Label1, Label2})
    connect(l, &TLabel::sized, this, &TForm1::placeCheckColumn);
  placeCheckColumn();
  Inkrementwert = label("Inkrementwert", 24, 215, 230, 24, QStringLiteral("Inkrementwert in mm ?"));
  Seriennummer = label("Seriennummer", 24, 252, 160, 24, QStringLiteral("Seriennummer  "));
  setFontColor(Seriennummer, QApplication::palette().color(QPalette::WindowText));
  MB_Speicher = label("MB_Speicher", 24, 288, 139, 24, QStringLiteral("2MB Speicher"));
  setFontColor(MB_Speicher, QApplication::palette().color(QPalette::WindowText));

  // Hidden carriers.
  ROT2 = label("ROT2", 478, 241, 132, 24, QStringLiteral("Drehrichtung"));
  ROT2->setEnabled(false);
  ROT2->hide();
  ROT_1 = check("ROT_1", 649, 242, 24, 26);
  ROT_1->setEnabled(false);
  ROT_1->hide();
  Register_17_ = label("Register_17_", 478, 280, 248, 24, QStringLiteral("Perioden Abstand in mm"));
  Register_17_->setEnabled(false);
  Register_17_->hide();
  Register_17 = place(new TEdit(client), "Register_17", 757, 274, 61, 32);
  Register_17->setFont(label21);
  Register_17->setEnabled(false);
  Register_17->hide();
  Reset_NQ = button("Reset_NQ", 632, 320, 203, 40, QStringLiteral("Reset"));
  Reset_NQ->hide();
  Reset_P = panel("Reset_P", 848, 320, 39, 40);
  Reset_P->setFont(defaultFont());
  Reset_P->hide();

  // Operations, connection and device.
  Senden = button("Senden", 49, 398, 203, 40, QStringLiteral("Schreiben"));
  Senden->setEnabled(false);
  Schreiben = panel("Schreiben", 267, 397, 40, 40);
  Register_Lesen_Button = button("Register_Lesen_Button", 49, 450, 203, 42, QStringLiteral("Lesen"));
  Register_Lesen_Button->setEnabled(false);
  Label_lesen = panel("Label_lesen", 267, 450, 40, 41);
  Ref_anfahren = button("Ref_anfahren", 342, 398, 203, 40, QStringLiteral("Ref ?"));
  Ref_anfahren->setEnabled(false);
  USB_Device = place(new TComboBox(client), "USB_Device", 342, 454, 203, 32);
  USB_Device->setFont(label21);
  USB_Device->setItemsSilently({QString()});
  USB_Device->setTextSilently(QStringLiteral("USB Device"));
  USB_Device->setEnabled(false);
  Device_verbunden = label("Device_verbunden", 49, 514, 80, 22, QStringLiteral("Device ?"));
  Device_verbunden->setFont(button19);
  setFontColor(Device_verbunden, clRed);
  USB_angeschlossen = panel("USB_angeschlossen", 49, 554, 166, 32);
  USB_angeschlossen->setFont(defaultFont());
  USB_angeschlossen->setColor(clRed);
  USB_angeschlossen->setCaption(QStringLiteral("USB Gerät"));
  Fehler_Label = label("Fehler_Label", 248, 567, 63, 24, QStringLiteral("Fehler"));
  setFontColor(Fehler_Label, clRed);

  // Measurement display.
  Label38 = label("Label38", 150, 342, 83, 19, QStringLiteral("Ergebnis : "));
  Label38->setFont(arialBold(16));
  setFontColor(Label38, QColor(0, 0, 0));
  Ergebnis = label("Ergebnis", 336, 320, 237, 64, QStringLiteral("Ergebnis"));
  // Right-aligned: it grows to the left, so its digits stay where they are.
  Ergebnis->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Ergebnis->setFont(arialBold(55));
  setFontColor(Ergebnis, clRed);

  // Error counters.
  struct Row { TLabel** label; const char* labelName; int lx, ly, lw; const char* caption;
               TPanel** panel; const char* panelName; int py;
               QPushButton** button; const char* buttonName; };
  const Row rows[] = {
      {&Label46, "Label46", 518, 28, 272, "Zeitüberschreitungsfehler :", &bereitF, "bereitF", 20,
       &Zeitueberwachung_loeschen, "Zeitueberwachung_loeschen"},
      {&Label47, "Label47", 584, 82, 206, "Prüfsummenfehler  :", &CRC_FEHLER, "CRC_FEHLER", 74,
       &Button1, "Button1"},
      {&Label21, "Label21", 604, 137, 186, "Spannungsfehler :", &AERR, "AERR", 129,
       &AEER_Button, "AEER_Button"},
      {&Label45, "Label45", 544, 188, 246, "Geschwindigkeisfehler  :", &Ferr, "Ferr", 181,
       &Button3, "Button3"},
  };
  for (const Row& r : rows) {
    *r.label = label(r.labelName, r.lx, r.ly, r.lw, 24, QString::fromUtf8(r.caption));
    *r.panel = panel(r.panelName, 839, r.py, 40, 40);
    // A caption wider than its room in another font moves left rather than
    // under its counter.
    (*r.label)->rightLimit = (*r.panel)->x() - kCaptionGap;
    (*r.label)->fitToText();
    (*r.panel)->setFont(label21);
    (*r.panel)->setCaption(QStringLiteral("0"));
    *r.button = button(r.buttonName, 897, r.py, 64, 40, QStringLiteral("CE"));
  }

  // Files.
  QFont tahoma(QStringLiteral("Tahoma"));
  tahoma.setPixelSize(15);
  SgLaden = button("SgLaden", 839, 243, 122, 24, QStringLiteral("Datei Öffnen"));
  SgLaden->setFont(tahoma);
  SgLaden->setToolTip(QStringLiteral("eeprom schreiben / eeprom Lesen"));
  SgLaden->setEnabled(false);
  SgSpeichern = button("SgSpeichern", 839, 290, 122, 24, QStringLiteral("Datei Speichern"));
  SgSpeichern->setFont(tahoma);
  SgSpeichern->setEnabled(false);

  // Client area plus the menu bar; never larger, smaller where the screen is.
  designSize_ = QSize(kClientSize.width(), kClientSize.height() + MainMenu1->sizeHint().height());
  setMaximumSize(designSize_);
  setMinimumSize(160, 120);
  resize(designSize_);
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
