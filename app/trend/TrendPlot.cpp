// SPDX-License-Identifier: GPL-3.0-or-later
// The trend window's plot: the position, the error lanes, the event
// markers and the read-out under the pointer.
#include <qcustomplot.h>

#include <QDateTime>
#include <QFontMetrics>
#include <QLabel>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QMouseEvent>
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "app/trend/TrendTexts.h"
#include "app/trend/TrendWindow.h"

namespace velmora {

using namespace trend;

// Draws the trend: the position curve, a lane of bars for each kind of error, the event markers
// and the cross under the pointer. The graphs and items are made once and then refilled from the
// hub's data for the span from fromNs to viewEndNs_. Samples carry nanoseconds while the axes run
// in seconds, hence the divisions by 1e9, and a NaN value breaks a line. placeMarkerLabels() needs
// the markers, the curve and both axis ranges to be up to date, because it works in the pixels
// they give.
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
  // Lanes sit at 0, 1, 2 and so on; the range leaves 0.6 beyond the first and the last. Reversed
  // below, it puts lane 0 at the top.
  laneRect_->axis(QCPAxis::atLeft)->setRange(-0.6, kErrorKinds - 0.4);
  laneRect_->axis(QCPAxis::atLeft)->setRangeReversed(true);
  laneRect_->axis(QCPAxis::atLeft)->grid()->setVisible(false);
  // One group gives both plots the same left and right margins, so equal time ranges line up pixel
  // for pixel.
  auto* margins = new QCPMarginGroup(plot);
  main->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
  laneRect_->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
  for (int k = 0; k < kErrorKinds; ++k) {
    lanes_[k] = plot->addGraph(laneRect_->axis(QCPAxis::atBottom), laneRect_->axis(QCPAxis::atLeft));
    QPen pen(errorKindColour(k), 10);
    pen.setCapStyle(Qt::FlatCap);
    lanes_[k]->setPen(pen);
    // Sampling may merge points that share a pixel, and with them short episodes and the breaks
    // between.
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
    // The height is a share of the plot, 0 at the top and 1 at the bottom, so a label stays put
    // when the value scale moves.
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

void TrendWindow::updatePositionData(int64_t fromNs) {
  const TrendRing& r = hub_->ring();
  auto data = position_->data();
  // total() keeps counting past the ring's size, so the difference is what came since the last
  // call. With 70,010 pushed and 70,000 shown, 10 are fresh and a full ring of 65,536 is read from
  // index 65,526.
  const uint64_t fresh = r.total() - shownTotal_;
  std::size_t i;
  // More fresh samples than the ring holds means some were overwritten unseen, so the curve is
  // built anew from the visible span.
  if (rebuild_ || fresh > r.size()) {
    data->clear();
    haveShown_ = false;
    i = r.lowerBound(fromNs);
    rebuild_ = false;
  } else {
    i = r.size() - static_cast<std::size_t>(fresh);
  }
  // Between samples at 4 s and 6 s, (4e9 + 6e9) / 2e9 puts the NaN of a break at 5 s, which keeps
  // the keys in order.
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
  // Points up to a second left of the span are kept so the line can enter from the edge; older
  // ones go, which bounds the memory.
  data->removeBefore(fromNs / 1e9 - 1.0);
}

void TrendWindow::updateLanes(int64_t fromNs) {
  const TrendRing& r = hub_->ring();
  // Even a single sample's episode stays visible: at least about 2 pixels wide.
  const int64_t minWidth = spanNs() / 400;
  // A span of 60 s gives a least width of 150 ms.
  for (int k = 0; k < kErrorKinds; ++k) {
    errorEpisodes(r, fromNs, viewEndNs_, k, episodes_[k]);
    auto data = lanes_[k]->data();
    data->clear();
    for (const Episode& e : episodes_[k]) {
      const int64_t end = std::max(e.endNs, e.startNs + minWidth);
      data->add(QCPGraphData(e.startNs / 1e9, k));
      data->add(QCPGraphData(end / 1e9, k));
      // A nanosecond after the end, so the key still sorts behind it, the NaN keeps this bar from
      // joining the next.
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
  // Oldest first. The search above took at most kMarkers events, so used stays inside markers_.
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

TrendWindow::CurveRows TrendWindow::curveRows(const QRect& area) const {
  const int columns = area.width();
  // These start values mean no curve in the column: they fail the overlap test in
  // placeMarkerLabels().
  CurveRows rows{std::vector<int>(static_cast<size_t>(columns), INT_MAX),
                 std::vector<int>(static_cast<size_t>(columns), INT_MIN)};
  auto cover = [&](double key, double y0, double y1) {
    const int c = static_cast<int>(std::floor(plot->xAxis->coordToPixel(key))) - area.left();
    if (c < 0 || c >= columns) return;
    const double p0 = plot->yAxis->coordToPixel(y0), p1 = plot->yAxis->coordToPixel(y1);
    // Pixel rows grow downwards, so the upper edge is the smaller number. One row more on each
    // side allows for the width of the pen.
    rows.top[size_t(c)] = std::min(rows.top[size_t(c)], int(std::floor(std::min(p0, p1))) - 1);
    rows.bottom[size_t(c)] = std::max(rows.bottom[size_t(c)], int(std::ceil(std::max(p0, p1))) + 1);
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
    // The jump is entered in this sample's column as well as in the last one's, since the line
    // touches both.
    cover(it->key, it->value, std::isnan(lastValue) ? it->value : lastValue);
    lastKey = it->key;
    lastValue = it->value;
  }
  return rows;
}

void TrendWindow::placeMarkerLabels() {
  QCPAxisRect* main = plot->axisRect();
  const QRect area = main->rect();
  if (area.width() <= 0 || area.height() <= 0) return;
  if (std::none_of(markers_.begin(), markers_.end(), [](const Marker& m) { return m.text->visible(); }))
    return;
  const CurveRows curve = curveRows(area);
  const std::vector<int>& top = curve.top;
  const std::vector<int>& bottom = curve.bottom;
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
    // In an area from 50 to 249 with labels 20 high, rows 0, 1 and 2 start at 52, 228 and 72. The
    // search ends early only at cost 0, a free place in row 0.
    for (int row = 0; row < rows && bestCost > 0; ++row) {
      // Rows alternate between the top and the bottom of the plot.
      const int y = row % 2 == 0 ? area.top() + 2 + (row / 2) * size.height()
                                 : area.bottom() - 1 - (row / 2 + 1) * size.height();
      for (bool right : {true, false}) {
        const QRect r(QPoint(right ? px : px - size.width(), y), size);
        if (r.left() < area.left() || r.right() > area.right()) continue;
        // The weights set the priorities: a column of hidden curve costs 1000, an overlapped label
        // 100, a row 1. A free place in row 5 costs 5 and beats an overlap in row 3 at 103.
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
    // Back to a share of the height: a label 2 pixels down in an area of 200 gets 0.01.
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
    // Limits that are equal or crossed would give no usable range: 5 and 5 become 5 and 5.0001.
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
  // Values from 10 to 12 show as 9.9 to 12.1; a constant 10 shows as 9.9995 to 10.0005.
  plot->yAxis->setRange(lo - margin, hi + margin);
}

void TrendWindow::onMouseMove(QMouseEvent* e) {
  const TrendRing& r = hub_->ring();
  const QPointF pos = e->position();
  if (!plot->axisRect()->rect().contains(pos.toPoint()) || r.empty()) {
    crossV_->setVisible(false);
    crossH_->setVisible(false);
    readout->setText(QStringLiteral(" "));
    // Queued, so several moves before the next repaint cost one drawing.
    plot->replot(QCustomPlot::rpQueuedReplot);
    return;
  }
  const int64_t t = static_cast<int64_t>(plot->xAxis->pixelToCoord(pos.x()) * 1e9);
  std::size_t i = r.lowerBound(t);
  // Takes the nearer neighbour: for t = 104 between samples at 100 and 110, 4 < 6 steps back to
  // 100. Past the last sample it steps back too, which is in range because an empty ring returned
  // above.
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
    // Two points fix each endless line: equal x for the upright one, equal y for the level one.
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
