// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trend/TrendWindow.h"

#include <qcustomplot.h>

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/QuotedText.h"

namespace velmora {

namespace {

constexpr int kRedrawMs = 40;  // 25 redraws a second at most
constexpr int kStatisticsEvery = 6;  // redraws between two statistics updates
constexpr int kMarkers = 40;
constexpr int64_t kStaleNs = 300'000'000;  // no sample for this long: not live any more
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct SpanChoice {
  const char* text;
  int64_t ns;
};
constexpr SpanChoice kSpans[] = {
    {"1 s", 1'000'000'000}, {"10 s", 10'000'000'000}, {"60 s", 60'000'000'000}, {"10 min", 600'000'000'000}};

const char* const kKindNames[kErrorKinds] = {"Zeitüberschreitung", "Prüfsumme", "Spannung",
                                             "Geschwindigkeit"};
const char* const kLaneNames[kErrorKinds] = {"Zeit", "Prüfs.", "Spann.", "Geschw."};

enum StatRow {
  RowCount, RowMinMm, RowMaxMm, RowPpMm, RowMeanMm, RowStdMm, RowMinSt, RowMaxSt, RowPpSt,
  RowMeanSt, RowStdSt, RowEpisodes, RowReference = RowEpisodes + kErrorKinds, RowPeriodMean,
  RowPeriodP99, RowCountAll
};
const char* const kRowNames[RowCountAll] = {
    "Messwerte", "Minimum [mm]", "Maximum [mm]", "Spitze-Spitze [mm]", "Mittelwert [mm]",
    "Standardabweichung [mm]", "Minimum [Schritte]", "Maximum [Schritte]",
    "Spitze-Spitze [Schritte]", "Mittelwert [Schritte]", "Standardabweichung [Schritte]",
    "Zeitüberschreitung (Episoden)", "Prüfsumme (Episoden)", "Spannung (Episoden)",
    "Geschwindigkeit (Episoden)", "Referenz gefunden", "Abfrageperiode Mittel [ms]",
    "Abfrageperiode p99 [ms]"};

QString number(double v, int decimals) { return QLocale().toString(v, 'f', decimals); }

// A file name as messages show it, its control characters escaped.
QString shown(const std::string& localPath) { return QString::fromStdString(shownName(localPath)); }
QString shown(const QString& path) { return shown(QFile::encodeName(path).toStdString()); }

QString sizeText(uint64_t bytes) {
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  if (bytes < 1024 * 1024) return QStringLiteral("%1 kB").arg(number(bytes / 1024.0, 1));
  return QStringLiteral("%1 MB").arg(number(bytes / 1048576.0, 1));
}

}  // namespace

QColor errorKindColour(int kind) {
  static const QColor colours[kErrorKinds] = {QColor(255, 140, 0), QColor(142, 68, 173),
                                              QColor(214, 39, 40), QColor(44, 160, 44)};
  return colours[kind];
}

TrendPanel* createTrendPanel(TrendHost& host) { return new TrendWindow(host); }

TrendWindow::TrendWindow(TrendHost& host) : QWidget(host.mainWindow(), Qt::Window), host_(host) {
  setObjectName(QStringLiteral("Verlauf"));
  setWindowTitle(QStringLiteral("Verlauf"));
  hub_ = new TrendHub([&host](TrendFeed* f) { host.setTrendFeed(f); }, this);
  connect(hub_, &TrendHub::recordingFailed, this, &TrendWindow::onRecordingFailed);
  for (auto& e : episodes_) e.reserve(1024);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Zeitspanne")));
  span = new QComboBox(this);
  span->setObjectName(QStringLiteral("span"));
  for (const SpanChoice& c : kSpans) span->addItem(QString::fromUtf8(c.text));
  span->setCurrentIndex(1);
  top->addWidget(span);
  pause = new QPushButton(QStringLiteral("Anhalten"), this);
  pause->setObjectName(QStringLiteral("pause"));
  top->addWidget(pause);
  autoScale = new QCheckBox(QStringLiteral("Automatisch skalieren"), this);
  autoScale->setObjectName(QStringLiteral("autoScale"));
  autoScale->setChecked(true);
  top->addWidget(autoScale);
  auto spin = [this](const char* name) {
    auto* s = new QDoubleSpinBox(this);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(-1e6, 1e6);
    s->setDecimals(4);
    s->setSingleStep(0.01);
    s->setEnabled(false);
    return s;
  };
  top->addWidget(new QLabel(QStringLiteral("von")));
  rangeMin = spin("rangeMin");
  top->addWidget(rangeMin);
  top->addWidget(new QLabel(QStringLiteral("bis")));
  rangeMax = spin("rangeMax");
  rangeMax->setValue(1.0);
  top->addWidget(rangeMax);
  top->addWidget(new QLabel(QStringLiteral("mm")));
  top->addStretch(1);
  liveState = new QLabel(this);
  liveState->setObjectName(QStringLiteral("liveState"));
  top->addWidget(liveState);

  buildPlot();

  readout = new QLabel(QStringLiteral(" "), this);
  readout->setObjectName(QStringLiteral("readout"));

  statistics = new QTableWidget(RowCountAll, 2, this);
  statistics->setObjectName(QStringLiteral("statistics"));
  statistics->setHorizontalHeaderLabels({QStringLiteral("Sichtbar"), QStringLiteral("Seit Zurücksetzen")});
  statistics->setEditTriggers(QAbstractItemView::NoEditTriggers);
  statistics->setSelectionMode(QAbstractItemView::NoSelection);
  statistics->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  statistics->verticalHeader()->setDefaultSectionSize(statistics->fontMetrics().height() + 4);
  for (int r = 0; r < RowCountAll; ++r) {
    auto* h = new QTableWidgetItem(QString::fromUtf8(kRowNames[r]));
    if (r >= RowEpisodes && r < RowEpisodes + kErrorKinds) h->setForeground(errorKindColour(r - RowEpisodes));
    statistics->setVerticalHeaderItem(r, h);
    for (int c = 0; c < 2; ++c) {
      auto* item = new QTableWidgetItem(QStringLiteral("–"));
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      statistics->setItem(r, c, item);
    }
  }
  statistics->setMinimumHeight(statistics->verticalHeader()->length() +
                               statistics->horizontalHeader()->height() + 4);

  auto button = [this](const char* name, const QString& text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  resetStatistics = button("resetStatistics", QStringLiteral("Statistik zurücksetzen"));
  record = button("record", QStringLiteral("Aufzeichnen…"));
  exportImage = button("exportImage", QStringLiteral("Bild speichern…"));
  exportSpan = button("exportSpan", QStringLiteral("Ausschnitt als CSV…"));
  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {resetStatistics, record, exportImage, exportSpan}) buttons->addWidget(b);
  buttons->addStretch(1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(statistics, 1);
  bottom->addLayout(buttons);

  recordStatus = new QLabel(QStringLiteral("Keine Aufzeichnung"), this);
  recordStatus->setObjectName(QStringLiteral("recordStatus"));
  recordStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(plot, 1);
  layout->addWidget(readout);
  layout->addLayout(bottom);
  layout->addWidget(recordStatus);

  redrawTimer_ = new QTimer(this);
  redrawTimer_->setInterval(kRedrawMs);
  connect(redrawTimer_, &QTimer::timeout, this, &TrendWindow::redraw);
  statsTimer_ = new QTimer(this);
  statsTimer_->setInterval(kRedrawMs * kStatisticsEvery);
  connect(statsTimer_, &QTimer::timeout, this, &TrendWindow::refreshStatistics);

  connect(span, &QComboBox::currentIndexChanged, this, [this] {
    rebuild_ = true;
    redraw();
    refreshStatistics();
  });
  connect(pause, &QPushButton::clicked, this, &TrendWindow::onPause);
  connect(autoScale, &QCheckBox::toggled, this, [this](bool on) {
    // Manual range starts from what is shown.
    if (!on) {
      const QCPRange r = plot->yAxis->range();
      rangeMin->setValue(r.lower);
      rangeMax->setValue(r.upper);
    }
    rangeMin->setEnabled(!on);
    rangeMax->setEnabled(!on);
    redraw();
  });
  auto manual = [this] {
    if (!autoScale->isChecked()) redraw();
  };
  connect(rangeMin, &QDoubleSpinBox::valueChanged, this, manual);
  connect(rangeMax, &QDoubleSpinBox::valueChanged, this, manual);
  connect(resetStatistics, &QPushButton::clicked, this, [this] {
    hub_->resetStatistics();
    refreshStatistics();
  });
  connect(record, &QPushButton::clicked, this, [this] { host_.guarded([this] { onRecord(); }); });
  connect(exportImage, &QPushButton::clicked, this, [this] { host_.guarded([this] { onExportImage(); }); });
  connect(exportSpan, &QPushButton::clicked, this, [this] { host_.guarded([this] { onExportSpan(); }); });
  resize(900, 760);
}

TrendWindow::~TrendWindow() {
  // The hub (a child) takes itself out of the cycle and ends the recording.
  delete hub_;
}

void TrendWindow::buildPlot() {
  plot = new QCustomPlot(this);
  plot->setObjectName(QStringLiteral("plot"));
  plot->setMinimumHeight(300);
  plot->setPlottingHint(QCP::phFastPolylines, true);
  QCPAxisRect* main = plot->axisRect();
  plot->yAxis->setLabel(QStringLiteral("Position [mm]"));
  plot->xAxis->setTickLabels(false);
  position_ = plot->addGraph();
  position_->setPen(QPen(QColor(31, 78, 154), 1.5));
  position_->setAdaptiveSampling(true);

  laneRect_ = new QCPAxisRect(plot);
  plot->plotLayout()->addElement(1, 0, laneRect_);
  laneRect_->setMinimumSize(0, 80);
  laneRect_->setMaximumSize(QWIDGETSIZE_MAX, 80);
  laneRect_->axis(QCPAxis::atBottom)->setLabel(QStringLiteral("Zeit [s]"));
  auto ticker = QSharedPointer<QCPAxisTickerText>::create();
  for (int k = 0; k < kErrorKinds; ++k) ticker->addTick(k, QString::fromUtf8(kLaneNames[k]));
  laneRect_->axis(QCPAxis::atLeft)->setTicker(ticker);
  laneRect_->axis(QCPAxis::atLeft)->setRange(-0.6, kErrorKinds - 0.4);
  laneRect_->axis(QCPAxis::atLeft)->setRangeReversed(true);
  laneRect_->axis(QCPAxis::atLeft)->grid()->setVisible(false);
  auto* margins = new QCPMarginGroup(plot);
  main->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
  laneRect_->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
  for (int k = 0; k < kErrorKinds; ++k) {
    lanes_[k] = plot->addGraph(laneRect_->axis(QCPAxis::atBottom), laneRect_->axis(QCPAxis::atLeft));
    QPen pen(errorKindColour(k), 10);
    pen.setCapStyle(Qt::FlatCap);
    lanes_[k]->setPen(pen);
    lanes_[k]->setAdaptiveSampling(false);
  }

  markers_.reserve(kMarkers);
  for (int i = 0; i < kMarkers; ++i) {
    auto* line = new QCPItemStraightLine(plot);
    line->setClipAxisRect(main);
    line->setVisible(false);
    auto* text = new QCPItemText(plot);
    text->setClipAxisRect(main);
    text->position->setTypeX(QCPItemPosition::ptPlotCoords);
    text->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
    text->position->setAxisRect(main);
    text->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setPadding(QMargins(2, 1, 2, 1));
    text->setBrush(QBrush(QColor(255, 255, 255, 210)));
    text->setVisible(false);
    markers_.push_back({line, text});
  }
  QPen cross(QColor(90, 90, 90), 1, Qt::DotLine);
  crossV_ = new QCPItemStraightLine(plot);
  crossH_ = new QCPItemStraightLine(plot);
  for (auto* l : {crossV_, crossH_}) {
    l->setPen(cross);
    l->setClipAxisRect(main);
    l->setVisible(false);
  }
  plot->setMouseTracking(true);  // the read-out follows the pointer without a button held
  connect(plot, &QCustomPlot::mouseMove, this, &TrendWindow::onMouseMove);
}

void TrendWindow::showBeside() {
  if (!placed_) {
    placed_ = true;
    // Right of the main window, but on its screen: where there is no room
    // beside it, the window overlaps it rather than hanging off the edge.
    const QRect f = host_.mainWindow()->frameGeometry();
    QPoint at(f.right() + 8, f.top());
    if (const QScreen* screen = host_.mainWindow()->screen()) {
      const QRect room = screen->availableGeometry();
      at.setX(std::max(room.left(), std::min(at.x(), room.right() + 1 - width())));
      at.setY(std::max(room.top(), std::min(at.y(), room.bottom() + 1 - height())));
    }
    move(at);
  }
  show();
  raise();
  activateWindow();
}

void TrendWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  hub_->setWindowOpen(true);
  rebuild_ = true;
  redrawTimer_->start();
  statsTimer_->start();
  redraw();
  refreshStatistics();
}

void TrendWindow::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // Minimised still counts as open; only a closed window stops following.
  if (isVisible()) return;
  redrawTimer_->stop();
  statsTimer_->stop();
  hub_->setWindowOpen(false);
}

