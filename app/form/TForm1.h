// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: every control under its own name, and the operations that
// its events run (app/form/register_form.cpp, app/form/parameter_form.cpp, ...). Each
// operation sets its lamp, runs the unit session and paints the verdict.
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <vector>
#include <optional>

#include "app/form/Controls.h"
#include "common/UnitIdentity.h"
#include "app/form/TTimer.h"
#include "core/Session.h"
#include "core/SettingsModel.h"
#include "history/Recorder.h"

class QMenuBar;
class QMenu;
class QAction;
class QTimer;
class QFileDialog;
class QScrollArea;

namespace velmora {

class TComponentUSB;
class TrendFeed;
class TrendLoader;
class NoticeHub;
class HelpSystem;
class DeviceInfoWindow;
struct ChosenUnit;

struct LampState {
  uint8_t WriteInProgress = 0;
};

// The three lamp colours besides the neutral face colour.
inline const QColor clRed(255, 0, 0);
inline const QColor clGreen(0, 128, 0);
inline const QColor clYellow(255, 255, 0);
// A position that is no longer live.
inline const QColor clGray(128, 128, 128);
QColor clBtnFace();

// An exchange gives up after these: an operation the user started waits as
// long as a unit may take (and the window keeps painting meanwhile), the
// polling only briefly. A user's action gives up after its first exchange
// without an answer, and the polling then asks once a second until the unit
// answers.
constexpr unsigned kRequestTimeoutMs = kTransferTimeoutMs;
constexpr unsigned kPollTimeoutMs = 80;
constexpr int kSilentUnitPollingMs = 1000;

// What the window shows the user outside its own controls. Tests replace
// these to answer dialogs without a user.
struct FormDialogs {
  std::function<void(const QString&)> showMessage;  // plain box, OK
  std::function<void(const QString&)> showError;    // the standard error box
  // Returns the chosen file name, or an empty string when cancelled.
  std::function<QString(QFileDialog&)> runFileDialog;
  // Asks a yes/no question; true for yes.
  std::function<bool(const QString&)> confirm;
};

// Lets screen readers hear a lamp's, counter's or read-out's name with what it
// shows now. Installed once, before the first window is made.
void installAccessibleDisplays();

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  explicit TForm1(UsbBackend& backend, QWidget* parent = nullptr);
  ~TForm1() override;

  // --- state ---
  Session session;  // the unit, its transport and its working state
  Transport& usb;
  RegisterState& reg;
  ParameterState& par;
  MeasurementState& meas;
  LampState lamps;
  QString ProgramDirectory;
  QString HelpFile = QString::fromUtf8(kHelpFile);
  QString HelpKeyword = QStringLiteral("Wilkommen");
  FormDialogs dialogs;
  // The window's boxes go through these: once closing has begun none opens
  // but what the close handler shows (a question counts as no, a file dialog
  // as cancelled).
  void showMessageBox(const QString& text);
  void showErrorBox(const QString& text);
  bool askConfirmation(const QString& text);
  QString askFileName(QFileDialog& dialog);
  // The window is closing: no polling cycle runs and no box opens any more.
  bool closing() const { return closing_; }
  char decimalSeparator() const;  // of the user's locale

  // --- controls ---
  // Each under its design name; the comment gives what the user sees.
  QMenuBar* MainMenu1 = nullptr;
  QAction* Hilfe1 = nullptr;  // "Hilfe"
  // The added tools, behind "Hilfe": the trend window, the device
  // information and the USB trace.
  QMenu* Extras1 = nullptr;  // "Extras"
  QAction* Verlauf1 = nullptr;  // "Verlauf…"
  QAction* Geraeteinformationen1 = nullptr;  // "Geräteinformationen…"
  QAction* Mitschnitt1 = nullptr;  // "USB-Mitschnitt starten…" / "… beenden"
  TTimer* Timer1 = nullptr;  // the polling
  // The file dialogs are made when first used: a file dialog lists and
  // watches its folder, which start-up and polling should not pay for.
  QFileDialog* OpenDialog1 = nullptr;
  QFileDialog* SaveDialog1 = nullptr;
  QFileDialog& openDialog1();
  QFileDialog& saveDialog1();

