// SPDX-License-Identifier: GPL-3.0-or-later
// Status lamps and the setting changes that reset them.
#include "app/form/TForm1.h"

namespace velmora {

void TForm1::setLamp(TPanel* lamp, const QColor& c, bool repaintNow) {
  lamp->setColor(c);
  // A lamp set red at the start of an operation must show before the exchange.
  if (repaintNow) lamp->repaint();
}

void TForm1::Label_zurücksetzen(unsigned lamps) {
  if (lamps & kLampWrite) setLamp(Schreiben, clBtnFace());
  if (lamps & kLampRead) setLamp(Label_lesen, clBtnFace());
  if (lamps & kLampReset) setLamp(Reset_P, clBtnFace());
}

void TForm1::applySettingsReaction(const SettingsReaction& r) {
  Label_zurücksetzen(r.lampsToReset);
  if (r.increment) showIncrement(*r.increment);
  r.rethrowFailure();
}

void TForm1::switchChanged(QObject* box) {
  if (copyingSettings_) return;
  for (const FieldRow& f : fieldTable())
    if (QCheckBox* b = switchBox(f.id); b && b == box)
      applySettingsReaction(settings_.setSwitch(f.id, b->isChecked()));
}

void TForm1::ROT_1Click(QObject* Sender) { switchChanged(Sender); }

void TForm1::ABZ_abschaltenClick(QObject* Sender) { switchChanged(Sender); }

}  // namespace velmora