int64_t TrendWindow::spanNs() const {
  const int i = span->currentIndex();
  return kSpans[i >= 0 && i < int(std::size(kSpans)) ? i : 1].ns;
}

void TrendWindow::redraw() {
  if (!paused_) viewEndNs_ = hub_->nowNs();
  const int64_t from = viewEndNs_ - spanNs();
  if (!paused_) {
    updatePositionData(from);
    updateLanes(from);
    updateMarkers(from);
  }
  plot->xAxis->setRange(from / 1e9, viewEndNs_ / 1e9);
  laneRect_->axis(QCPAxis::atBottom)->setRange(from / 1e9, viewEndNs_ / 1e9);
  updateValueRange(from);
  updateLiveState();
  plot->replot(QCustomPlot::rpQueuedReplot);
}

void TrendWindow::updatePositionData(int64_t fromNs) {
  const TrendRing& r = hub_->ring();
  auto data = position_->data();
  const uint64_t fresh = r.total() - shownTotal_;
  std::size_t i;
  if (rebuild_ || fresh > r.size()) {
    data->clear();
    haveShown_ = false;
    i = r.lowerBound(fromNs);
    rebuild_ = false;
  } else {
    i = r.size() - static_cast<std::size_t>(fresh);
  }
  for (; i < r.size(); ++i) {
    const TrendSample& s = r.at(i);
    // A break in the line where the unit changed or samples stopped coming.
    if (haveShown_ && (s.segment != lastShown_.segment || s.tNs - lastShown_.tNs > kTrendGapNs))
      data->add(QCPGraphData((lastShown_.tNs + s.tNs) / 2e9, kNaN));
    data->add(QCPGraphData(s.tNs / 1e9, s.mm));
    lastShown_ = s;
    haveShown_ = true;
  }
  shownTotal_ = r.total();
  data->removeBefore(fromNs / 1e9 - 1.0);
}

