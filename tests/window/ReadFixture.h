// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window reading a unit: the fixture of the register and parameter tests.
#include <QCoreApplication>
#include <QKeyEvent>

#include "FormFixture.h"

namespace velmora::testing {

inline const QString kMicro = QString(QChar(0x00B5));

class ReadTest : public FormFixture {
 protected:
  void pressLesen() { form->Register_Lesen_Button->click(); }
  void typeInto(QWidget* w, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
  }
  void setAllLamps(const QColor& c) {
    for (TPanel* p : {form->Schreiben, form->Label_lesen, form->Reset_P}) p->setColor(c);
  }
};

}  // namespace velmora::testing
