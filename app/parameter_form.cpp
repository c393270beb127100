// Parameter memory read and write, the period spacing and axis number fields,
// and the increment length.
#include "app/TForm1.h"
#include "parameters/NumberText.h"
#include "parameters/ParameterFrames.h"
#include "parameters/ParameterRules.h"

namespace velmora {

namespace {
const QString kIncrementPrefix = QStringLiteral("Inkrementwert in mm ");
}

void TForm1::E_Eprom_lesenClick(QObject*) {
  if (!lamps.WriteInProgress) setLamp(Schreiben, clBtnFace());
  setLamp(Reset_P, clBtnFace());
  if (!par.FirstParameterRead) setLamp(Label_lesen, clBtnFace());
  writeParameterReadHeader(usb.s.RequestFrame);
  const bool ok = usb.USB_Anforderung_Sensormode();
  // Without a reply the buffer holds something old (often a sensor frame):
  // decoding it would show stale values as the unit's.
  if (ok) Lesen_Auswerten_EEPROM();
  if (ok && parameterReadMarkerGood(usb.s.ReplyFrame)) rememberUnitSerial();
  if (!par.FirstParameterRead)
    setLamp(Label_lesen, ok && parameterReadMarkerGood(usb.s.ReplyFrame) ? clGreen : clRed);
  par.FirstParameterRead = false;
}

void TForm1::Lesen_Auswerten_EEPROM() {
  par.ParameterImage = usb.s.ReplyFrame;
  const Frame64& img = par.ParameterImage;
  const char sep = decimalSeparator();
  const double spacingMm = periodSpacingUm(img) / 1000.0;
  // Setting another text runs the field's change handler at once.
  Register_17->setText(QString::fromStdString(formatGeneral(spacingMm, sep)));
  Register_18->setText(QString::number(img[kParamAxisNumber]));
  if (img[kParamMemory2Mb] == 1) {
    MB_Speicher->show();
    Label_Ref_1->setEnabled(false);
    Ref_1->setEnabled(false);
  } else {
    MB_Speicher->hide();
  }
  if (!Register_17->text().isEmpty() &&
      incrementForImage(img, reg.Resolution.StepsPerPeriod, par.IncrementMm))
    Inkrementwert->setCaption(kIncrementPrefix +
                              QString::fromStdString(formatGeneral(par.IncrementMm, sep)));
  Seriennummer->setCaption(QString::fromStdString(serialNumberText(img)));
  if (img[kParamMemory2Mb] == 0) {
    Label_Ref_1->setEnabled(true);
    Ref_1->setEnabled(true);
  }
  Fehler_speichern_checkbox->setChecked(img[kParamErrorStorage] & 1);
  ABZ_abschalten->setChecked(img[kParamAbzOutput] & 1);
  if (!par.FirstParameterRead) {
    const bool withRef = img[kParamReferenceRun] == 1;
    Ref_1->setChecked(withRef);
    par.WithReferenceRun = withRef;
  }
  if (img[kParamTtlVariant] == 1 && seleres_1->currentIndex() == 1)
    seleres_1->setItemIndexSilently(2);
}

void TForm1::E_Eprom_schreibenClick(QObject*) {
  setLamp(Label_lesen, clBtnFace());
  reg.ParameterFrameMode = 1;
  writeParameterWriteHeader(usb.s.RequestFrame);
  Einstellung_auswerten();
  // The acknowledgement is not judged: the read-back that follows shows what
  // the unit now holds.
  usb.USB_Anforderung_Sensormode();
}

void TForm1::Register_17Change(QObject*) {
  Label_zurücksetzen();
  selresTabelle2_auswerten();
  const char sep = decimalSeparator();
  par.IncrementMm = incrementForSelection(Register_17->text().toStdString(), sep,
                                          reg.Resolution.PeriodCounterMax);
  // Without a spacing or a selection the label reads "... 0", as formatGeneral(0) does.
  Inkrementwert->setCaption(kIncrementPrefix +
                            QString::fromStdString(formatGeneral(par.IncrementMm, sep)));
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
