// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter memory read and write, the period spacing and axis number fields,
// and the increment length.
#include "app/form/ScopeExit.h"
#include "app/form/TForm1.h"
#include "parameters/NumberText.h"

namespace velmora {

namespace {
const QString kIncrementPrefix = QStringLiteral("Inkrementwert in mm ");
}

void TForm1::E_Eprom_lesenClick(QObject*) {
  if (!lamps.WriteInProgress) setLamp(Schreiben, clBtnFace());
  setLamp(Reset_P, clBtnFace());
  if (!par.FirstParameterRead) setLamp(Label_lesen, clBtnFace());
  const ParameterReadResult r = session.parameterRead(settingsShown());
  lastParameterRead_ = r.good();
  if (r.exchanged) rememberUnitImages(nullptr, &usb.reply());
  if (r.view) showParameterView(*r.view);
  if (r.judged) setLamp(Label_lesen, r.good() ? clGreen : clRed);
  // Only a read the unit answered in full names its serial number.
  if (r.good() && r.view) rememberUnitSerial(QString::fromStdString(r.view->serialText));
}

void TForm1::Lesen_Auswerten_EEPROM() { showParameterView(session.decodeParameterImage(settingsShown())); }

void TForm1::showParameterView(const ParameterView& v) {
  const SettingsReaction r = settings_.showParameterView(session, v);
  showSettings();
  if (v.memoryFlag == 1) {
    MB_Speicher->show();
    Label_Ref_1->setEnabled(false);
    Ref_1->setEnabled(false);
  } else {
    MB_Speicher->hide();
  }
  Seriennummer->setCaption(QString::fromStdString(v.serialText));
  if (v.memoryFlag == 0) {
    Label_Ref_1->setEnabled(true);
    Ref_1->setEnabled(true);
  }
  applySettingsReaction(r);
}

void TForm1::showSettings() {
  const CompositionInputs& s = settings_.settings;
  copyingSettings_ = true;
  ScopeExit done([this] { copyingSettings_ = false; });
  Register_17->setText(QString::fromStdString(s.spacingText));
  Register_18->setText(QString::fromStdString(s.axisText));
  for (const FieldRow& f : fieldTable())
    if (QCheckBox* box = switchBox(f.id)) box->setChecked(s.*f.setting);
  if (s.selectedEntry != seleres_1->currentIndex()) seleres_1->setItemIndexSilently(s.selectedEntry);
}

void TForm1::showIncrement(double increment) {
  // Without a spacing or a selection the label reads "... 0", as formatGeneral(0) does.
  Inkrementwert->setCaption(kIncrementPrefix + QString::fromStdString(formatGeneral(increment, decimalSeparator())));
}

void TForm1::E_Eprom_schreibenClick(QObject*) {
  setLamp(Label_lesen, clBtnFace());
  // The acknowledgement is not judged: the read-back that follows shows what
  // the unit now holds.
  lastParameterAcknowledged_ = session.parameterWrite(settingsShown()).acknowledged;
}

void TForm1::Register_17Change(QObject*) {
  if (copyingSettings_) return;
  SettingsReaction r = settings_.setText(session, FieldId::PeriodSpacing, Register_17->text().toStdString());
  r.add(settings_.setText(session, FieldId::AxisNumber, Register_18->text().toStdString()));
  applySettingsReaction(r);
}

void TForm1::seleres_1CloseUp(QObject*) {
  applySettingsReaction(settings_.chooseResolution(session, seleres_1->currentIndex()));
}

void TForm1::Register_18KeyPress(QObject*, QChar& Key) {
  const ushort c = Key.unicode();
  if (!((c >= '0' && c <= '9') || c == 8)) Key = QChar(0);
}

}  // namespace velmora
