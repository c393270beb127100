// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SettingsModel.h"

namespace velmora {

namespace {
// Every setting change makes the last verdicts stale.
constexpr unsigned kVerdictLamps = kLampWrite | kLampRead | kLampReset;
}  // namespace

// Merges a later reaction into this one: lamp bits add up (3 and 4 give 7), the later increment
// wins, and the first failure is kept.
void SettingsReaction::add(const SettingsReaction& r) {
  lampsToReset |= r.lampsToReset;
  if (r.increment) increment = r.increment;
  if (!failure) failure = r.failure;
}

void SettingsReaction::rethrowFailure() const {
  if (failure) std::rethrow_exception(failure);
}

SettingsModel::SettingsModel(char decimalSeparator)
    : settings{false, false, false, false, -1, "", "", decimalSeparator} {}

// Any field but PeriodSpacing gets the axis text, so call it only for the two text fields.
std::string& SettingsModel::textOf(FieldId field) {
  return field == FieldId::PeriodSpacing ? settings.spacingText : settings.axisText;
}

SettingsReaction SettingsModel::setSwitch(FieldId field, bool on) {
  // The field table holds a pointer to the member, so one function serves the check boxes. The
  // field's row must have such a bool setting.
  bool& value = settings.*fieldRow(field).setting;
  // An unchanged value gives an empty reaction: no lamp is reset.
  if (value == on) return {};
  value = on;
  return {kVerdictLamps, std::nullopt};
}

SettingsReaction SettingsModel::setText(Session& session, FieldId field, const std::string& text) {
  std::string& value = textOf(field);
  if (value == text) return {};
  // Stored before the recompute, so a text that is no number stays in the settings while its error
  // travels in the reaction.
  value = text;
  return recompute(session);
}

SettingsReaction SettingsModel::chooseResolution(Session& session, int entry) {
  // No test for an equal entry: choosing the same one again also recomputes and resets the lamps.
  settings.selectedEntry = entry;
  return recompute(session);
}

SettingsReaction SettingsModel::recompute(Session& session) {
  SettingsReaction r{kVerdictLamps, std::nullopt, nullptr};
  try {
    r.increment = session.fieldChanged(settings.selectedEntry, settings.spacingText, settings.decimalSeparator);
  } catch (...) {
    // Kept, not thrown, so that the caller still gets the lamp bits; the increment stays empty.
    r.failure = std::current_exception();
  }
  return r;
}

SettingsReaction SettingsModel::showRegisterDecode(const RegisterDecode& d) {
  fineVariantList = d.fineVariant;
  // The list is filled anew with the entry chosen, which is no change of
  // the user's: only the counting direction reacts.
  settings.selectedEntry = d.selectEntry;
  return setSwitch(FieldId::CountingDirection, d.directionTicked);
}

SettingsReaction SettingsModel::showParameterView(Session& session, const ParameterView& view) {
  // The texts change first, with the selection as it was before the image
  // may move it.
  SettingsReaction r = setText(session, FieldId::PeriodSpacing, view.shown.spacingText);
  r.add(setText(session, FieldId::AxisNumber, view.shown.axisText));
  // Must follow both texts: setText() recomputes the increment from the text, and the one from the
  // image has to win.
  if (const auto increment = session.imageIncrement(!settings.spacingText.empty())) r.increment = increment;
  for (const FieldRow& f : fieldTable())
    if (f.kind == FieldKind::Switch && (f.firstReadSets || view.referenceRunApplied))
      r.add(setSwitch(f.id, view.shown.*f.setting));
  settings.selectedEntry = view.shown.selectedEntry;
  return r;
}

RegisterReadResult SettingsModel::showRegisterRead(Session& session) {
  const RegisterReadResult r = session.registerRead();
  // Without a decode the settings stay as they are. The lamps and the increment of the reaction
  // are dropped here, but a failure is thrown.
  if (r.decode) showRegisterDecode(*r.decode).rethrowFailure();
  return r;
}

ParameterReadResult SettingsModel::showParameterRead(Session& session) {
  const ParameterReadResult r = session.parameterRead(settings);
  if (r.view) showParameterView(session, *r.view).rethrowFailure();
  return r;
}

void SettingsModel::showFile(Session& session, const EepContent& content) {
  showRegisterDecode(session.loadFileRegisters(content)).rethrowFailure();
  // The registers are shown first, so the settings passed here already hold the entry chosen from
  // the file.
  showParameterView(session, session.loadFileParameters(content, settings)).rethrowFailure();
}

WriteReport SettingsModel::write(Session& session) {
  WriteReport w;
  // A reference to the live buffer, which each step composes anew. Frames needed for the
  // comparison are copied before the next step.
  const Frame64& request = session.usb.request();
  w.registerWrite = session.registerWrite(settings);
  // Only a failed exchange ends the sequence. A wrong echo lets it go on and shows later in
  // WriteReport::good().
  if (!w.registerWrite.exchanged) {
    w.failedStep = "register write";
    return w;
  }
  w.registerFrame = request;
  w.reset = session.reset();
  if (!w.reset.exchanged) {
    w.failedStep = "register-0 reset";
    return w;
  }
  // The reset sends its own register 0, so this byte is handed to the comparison beside the
  // earlier register frame.
  w.register0Sent = request[12];
  w.parameterWrite = session.parameterWrite(settings);
  w.parameterFrame = request;
  if (!w.parameterWrite.exchanged) {
    w.failedStep = "parameter write";
    return w;
  }
  w.readBackRegisters = showRegisterRead(session);
  if (!w.readBackRegisters.exchanged) {
    w.failedStep = "register read";
    return w;
  }
  // Copied before the parameter read, so that exchange cannot affect the comparison.
  const RegisterImage33 registersBack = session.usb.registerReply();
  w.readBackParameters = showParameterRead(session);
  if (!w.readBackParameters.exchanged) {
    w.failedStep = "parameter read";
    return w;
  }
  w.registerMismatch = registerReadBackMismatch(registersBack, w.register0Sent, w.registerFrame);
  // ParameterImage was filled by the read just shown, so this compares the unit's answer with the
  // frame sent.
  w.parameterMismatch = parameterReadBackMismatch(session.par.ParameterImage, w.parameterFrame);
  return w;
}

}  // namespace velmora
