// SPDX-License-Identifier: GPL-3.0-or-later
// Where the trend window opens, and the place it remembers.
#include <QRect>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/trend/TrendWindow.h"
#include "common/QuotedText.h"
#include "common/Settings.h"

namespace velmora {

namespace {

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

}  // namespace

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

}  // namespace velmora