  TLabel* Label7 = nullptr;  // "Auflösung"
  TComboBox* seleres_1 = nullptr;  // its list ("0,5", "1", "5", "10")
  TLabel* Label_Ref_1 = nullptr;  // "mit Referenzfahrt"
  QCheckBox* Ref_1 = nullptr;  // its check box
  TLabel* Label52 = nullptr;  // "Achsnummer"
  TEdit* Register_18 = nullptr;  // its field
  TLabel* Label1 = nullptr;  // "ABZ einschalten"
  QCheckBox* ABZ_abschalten = nullptr;  // its check box
  TLabel* Label2 = nullptr;  // "Fehler speichern"
  QCheckBox* Fehler_speichern_checkbox = nullptr;  // its check box
  TLabel* Inkrementwert = nullptr;  // "Inkrementwert in mm ?", then the increment
  TLabel* Seriennummer = nullptr;  // "Seriennummer  ", then the serial number
  TLabel* MB_Speicher = nullptr;  // "2MB Speicher"

  TLabel* ROT2 = nullptr;  // "Drehrichtung" (hidden)
  QCheckBox* ROT_1 = nullptr;  // its check box (hidden)
  TLabel* Register_17_ = nullptr;  // "Perioden Abstand in mm" (hidden)
  TEdit* Register_17 = nullptr;  // its field (hidden)
  QPushButton* Reset_NQ = nullptr;  // "Reset" (hidden)
  TPanel* Reset_P = nullptr;  // its lamp (hidden)

  QPushButton* Senden = nullptr;  // "Schreiben"
  TPanel* Schreiben = nullptr;  // the lamp beside "Schreiben"
  QPushButton* Register_Lesen_Button = nullptr;  // "Lesen"
  TPanel* Label_lesen = nullptr;  // the lamp beside "Lesen"
  QPushButton* Ref_anfahren = nullptr;  // "Ref ?", "Ref anfahren" or "Ref OK"
  TComboBox* USB_Device = nullptr;  // "USB Device", then "USB_Device 0", ...
  TLabel* Device_verbunden = nullptr;  // "Device ?", then the unit's version
  TPanel* USB_angeschlossen = nullptr;  // "USB Gerät", then "USB Gerät Verbunden"
  TLabel* Fehler_Label = nullptr;  // "Fehler", then the error hint

  TLabel* Label38 = nullptr;  // "Ergebnis : "
  TLabel* Ergebnis = nullptr;  // "Ergebnis", then the position

  TLabel* Label46 = nullptr;  // "Zeitüberschreitungsfehler :"
  TPanel* bereitF = nullptr;  // its counter
  QPushButton* Zeitueberwachung_loeschen = nullptr;  // "CE"
  TLabel* Label47 = nullptr;  // "Prüfsummenfehler  :"
  TPanel* CRC_FEHLER = nullptr;  // its counter
  QPushButton* Button1 = nullptr;  // "CE"
  TLabel* Label21 = nullptr;  // "Spannungsfehler :"
  TPanel* AERR = nullptr;  // its counter
  QPushButton* AEER_Button = nullptr;  // "CE"
  TLabel* Label45 = nullptr;  // "Geschwindigkeisfehler  :"
  TPanel* Ferr = nullptr;  // its counter
  QPushButton* Button3 = nullptr;  // "CE"

  QPushButton* SgLaden = nullptr;  // "Datei Öffnen"
  QPushButton* SgSpeichern = nullptr;  // "Datei Speichern"

  QPointer<TComponentUSB> FUSB;

  // --- application shell ---
  void FormCreate(QObject* Sender);
  void FormClose(QObject* Sender);
  void USBArrival(QObject* Sender);
  void USBRemove(QObject* Sender);
  void USB_DeviceCloseUp(QObject* Sender);
  void USBVersion(QObject* Sender);
  // The last start-up sequence recognised a unit.
  bool connected() const { return lastRecognised_; }
  // An operation waits for a unit's reply, with the event loop running.
  bool waitingForUnit() const { return unitWaits_ > 0; }
  // Runs the action now, or, while an operation waits for its unit, once the
  // operation is done: for what must not come between its exchanges (a
  // message box, closing the window).
  void afterUnitWait(std::function<void()> action);

  // --- lamps ---
  // Sets the lamps named (Lamp bits) back to neutral.
  void Label_zurücksetzen(unsigned lamps = kLampWrite | kLampRead | kLampReset);
  // A check box of the settings changed (the sender says which).
  void ROT_1Click(QObject* Sender);
  void ABZ_abschaltenClick(QObject* Sender);
  // The lamps a setting change resets, and the increment it computed.
  void applySettingsReaction(const SettingsReaction& r);
  void setLamp(TPanel* lamp, const QColor& c, bool repaintNow = false);

