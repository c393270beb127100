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
#include <QPageSize>
#include <QPdfWriter>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QKeyEvent>
#include <QSvgGenerator>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "common/QuotedText.h"
#include "common/Settings.h"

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

// Numbers as the main window writes them: the decimal separator of the
// user's locale and no thousands grouping.
QString number(double v, int decimals) {
  static const QChar separator = [] {
    const QString dp = QLocale::system().decimalPoint();
    return dp.size() == 1 && dp.at(0) > u' ' ? dp.at(0) : QChar(u'.');
  }();
  QString text = QString::number(v, 'f', decimals);
  if (separator != u'.') text.replace(u'.', separator);
  return text;
}

constexpr int kPlaceGap = 8;
constexpr int kTallPx = 960;  // the height it takes where it stands narrow
// The remembered place, as @Rect(x y width height).
QRect rememberedPlace() {
  const auto text = Settings::read(settingsFilePath()).value("trend", "place");
  int x = 0, y = 0, w = 0, h = 0;
  char end = 0;
  if (!text || std::sscanf(text->c_str(), "@Rect(%d %d %d %d%c", &x, &y, &w, &h, &end) != 5 || end != ')')
    return {};
  return QRect(x, y, w, h);
}

void savePlace(const QRect& r) {
  const std::string text = "@Rect(" + std::to_string(r.x()) + " " + std::to_string(r.y()) + " " +
                           std::to_string(r.width()) + " " + std::to_string(r.height()) + ")";
  const std::string error = saveSetting(settingsFilePath(), "trend", "place", text);
  if (!error.empty()) std::fprintf(stderr, "velmora: settings not saved: %s\n", shownName(error).c_str());
}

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
  auto* spanLabel = new QLabel(QStringLiteral("Zeitspanne"));
  top->addWidget(spanLabel);
  span = new QComboBox(this);
  // On Linux a drop-down list is named by the label that labels it.
  spanLabel->setBuddy(span);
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
  top->addStretch(1);
  liveState = new QLabel(this);
  liveState->setObjectName(QStringLiteral("liveState"));
  top->addWidget(liveState);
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
  // Status texts never change the window's width: each gets a width of its
  // own and whatever does not fit is cut, not pushed outwards.
  liveState->setFixedWidth(liveState->fontMetrics().horizontalAdvance(
      QStringLiteral("Keine Messwerte seit 99999,9 s")));
  liveState->setAlignment(Qt::AlignRight | Qt::AlignVCenter);


  buildPlot();

  readout = new QLabel(QStringLiteral(" "), this);
  readout->setObjectName(QStringLiteral("readout"));
  readout->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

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
  // All rows where there is room; on a small screen it scrolls, so that the
  // window still fits beside the main window.
  statistics->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  statistics->setMinimumHeight(statistics->verticalHeader()->defaultSectionSize() * 6 +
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
  // Under the table, two by two: the table keeps the window's whole width,
  // also where the window stands narrow beside the main window.
  auto* buttons = new QGridLayout;
  buttons->addWidget(resetStatistics, 0, 0);
  buttons->addWidget(record, 0, 1);
  buttons->addWidget(exportImage, 1, 0);
  buttons->addWidget(exportSpan, 1, 1);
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
  // Names for screen readers: fields by the caption of their label, buttons
  // and check boxes by their own caption (Qt's default).
  span->setAccessibleName(QStringLiteral("Zeitspanne"));
  rangeMin->setAccessibleName(QStringLiteral("von (mm)"));
  rangeMax->setAccessibleName(QStringLiteral("bis (mm)"));
  plot->setAccessibleName(QStringLiteral("Verlauf der Position"));
  statistics->setAccessibleName(QStringLiteral("Statistik"));
  liveState->setAccessibleName(QStringLiteral("Messwerte"));
  readout->setAccessibleName(QStringLiteral("Messwert unter dem Zeiger"));
  recordStatus->setAccessibleName(QStringLiteral("Aufzeichnung"));
  // F1 opens this window's help page (the main window looks for the name).
  setProperty("helpKeyword", QStringLiteral("Verlauf"));
  resize(900, 760);
}

TrendWindow::~TrendWindow() {
  if (isVisible()) rememberPlace();
  // The hub (a child) takes itself out of the cycle and ends the recording.
  delete hub_;
}

