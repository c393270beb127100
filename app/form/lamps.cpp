// SPDX-License-Identifier: GPL-3.0-or-later
// Status lamps and the setting changes that reset them.
#include "app/form/TForm1.h"

namespace velmora {

void TForm1::setLamp(TPanel* lamp, const QColor& c, bool repaintNow) {
  lamp->setColor(c);
  // A lamp set red at the start of an operation must show before the exchange.
  if (repaintNow) lamp->repaint();
}

void TForm1::Label_zurücksetzen() {
  setLamp(Schreiben, clBtnFace());
  setLamp(Label_lesen, clBtnFace());
  setLamp(Reset_P, clBtnFace());
}

void TForm1::ROT_1Click(QObject*) { Label_zurücksetzen(); }

void TForm1::ABZ_abschaltenClick(QObject*) { Label_zurücksetzen(); }

}  // namespace velmora
