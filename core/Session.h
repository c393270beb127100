#pragma once
// The window's unit operations without the window: the same state (shadow,
// parameter image, resolution state, what the setting controls hold), the
// same frames in the same order, the same verdicts. Only a transfer that
// fails ends an operation here (TransferFailed) instead of leaving an old
// buffer to be judged.
#include <stdexcept>
#include <string>

#include "parameters/EepFile.h"
#include "parameters/Composition.h"
#include "parameters/ParameterFrames.h"
#include "registers/Frames.h"
#include "registers/RegisterRules.h"
#include "usb/Transport.h"

namespace velmora::cli {

class TransferFailed : public std::runtime_error {
 public:
  explicit TransferFailed(const std::string& operation)
      : std::runtime_error("transfer failed: " + operation) {}
};

struct WriteReport {
  EchoVerdict registerEcho{};
  bool registerGood = false;  // the write lamp
  EchoVerdict resetEcho{};
  bool resetGood = false;  // the reset lamp
  bool parameterAcknowledged = false;
  RegisterReadVerdict readBackRegisters{};
  bool readBackMarkerGood = false;
  int registerMismatch = -1;   // first register read back unlike the one sent
  int parameterMismatch = -1;  // first parameter byte read back unlike the one sent
  uint8_t register0Sent = 0;
  Frame64 registerFrame{};
  Frame64 parameterFrame{};
  bool good() const {
    return registerGood && resetGood && readBackRegisters.good() && readBackMarkerGood &&
           registerMismatch < 0 && parameterMismatch < 0;
  }
};

class Session {
 public:
  explicit Session(Transport& transport);

  // "Lesen": the register read, which ends with a parameter read.
  RegisterReadVerdict registerRead();
  // The parameter read; true when the reply carries the read marker.
  bool parameterRead();
  // A loaded parameter image file, decoded as the window decodes it.
  void loadFile(const EepContent& content);
  // The parameter frame a file save stores, in the transport's request frame.
  void composeParameterFrame();
  // "Schreiben": register write, register-0 reset, parameter write, read-back.
  WriteReport write();

  // The window's state.
  ResolutionState res;
  RegisterImage33 shadow{};
  RegisterImage33 checkImage{};
  Frame64 parameterImage{};
  uint8_t parameterFrameMode = 0;
  int32_t ttlVariantFlag = 0;
  bool verifyFailed = false;
  bool firstParameterRead = false;
  bool fineVariantList = false;  // the three-entry list is shown
  CompositionInputs settings;  // what the setting controls hold
  double incrementMm = 0;
  bool withReferenceRun = false;

 private:
  void decodeRegisterImage();
  void decodeParameterReply();
  void setFieldText(std::string& field, const std::string& text);
  void fieldChanged();
  CompositionState compositionState();

  Transport& t_;
};

}  // namespace velmora::cli
