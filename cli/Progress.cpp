// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Progress.h"

#include <cstdio>
#include <ostream>
#include <utility>

namespace velmora::cli {

namespace {
// Back to the start of the line and clear it.
constexpr const char* kWipe = "\r\033[K";
constexpr auto kRedraw = std::chrono::milliseconds(100);
}  // namespace

std::string seconds(double s, char decimalSeparator) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", s);
  std::string t = text;
  for (char& c : t)
    if (c == '.') c = decimalSeparator;
  return t;
}

// The text cut to at most `columns` characters (UTF-8 sequences kept whole).
std::string fitted(const std::string& text, int columns) {
  if (columns <= 0) return text;
  int seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (seen++ == columns) return text.substr(0, i);
  }
  return text;
}

Progress::Progress(std::ostream& err, bool enabled, std::function<int()> columns)
    : err_(err), enabled_(enabled), columns_(std::move(columns)) {
  if (enabled_) thread_ = std::thread([this] { run(); });
}

Progress::~Progress() {
  if (!enabled_) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    waiting_ = false;
    wipe();
  }
  wake_.notify_all();
  thread_.join();
}

void Progress::begin(std::function<std::string(double)> text) {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  wipe();
  text_ = std::move(text);
  start_ = Clock::now();
  waiting_ = true;
  wake_.notify_all();
}

void Progress::end() {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  waiting_ = false;
  text_ = nullptr;
  wipe();
}

void Progress::wipe() {
  if (!drawn_) return;
  err_ << kWipe << std::flush;
  drawn_ = false;
}

void Progress::run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (!waiting_) {
      wake_.wait(lock, [this] { return stop_ || waiting_; });
      continue;
    }
    const auto elapsed = Clock::now() - start_;
    if (elapsed < kShownAfter) {
      wake_.wait_for(lock, kShownAfter - elapsed);
      continue;
    }
    const double s = std::chrono::duration<double>(elapsed).count();
    // One column short of the width: a full line would wrap at once on some terminals.
    const int columns = columns_ ? columns_() : 0;
    err_ << kWipe << fitted("velmora-cli: " + text_(s), columns > 1 ? columns - 1 : 0) << std::flush;
    drawn_ = true;
    wake_.wait_for(lock, kRedraw);
  }
}

}  // namespace velmora::cli