void TrendWindow::updateLanes(int64_t fromNs) {
  const TrendRing& r = hub_->ring();
  // Even a single sample's episode stays visible: at least about 2 pixels wide.
  const int64_t minWidth = spanNs() / 400;
  for (int k = 0; k < kErrorKinds; ++k) {
    errorEpisodes(r, fromNs, viewEndNs_, k, episodes_[k]);
    auto data = lanes_[k]->data();
    data->clear();
    for (const Episode& e : episodes_[k]) {
      const int64_t end = std::max(e.endNs, e.startNs + minWidth);
      data->add(QCPGraphData(e.startNs / 1e9, k));
      data->add(QCPGraphData(end / 1e9, k));
      data->add(QCPGraphData(end / 1e9 + 1e-9, kNaN));
    }
  }
}

QString TrendWindow::markerText(const TrendEvent& e) const {
  const SegmentInfo& seg = hub_->segment(e.segment);
  const QString serial = QString::fromStdString(serialDigits(seg.serial));
  switch (e.kind) {
    case TrendEvent::Reference: return QStringLiteral("Ref");
    case TrendEvent::UnitStart:
      return QStringLiteral("USB_Device %1 · SN %2").arg(seg.slot).arg(serial);
    case TrendEvent::UnitGone: return QStringLiteral("getrennt · SN %1").arg(serial);
  }
  return {};
}

