// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The unit's operations, written once for the window and the command line.
// Each sends the same frames in the same order whoever calls it, and returns
// a verdict that its caller paints or prints. A failed exchange is part of the
// verdict (`exchanged`), never an exception: the window judges what it has,
// the command line stops.
#include <optional>
#include <string>

#include "core/UnitState.h"
#include "measurement/MeasurementRules.h"
#include "parameters/Composition.h"
#include "parameters/EepFile.h"
#include "parameters/ParameterFrames.h"
#include "registers/Frames.h"
#include "registers/RegisterRules.h"
#include "usb/Transport.h"

namespace velmora {

struct RegisterReadResult {
  bool exchanged = false;         // request out whole and a whole reply back
  RegisterReadVerdict verdict{};  // of the reply; only when exchanged
  std::optional<RegisterDecode> decode;  // when the check values were right
  bool good() const { return exchanged && verdict.good(); }
};

// What a parameter image shows in the setting controls.
struct ParameterView {
  // The texts, the three flags and the selection (entry 1 moved to 2 by the
  // TTL flag); ref1 only counts when referenceRunApplied.
  CompositionInputs shown;
  bool referenceRunApplied = false;  // not during the first read of a start-up
  uint8_t memoryFlag = 0;  // 1: 2 MB memory, 0: standard, else neither
  std::string serialText;
};

struct ParameterReadResult {
  bool exchanged = false;
  bool markerGood = false;
  bool judged = false;  // false for the first read of a start-up: its lamp stays
  std::optional<ParameterView> view;  // when exchanged
  bool good() const { return exchanged && markerGood; }
};

struct EchoResult {
  bool exchanged = false;
  EchoVerdict echo{};
  bool lampGreen = false;
};

struct ParameterWriteResult {
  bool exchanged = false;
  bool acknowledged = false;  // the write marker came back
};

struct SensorResult {
  bool exchanged = false;  // without a new frame nothing changed
  bool anyError = false;   // one of the monitors saw its error in this frame
  uint8_t errorFlags = 0;       // as the frame brought them
  uint8_t referenceStatus = 0;  // as the frame brought it, before the ramp moved
  double positionMm = 0;
  int64_t steps = 0;     // the steps the position stands for, corrections included
  bool decoded = false;  // false while no counter width is known
  std::optional<double> rampValue;  // shown after the position while a run is followed
};

class Session {
 public:
  explicit Session(UsbBackend& backend) : usb(backend) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Transport usb;
  RegisterState reg;
  ParameterState par;
  MeasurementState meas;

  // --- start-up ---
  // Before discovery: the first parameter read after it does not judge.
  void beginStartUp();
  // Each of the selected slot and the ones before it sees its first frame again.
  void clearFirstFrameSeen();

  // --- registers ---
  RegisterReadResult registerRead();
  // Registers 0 and 2 of the register reply buffer into the resolution state.
  RegisterDecode decodeRegisterReply();
  // The register write of "Schreiben", composed from the settings. Checks
  // first what the parameter write of the same sequence needs, and throws
  // (sending nothing) when that cannot be composed.
  EchoResult registerWrite(const CompositionInputs& settings);
  // The register-0 reset with its echo.
  EchoResult reset();
  // The composition into the request buffer, as the current frame mode says.
  void Einstellung_auswerten(const CompositionInputs& settings);

  // --- parameters ---
  // `current` is what the setting controls show now.
  ParameterReadResult parameterRead(const CompositionInputs& current);
  ParameterWriteResult parameterWrite(const CompositionInputs& settings);
  // The parameter image from the reply buffer, as the controls show it.
  ParameterView decodeParameterImage(const CompositionInputs& current);
  // After the view's texts are shown: the increment from the image, when the
  // spacing field is not empty and the steps are known.
  std::optional<double> imageIncrement(bool spacingShown);
  // The change reaction of the spacing and axis fields; returns the increment.
  double fieldChanged(int selectedEntry, const std::string& spacingText, char decimalSeparator);

  // --- files ---
  // A loaded file goes into the reply buffers as a read would put it there.
  RegisterDecode loadFileRegisters(const EepContent& content);
  ParameterView loadFileParameters(const EepContent& content, const CompositionInputs& current);
  // The parameter frame a save stores, composed into the request buffer.
  const Frame64& composeFileFrame(const CompositionInputs& settings);

  // --- measurement ---
  // One polling cycle: sensor frame, monitors, position, reference display.
  SensorResult pollSensor();
  // The reference button's caption for the last frame.
  RefCaption referenceButtonStep();
  // The ramp stands at an end: the next cycle starts after a pause.
  bool rampPauseDue() const;
  // "Ref anfahren": starts a run and follows it; false when the exchange failed.
  bool referenceStart();
  // After a write the unit runs its reference search again: follow it.
  void followReferenceRun();

 private:
  size_t selectedSlot() const;
  // Sends the composed register request and judges the unit's echo of it.
  EchoResult exchangeRegisterEcho(EchoVerdict (*check)(const RegisterImage33&, const Frame64&));
};

// The write sequence of "Schreiben" in one call, as velmora-cli runs it: register
// write, register-0 reset, parameter write, then the read-back.
struct WriteReport {
  const char* failedStep = nullptr;  // the exchange that failed; the rest was not sent
  EchoResult registerWrite{};
  EchoResult reset{};
  ParameterWriteResult parameterWrite{};
  RegisterReadResult readBackRegisters{};
  ParameterReadResult readBackParameters{};
  int registerMismatch = -1;   // first register read back unlike the one sent
  int parameterMismatch = -1;  // first parameter byte read back unlike the one sent
  uint8_t register0Sent = 0;
  Frame64 registerFrame{};
  Frame64 parameterFrame{};
  bool good() const {
    return !failedStep && registerWrite.lampGreen && reset.lampGreen &&
           readBackRegisters.verdict.good() && readBackParameters.markerGood &&
           registerMismatch < 0 && parameterMismatch < 0;
  }
};

}  // namespace velmora