  // --- registers ---
  void Lesen_Auswerten(const RegisterDecode& d);  // shows a register decode
  void seleres_1KeyPress(QObject* Sender, QChar& Key);
  // What the setting controls hold, as composition inputs.
  CompositionInputs settingsShown() const { return settings_.settings; }
  const SettingsModel& settingsModel() const { return settings_; }
  // The control that shows a setting field, else nullptr; the check box of
  // a switch or of the counting direction.
  QWidget* settingControl(FieldId field) const;
  QCheckBox* switchBox(FieldId field) const;
  void Register_Lesen_ButtonClick(QObject* Sender);
  void Register_Schreiben_ButtonClick(QObject* Sender);
  void Reset_NQClick(QObject* Sender);

  // --- parameters ---
  void E_Eprom_lesenClick(QObject* Sender);
  void Lesen_Auswerten_EEPROM();  // decodes the reply buffer and shows it
  void showParameterView(const ParameterView& v);
  void showIncrement(double increment);  // "Inkrementwert in mm ..."
  void E_Eprom_schreibenClick(QObject* Sender);
  void SgSpeichernClick(QObject* Sender);
  void SgLadenClick(QObject* Sender);
  void Register_17Change(QObject* Sender);
  void seleres_1CloseUp(QObject* Sender);
  void Register_18KeyPress(QObject* Sender, QChar& Key);

  // --- measurement ---
  void Timer1Timer(QObject* Sender);
  bool sensorwert();  // false when no new frame arrived
  void referenceButtonStep();
  void showResult(double value);
  void setButtonCaption(QPushButton* button, const QString& caption);
  void Ref_anfahrenClick(QObject* Sender);
  void Zeitueberwachung_loeschenClick(QObject* Sender);
  void Button1Click(QObject* Sender);
  void AEER_ButtonClick(QObject* Sender);
  void Button3Click(QObject* Sender);

  // --- help ---
  bool FormHelp(unsigned Command, qintptr Data, bool& CallHelp);
  bool ApplicationHelp(unsigned Command, qintptr Data, bool& CallHelp);
  void Hilfe1Click(QObject* Sender);
  HelpSystem* help() const { return help_; }

  // --- desktop ---
  // The design surface (1017 x 688) inside the scroll area that is the
  // window's client area.
  QWidget* client() const;
  QScrollArea* clientScroll() const { return clientScroll_; }
  // Sizes the window to fit a screen's available area (never beyond the design).
  void fitToScreen(const QRect& available);
  // The folder the file dialogs start in.
  QString dialogFolder() const;
  // Greys the position while no unit is connected; its text stays.
  void setResultStale(bool stale);
  bool resultStale() const { return resultStale_; }
  // "USB-Pfad: ..." and, once read, the unit's serial number ("" for no unit).
  QString unitToolTip(int slot) const;

  // --- history ---
  // The store named by --history (else VELMORA_HISTORY, else velmora.ini) and
  // the operator; set before the first write or save.
  std::string historyOption;
  // The units are simulated (--demo): their records say so and stay off a
  // line's server.
  bool simulatedUnits = false;
  std::string operatorOption;

  // --- tools ---
  // Opens the device information window (made on first use).
  void Geraeteinformationen1Click(QObject* Sender);
  DeviceInfoWindow* deviceInfoWindow() const { return deviceInfo_; }
  // Starts a USB trace into a file the user chooses, or ends the running one.
  void Mitschnitt1Click(QObject* Sender);
  // Records every transfer into trace from now on (nullptr ends it); a trace
  // that fails while it runs is ended and the user told why.
  void setTrace(std::shared_ptr<UsbTrace> trace);
  // The limit of a trace started from the menu.
  uint64_t traceLimit = kDefaultTraceLimit;
  // What was last read from the unit in a slot: nullopt until then.
  struct UnitReadout {
    std::optional<RegisterImage33> registers;
    std::optional<Frame64> parameters;
  };
  const UnitReadout& unitReadout(int slot) const { return unitReadouts_.at(static_cast<size_t>(slot)); }
  // The serial number last read from the unit in a slot ("" until then).
  QString unitSerial(int slot) const { return unitSerials_.at(static_cast<size_t>(slot)); }
  // What the device information window shows of the chosen unit.
  ChosenUnit chosenUnit() const;

