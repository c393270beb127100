// SPDX-License-Identifier: GPL-3.0-or-later
// The polling cycle: sensor frame, error monitors, position and the
// reference run.
#include "app/form/TForm1.h"
#include "measurement/TrendRules.h"
#include "parameters/ParameterRules.h"
#include "parameters/NumberText.h"

#include <QTimer>
#include <cstdio>

namespace velmora {

namespace {

constexpr int kRampPauseMs = 500;

QColor panelColour(PanelColour c) {
  switch (c) {
    case PanelColour::Green: return clGreen;
    case PanelColour::Red: return clRed;
    default: return clBtnFace();
  }
}

void showMonitor(TPanel* panel, const ErrorMonitor& m, CaptionBuffer& buffer) {
  const QColor c = panelColour(m.colour);
  if (panel->color() != c) panel->setColor(c);
  // Only the error case writes the caption; otherwise it equals the count anyway.
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%d", m.count);
  if (panel->text() != QLatin1String(buf, n)) panel->setText(buffer.next(buf, n));
}

}  // namespace

void TForm1::Timer1Timer(QObject*) {
  // No cycle between the exchanges of an operation that waits for its unit:
  // the polling goes on once the operation is done.
  if (unitWaits_ > 0) return;
  // A tick queued before the timer was switched off does nothing, nor one
  // that comes once the window is closing.
  if (closing_ || !Timer1->isActive()) return;
  Timer1->stop();
  const unsigned stopsBefore = pollingStops_;
  const bool answered = sensorwert();
  if (answered) referenceButtonStep();
  // A removal handled inside the cycle (in a message box's loop) stopped the
  // polling for good; the cycle must not start it again.
  if (pollingStops_ != stopsBefore) return;
  // The ramp pauses at its ends: the next cycle starts later, and the window
  // stays responsive meanwhile. A unit that did not answer is asked again only
  // after a while, so that waiting for it cannot take up the window.
  if (!answered) Timer1->start(kSilentUnitPollingMs);
  else Timer1->start(session.rampPauseDue() ? pollingInterval_ + kRampPauseMs : pollingInterval_);
}

bool TForm1::sensorwert() {
  const SensorResult r = session.pollSensor();
  // Without a new frame there is nothing new to show or to count.
  if (!r.exchanged) return false;
  showMonitor(AERR, meas.Monitors.voltage, captionBuffers_[0]);
  showMonitor(Ferr, meas.Monitors.speed, captionBuffers_[1]);
  showMonitor(bereitF, meas.Monitors.timeout, captionBuffers_[2]);
  showMonitor(CRC_FEHLER, meas.Monitors.checksum, captionBuffers_[3]);
  static const QString kHint = QStringLiteral("Fehler löschen: Zähler schreiben!");
  const QString& hint = r.anyError ? kHint : QString();
  if (Fehler_Label->text() != hint) Fehler_Label->setCaption(hint);
  setResultStale(false);  // a frame: the position is live again
  showResult(r.positionMm);
  // The position and the status byte as the unit sent them, before the ramp.
  if (trendFeed_) feedTrend(r);
  if (r.rampValue) showResult(*r.rampValue);
  return true;
}

void TForm1::feedTrend(const SensorResult& r) {
  PolledSample s;
  s.positionMm = r.positionMm;
  s.steps = r.steps;
  s.decoded = r.decoded;
  s.errorFlags = r.errorFlags;
  s.referenceStatus = r.referenceStatus;
  s.slot = usb.selected();
  s.connection = unitConnection_;
  for (int i = 0; i < kParamSerialCount; ++i) s.serial[i] = par.ParameterImage[kParamSerialFirst + i];
  trendFeed_->cycle(s);
}

void TForm1::showResult(double value) {
  // Short enough for the string's own storage: no allocation.
  const std::string text = formatFixed4(value, decimalSeparator());
  if (Ergebnis->text() != QLatin1String(text.data(), static_cast<qsizetype>(text.size())))
    Ergebnis->setCaption(captionBuffers_[4].next(text.data(), static_cast<int>(text.size())));
}

void TForm1::referenceButtonStep() {
  switch (session.referenceButtonStep()) {
    case RefCaption::RefQ: setButtonCaption(Ref_anfahren, QStringLiteral("Ref ?")); break;
    case RefCaption::RefAnfahren: setButtonCaption(Ref_anfahren, QStringLiteral("Ref anfahren")); break;
    case RefCaption::RefOk: setButtonCaption(Ref_anfahren, QStringLiteral("Ref OK")); break;
    case RefCaption::Unchanged: break;
  }
}

void TForm1::setButtonCaption(QPushButton* button, const QString& caption) {
  if (button->text() != caption) button->setText(caption);
}

void TForm1::Ref_anfahrenClick(QObject*) {
  if (!settingsShown().ref1)
    showMessageBox(QStringLiteral("\"%1\" nicht ausgewählt!")
                       .arg(QString::fromUtf8(fieldRow(FieldId::ReferenceRun).caption)));
  session.referenceStart();  // the reply is not evaluated
}

namespace {

// CE: the count goes back to 0; the panel keeps its colour.
void clearCount(ErrorMonitor& monitor, TPanel* panel) {
  monitor.count = 0;
  panel->setCaption(QStringLiteral("0"));
}

}  // namespace

void TForm1::Zeitueberwachung_loeschenClick(QObject*) { clearCount(meas.Monitors.timeout, bereitF); }
void TForm1::Button1Click(QObject*) { clearCount(meas.Monitors.checksum, CRC_FEHLER); }
void TForm1::AEER_ButtonClick(QObject*) { clearCount(meas.Monitors.voltage, AERR); }
void TForm1::Button3Click(QObject*) { clearCount(meas.Monitors.speed, Ferr); }

}  // namespace velmora