void TrendWindow::updateMarkers(int64_t fromNs) {
  // The newest events that fall into the span, at most one per marker.
  std::size_t first = hub_->eventCount();
  int n = 0;
  while (first > 0 && n < kMarkers) {
    const TrendEvent& e = hub_->event(first - 1);
    if (e.tNs < fromNs) break;
    --first;
    ++n;
  }
  int used = 0;
  for (std::size_t i = first; i < hub_->eventCount(); ++i) {
    const TrendEvent& e = hub_->event(i);
    if (e.tNs > viewEndNs_) break;
    Marker& m = markers_[used];
    const double x = e.tNs / 1e9;
    m.line->point1->setCoords(x, 0);
    m.line->point2->setCoords(x, 1);
    QColor colour = e.kind == TrendEvent::Reference ? QColor(0, 0, 0)
                    : e.kind == TrendEvent::UnitGone ? QColor(170, 0, 0)
                                                     : QColor(90, 90, 90);
    m.line->setPen(QPen(colour, 1.5, e.kind == TrendEvent::Reference ? Qt::DashLine : Qt::DashDotLine));
    m.text->setText(markerText(e));
    m.text->setColor(colour);
    // Texts of neighbouring markers step down so they do not cover each other.
    m.text->position->setCoords(x, 0.02 + 0.07 * (used % 4));
    m.line->setVisible(true);
    m.text->setVisible(true);
    ++used;
  }
  for (int i = used; i < kMarkers; ++i) {
    markers_[i].line->setVisible(false);
    markers_[i].text->setVisible(false);
  }
}