 signals:
  // The chosen unit, or what is known of it, changed.
  void unitShown();

 public:
  // --- trend ---
  // Loads the trend window's module on first use; says why when it cannot.
  void Verlauf1Click(QObject* Sender);
  // The trend window once made, else nullptr.
  QWidget* trendWindow() const;
  TrendLoader& trendLoader() { return *trendLoader_; }
  // While set, every polling cycle hands its sample to the feed.
  void setTrendFeed(TrendFeed* feed) { trendFeed_ = feed; }

  // Runs an event handler the way the toolkit does: an error that ends the
  // handler is shown in the standard error box and the program goes on.
  // A template, so the polling tick wraps its handler without an allocation.
  template <class Handler>
  void guarded(Handler&& handler) {
    try {
      handler();
    } catch (const std::exception& e) {
      showHandlerError(e);
    }
  }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showHandlerError(const std::exception& e);
  // Runs an exchange's pipe calls off the UI thread and keeps the window
  // painting until they are done.
  void waitForUnit(const std::function<void()>& pipes);
  int unitWaits_ = 0;
  std::vector<std::function<void()>> afterWait_;
  // The design's controls, from the table in design_form.cpp.
  void createControls();
  QWidget* createClient();  // the design surface in its scroll area
  void createMenu();
  void nameControls();  // for screen readers
  void wireEvents();
  void showDisconnected();
  void showDeniedDevices();
  QStringList deniedDevices_;  // units discovery could not open for lack of permission
  void placeCheckColumn();
  void updateUnitToolTips();
  void rememberUnitSerial(const QString& serialText);  // of the selected unit, just read
  void forgetUnitSerials();
  // Keeps what a read brought from the selected unit, for the device information.
  void rememberUnitImages(const RegisterImage33* registers, const Frame64* parameters);
  // The device controls as a removal leaves them: off, the list empty and blank.
  void disableDeviceControls();
  bool lastRecognised_ = false;
  bool closing_ = false;
  bool closeHandlerRunning_ = false;
  bool boxesAllowed() const { return !closing_ || closeHandlerRunning_; }
  // Closes the boxes and dialogs this window has open, so that the handlers
  // waiting in them return.
  void closeOpenDialogs();
  int pollingInterval_ = kPollingIntervalMs;
  mutable char decimalSeparator_ = 0;
  // What the setting controls show, and how their changes react.
  SettingsModel settings_;
  // The model's state goes into the controls: their change handlers, which
  // would tell the model what it already holds, stay out.
  void showSettings();
  bool copyingSettings_ = false;
  void switchChanged(QObject* box);
  CaptionBuffer captionBuffers_[5];  // four counter panels and the result
  unsigned pollingStops_ = 0;  // counts every stop of the polling from outside a tick
  void feedTrend(const SensorResult& r);
  TrendFeed* trendFeed_ = nullptr;
  uint32_t unitConnection_ = 0;  // new with every connection and choice of unit
  std::unique_ptr<TrendLoader> trendLoader_;

  QScrollArea* clientScroll_ = nullptr;
  QSize designSize_;
  bool resultStale_ = false;
  std::array<QString, 64> unitSerials_;
  std::array<UnitReadout, 64> unitReadouts_;
  DeviceInfoWindow* deviceInfo_ = nullptr;
  void showTraceState();

  // The history of writes and saves, opened at the first of them. A store
  // the user named that can take no record stops the operation before it
  // touches the unit or the file (false, and a message says why).
  bool historyAllows();
  // Keeps the record as begun before the unit or file is touched; false (and
  // a message) when the store did not keep it: then nothing is touched.
  bool beginHistory(history::Record& record);
  // The outcome of a begun record.
  void recordHistory(history::Record record);
  // What the last reads and parameter write of a write judged.
  bool lastRegisterRead_ = false, lastParameterRead_ = false, lastParameterAcknowledged_ = false;
  RegisterImage33 lastRegistersRead_{};
  std::unique_ptr<history::Recorder> history_;
  QStringList historyNotices_;
  std::string loadedFileName_, loadedFileSha256_;  // the last file loaded

  NoticeHub* hub_ = nullptr;
  HelpSystem* help_ = nullptr;
};

}  // namespace velmora
