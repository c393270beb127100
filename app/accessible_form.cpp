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

#include "app/TForm1.h"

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
  if (className != QLatin1String("velmora::TPanel") && className != QLatin1String("velmora::TLabel"))
    return nullptr;
  return new CaptionedDisplay(static_cast<QLabel*>(object));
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
      {seleres_1, "Auflösung"},
      {Ref_1, "mit Referenzfahrt"},
      {Register_18, "Achsnummer"},
      {ABZ_abschalten, "ABZ einschalten"},
      {Fehler_speichern_checkbox, "Fehler speichern"},
      {ROT_1, "Drehrichtung"},
      {Register_17, "Perioden Abstand in mm"},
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
  // On Linux a drop-down list is named by the label that labels it.
  Label7->setBuddy(seleres_1);
  // "Ref ?" changes its caption with the reference run; a screen reader reads
  // the caption it has now (Qt's default for buttons).
}

}  // namespace velmora
