// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter memory read and write, the period spacing and axis number fields,
// and the increment length.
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
  const char sep = decimalSeparator();
  // Setting another text runs the field's change handler at once.
  Register_17->setText(QString::fromStdString(v.shown.spacingText));
  Register_18->setText(QString::fromStdString(v.shown.axisText));
  if (v.memoryFlag == 1) {
    MB_Speicher->show();
    Label_Ref_1->setEnabled(false);
    Ref_1->setEnabled(false);
  } else {
    MB_Speicher->hide();
  }
  if (const auto increment = session.imageIncrement(!Register_17->text().isEmpty()))
    Inkrementwert->setCaption(kIncrementPrefix + QString::fromStdString(formatGeneral(*increment, sep)));
  Seriennummer->setCaption(QString::fromStdString(v.serialText));
  if (v.memoryFlag == 0) {
    Label_Ref_1->setEnabled(true);
    Ref_1->setEnabled(true);
  }
  Fehler_speichern_checkbox->setChecked(v.shown.fehlerSpeichern);
  ABZ_abschalten->setChecked(v.shown.abz);
  if (v.referenceRunApplied) Ref_1->setChecked(v.shown.ref1);
  // The image's TTL flag moves entry 1 to entry 2.
  if (v.shown.selectedEntry != seleres_1->currentIndex())
    seleres_1->setItemIndexSilently(v.shown.selectedEntry);
}

void TForm1::E_Eprom_schreibenClick(QObject*) {
  setLamp(Label_lesen, clBtnFace());
  // The acknowledgement is not judged: the read-back that follows shows what
  // the unit now holds.
  lastParameterAcknowledged_ = session.parameterWrite(settingsShown()).acknowledged;
}

void TForm1::Register_17Change(QObject*) {
  Label_zurücksetzen();
  const char sep = decimalSeparator();
  const double increment =
      session.fieldChanged(seleres_1->currentIndex(), Register_17->text().toStdString(), sep);
  // Without a spacing or a selection the label reads "... 0", as formatGeneral(0) does.
  Inkrementwert->setCaption(kIncrementPrefix + QString::fromStdString(formatGeneral(increment, sep)));
}

void TForm1::seleres_1CloseUp(QObject* Sender) {
  Label_zurücksetzen();
  Register_17Change(Sender);
}

void TForm1::Register_18KeyPress(QObject*, QChar& Key) {
  const ushort c = Key.unicode();
  if (!((c >= '0' && c <= '9') || c == 8)) Key = QChar(0);
}

}  // namespace velmora
