// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trend/TrendWindow.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QKeyEvent>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <string>

#include "app/trend/TrendTexts.h"

namespace velmora {

using namespace trend;

// kind indexes the table unchecked, so it must lie between 0 and kErrorKinds - 1.
QColor errorKindColour(int kind) {
  static const QColor colours[kErrorKinds] = {QColor(255, 140, 0), QColor(142, 68, 173),
                                              QColor(214, 39, 40), QColor(44, 160, 44)};
  return colours[kind];
}

TrendPanel* createTrendPanel(TrendHost& host) { return new TrendWindow(host); }

// Qt::Window makes this a window of its own although it has a parent; the main window still owns
// it as a child. host is kept by reference, here and in the hub's callback, and must outlive both.
TrendWindow::TrendWindow(TrendHost& host) : QWidget(host.mainWindow(), Qt::Window), host_(host) {
  setObjectName(QStringLiteral("Verlauf"));
  setWindowTitle(QStringLiteral("Verlauf"));
  hub_ = new TrendHub([&host](TrendFeed* f) { host.setTrendFeed(f); }, this);
  connect(hub_, &TrendHub::recordingFailed, this, &TrendWindow::onRecordingFailed);
  for (auto& e : episodes_) e.reserve(1024);

  // The top bar comes first because it also creates autoScale, which buildScaleBar() puts into its
  // own row.
  QLayout* top = buildTopBar();
  QLayout* scale = buildScaleBar();
  buildPlot();
  readout = new QLabel(QStringLiteral(" "), this);
  readout->setObjectName(QStringLiteral("readout"));
  // The width hint is ignored, so a long readout is cut instead of widening the window.
  readout->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  buildStatistics();
  QLayout* buttons = buildButtons();
  auto* bottom = new QVBoxLayout;
  bottom->addWidget(statistics, 1);
  bottom->addLayout(buttons);
  recordStatus = new QLabel(QStringLiteral("Keine Aufzeichnung"), this);
  recordStatus->setObjectName(QStringLiteral("recordStatus"));
  recordStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
  recordStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(scale);
  layout->addWidget(plot, 1);
  layout->addWidget(readout);
  layout->addLayout(bottom);
  layout->addWidget(recordStatus);

  // Both timers are only set up here; showEvent() starts them and hideEvent() stops them. The
  // statistics run at every sixth redraw interval, 40 ms * 6 = 240 ms.
  redrawTimer_ = new QTimer(this);
  redrawTimer_->setInterval(kRedrawMs);
  connect(redrawTimer_, &QTimer::timeout, this, &TrendWindow::redraw);
  statsTimer_ = new QTimer(this);
  statsTimer_->setInterval(kRedrawMs * kStatisticsEvery);
  connect(statsTimer_, &QTimer::timeout, this, &TrendWindow::refreshStatistics);
  // Connected after everything is built: the slots use the plot, the table and the labels, and the
  // start values set while building must not trigger a redraw of a half-made window.
  wireControls();
  nameForScreenReaders();
  // F1 opens this window's help page (the main window looks for the name).
  setProperty("helpKeyword", QStringLiteral("Verlauf"));
  resize(900, 760);
}

QLayout* TrendWindow::buildTopBar() {
  auto* top = new QHBoxLayout;
  auto* spanLabel = new QLabel(QStringLiteral("Zeitspanne"));
  top->addWidget(spanLabel);
  span = new QComboBox(this);
  // On Linux a drop-down list is named by the label that labels it.
  spanLabel->setBuddy(span);
  span->setObjectName(QStringLiteral("span"));
  for (const SpanChoice& c : kSpans) span->addItem(QString::fromUtf8(c.text));
  // Starts with 10 s, the same entry spanNs() falls back to.
  span->setCurrentIndex(1);
  top->addWidget(span);
  pause = new QPushButton(QStringLiteral("Anhalten"), this);
  pause->setObjectName(QStringLiteral("pause"));
  top->addWidget(pause);
  autoScale = new QCheckBox(QStringLiteral("Automatisch skalieren"), this);
  autoScale->setObjectName(QStringLiteral("autoScale"));
  autoScale->setChecked(true);
  top->addStretch(1);
  liveState = new QLabel(this);
  liveState->setObjectName(QStringLiteral("liveState"));
  top->addWidget(liveState);
  // Status texts never change the window's width: each gets a width of its
  // own and whatever does not fit is cut, not pushed outwards.
  liveState->setFixedWidth(liveState->fontMetrics().horizontalAdvance(
      QStringLiteral("Keine Messwerte seit 99999,9 s")));
  liveState->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return top;
}

QLayout* TrendWindow::buildScaleBar() {
  // The scale on a line of its own keeps the window narrow enough to stand
  // beside the main window.
  auto* scale = new QHBoxLayout;
  scale->addWidget(autoScale);
  auto spin = [this](const char* name) {
    auto* s = new QDoubleSpinBox(this);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(-1e6, 1e6);
    s->setDecimals(4);
    s->setSingleStep(0.01);
    // Disabled at first because autoScale starts checked; wireControls() enables the fields when
    // it is switched off.
    s->setEnabled(false);
    return s;
  };
  scale->addWidget(new QLabel(QStringLiteral("von")));
  rangeMin = spin("rangeMin");
  scale->addWidget(rangeMin);
  scale->addWidget(new QLabel(QStringLiteral("bis")));
  rangeMax = spin("rangeMax");
  rangeMax->setValue(1.0);
  scale->addWidget(rangeMax);
  scale->addWidget(new QLabel(QStringLiteral("mm")));
  scale->addStretch(1);
  return scale;
}

void TrendWindow::buildStatistics() {
  statistics = new QTableWidget(RowCountAll, 2, this);
  statistics->setObjectName(QStringLiteral("statistics"));
  statistics->setHorizontalHeaderLabels({QStringLiteral("Sichtbar"), QStringLiteral("Seit Zurücksetzen")});
  statistics->setEditTriggers(QAbstractItemView::NoEditTriggers);
  statistics->setSelectionMode(QAbstractItemView::NoSelection);
  statistics->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  statistics->verticalHeader()->setDefaultSectionSize(statistics->fontMetrics().height() + 4);
  for (int r = 0; r < RowCountAll; ++r) {
    auto* h = new QTableWidgetItem(QString::fromUtf8(kRowNames[r]));
    // The episode rows follow the order of the error kinds, so the offset from RowEpisodes is the
    // kind: row 13 is kind 2, the voltage, and gets its red.
    if (r >= RowEpisodes && r < RowEpisodes + kErrorKinds) h->setForeground(errorKindColour(r - RowEpisodes));
    statistics->setVerticalHeaderItem(r, h);
    for (int c = 0; c < 2; ++c) {
      // Every cell gets an item now, since refreshStatistics() uses item(row, c) without a null
      // check.
      auto* item = new QTableWidgetItem(QStringLiteral("–"));
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      statistics->setItem(r, c, item);
    }
  }
  // All rows where there is room; on a small screen it scrolls, so that the
  // window still fits beside the main window.
  statistics->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  // Room for at least six rows and the header; the remaining rows are reached by scrolling.
  statistics->setMinimumHeight(statistics->verticalHeader()->defaultSectionSize() * 6 +
                               statistics->horizontalHeader()->height() + 4);
}

QLayout* TrendWindow::buildButtons() {
  auto button = [this](const char* name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  resetStatistics = button("resetStatistics", QStringLiteral("Statistik zurücksetzen"));
  record = button("record", QStringLiteral("Aufzeichnen…"));
  exportImage = button("exportImage", QStringLiteral("Bild speichern…"));
  exportSpan = button("exportSpan", QStringLiteral("Ausschnitt als CSV…"));
  // Under the table, two by two: the table keeps the window's whole width,
  // also where the window stands narrow beside the main window.
  auto* buttons = new QGridLayout;
  buttons->addWidget(resetStatistics, 0, 0);
  buttons->addWidget(record, 0, 1);
  buttons->addWidget(exportImage, 1, 0);
  buttons->addWidget(exportSpan, 1, 1);
  return buttons;
}

void TrendWindow::wireControls() {
  // Another span moves the start of the view, so the plot data is marked for a rebuild and both
  // the picture and the left statistics column are renewed without waiting for the timers.
  connect(span, &QComboBox::currentIndexChanged, this, [this] {
    rebuild_ = true;
    redraw();
    refreshStatistics();
  });
  connect(pause, &QPushButton::clicked, this, &TrendWindow::onPause);
  connect(autoScale, &QCheckBox::toggled, this, [this](bool on) {
    // Manual range starts from what is shown.
    if (!on) {
      // A copy of the range, taken before the fields change: setting rangeMin already runs a
      // redraw through its valueChanged signal, which could alter the axis before the upper end is
      // read.
      const QCPRange r = plot->yAxis->range();
      rangeMin->setValue(r.lower);
      rangeMax->setValue(r.upper);
    }
    rangeMin->setEnabled(!on);
    rangeMax->setEnabled(!on);
    redraw();
  });
  // With automatic scaling on, the two fields have no say in the range, so their changes need no
  // redraw.
  auto manual = [this] {
    if (!autoScale->isChecked()) redraw();
  };
  connect(rangeMin, &QDoubleSpinBox::valueChanged, this, manual);
  connect(rangeMax, &QDoubleSpinBox::valueChanged, this, manual);
  // Refreshed at once, so the click shows its effect before the next 240 ms tick.
  connect(resetStatistics, &QPushButton::clicked, this, [this] {
    hub_->resetStatistics();
    refreshStatistics();
  });
  connect(record, &QPushButton::clicked, this, [this] { host_.guarded([this] { onRecord(); }); });
  connect(exportImage, &QPushButton::clicked, this, [this] { host_.guarded([this] { onExportImage(); }); });
  connect(exportSpan, &QPushButton::clicked, this, [this] { host_.guarded([this] { onExportSpan(); }); });
}

void TrendWindow::nameForScreenReaders() {
  // Fields by the caption of their label, buttons and check boxes by their
  // own caption (Qt's default).
  span->setAccessibleName(QStringLiteral("Zeitspanne"));
  // The unit stands in a separate label at the end of the row, so the name has to carry it.
  rangeMin->setAccessibleName(QStringLiteral("von (mm)"));
  rangeMax->setAccessibleName(QStringLiteral("bis (mm)"));
  plot->setAccessibleName(QStringLiteral("Verlauf der Position"));
  statistics->setAccessibleName(QStringLiteral("Statistik"));
  liveState->setAccessibleName(QStringLiteral("Messwerte"));
  readout->setAccessibleName(QStringLiteral("Messwert unter dem Zeiger"));
  recordStatus->setAccessibleName(QStringLiteral("Aufzeichnung"));
}

// A window still visible has not passed through the closing branch of hideEvent(), so its place is
// saved here. The hub is deleted by hand because Qt would delete it only in the base class
// destructor, when this class's own members are already gone.
TrendWindow::~TrendWindow() {
  if (isVisible()) rememberPlace();
  // The hub (a child) takes itself out of the cycle and ends the recording.
  delete hub_;
}

void TrendWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The hub is told first, because redraw() below asks it whether it is following when it chooses
  // the live text.
  hub_->setWindowOpen(true);
  // No redraws ran while the window was hidden, so the first one must not build on the old plot
  // data.
  rebuild_ = true;
  redrawTimer_->start();
  statsTimer_->start();
  redraw();
  refreshStatistics();
}

void TrendWindow::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // A spontaneous event comes from the window system, for example on minimising; only a hide made
  // by the program stores the place.
  if (!e->spontaneous()) rememberPlace();
  // Minimised still counts as open; only a closed window stops following.
  if (isVisible()) return;
  redrawTimer_->stop();
  statsTimer_->stop();
  hub_->setWindowOpen(false);
}

