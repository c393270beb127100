// SPDX-License-Identifier: GPL-3.0-or-later
// Register read, write and reset, and the decode of registers into the window.
#include <QStringList>

#include "app/form/ScopeExit.h"
#include "app/form/TForm1.h"
#include "core/HistoryRecord.h"
#include "measurement/TrendRules.h"
#include "parameters/ParameterFrames.h"
#include "parameters/ParameterRules.h"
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

void TForm1::Lesen_Auswerten(const RegisterDecode& d) {
  const SettingsReaction r = settings_.showRegisterDecode(d);
  seleres_1->setItemsSilently(settings_.fineVariantList ? listOf(kThreeEntryList) : listOf(kFourEntryList));
  showSettings();
  applySettingsReaction(r);
}

void TForm1::seleres_1KeyPress(QObject*, QChar& Key) { Key = QChar(0); }

QWidget* TForm1::settingControl(FieldId field) const {
  switch (field) {
    case FieldId::Resolution: return seleres_1;
    case FieldId::CountingDirection: return ROT_1;
    case FieldId::AxisNumber: return Register_18;
    case FieldId::PeriodSpacing: return Register_17;
    case FieldId::ErrorStorage: return Fehler_speichern_checkbox;
    case FieldId::AbzOutputs: return ABZ_abschalten;
    case FieldId::ReferenceRun: return Ref_1;
    default: return nullptr;  // shown in a label, or not at all
  }
}

QCheckBox* TForm1::switchBox(FieldId field) const { return qobject_cast<QCheckBox*>(settingControl(field)); }

void TForm1::Register_Lesen_ButtonClick(QObject* Sender) {
  Register_Lesen_Button->setEnabled(false);
  // A removal handled while the read waited in a message box leaves the
  // button off.
  ScopeExit enableAgain([this] { Register_Lesen_Button->setEnabled(connected()); });
  Transport::Sequence sequence(usb);
  if (!lamps.WriteInProgress) setLamp(Schreiben, clBtnFace());
  setLamp(Label_lesen, clBtnFace());
  setLamp(Reset_P, clBtnFace());
  setLamp(Label_lesen, clRed, true);

  const RegisterReadResult r = session.registerRead();
  lastRegisterRead_ = r.good();
  if (r.exchanged) {
    rememberUnitImages(&usb.registerReply(), nullptr);
    lastRegistersRead_ = usb.registerReply();
  }
  if (r.decode) Lesen_Auswerten(*r.decode);
  setLamp(Label_lesen, r.good() ? clGreen : clRed);
  E_Eprom_lesenClick(Sender);
}

void TForm1::Reset_NQClick(QObject*) {
  setLamp(Label_lesen, clBtnFace());
  setLamp(Reset_P, clRed, true);
  const EchoResult r = session.reset();
  setLamp(Reset_P, r.lampGreen ? clGreen : clRed);
}

void TForm1::Register_Schreiben_ButtonClick(QObject* Sender) {
  // A history the user named that can take no record: nothing is sent.
  if (!historyAllows()) return;
  history::Record record = records::begin("write", simulatedUnits);
  record.fileName = loadedFileName_;
  record.fileSha256 = loadedFileSha256_;
  const auto slot = static_cast<size_t>(usb.s.SelectedIndex);
  if (slot < unitSerials_.size())
    record.serialBefore = unitSerials_[slot].section(QStringLiteral(" : "), 1).toStdString();
  // Kept before the unit is touched; a record the store does not keep stops the write.
  if (!beginHistory(record)) return;
  Senden->setEnabled(false);
  lamps.WriteInProgress = 1;
  // Give both back however the sequence ends, also when an error ends it.
  ScopeExit giveBack([this] {
    lamps.WriteInProgress = 0;
    Senden->setEnabled(connected());
  });
  Transport::Sequence sequence(usb);
  setLamp(Schreiben, clBtnFace());
  setLamp(Label_lesen, clBtnFace());
  setLamp(Schreiben, clRed, true);

  const EchoResult r = session.registerWrite(settingsShown());
  const Frame64 registerFrame = usb.request();
  setLamp(Schreiben, r.lampGreen ? clGreen : clRed);

  Reset_NQClick(Sender);
  const uint8_t register0Sent = usb.request()[12];
  const bool resetGood = Reset_P->color() == clGreen;
  lastParameterRead_ = lastRegisterRead_ = false;
  E_Eprom_schreibenClick(Sender);
  const Frame64 parameterFrame = usb.request();
  const bool acknowledged = lastParameterAcknowledged_;
  Register_Lesen_ButtonClick(Sender);
  const bool readBackGood = Label_lesen->color() == clGreen;
  // The echo alone does not make a write: a reset, parameter write or
  // read-back that failed (the unit unplugged midway) makes it red.
  if (sequence.anyFailed()) setLamp(Schreiben, clRed);

  if (readBackGood) record.serialAfter = serialDigits(serialBytes(par.ParameterImage));
  records::setImages(record, {registerFrame.begin(), registerFrame.end()}, history::kImageSent,
                     {parameterFrame.begin(), parameterFrame.end()}, history::kImageSent);
  records::WriteVerdicts v;
  v.registerWriteEcho = r.lampGreen;
  v.resetEcho = resetGood;
  v.parameterAcknowledged = acknowledged;
  v.readBackRegisters = lastRegisterRead_;
  v.readBackParameterMemory = lastParameterRead_;
  if (lastRegisterRead_) v.registersCompared = registerReadBackMismatch(lastRegistersRead_, register0Sent, registerFrame) < 0;
  if (lastParameterRead_) v.parameterMemoryCompared = parameterReadBackMismatch(par.ParameterImage, parameterFrame) < 0;
  records::setWriteVerdicts(record, v);
  records::judged(record, 1);
  if (sequence.anyFailed()) records::failed(record, 3, "a transfer failed");
  recordHistory(std::move(record));
  session.followReferenceRun();
}

}  // namespace velmora
