// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Unit.h"

#include <ostream>

#include "cli/Output.h"

namespace velmora::cli {

Unit::Unit(UsbBackend& backend, std::ostream& err) : session_(backend) {
  // The transport's one-time message goes to standard error.
  session_.usb.showMessage = [&err](const std::string& text) { err << kProgram << text << '\n'; };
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

std::string ReadVerdicts::causes() const {
  std::string s;
  auto add = [&s](const std::string& c) { s += (s.empty() ? "" : "; ") + c; };
  if (!registers.accepted) add("register check values wrong");
  if (registers.statusError) add("register status byte 1");
  if (!markerGood) add("parameter memory marker not ','");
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

namespace {
extern "C" void onInterrupt(int) { interrupted = 1; }
}  // namespace

InterruptScope::InterruptScope() {
  interrupted = 0;
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &previous_);
}

InterruptScope::~InterruptScope() { sigaction(SIGINT, &previous_, nullptr); }

}  // namespace velmora::cli
