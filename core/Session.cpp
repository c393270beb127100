// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Session.h"

#include "parameters/ParameterRules.h"

namespace velmora {

// Runs the exchanges with the unit and keeps what their replies show. An operation writes its
// header into the request buffer, composes settings into it where needed, exchanges the frame and
// judges the reply. Register replies update reg, parameter images par and sensor frames meas.
// Later steps build on that state: a position needs the resolution from the registers and the
// increment from the parameters. File contents are copied into the same reply buffers, so they
// pass through the same decoding as a read.
size_t Session::selectedSlot() const { return static_cast<size_t>(usb.selected()); }

// --- start-up ---

void Session::beginStartUp() {
  // Stays set until the first parameterRead() has ended. Until then a decoded image leaves
  // par.WithReferenceRun alone.
  par.FirstParameterRead = true;
  usb.select(0);
}

void Session::clearFirstFrameSeen() {
  // Counts down to slot 0: with slot 2 selected, 2, 1 and 0 are cleared. The size check sits
  // inside the loop, so an index past the array is skipped and the lower ones are still reached.
  for (int i = usb.selected(); i >= 0; --i)
    if (i < static_cast<int>(meas.FirstFrameSeen.size())) meas.FirstFrameSeen[i] = 0;
}

// --- registers ---

RegisterDecode Session::decodeRegisterReply() {
  // Judges nothing: it decodes whatever the buffer holds, so the buffer must have been accepted or
  // filled from a file first.
  const RegisterImage33& reply = usb.registerReply();
  return decodeRegisters(reply[0], reply[2], reg.Resolution);
}

RegisterReadResult Session::registerRead() {
  RegisterReadResult r;
  writeRegisterReadHeader(usb.request());
  r.exchanged = usb.USB_Anforderung();
  if (!r.exchanged) {
    // The buffer holds an old answer, which is not judged again.
    reg.VerifyFailed = true;
    return r;
  }
  r.verdict = checkRegisterRead(usb.registerReply(), reg.RegisterShadow, reg.RegisterCheckImage);
  // Remembered for the next echo, whose lamp depends on it. A reply that is not accepted is not
  // decoded either, so reg.Resolution stays as it was.
  reg.VerifyFailed = !r.verdict.accepted;
  if (r.verdict.accepted) r.decode = decodeRegisterReply();
  return r;
}

void Session::Einstellung_auswerten(const CompositionInputs& settings) {
  // The caller sets ParameterFrameMode beforehand: 0 for a register frame, 1 for a parameter
  // frame.
  CompositionState st{reg.Resolution,     reg.ParameterFrameMode, reg.TtlVariantFlag,
                      reg.RegisterShadow, par.ParameterImage,     usb.request()};
  velmora::Einstellung_auswerten(settings, st);
}

EchoResult Session::registerWrite(const CompositionInputs& settings) {
  // The first step of the write sequence refuses for the whole sequence: a
  // parameter frame that cannot be composed would otherwise leave the unit
  // with the new registers and its old parameter memory.
  checkParameterInputs(settings);
  // Needed on each write, since parameterWrite() leaves the mode at 1.
  reg.ParameterFrameMode = 0;
  writeRegisterWriteHeader(usb.request());
  Einstellung_auswerten(settings);
  return exchangeRegisterEcho(&checkRegisterWriteEcho);
}

EchoResult Session::reset() {
  writeResetHeader(usb.request());
  // Takes no settings: the frame comes from the resolution state and the register shadow as they
  // stand now.
  Einstellung_auswerten_Reset_Register0(reg.Resolution, reg.RegisterShadow, usb.request());
  return exchangeRegisterEcho(&checkResetEcho);
}

EchoResult Session::exchangeRegisterEcho(EchoVerdict (*check)(const RegisterImage33&, const Frame64&)) {
  EchoResult r;
  r.exchanged = usb.USB_Anforderung();
  if (r.exchanged) {
    // The echo is compared with the request buffer, which must still hold the frame just sent.
    r.echo = check(usb.registerReply(), usb.request());
    r.lampGreen = echoLampGreen(r.echo, reg.VerifyFailed);
  }
  // Cleared only after the lamp was worked out, and also when the exchange failed. A bad read thus
  // weighs on one echo: in the write sequence the register write uses it up and the reset starts
  // with false.
  reg.VerifyFailed = false;
  return r;
}

// --- parameters ---

ParameterView Session::decodeParameterImage(const CompositionInputs& current) {
  // The image is kept for imageIncrement() and for the comparison after a write, which both read
  // it later.
  par.ParameterImage = usb.reply();
  const Frame64& img = par.ParameterImage;
  ParameterView v;
  v.shown = current;
  v.referenceRunApplied = !par.FirstParameterRead;
  applyParameterImage(img, v.referenceRunApplied, v.shown);
  v.memoryFlag = img[kParamMemory2Mb];
  v.serialText = serialNumberText(img);
  if (v.referenceRunApplied) par.WithReferenceRun = v.shown.ref1;
  return v;
}

ParameterReadResult Session::parameterRead(const CompositionInputs& current) {
  ParameterReadResult r;
  writeParameterReadHeader(usb.request());
  r.exchanged = usb.USB_Anforderung_Sensormode();
  // Must be taken before the flag falls below. The first read uses the flag up even when its
  // exchange fails.
  r.judged = !par.FirstParameterRead;
  // Without a reply the buffer holds something old (often a sensor frame):
  // decoding it would show stale values as the unit's.
  if (r.exchanged) {
    r.markerGood = parameterReadMarkerGood(usb.reply());
    r.view = decodeParameterImage(current);
  }
  par.FirstParameterRead = false;
  return r;
}

std::optional<double> Session::imageIncrement(bool spacingShown) {
  // With an empty spacing field the && stops before incrementForImage(), so par.IncrementMm is not
  // touched.
  if (spacingShown && incrementForImage(par.ParameterImage, reg.Resolution.StepsPerPeriod, par.IncrementMm))
    return par.IncrementMm;
  return std::nullopt;
}

double Session::fieldChanged(int selectedEntry, const std::string& spacingText, char decimalSeparator) {
  // The new entry is applied before the text is parsed. When the parsing throws, par.IncrementMm
  // keeps its previous value.
  selresTabelle2_auswerten(selectedEntry, reg.Resolution);
  par.IncrementMm = incrementForSelection(spacingText, decimalSeparator, reg.Resolution.PeriodCounterMax);
  return par.IncrementMm;
}

ParameterWriteResult Session::parameterWrite(const CompositionInputs& settings) {
  reg.ParameterFrameMode = 1;
  writeParameterWriteHeader(usb.request());
  Einstellung_auswerten(settings);
  ParameterWriteResult r;
  r.exchanged = usb.USB_Anforderung_Sensormode();
  // The marker counts only after an exchange; otherwise the buffer could hold an older reply.
  r.acknowledged = r.exchanged && parameterWriteMarkerGood(usb.reply());
  return r;
}

// --- files ---

RegisterDecode Session::loadFileRegisters(const EepContent& content) {
  for (int i = 0; i < 16; ++i) usb.registerReply()[i] = content.registers[i];
  return decodeRegisterReply();
}

ParameterView Session::loadFileParameters(const EepContent& content, const CompositionInputs& current) {
  // The content starts at frame byte 16: i = 0 goes to byte 16 and i = 46 to byte 62. The other
  // bytes of the buffer stay as they are.
  for (int i = 0; i < 47; ++i) usb.reply()[16 + i] = content.params16to62[i];
  return decodeParameterImage(current);
}

const Frame64& Session::composeFileFrame(const CompositionInputs& settings) {
  reg.ParameterFrameMode = 1;
  Einstellung_auswerten(settings);
  // Nothing is sent here, and the mode goes back to that of a register frame.
  reg.ParameterFrameMode = 0;
  return usb.request();
}

// --- measurement ---

SensorResult Session::pollSensor() {
  SensorResult r;
  writeSensorHeader(usb.request());
  if (!usb.USB_Anforderung_Sensormode()) return r;
  r.exchanged = true;
  Frame64& frame = usb.reply();
  r.errorFlags = frame[kSensorErrorFlags];
  // Copied now because rampStep() below gets this byte of the buffer by reference and may change
  // it.
  r.referenceStatus = frame[kSensorReferenceStatus];
  meas.AnyErrorInFrame = monitorStep(frame[kSensorErrorFlags], meas.Monitors);
  r.anyError = meas.AnyErrorInFrame;
  const ResolutionState& res = reg.Resolution;
  const PositionResult p =
      decodePosition(frame, res.CountBits, res.FineBits, res.StepsPerPeriod, par.IncrementMm);
  r.positionMm = p.positionMm;
  // The correction bytes are signed: 0xFF counts as -1. With 100 steps and corrections 0xFF and
  // 0x02 the result is 100 + 1 - 2 = 99.
  r.steps = p.steps - static_cast<int8_t>(frame[kSensorCorrection60]) -
            static_cast<int8_t>(frame[kSensorCorrection50]);
  r.decoded = p.decoded;

  const size_t sel = selectedSlot();
  uint8_t& status = frame[kSensorReferenceStatus];
  // Only the first frame of a slot can start following a run by its status. Later frames with
  // status 1 do not, until clearFirstFrameSeen().
  if (meas.FirstFrameSeen.at(sel) == 0) {
    if (status == 1) meas.RefRunActive[sel] = 1;
    meas.FirstFrameSeen[sel] = 1;
  }
  if (meas.RefRunActive[sel] == 1) {
    // The pause at the ends of the ramp is the caller's, before this cycle.
    rampStep(meas.Ramp, status);
    r.rampValue = meas.Ramp.value;
  }
  return r;
}

RefCaption Session::referenceButtonStep() {
  const size_t sel = selectedSlot();
  const Frame64& frame = usb.reply();
  // The caption is worked out before the run may be ended below, so it still sees the run as
  // active for this frame.
  const RefCaption c = velmora::referenceButtonStep(par.WithReferenceRun, frame[kSensorReferenceStatus],
                                                    meas.RefOkShown, meas.RefRunActive.at(sel));
  if (referenceConditionLost(frame)) meas.RefRunActive[sel] = 0;
  return c;
}

bool Session::rampPauseDue() const {
  const size_t sel = selectedSlot();
  // The size check comes first, so a slot outside the array gives false where at() would throw.
  return sel < meas.RefRunActive.size() && meas.RefRunActive[sel] == 1 && rampAtEnd(meas.Ramp);
}

bool Session::referenceStart() {
  writeReferenceHeader(usb.request());
  // A new run starts from the default ramp; followReferenceRun() sends nothing and leaves the ramp
  // where it stands.
  meas.Ramp = RefRamp{};
  meas.RefRunActive.at(selectedSlot()) = 1;
  return usb.USB_Anforderung();  // the reply is not evaluated
}

void Session::followReferenceRun() { meas.RefRunActive.at(selectedSlot()) = 1; }

}  // namespace velmora
