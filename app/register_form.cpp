// SPDX-License-Identifier: GPL-3.0-or-later
// Register read, write and reset, and the decode of registers into the window.
#include <QStringList>

#include "app/ScopeExit.h"
#include "app/TForm1.h"
#include "measurement/TrendRules.h"
#include "parameters/ParameterRules.h"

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
  seleres_1->setItemsSilently(d.fineVariant ? listOf(kThreeEntryList) : listOf(kFourEntryList));
  seleres_1->setItemIndexSilently(d.selectEntry);
  // A change of the box runs its click handler, as a user's click would.
  ROT_1->setChecked(d.directionTicked);
}

void TForm1::seleres_1KeyPress(QObject*, QChar& Key) { Key = QChar(0); }

CompositionInputs TForm1::settingsShown() const {
  return CompositionInputs{ROT_1->isChecked(),
                           Ref_1->isChecked(),
                           Fehler_speichern_checkbox->isChecked(),
                           ABZ_abschalten->isChecked(),
                           seleres_1->currentIndex(),
                           Register_18->text().toStdString(),
                           Register_17->text().toStdString(),
                           decimalSeparator()};
}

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
  if (r.exchanged) rememberUnitImages(&usb.registerReply(), nullptr);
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
  Senden->setEnabled(false);
  lamps.WriteInProgress = 1;
  // Give both back however the sequence ends, also when an error ends it.
  ScopeExit giveBack([this] {
    lamps.WriteInProgress = 0;
    Senden->setEnabled(connected());
  });
  Transport::Sequence sequence(usb);
  history::Record record;
  record.command = "write";
  record.fileName = loadedFileName_;
  record.fileSha256 = loadedFileSha256_;
  const auto slot = static_cast<size_t>(usb.s.SelectedIndex);
  if (slot < unitSerials_.size())
    record.serialBefore = unitSerials_[slot].section(QStringLiteral(" : "), 1).toStdString();
  setLamp(Schreiben, clBtnFace());
  setLamp(Label_lesen, clBtnFace());
  setLamp(Schreiben, clRed, true);

  const EchoResult r = session.registerWrite(settingsShown());
  record.registerImage.assign(usb.request().begin(), usb.request().end());
  setLamp(Schreiben, r.lampGreen ? clGreen : clRed);

  Reset_NQClick(Sender);
  const bool resetGood = Reset_P->color() == clGreen;
  E_Eprom_schreibenClick(Sender);
  record.parameterImage.assign(usb.request().begin(), usb.request().end());
  Register_Lesen_ButtonClick(Sender);
  const bool readBackGood = Label_lesen->color() == clGreen;
  // The echo alone does not make a write: a reset, parameter write or
  // read-back that failed (the unit unplugged midway) makes it red.
  if (sequence.anyFailed()) setLamp(Schreiben, clRed);

  if (readBackGood) record.serialAfter = serialDigits(serialBytes(par.ParameterImage));
  record.verdicts = {{"registerWriteEcho", r.lampGreen},
                     {"resetEcho", resetGood},
                     {"readBack", readBackGood},
                     {"allExchanged", !sequence.anyFailed()}};
  const bool good = Schreiben->color() == clGreen && resetGood && readBackGood;
  record.outcome = good ? "good" : "FAILED";
  record.exitStatus = good ? 0 : 1;
  recordHistory(std::move(record));
  session.followReferenceRun();
}

}  // namespace velmora
