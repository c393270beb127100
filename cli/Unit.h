// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The units as the commands meet them: found, chosen, read and polled as the
// window does, and a Ctrl+C that ends a wait instead of the program.
#include <chrono>
#include <csignal>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/Output.h"
#include "common/UnitIdentity.h"
#include "core/SettingsModel.h"
#include "measurement/MeasurementRules.h"
#include "platform/System.h"
#include "usb/UsbBackend.h"

namespace velmora::cli {

class TransferFailed : public std::runtime_error {
 public:
  explicit TransferFailed(const std::string& operation)
      : std::runtime_error("transfer failed: " + operation), operation_(operation) {}
  // With what the last exchange on the pipes did, for the message.
  TransferFailed(const std::string& operation, const Transport::ExchangeRecord& last)
      : TransferFailed(operation) {
    last_ = last;
  }
  // The message in the language, with how long the unit was waited for.
  std::string message(Language l) const;

 private:
  std::string operation_;
  std::optional<Transport::ExchangeRecord> last_;
};

// An operation's name in the language, by the request that carries it.
std::string operationName(const Frame64& request, Language l);

class Unit {
 public:
  Unit(UsbBackend& backend, std::ostream& err, Language language);
  ~Unit();
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // Enumerates the units; false when there is none at all.
  bool enumerate();
  int count() const { return session_.usb.unitCount(); }
  std::string label(int slot) const { return session_.usb.slotLabel(slot); }
  std::string path(int slot) const { return session_.usb.slotPath(slot); }
  // The unit in the slot, met as if the program had just started on it.
  void select(int slot);
  // The unit that `from` found in the slot, as this one's only unit (slot 0),
  // with an exchange path of its own.
  void borrow(const Unit& from, int slot);
  Session& session() { return session_; }
  const Session& session() const { return session_; }

 private:
  Session session_;
};

struct ReadVerdicts {
  RegisterReadVerdict registers{};
  bool markerGood = false;
  bool good() const { return registers.good() && markerGood; }
  // One line naming every cause.
  std::string causes(Language l = Language::English) const;
};

// The window's register and parameter read; throws TransferFailed.
ReadVerdicts readUnit(Session& s, SettingsModel& h);

// One polling cycle of the window; throws TransferFailed.
SensorResult poll(Session& session);

inline constexpr auto kPollingInterval = std::chrono::milliseconds(kPollingIntervalMs);

// Set by Ctrl+C while an InterruptScope lives.
extern volatile std::sig_atomic_t interrupted;

class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  platform::InterruptScope onCtrlC_;
};

}  // namespace velmora::cli
