// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A line on standard error, drawn over while the program waits for units:
// what it waits for, how long it has waited and its time-out. Shown only at a
// terminal and only once a wait has lasted half a second.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::cli {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kShownAfter = std::chrono::milliseconds(500);

  // Inactive (nothing is ever drawn) unless enabled. columns() tells the
  // terminal's width (0: unknown): a line that wrapped could not be drawn over.
  Progress(std::ostream& err, bool enabled, std::function<int()> columns = nullptr);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool enabled() const { return enabled_; }

  // A wait begins: text(elapsed seconds) is the line, asked for afresh each
  // time it is drawn (from the drawing thread).
  void begin(std::function<std::string(double elapsedS)> text);
  // The wait is over: its line, if drawn, is wiped.
  void end();

  // While it lives, the line is wiped and not drawn: for a message of its own.
  class Hold {
   public:
    explicit Hold(Progress* p) : p_(p && p->enabled_ ? p : nullptr) {
      if (!p_) return;
      p_->mutex_.lock();
      p_->wipe();
    }
    ~Hold() {
      if (p_) p_->mutex_.unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Progress* p_;
  };

  // While a wait lives.
  class Scope {
   public:
    Scope(Progress* p, std::function<std::string(double elapsedS)> text) : p_(p) {
      if (p_) p_->begin(std::move(text));
    }
    ~Scope() {
      if (p_) p_->end();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Progress* p_;
  };

 private:
  void run();
  void wipe();

  std::ostream& err_;
  const bool enabled_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool waiting_ = false;
  bool drawn_ = false;
  Clock::time_point start_;
  std::function<std::string(double)> text_;
  std::function<int()> columns_;
  std::thread thread_;
};

// Seconds as the progress shows them: one decimal.
std::string seconds(double s, char decimalSeparator);

}  // namespace velmora::cli