void TrendWindow::buildPlot() {
  plot = new QCustomPlot(this);
  plot->setObjectName(QStringLiteral("plot"));
  plot->setMinimumHeight(240);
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

QRect placeTrendWindow(const TrendPlacement& p) {
  const QRect& m = p.mainFrame;
  const QRect& room = p.room;
  const QSize least = p.minimum + p.frameExtra;
  auto clampTo = [](int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); };
  // The free strips beside, below, left of and above the main window.
  const QRect strips[] = {
      QRect(QPoint(m.right() + 1 + kPlaceGap, room.top()), room.bottomRight()),
      QRect(QPoint(room.left(), m.bottom() + 1 + kPlaceGap), room.bottomRight()),
      QRect(room.topLeft(), QPoint(m.left() - 1 - kPlaceGap, room.bottom())),
      QRect(room.topLeft(), QPoint(room.right(), m.top() - 1 - kPlaceGap)),
  };
  for (const QRect& strip : strips) {
    if (strip.width() < least.width() || strip.height() < least.height()) continue;
    QSize client = p.preferred.boundedTo(strip.size() - p.frameExtra);
    // Beside the main window it gives up width: it takes height instead.
    if (strip.height() == room.height())
      client.setHeight(std::min(strip.height() - p.frameExtra.height(), std::max(client.height(), kTallPx)));
    const QSize frame = client + p.frameExtra;
    // Level with the main window where the strip allows.
    const int x = clampTo(m.left(), strip.left(), strip.right() + 1 - frame.width());
    const int y = clampTo(m.top(), strip.top(), strip.bottom() + 1 - frame.height());
    return QRect(QPoint(x, y), client);
  }
  QRect at;
  if (p.remembered && p.remembered->size().isValid()) {
    at = *p.remembered;
  } else {
    at = QRect(QPoint(m.right() + 1 + kPlaceGap, m.top()), p.preferred);
  }
  // On the screen, whatever screen it was on before.
  at.setSize(at.size().boundedTo(room.size() - p.frameExtra).expandedTo(p.minimum));
  const QSize frame = at.size() + p.frameExtra;
  at.moveTopLeft(QPoint(std::max(room.left(), std::min(at.x(), room.right() + 1 - frame.width())),
                        std::max(room.top(), std::min(at.y(), room.bottom() + 1 - frame.height()))));
  return at;
}

void TrendWindow::showBeside() {
  if (!placed_) {
    QWidget* main = host_.mainWindow();
    TrendPlacement p;
    p.mainFrame = main->frameGeometry();
    // Until this window has been mapped, its frame is taken as the main window's.
    p.frameExtra = main->frameGeometry().size() - main->geometry().size();
    p.minimum = minimumSizeHint().expandedTo(minimumSize());
    p.preferred = size();
    const QRect last = rememberedPlace();
    if (last.isValid()) p.remembered = last;
    if (const QScreen* screen = main->screen()) {
      p.room = screen->availableGeometry();
      const QRect at = placeTrendWindow(p);
      resize(at.size());
      move(at.topLeft());
    }
    placed_ = true;
  }
  show();
  raise();
  activateWindow();
}

void TrendWindow::rememberPlace() {
  // Only a place the window has been shown at.
  if (!placed_) return;
  savePlace(QRect(pos(), size()));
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
  if (!e->spontaneous()) rememberPlace();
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
  placeMarkerLabels();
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
    m.text->position->setCoords(x, 0.02);
    m.line->setVisible(true);
    m.text->setVisible(true);
    ++used;
  }
  for (int i = used; i < kMarkers; ++i) {
    markers_[i].line->setVisible(false);
    markers_[i].text->setVisible(false);
  }
}

