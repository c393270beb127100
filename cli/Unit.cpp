// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Unit.h"

#include <ostream>
#include <utility>

#include "cli/Output.h"

namespace velmora::cli {

namespace {

// Ties the commands to a unit's session: it finds and selects units, reads them, polls them and
// words what went wrong. readUnit and poll throw TransferFailed when an exchange did not take
// place, while data that arrived but failed its checks comes back as a verdict. The English
// operation names serve as keys into this table, so a name thrown elsewhere must match its entry
// exactly to appear in German.
const std::pair<const char*, const char*> kOperations[] = {
    {"register read", "Register lesen"},
    {"parameter read", "Parameter lesen"},
    {"sensor frame", "Messwert lesen"},
    {"reference run request", "Referenzfahrt anfordern"},
    {"register write", "Register schreiben"},
    {"register-0 reset", "Register 0 zurücksetzen"},
    {"parameter write", "Parameter schreiben"},
};

// A name missing from the table is returned in English instead of failing.
std::string inLanguage(const std::string& operation, Language l) {
  if (l == Language::English) return operation;
  for (const auto& [english, german] : kOperations)
    if (operation == english) return german;
  return operation;
}

}  // namespace

std::string operationName(const Frame64& request, Language l) {
  switch (request[0]) {
    // Command 2 stands for both directions: bytes 10 and 11 must both be 1 for a write, so 1 and 0
    // is named a read.
    case 2: return inLanguage(request[10] == 1 && request[11] == 1 ? "register write" : "register read", l);
    case 3: return inLanguage("parameter write", l);
    case 4: return inLanguage("parameter read", l);
    case 5: return inLanguage("register-0 reset", l);
    case 6: return inLanguage("sensor frame", l);
    case 16: return inLanguage("reference run request", l);
    // An unlisted command is named by its number: 9 gives "command 9" or "Befehl 9".
    default: return say(l, "command ", "Befehl ") + std::to_string(request[0]);
  }
}

std::string TransferFailed::message(Language l) const {
  std::string text = l == Language::English ? std::string(what())
                                            : "Übertragung fehlgeschlagen: " + inLanguage(operation_, l);
  // Without details of the exchange, the message ends after the operation.
  if (!last_) return text;
  const std::string ms = std::to_string(last_->timeoutMs);
  // The cases go in the order of an exchange, and the first that fits is the one named. With 64
  // bytes written and 20 received, the text ends in "only 20 bytes came back"; 33 or more received
  // add nothing.
  if (last_->written >= 0 && last_->written < 64)
    text += say(l, ": the request did not go out within " + ms + " ms",
                ": die Anfrage ging nicht innerhalb von " + ms + " ms hinaus");
  else if (last_->got <= 0)
    text += say(l, ": no answer within " + ms + " ms", ": keine Antwort innerhalb von " + ms + " ms");
  else if (last_->got < 33)
    text += say(l, ": only " + std::to_string(last_->got) + " bytes came back",
                ": nur " + std::to_string(last_->got) + " Bytes kamen zurück");
  return text;
}

// The callback keeps a reference to err, so that stream must outlive the Unit.
Unit::Unit(UsbBackend& backend, std::ostream& err, Language language) : session_(backend) {
  // The transport's one-time message (the window's German) goes to standard error.
  session_.usb.showMessage = [&err, language](const std::string& text) {
    // Recognised by its exact German wording; any other text is passed on untranslated.
    const bool notConnected = text == "Device nicht verbunden";
    err << kProgram << (notConnected ? say(language, "device not connected", text) : text) << '\n';
  };
}

Unit::~Unit() { session_.usb.USBClose(); }

bool Unit::enumerate() {
  Transport& t = session_.usb;
  t.select(0);
  t.USBEnumerate();
  t.SetModelName(t.s.DeviceTable[0].ProductId);
  return t.unitCount() > 0;
}

void Unit::select(int slot) {
  session_.usb.select(slot);
  // Cleared so that values read from the previous unit cannot be shown as those of the new one.
  session_.reg = RegisterState{};
  session_.par = ParameterState{};
  session_.meas = MeasurementState{};
}

// Hands over only the other unit's transport; the register, parameter and measurement state of
// this object is not reset here, unlike in select.
void Unit::borrow(const Unit& from, int slot) { session_.usb.borrowUnit(from.session_.usb, slot); }

std::string ReadVerdicts::causes(Language l) const {
  std::string s;
  auto add = [&s, l](const char* english, const char* german) {
    // The separator goes in front of every cause but the first. The checks are independent, so two
    // faults give, for example, "register status byte 1; parameter memory marker not ','".
    s += (s.empty() ? "" : "; ") + say(l, english, german);
  };
  if (!registers.accepted) add("register check values wrong", "Prüfwerte der Register falsch");
  if (registers.statusError) add("register status byte 1", "Statusbyte der Register 1");
  if (!markerGood) add("parameter memory marker not ','", "Kennung des Parameterspeichers nicht ','");
  return s;
}

// Registers come first, and if their exchange fails the parameter read is not attempted. Each show
// call also updates h, so after a throw h may hold only part of the new read.
ReadVerdicts readUnit(Session& s, SettingsModel& h) {
  ReadVerdicts v;
  const RegisterReadResult registers = h.showRegisterRead(s);
  if (!registers.exchanged) throw TransferFailed("register read", s.usb.lastExchange);
  v.registers = registers.verdict;
  const ParameterReadResult parameters = h.showParameterRead(s);
  if (!parameters.exchanged) throw TransferFailed("parameter read", s.usb.lastExchange);
  v.markerGood = parameters.markerGood;
  return v;
}

SensorResult poll(Session& session) {
  const SensorResult r = session.pollSensor();
  if (!r.exchanged) throw TransferFailed("sensor frame", session.usb.lastExchange);
  return r;
}

// This is the type a signal handler may portably write while normal code reads it; volatile makes
// polling loops fetch it afresh each time.
volatile std::sig_atomic_t interrupted = 0;

InterruptScope::InterruptScope() : onCtrlC_(interrupted) {}

InterruptScope::~InterruptScope() = default;

}  // namespace velmora::cli