// Index -1, an empty selection, or one past the table yields entry 1, which is 10 s.
int64_t TrendWindow::spanNs() const {
  const int i = span->currentIndex();
  return kSpans[i >= 0 && i < int(std::size(kSpans)) ? i : 1].ns;
}

// One pass over the whole picture, called by the timer and by the controls. While paused,
// viewEndNs_ and the plot data stay as they are, but ranges, labels and live text are still
// brought up to date, so a changed scale takes effect on the frozen picture too.
void TrendWindow::redraw() {
  if (!paused_) viewEndNs_ = hub_->nowNs();
  const int64_t from = viewEndNs_ - spanNs();
  if (!paused_) {
    updatePositionData(from);
    updateLanes(from);
    updateMarkers(from);
  }
  // The axes count in seconds, the samples in ns: with an end of 25 s and a span of 10 s both axes
  // run from 15 to 25. The lanes get the same range so that their marks stand under the matching
  // part of the curve.
  plot->xAxis->setRange(from / 1e9, viewEndNs_ / 1e9);
  laneRect_->axis(QCPAxis::atBottom)->setRange(from / 1e9, viewEndNs_ / 1e9);
  updateValueRange(from);
  // Needs the final ranges of both axes, because the labels are placed by the pixels the curve
  // covers.
  placeMarkerLabels();
  updateLiveState();
  // Queued, so several redraws within one pass of the event loop lead to a single repaint.
  plot->replot(QCustomPlot::rpQueuedReplot);
}