QStringList TrendWindow::markerTexts() const {
  QStringList out;
  for (const Marker& m : markers_)
    if (m.text->visible()) out << m.text->text();
  return out;
}

void TrendWindow::updateValueRange(int64_t fromNs) {
  if (!autoScale->isChecked()) {
    double lo = rangeMin->value(), hi = rangeMax->value();
    if (hi <= lo) hi = lo + 1e-4;
    plot->yAxis->setRange(lo, hi);
    return;
  }
  const TrendRing& r = hub_->ring();
  double lo = 0, hi = 0;
  bool any = false;
  for (std::size_t i = r.lowerBound(fromNs); i < r.size(); ++i) {
    const TrendSample& s = r.at(i);
    if (s.tNs > viewEndNs_) break;
    if (!any) lo = hi = s.mm;
    lo = std::min(lo, s.mm);
    hi = std::max(hi, s.mm);
    any = true;
  }
  if (!any) return;
  // A still scale gets a small window of its own instead of a zero range.
  const double margin = std::max((hi - lo) * 0.05, 0.0005);
  plot->yAxis->setRange(lo - margin, hi + margin);
}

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
    if (age > kStaleNs) {
      text = QStringLiteral("Keine Messwerte seit %1 s").arg(number(age / 1e9, 1));
      colour = QColor(170, 0, 0);
    } else {
      text = QStringLiteral("Live");
    }
  }
  if (liveState->text() != text) {
    liveState->setText(text);
    QPalette p = liveState->palette();
    p.setColor(QPalette::WindowText, colour);
    liveState->setPalette(p);
  }
}

