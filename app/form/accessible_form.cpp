// SPDX-License-Identifier: GPL-3.0-or-later
// Names for screen readers and accessibility-based test tools. Nothing on
// screen changes: a field, list or panel is named by the caption of the label
// beside it, a button by its caption (and, where captions repeat, by what it
// acts on).
#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>

#include "app/form/TForm1.h"

namespace velmora {

namespace {

// A lamp, counter or read-out says both what it is and what it shows now:
// "Prüfsummenfehler: 3". Without this its fixed name would hide the number.
class CaptionedDisplay : public QAccessibleWidget {
 public:
  explicit CaptionedDisplay(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
  QString text(QAccessible::Text t) const override {
    const auto* label = static_cast<const QLabel*>(widget());
    const QString shown = label->text().trimmed();
    if (t == QAccessible::Value) return shown;
    if (t != QAccessible::Name) return QAccessibleWidget::text(t);
    // Asked for when the label is made, before it has a name of its own.
    const QString name = label->accessibleName();
    if (name.isEmpty() || shown.isEmpty() || shown == name) return name.isEmpty() ? shown : name;
    return name + QStringLiteral(": ") + shown;
  }
};

QAccessibleInterface* captionedDisplays(const QString& className, QObject* object) {
  // The trend window and the help viewer are windows of their own, not a
  // part of another one.
  if (className == QLatin1String("velmora::TrendWindow") ||
      className == QLatin1String("velmora::HelpViewer")) {
    auto* w = qobject_cast<QWidget*>(object);
    return w && w->isWindow() ? new QAccessibleWidget(w, QAccessible::Window) : nullptr;
  }
  if (className != QLatin1String("velmora::TPanel") && className != QLatin1String("velmora::TLabel"))
    return nullptr;
  return new CaptionedDisplay(static_cast<QLabel*>(object));
}

// What a lamp's colour means, for those who cannot tell it by the colour:
// for green, red and yellow, in that order.
struct LampMeaning {
  TPanel* lamp;
  const char* green;
  const char* red;
  const char* yellow;
};

QString lampDescription(const LampMeaning& m, const QColor& c) {
  if (c == clGreen) return QStringLiteral("grün: ") + QString::fromUtf8(m.green);
  if (c == clRed) return QStringLiteral("rot: ") + QString::fromUtf8(m.red);
  if (c == clYellow) return QStringLiteral("gelb: ") + QString::fromUtf8(m.yellow);
  return QStringLiteral("neutral: kein Ergebnis");
}

}  // namespace

void installAccessibleDisplays() {
  // Before the first label is made: Qt keeps the interface it made first.
  static const bool installed = [] {
    QAccessible::installFactory(captionedDisplays);
    return true;
  }();
  (void)installed;
}

void TForm1::nameControls() {
  const struct {
    QWidget* widget;
    const char* name;
  } names[] = {
      {Reset_P, "Reset Status"},
      {Schreiben, "Schreiben Status"},
      {Label_lesen, "Lesen Status"},
      {USB_Device, "USB Device"},
      {USB_angeschlossen, "USB Gerät"},
      {Ergebnis, "Ergebnis"},
      {bereitF, "Zeitüberschreitungsfehler"},
      {CRC_FEHLER, "Prüfsummenfehler"},
      {AERR, "Spannungsfehler"},
      {Ferr, "Geschwindigkeisfehler"},
      // Four buttons say "CE": each is named after the counter it clears.
      {Zeitueberwachung_loeschen, "CE Zeitüberschreitungsfehler"},
      {Button1, "CE Prüfsummenfehler"},
      {AEER_Button, "CE Spannungsfehler"},
      {Button3, "CE Geschwindigkeisfehler"},
      {SgLaden, "Datei Öffnen"},
      {SgSpeichern, "Datei Speichern"},
      {Senden, "Schreiben"},
      {Register_Lesen_Button, "Lesen"},
      {Reset_NQ, "Reset"},
      {MainMenu1, "Menü"},
      {clientScroll_, "Sivora 2016 einstellen V40U"},
      {clientScroll_->verticalScrollBar(), "Bildlauf senkrecht"},
      {clientScroll_->horizontalScrollBar(), "Bildlauf waagrecht"},
  };
  for (const auto& n : names) n.widget->setAccessibleName(QString::fromUtf8(n.name));
  // The setting controls are named by their fields' captions.
  for (const FieldRow& f : fieldTable())
    if (QWidget* control = settingControl(f.id)) control->setAccessibleName(QString::fromUtf8(f.caption));
  // The text parts of the lists, which take typed text, carry the list's name.
  seleres_1->lineEdit()->setAccessibleName(seleres_1->accessibleName());
  USB_Device->lineEdit()->setAccessibleName(USB_Device->accessibleName());
  USB_Device->setEmptyEntryName(QStringLiteral("kein Gerät"));
  Device_verbunden->setAccessibleName(QStringLiteral("Gerät"));
  // The label under the device list says which unit the list chose.
  Device_verbunden->setBuddy(USB_Device);
  // Each lamp says what its colour means, in its description and its tool tip.
  const LampMeaning lamps[] = {
      {Schreiben, "geschrieben und bestätigt", "Schreiben läuft oder fehlgeschlagen",
       "Datei geladen, noch nicht geschrieben"},
      {Label_lesen, "gelesen und geprüft", "Lesen läuft oder fehlgeschlagen",
       "Datei geladen, noch nicht gelesen"},
      {Reset_P, "Reset bestätigt", "Reset läuft oder fehlgeschlagen", "gelb"},
  };
  for (const LampMeaning& m : lamps) {
    auto describe = [m](const QColor& c) {
      const QString text = lampDescription(m, c);
      m.lamp->setAccessibleDescription(text);
      m.lamp->setToolTip(text);
    };
    describe(m.lamp->color());
    connect(m.lamp, &TPanel::colorChanged, m.lamp, describe);
  }
  // On Linux a drop-down list is named by the label that labels it.
  Label7->setBuddy(seleres_1);
  // "Ref ?" changes its caption with the reference run; a screen reader reads
  // the caption it has now (Qt's default for buttons).
}

}  // namespace velmora