// The order of the cases matters: paused wins over everything else, and the ring is known to hold
// a sample before back() is read.
void TrendWindow::updateLiveState() {
  const TrendRing& r = hub_->ring();
  QString text;
  QColor colour(0, 128, 0);
  if (paused_) {
    text = QStringLiteral("Angehalten");
    colour = QColor(90, 90, 90);
  } else if (r.empty() || !hub_->following()) {
    text = QStringLiteral("Keine Messwerte");
    colour = QColor(170, 0, 0);
  } else {
    const int64_t age = hub_->nowNs() - r.back().tNs;
    // Up to 0.3 s without a sample still counts as live. At an age of 2,500,000,000 ns the text
    // gives 2.5 s, with the user's decimal separator.
    if (age > kStaleNs) {
      text = QStringLiteral("Keine Messwerte seit %1 s").arg(number(age / 1e9, 1));
      colour = QColor(170, 0, 0);
    } else {
      text = QStringLiteral("Live");
    }
  }
  // Comparing the text is enough to catch a change of colour, as no text is used with two colours.
  if (liveState->text() != text) {
    liveState->setText(text);
    QPalette p = liveState->palette();
    p.setColor(QPalette::WindowText, colour);
    liveState->setPalette(p);
  }
}

void TrendWindow::refreshStatistics() {
  // The left column is computed anew from the ring for the span last drawn; the right one is kept
  // by the hub and only read. While paused viewEndNs_ stands still, so the left column keeps to
  // the frozen span.
  spanStats(hub_->ring(), viewEndNs_ - spanNs(), viewEndNs_, spanStats_);
  const TrendStats* sets[2] = {&spanStats_, &hub_->sinceReset()};
  for (int c = 0; c < 2; ++c) {
    const TrendStats& st = *sets[c];
    const bool any = st.mm.count > 0;
    auto set = [&](int row, const QString& text) {
      QTableWidgetItem* item = statistics->item(row, c);
      // Without samples the minimum, mean and the like have no meaning and show a dash; only the
      // count is shown, as 0.
      const QString t = any || row == RowCount ? text : QStringLiteral("–");
      if (item->text() != t) item->setText(t);
    };
    set(RowCount, QString::number(qulonglong(st.mm.count)));
    set(RowMinMm, number(st.mm.min, 4));
    set(RowMaxMm, number(st.mm.max, 4));
    set(RowPpMm, number(st.mm.peakToPeak(), 4));
    set(RowMeanMm, number(st.mm.mean, 4));
    set(RowStdMm, number(st.mm.stdDev(), 4));
    set(RowMinSt, number(st.steps.min, 0));
    set(RowMaxSt, number(st.steps.max, 0));
    set(RowPpSt, number(st.steps.peakToPeak(), 0));
    set(RowMeanSt, number(st.steps.mean, 1));
    set(RowStdSt, number(st.steps.stdDev(), 2));
    for (int k = 0; k < kErrorKinds; ++k) set(RowEpisodes + k, QString::number(st.episodes[k]));
    set(RowReference, QString::number(st.referencesFound));
    // Checked apart from the samples: where no period has been counted, mean and p99 show a dash
    // even if there are positions.
    const bool periods = st.periods.count() > 0;
    set(RowPeriodMean, periods ? number(st.periods.meanMs(), 2) : QStringLiteral("–"));
    set(RowPeriodP99, periods ? number(st.periods.p99Ms(), 1) : QStringLiteral("–"));
  }
  // The recording's status line has no timer of its own and is renewed along with the table.
  updateRecordStatus();
}

void TrendWindow::onPause() {
  // What is shown at the moment of the click is what stays.
  if (!paused_) redraw();
  // Flipped only after the redraw above, since redraw() no longer moves the view once paused_ is
  // set.
  paused_ = !paused_;
  pause->setText(paused_ ? QStringLiteral("Weiter") : QStringLiteral("Anhalten"));
  // What came meanwhile is drawn in full on continuing.
  if (!paused_) rebuild_ = true;
  // On pausing this leaves the curve alone and changes the live text; on continuing it jumps to
  // the present time.
  redraw();
  refreshStatistics();
}

void TrendWindow::keyPressEvent(QKeyEvent* event) {
  // Escape closes the window, as in most viewers; a control that uses the
  // key (an open drop-down) has taken it before.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Closing leads to hideEvent(), which stores the place, stops the timers and tells the hub.
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace velmora
