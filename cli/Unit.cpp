// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Unit.h"

#include <ostream>
#include <utility>

#include "cli/Output.h"

namespace velmora::cli {

std::string TransferFailed::message(Language l) const {
  if (l == Language::English) return what();
  static const std::pair<const char*, const char*> kGerman[] = {
      {"register read", "Register lesen"},
      {"parameter read", "Parameter lesen"},
      {"sensor frame", "Messwert lesen"},
      {"reference run request", "Referenzfahrt anfordern"},
      {"register write", "Register schreiben"},
      {"register-0 reset", "Register 0 zurücksetzen"},
      {"parameter write", "Parameter schreiben"},
  };
  std::string operation = operation_;
  for (const auto& [english, german] : kGerman)
    if (operation == english) operation = german;
  return "Übertragung fehlgeschlagen: " + operation;
}

Unit::Unit(UsbBackend& backend, std::ostream& err, Language language) : session_(backend) {
  // The transport's one-time message (the window's German) goes to standard error.
  session_.usb.showMessage = [&err, language](const std::string& text) {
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
  session_.reg = RegisterState{};
  session_.par = ParameterState{};
  session_.meas = MeasurementState{};
}

void Unit::borrow(const Unit& from, int slot) { session_.usb.borrowUnit(from.session_.usb, slot); }

std::string ReadVerdicts::causes(Language l) const {
  std::string s;
  auto add = [&s, l](const char* english, const char* german) {
    s += (s.empty() ? "" : "; ") + say(l, english, german);
  };
  if (!registers.accepted) add("register check values wrong", "Prüfwerte der Register falsch");
  if (registers.statusError) add("register status byte 1", "Statusbyte der Register 1");
  if (!markerGood) add("parameter memory marker not ','", "Kennung des Parameterspeichers nicht ','");
  return s;
}

ReadVerdicts readUnit(Session& s, HeadlessSettings& h) {
  ReadVerdicts v;
  const RegisterReadResult registers = h.showRegisterRead(s);
  if (!registers.exchanged) throw TransferFailed("register read");
  v.registers = registers.verdict;
  const ParameterReadResult parameters = h.showParameterRead(s);
  if (!parameters.exchanged) throw TransferFailed("parameter read");
  v.markerGood = parameters.markerGood;
  return v;
}

SensorResult poll(Session& session) {
  const SensorResult r = session.pollSensor();
  if (!r.exchanged) throw TransferFailed("sensor frame");
  return r;
}

volatile std::sig_atomic_t interrupted = 0;

InterruptScope::InterruptScope() : onCtrlC_(interrupted) {}

InterruptScope::~InterruptScope() = default;

}  // namespace velmora::cli
