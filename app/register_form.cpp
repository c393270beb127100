// Register read, write and reset, and the decode of registers into the window.
#include <QStringList>

#include "app/ScopeExit.h"
#include "app/TForm1.h"
#include "parameters/Composition.h"
#include "registers/Frames.h"

namespace velmora {

namespace {

template <size_t N>
QStringList listOf(const std::array<const char*, N>& entries) {
  QStringList list;
  for (const char* e : entries) list << QString::fromUtf8(e);
  return list;
}

}  // namespace

void TForm1::Lesen_Auswerten() {
  const RegisterDecode d =
      decodeRegisters(usb.s.RegisterImage[0], usb.s.RegisterImage[2], reg.Resolution);
  seleres_1->setItemsSilently(d.fineVariant ? listOf(kThreeEntryList) : listOf(kFourEntryList));
  seleres_1->setItemIndexSilently(d.selectEntry);
  // A change of the box runs its click handler, as a user's click would.
  ROT_1->setChecked(d.directionTicked);
}

void TForm1::selresTabelle2_auswerten() {
  evaluateSelection(seleres_1->currentIndex(), reg.Resolution);
}

void TForm1::seleres_1KeyPress(QObject*, QChar& Key) { Key = QChar(0); }

void TForm1::Einstellung_auswerten() {
  const char sep = decimalSeparator();
  const CompositionInputs in{ROT_1->isChecked(),
                             Ref_1->isChecked(),
                             Fehler_speichern_checkbox->isChecked(),
                             ABZ_abschalten->isChecked(),
                             seleres_1->currentIndex(),
                             Register_18->text().toStdString(),
                             Register_17->text().toStdString(),
                             sep};
  CompositionState st{reg.Resolution,     reg.ParameterFrameMode, reg.TtlVariantFlag,
                      reg.RegisterShadow, par.ParameterImage,     usb.s.RequestFrame};
  composeSettings(in, st);
}

void TForm1::Einstellung_auswerten_Reset_Register0() {
  composeResetRegister0(reg.Resolution, reg.RegisterShadow, usb.s.RequestFrame);
}

void TForm1::Register_Lesen_ButtonClick(QObject* Sender) {
  Register_Lesen_Button->setEnabled(false);
  // A removal handled while the read waited in a message box leaves the
  // button off.
  ScopeExit enableAgain([this] { Register_Lesen_Button->setEnabled(connected()); });
  if (!lamps.WriteInProgress) setLamp(Schreiben, clBtnFace());
  setLamp(Label_lesen, clBtnFace());
  setLamp(Reset_P, clBtnFace());
  setLamp(Label_lesen, clRed, true);

  writeRegisterReadHeader(usb.s.RequestFrame);
  if (usb.USB_Anforderung()) {
    const RegisterReadVerdict v =
        checkRegisterRead(usb.s.RegisterImage, reg.RegisterShadow, reg.RegisterCheckImage);
    reg.VerifyFailed = !v.accepted;
    if (v.accepted) Lesen_Auswerten();
    setLamp(Label_lesen, v.good() ? clGreen : clRed);
  } else {
    // No reply: the buffer holds an old answer, which is not judged again.
    reg.VerifyFailed = true;
    setLamp(Label_lesen, clRed);
  }
  E_Eprom_lesenClick(Sender);
}

void TForm1::Reset_NQClick(QObject*) {
  setLamp(Label_lesen, clBtnFace());
  setLamp(Reset_P, clRed, true);
  writeResetHeader(usb.s.RequestFrame);
  Einstellung_auswerten_Reset_Register0();
  if (usb.USB_Anforderung()) {
    const EchoVerdict v = checkResetEcho(usb.s.RegisterImage, usb.s.RequestFrame);
    setLamp(Reset_P, echoLampGreen(v, reg.VerifyFailed) ? clGreen : clRed);
  } else {
    setLamp(Reset_P, clRed);
  }
  reg.VerifyFailed = false;
}

void TForm1::Register_Schreiben_ButtonClick(QObject* Sender) {
  Senden->setEnabled(false);
  lamps.WriteInProgress = 1;
  // Give both back however the sequence ends, also when an error ends it.
  ScopeExit giveBack([this] {
    lamps.WriteInProgress = 0;
    Senden->setEnabled(connected());
  });
  setLamp(Schreiben, clBtnFace());
  setLamp(Label_lesen, clBtnFace());
  reg.ParameterFrameMode = 0;
  setLamp(Schreiben, clRed, true);

  writeRegisterWriteHeader(usb.s.RequestFrame);
  Einstellung_auswerten();
  if (usb.USB_Anforderung()) {
    const EchoVerdict v = checkRegisterWriteEcho(usb.s.RegisterImage, usb.s.RequestFrame);
    setLamp(Schreiben, echoLampGreen(v, reg.VerifyFailed) ? clGreen : clRed);
  } else {
    setLamp(Schreiben, clRed);
  }
  reg.VerifyFailed = false;

  Reset_NQClick(Sender);
  E_Eprom_schreibenClick(Sender);
  Register_Lesen_ButtonClick(Sender);
  meas.RefRunActive.at(static_cast<size_t>(usb.s.SelectedIndex)) = 1;
}

}  // namespace velmora
