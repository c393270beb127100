#include "core/Session.h"

#include "parameters/NumberText.h"
#include "parameters/ParameterRules.h"

namespace velmora::cli {

namespace {
// Numbers in the setting texts are written and read with a point.
constexpr char kSeparator = '.';
}  // namespace

Session::Session(Transport& transport)
    : settings{false, false, false, false, -1, "", "", kSeparator}, t_(transport) {}

CompositionState Session::compositionState() {
  return CompositionState{res, parameterFrameMode, ttlVariantFlag, shadow, parameterImage,
                          t_.s.RequestFrame};
}

void Session::decodeRegisterImage() {
  const RegisterDecode d = decodeRegisters(t_.s.RegisterImage[0], t_.s.RegisterImage[2], res);
  fineVariantList = d.fineVariant;
  applyRegisterDecode(d, settings);
}

// The change reaction of the spacing and axis fields: the selection is
// evaluated again and the increment follows the selected resolution.
void Session::fieldChanged() {
  evaluateSelection(settings.selectedEntry, res);
  incrementMm = incrementForSelection(settings.spacingText, kSeparator, res.PeriodCounterMax);
}

void Session::setFieldText(std::string& field, const std::string& text) {
  if (field == text) return;
  field = text;
  fieldChanged();
}

void Session::decodeParameterReply() {
  parameterImage = t_.s.ReplyFrame;
  CompositionInputs shown = settings;
  applyParameterImage(parameterImage, !firstParameterRead, shown);
  // The texts change first, with the selection as it was before the image
  // may move it.
  setFieldText(settings.spacingText, shown.spacingText);
  setFieldText(settings.axisText, shown.axisText);
  if (!settings.spacingText.empty()) incrementForImage(parameterImage, res.StepsPerPeriod, incrementMm);
  settings = shown;
  if (!firstParameterRead) withReferenceRun = parameterImage[kParamReferenceRun] == 1;
}

RegisterReadVerdict Session::registerRead() {
  writeRegisterReadHeader(t_.s.RequestFrame);
  if (!t_.USB_Anforderung()) throw TransferFailed("register read");
  const RegisterReadVerdict v = checkRegisterRead(t_.s.RegisterImage, shadow, checkImage);
  verifyFailed = !v.accepted;
  if (v.accepted) decodeRegisterImage();
  return v;
}

bool Session::parameterRead() {
  writeParameterReadHeader(t_.s.RequestFrame);
  if (!t_.USB_Anforderung_Sensormode()) throw TransferFailed("parameter read");
  decodeParameterReply();
  firstParameterRead = false;
  return parameterReadMarkerGood(t_.s.ReplyFrame);
}

void Session::loadFile(const EepContent& content) {
  for (int i = 0; i < 16; ++i) t_.s.RegisterImage[i] = content.registers[i];
  decodeRegisterImage();
  for (int i = 0; i < 47; ++i) t_.s.ReplyFrame[16 + i] = content.params16to62[i];
  decodeParameterReply();
}

void Session::composeParameterFrame() {
  parameterFrameMode = 1;
  CompositionState st = compositionState();
  composeSettings(settings, st);
  parameterFrameMode = 0;
}

WriteReport Session::write() {
  WriteReport r;
  Frame64& frame = t_.s.RequestFrame;
  const RegisterImage33& reply = t_.s.RegisterImage;

  parameterFrameMode = 0;
  writeRegisterWriteHeader(frame);
  {
    CompositionState st = compositionState();
    composeSettings(settings, st);
  }
  if (!t_.USB_Anforderung()) throw TransferFailed("register write");
  r.registerFrame = frame;
  r.registerEcho = checkRegisterWriteEcho(reply, frame);
  if (!r.registerEcho.echoMatches) verifyFailed = true;
  r.registerGood = echoLampGreen(r.registerEcho, verifyFailed);
  verifyFailed = false;

  writeResetHeader(frame);
  composeResetRegister0(res, shadow, frame);
  if (!t_.USB_Anforderung()) throw TransferFailed("register-0 reset");
  r.register0Sent = frame[12];
  r.resetEcho = checkResetEcho(reply, frame);
  if (!r.resetEcho.echoMatches) verifyFailed = true;
  r.resetGood = echoLampGreen(r.resetEcho, verifyFailed);
  verifyFailed = false;

  parameterFrameMode = 1;
  writeParameterWriteHeader(frame);
  {
    CompositionState st = compositionState();
    composeSettings(settings, st);
  }
  r.parameterFrame = frame;
  if (!t_.USB_Anforderung_Sensormode()) throw TransferFailed("parameter write");
  r.parameterAcknowledged = parameterWriteMarkerGood(t_.s.ReplyFrame);

  r.readBackRegisters = registerRead();
  const RegisterImage33 registersBack = t_.s.RegisterImage;
  r.readBackMarkerGood = parameterRead();
  r.registerMismatch = registerReadBackMismatch(registersBack, r.register0Sent, r.registerFrame);
  r.parameterMismatch = parameterReadBackMismatch(parameterImage, r.parameterFrame);
  return r;
}

}  // namespace velmora::cli
