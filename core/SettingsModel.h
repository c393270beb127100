// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The setting controls of both programs: what they hold and how each change
// reacts (the increment, the period counter, the lamps to reset). The window
// copies this state into its controls; velmora-cli has no controls at all.
#include <exception>
#include <optional>
#include <string>

#include "core/Session.h"
#include "parameters/Fields.h"

namespace velmora {

// The status lamps a setting change turns back to neutral.
enum Lamp : unsigned { kLampWrite = 1, kLampRead = 2, kLampReset = 4 };

struct SettingsReaction {
  unsigned lampsToReset = 0;        // Lamp bits
  std::optional<double> increment;  // a new increment to show, in millimetres
  // A text that is no number: the change is taken and the lamps still reset,
  // then the error is the caller's to show (rethrowFailure).
  std::exception_ptr failure;
  void add(const SettingsReaction& r);
  void rethrowFailure() const;
};

class SettingsModel {
 public:
  explicit SettingsModel(char decimalSeparator = '.');

  CompositionInputs settings;    // what the setting controls hold
  bool fineVariantList = false;  // the three-entry resolution list is shown

  // --- the user's changes ---
  // A check box (a switch or the counting direction) ticked or cleared.
  SettingsReaction setSwitch(FieldId field, bool on);
  // The period spacing or axis number text edited.
  SettingsReaction setText(Session& session, FieldId field, const std::string& text);
  // The resolution list closed with `entry` chosen (also the one it had).
  SettingsReaction chooseResolution(Session& session, int entry);

  // --- what a read or a file shows ---
  SettingsReaction showRegisterDecode(const RegisterDecode& d);
  SettingsReaction showParameterView(Session& session, const ParameterView& view);
  // Without controls (velmora-cli): register read, then parameter read,
  // each shown; a file shown as a read would show it.
  RegisterReadResult showRegisterRead(Session& session);
  ParameterReadResult showParameterRead(Session& session);
  void showFile(Session& session, const EepContent& content);
  // The write sequence of "Schreiben" with these settings, read back and shown.
  WriteReport write(Session& session);

 private:
  std::string& textOf(FieldId field);
  // The increment and period counter after a change of text or selection.
  SettingsReaction recompute(Session& session);
};

}  // namespace velmora