void TrendWindow::placeMarkerLabels() {
  QCPAxisRect* main = plot->axisRect();
  const QRect area = main->rect();
  if (area.width() <= 0 || area.height() <= 0) return;
  if (std::none_of(markers_.begin(), markers_.end(), [](const Marker& m) { return m.text->visible(); }))
    return;
  // The pixel rows the curve covers in each pixel column of the plot.
  const int columns = area.width();
  std::vector<int> top(static_cast<size_t>(columns), INT_MAX), bottom(static_cast<size_t>(columns), INT_MIN);
  auto cover = [&](double key, double y0, double y1) {
    const int c = static_cast<int>(std::floor(plot->xAxis->coordToPixel(key))) - area.left();
    if (c < 0 || c >= columns) return;
    const double p0 = plot->yAxis->coordToPixel(y0), p1 = plot->yAxis->coordToPixel(y1);
    top[size_t(c)] = std::min(top[size_t(c)], int(std::floor(std::min(p0, p1))) - 1);
    bottom[size_t(c)] = std::max(bottom[size_t(c)], int(std::ceil(std::max(p0, p1))) + 1);
  };
  const QCPRange keys = plot->xAxis->range();
  auto data = position_->data();
  double lastKey = 0, lastValue = kNaN;
  for (auto it = data->findBegin(keys.lower); it != data->findEnd(keys.upper); ++it) {
    if (std::isnan(it->value)) {
      lastValue = kNaN;
      continue;
    }
    // A line from the last sample: a jump covers every row between.
    if (!std::isnan(lastValue)) cover(lastKey, lastValue, it->value);
    cover(it->key, it->value, std::isnan(lastValue) ? it->value : lastValue);
    lastKey = it->key;
    lastValue = it->value;
  }
  auto hidden = [&](const QRect& r) {
    int n = 0;
    for (int x = std::max(r.left(), area.left()); x <= std::min(r.right(), area.right()); ++x) {
      const size_t c = size_t(x - area.left());
      if (top[c] <= r.bottom() && bottom[c] >= r.top()) ++n;
    }
    return n;
  };

  // Right of its line or left of it, from the top down or from the bottom
  // up: the first place that hides no data and no other label, else the
  // one that hides least.
  std::vector<QRect> placed;
  for (Marker& m : markers_) {
    if (!m.text->visible()) continue;
    const double key = m.line->point1->coords().x();
    const int px = static_cast<int>(std::lround(plot->xAxis->coordToPixel(key)));
    const QMargins pad = m.text->padding();
    const QSize size = QFontMetrics(m.text->font()).size(0, m.text->text()) +
                       QSize(pad.left() + pad.right(), pad.top() + pad.bottom());
    const int rows = std::max(1, area.height() / size.height());
    QRect best;
    bool bestRight = true;
    long bestCost = LONG_MAX;
    for (int row = 0; row < rows && bestCost > 0; ++row) {
      // Rows alternate between the top and the bottom of the plot.
      const int y = row % 2 == 0 ? area.top() + 2 + (row / 2) * size.height()
                                 : area.bottom() - 1 - (row / 2 + 1) * size.height();
      for (bool right : {true, false}) {
        const QRect r(QPoint(right ? px : px - size.width(), y), size);
        if (r.left() < area.left() || r.right() > area.right()) continue;
        long cost = 1000L * hidden(r);
        for (const QRect& other : placed) cost += r.intersects(other) ? 100 : 0;
        cost += row;  // near the edge is better
        if (cost < bestCost) {
          bestCost = cost;
          best = r;
          bestRight = right;
        }
      }
    }
    if (best.isNull()) continue;  // no room at all: it stays where it was put
    placed.push_back(best);
    m.text->setPositionAlignment((bestRight ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop);
    m.text->position->setCoords(key, double(best.top() - area.top()) / area.height());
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
               .arg(shown(st.path), QString::number(qulonglong(st.rows)),
                    sizeText(st.bytes));
  } else if (st.failed) {
    text = QStringLiteral("Aufzeichnung abgebrochen: %1 · %2 Zeilen in %3 behalten · %4")
               .arg(QString::fromStdString(st.error), QString::number(qulonglong(st.rows)),
                    shown(st.path), sizeText(st.bytes));
  } else if (!st.path.empty()) {
    text = QStringLiteral("Aufzeichnung beendet: %1 · %2 Zeilen · %3")
               .arg(shown(st.path), QString::number(qulonglong(st.rows)),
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
  const QString path = askFile(QStringLiteral("Bild speichern"),
                               QStringLiteral("PNG (*.png);;SVG (*.svg);;PDF (*.pdf)"), QStringLiteral("png"));
  if (path.isEmpty()) return;
  saveBytes(path, plotImage(QFileInfo(path).suffix().toLower()), QStringLiteral("Das Bild"));
}

QByteArray TrendWindow::plotImage(const QString& format) const {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const int w = plot->width(), h = plot->height();
  if (format == QLatin1String("svg")) {
    // Lines and texts stay lines and texts, for reports.
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(QSize(w, h));
    svg.setViewBox(QRect(0, 0, w, h));
    svg.setTitle(windowTitle());
    QCPPainter painter(&svg);
    plot->toPainter(&painter, w, h);
  } else if (format == QLatin1String("pdf")) {
    QPdfWriter pdf(&buffer);
    pdf.setTitle(windowTitle());
    pdf.setCreator(QStringLiteral("velmora"));
    // One page the plot's size, at the screen's 96 dots an inch.
    pdf.setResolution(96);
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    pdf.setPageSize(QPageSize(QSizeF(w, h) * 72.0 / 96.0, QPageSize::Point));
    QCPPainter painter(&pdf);
    plot->toPainter(&painter, w, h);
  } else {
    plot->toPixmap().save(&buffer, "PNG");
  }
  return bytes;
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

void TrendWindow::keyPressEvent(QKeyEvent* event) {
  // Escape closes the window, as in most viewers; a control that uses the
  // key (an open drop-down) has taken it before.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace velmora
