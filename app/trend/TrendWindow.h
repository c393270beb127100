// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Verlauf": the position of the selected unit over time, beside the main
// window. Not modal; closing it only hides it, and a recording goes on.
#include <QRect>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

#include "app/trend/TrendHost.h"
#include "app/trend/TrendHub.h"

class QCustomPlot;
class QCPGraph;
class QCPAxisRect;
class QCPItemStraightLine;
class QCPItemText;
class QComboBox;
class QPushButton;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLayout;
class QTableWidget;
class QTimer;
class QMouseEvent;

namespace velmora {

// Colours of the four error kinds, in the order of their bits.
QColor errorKindColour(int kind);

// Where the trend window opens. Frames are what the window manager draws
// around a client area (frame = client + frameExtra).
struct TrendPlacement {
  QRect room;       // the screen's free area
  QRect mainFrame;  // the main window
  QSize frameExtra;
  QSize minimum;    // the trend window's smallest client size
  QSize preferred;  // and its usual one
  // Where the user last put it: frame corner and client size.
  std::optional<QRect> remembered;
};
// Beside, below, left of or above the main window, the first that leaves
// room for the trend window; where there is none, where the user last put
// it; else on the screen at the main window's right. Returns the frame's
// corner and the client size.
QRect placeTrendWindow(const TrendPlacement& p);

class TrendWindow : public QWidget, public TrendPanel {
  Q_OBJECT
 public:
  explicit TrendWindow(TrendHost& host);
  ~TrendWindow() override;

  QWidget* widget() override { return this; }
  // Shows the window, the first time to the right of the main window.
  void showBeside() override;

  TrendHub& hub() { return *hub_; }
  // Redraws now, as the 25 Hz timer would.
  void redraw();
  void refreshStatistics();
  // The time span shown, in ns.
  int64_t spanNs() const;

  // Controls, named for tests.
  QComboBox* span = nullptr;
  QPushButton* pause = nullptr;
  QCheckBox* autoScale = nullptr;
  QDoubleSpinBox* rangeMin = nullptr;
  QDoubleSpinBox* rangeMax = nullptr;
  QLabel* liveState = nullptr;
  QCustomPlot* plot = nullptr;
  QLabel* readout = nullptr;
  QTableWidget* statistics = nullptr;
  QPushButton* resetStatistics = nullptr;
  QPushButton* record = nullptr;
  QPushButton* exportImage = nullptr;
  QPushButton* exportSpan = nullptr;
  QLabel* recordStatus = nullptr;

  // What the plot holds, for tests: the position graph and the four error lanes.
  QCPGraph* positionGraph() const { return position_; }
  QCPGraph* laneGraph(int kind) const { return lanes_[kind]; }
  // The marker texts now shown, left to right.
  QStringList markerTexts() const;

  // The visible span as CSV: header and one line per sample.
  std::string visibleSpanCsv() const;

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The parts of the window, top to bottom (TrendPlot.cpp builds the plot).
  QLayout* buildTopBar();
  QLayout* buildScaleBar();
  void buildPlot();
  void buildStatistics();
  QLayout* buildButtons();
  void wireControls();
  void nameForScreenReaders();
  void updatePositionData(int64_t fromNs);
  void updateLanes(int64_t fromNs);
  void updateMarkers(int64_t fromNs);
  // Puts each marker's label where it hides neither the curve nor another label.
  void placeMarkerLabels();
  // The pixel rows the curve covers in each pixel column of the plot area.
  struct CurveRows {
    std::vector<int> top, bottom;
  };
  CurveRows curveRows(const QRect& area) const;
  // The plot as a file's bytes: "svg", "pdf", else PNG.
  QByteArray plotImage(const QString& format) const;
  void updateValueRange(int64_t fromNs);
  void updateLiveState();
  void updateRecordStatus();
  void onPause();
  void onRecord();
  void onExportImage();
  void onExportSpan();
  void onMouseMove(QMouseEvent* e);
  void onRecordingFailed(const QString& reason);
  QString askFile(const QString& title, const QString& filter, const QString& suffix);
  QString markerText(const TrendEvent& e) const;

  TrendHost& host_;
  TrendHub* hub_ = nullptr;
  QTimer* redrawTimer_ = nullptr;
  QTimer* statsTimer_ = nullptr;
  QCPAxisRect* laneRect_ = nullptr;
  QCPGraph* position_ = nullptr;
  std::array<QCPGraph*, kErrorKinds> lanes_{};
  struct Marker {
    QCPItemStraightLine* line;
    QCPItemText* text;
  };
  std::vector<Marker> markers_;
  QCPItemStraightLine* crossV_ = nullptr;
  QCPItemStraightLine* crossH_ = nullptr;
  std::array<std::vector<Episode>, kErrorKinds> episodes_;
  TrendStats spanStats_;
  bool paused_ = false;
  bool rebuild_ = true;
  bool placed_ = false;
  void rememberPlace();
  int64_t viewEndNs_ = 0;
  uint64_t shownTotal_ = 0;
  bool haveShown_ = false;
  TrendSample lastShown_{};
  QString lastFailure_;
};

// Makes the window; the module's entry point hands this to the program.
TrendPanel* createTrendPanel(TrendHost& host);

}  // namespace velmora