void TrendWindow::refreshStatistics() {
  spanStats(hub_->ring(), viewEndNs_ - spanNs(), viewEndNs_, spanStats_);
  const TrendStats* sets[2] = {&spanStats_, &hub_->sinceReset()};
  for (int c = 0; c < 2; ++c) {
    const TrendStats& st = *sets[c];
    const bool any = st.mm.count > 0;
    auto set = [&](int row, const QString& text) {
      QTableWidgetItem* item = statistics->item(row, c);
      const QString t = any || row == RowCount ? text : QStringLiteral("–");
      if (item->text() != t) item->setText(t);
    };
    set(RowCount, QLocale().toString(qulonglong(st.mm.count)));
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
    const bool periods = st.periods.count() > 0;
    set(RowPeriodMean, periods ? number(st.periods.meanMs(), 2) : QStringLiteral("–"));
    set(RowPeriodP99, periods ? number(st.periods.p99Ms(), 1) : QStringLiteral("–"));
  }
  updateRecordStatus();
}

void TrendWindow::updateRecordStatus() {
  const TrendRecorder::Status st = hub_->recorderStatus();
  QString text;
  if (st.running) {
    text = QStringLiteral("Aufzeichnung: %1 · %2 Zeilen · %3")
               .arg(shown(st.path), QLocale().toString(qulonglong(st.rows)),
                    sizeText(st.bytes));
  } else if (st.failed) {
    text = QStringLiteral("Aufzeichnung abgebrochen: %1 · %2 Zeilen in %3 behalten · %4")
               .arg(QString::fromStdString(st.error), QLocale().toString(qulonglong(st.rows)),
                    shown(st.path), sizeText(st.bytes));
  } else if (!st.path.empty()) {
    text = QStringLiteral("Aufzeichnung beendet: %1 · %2 Zeilen · %3")
               .arg(shown(st.path), QLocale().toString(qulonglong(st.rows)),
                    sizeText(st.bytes));
  } else {
    text = QStringLiteral("Keine Aufzeichnung");
  }
  if (recordStatus->text() != text) recordStatus->setText(text);
  const QString caption = st.running ? QStringLiteral("Aufzeichnung beenden") : QStringLiteral("Aufzeichnen…");
  if (record->text() != caption) record->setText(caption);
}

void TrendWindow::onPause() {
  // What is shown at the moment of the click is what stays.
  if (!paused_) redraw();
  paused_ = !paused_;
  pause->setText(paused_ ? QStringLiteral("Weiter") : QStringLiteral("Anhalten"));
  // What came meanwhile is drawn in full on continuing.
  if (!paused_) rebuild_ = true;
  redraw();
  refreshStatistics();
}

QString TrendWindow::askFile(const QString& title, const QString& filter, const QString& suffix) {
  QFileDialog dialog(this, title);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(filter);
  dialog.setDefaultSuffix(suffix);
  return host_.runFileDialog(dialog);
}

void TrendWindow::onRecord() {
  if (hub_->recording()) {
    hub_->stopRecording();
    updateRecordStatus();
    return;
  }
  const QString path = askFile(QStringLiteral("Aufzeichnen"), QStringLiteral("CSV (*.csv)"), QStringLiteral("csv"));
  if (path.isEmpty()) return;
  const QString err = hub_->startRecording(path);
  if (!err.isEmpty())
    host_.showError(QStringLiteral("Aufzeichnung nicht möglich: %1: %2").arg(shown(path), err));
  lastFailure_.clear();
  updateRecordStatus();
}

void TrendWindow::onRecordingFailed(const QString& reason) {
  lastFailure_ = reason;
  updateRecordStatus();
  // The user learns of it even when the window was closed.
  if (!isVisible()) showBeside();
}

namespace {

void saveBytes(const QString& path, const QByteArray& bytes, const QString& what) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
    throw std::runtime_error(QStringLiteral("%1 konnte nicht gespeichert werden: %2: %3")
                                 .arg(what, shown(path), f.errorString())
                                 .toStdString());
}

}  // namespace

void TrendWindow::onExportImage() {
  const QString path = askFile(QStringLiteral("Bild speichern"), QStringLiteral("PNG (*.png)"), QStringLiteral("png"));
  if (path.isEmpty()) return;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  plot->toPixmap().save(&buffer, "PNG");
  saveBytes(path, bytes, QStringLiteral("Das Bild"));
}

std::string TrendWindow::visibleSpanCsv() const {
  const TrendRing& r = hub_->ring();
  const int64_t from = viewEndNs_ - spanNs();
  std::string out(kRecordHeader);
  out += '\n';
  std::size_t i = r.lowerBound(from);
  const int64_t t0 = i < r.size() ? r.at(i).tNs : 0;
  uint32_t segment = 0;
  std::string serial;
  for (; i < r.size(); ++i) {
    const TrendSample& s = r.at(i);
    if (s.tNs > viewEndNs_) break;
    if (s.segment != segment || serial.empty()) {
      segment = s.segment;
      serial = serialDigits(hub_->segment(segment).serial);
    }
    const int offset = QDateTime::fromMSecsSinceEpoch(s.wallMs).offsetFromUtc() / 60;
    appendRecordLine(out, (s.tNs - t0) / 1'000'000, s.mm, s.flags, s.reference, s.wallMs, offset, serial);
  }
  return out;
}

void TrendWindow::onExportSpan() {
  const QString path = askFile(QStringLiteral("Ausschnitt als CSV"), QStringLiteral("CSV (*.csv)"), QStringLiteral("csv"));
  if (path.isEmpty()) return;
  const std::string csv = visibleSpanCsv();
  saveBytes(path, QByteArray(csv.data(), static_cast<qsizetype>(csv.size())), QStringLiteral("Der Ausschnitt"));
}

void TrendWindow::onMouseMove(QMouseEvent* e) {
  const TrendRing& r = hub_->ring();
  const QPointF pos = e->position();
  if (!plot->axisRect()->rect().contains(pos.toPoint()) || r.empty()) {
    crossV_->setVisible(false);
    crossH_->setVisible(false);
    readout->setText(QStringLiteral(" "));
    plot->replot(QCustomPlot::rpQueuedReplot);
    return;
  }
  const int64_t t = static_cast<int64_t>(plot->xAxis->pixelToCoord(pos.x()) * 1e9);
  std::size_t i = r.lowerBound(t);
  if (i == r.size() || (i > 0 && t - r.at(i - 1).tNs < r.at(i).tNs - t)) --i;
  const TrendSample& s = r.at(i);
  QString text;
  if (std::llabs(s.tNs - t) > kTrendGapNs) {
    text = QStringLiteral("t = %1 s · keine Messwerte").arg(number(t / 1e9, 3));
  } else {
    QStringList errors;
    for (int k = 0; k < kErrorKinds; ++k)
      if (hasError(s.flags, k)) errors << QString::fromUtf8(kKindNames[k]);
    text = QStringLiteral("t = %1 s · %2 · %3 mm · %4 Schritte · Fehler: %5 · Referenz %6 · SN %7")
               .arg(number(s.tNs / 1e9, 3),
                    QDateTime::fromMSecsSinceEpoch(s.wallMs).toString(QStringLiteral("HH:mm:ss.zzz")),
                    number(s.mm, 4), QString::number(s.steps),
                    errors.isEmpty() ? QStringLiteral("keine") : errors.join(QStringLiteral(", ")),
                    QString::number(s.reference),
                    QString::fromStdString(serialDigits(hub_->segment(s.segment).serial)));
    crossV_->point1->setCoords(s.tNs / 1e9, 0);
    crossV_->point2->setCoords(s.tNs / 1e9, 1);
    crossH_->point1->setCoords(0, s.mm);
    crossH_->point2->setCoords(1, s.mm);
    crossV_->setVisible(true);
    crossH_->setVisible(true);
  }
  readout->setText(text);
  plot->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace velmora
