// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The position over time: samples of the polling cycle in a fixed ring,
// statistics over a span of them, error episodes, and the CSV line that both
// the recording and the command line's watch write.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// What one polling cycle hands to whoever follows the trend. Filled only when
// somebody does.
struct PolledSample {
  double positionMm = 0.0;
  int64_t steps = 0;          // the steps the position stands for, corrections included
  bool decoded = false;       // false while no counter width is known
  uint8_t errorFlags = 0;     // frame byte 47 (bit 0 timeout, 1 checksum, 2 voltage, 3 speed)
  uint8_t referenceStatus = 0;  // frame byte 61 as the unit sent it
  int slot = 0;
  uint32_t connection = 0;    // changes with every connection and every choice of unit
  std::array<uint8_t, 8> serial{};
};

// Receives every polling cycle's sample while a trend is followed. The caller
// holds a null pointer otherwise, so an unfollowed cycle pays one comparison.
class TrendFeed {
 public:
  virtual ~TrendFeed() = default;
  virtual void cycle(const PolledSample& sample) = 0;
  // The selected unit went away; the next sample starts a new stretch.
  virtual void unitGone() = 0;
};

enum class ErrorKind : uint8_t { Timeout = 0, Checksum = 1, Voltage = 2, Speed = 3 };
constexpr int kErrorKinds = 4;
constexpr bool hasError(uint8_t flags, int kind) { return ((flags >> kind) & 1u) != 0; }
constexpr bool referenceFound(uint8_t status) { return (status & 2u) != 0; }

struct TrendSample {
  int64_t tNs = 0;      // steady time since the trend's start
  int64_t wallMs = 0;   // system time, ms since 1970 (UTC)
  double mm = 0.0;
  int64_t steps = 0;
  uint32_t segment = 0;  // a stretch of one unit without interruption
  uint8_t flags = 0;
  uint8_t reference = 0;
  uint8_t decoded = 0;
};

// Fixed capacity, allocated once; the oldest sample makes room for the newest.
class TrendRing {
 public:
  explicit TrendRing(std::size_t capacity);
  void push(const TrendSample& s) {
    buf_[(start_ + size_) % buf_.size()] = s;
    if (size_ < buf_.size()) ++size_;
    else start_ = (start_ + 1) % buf_.size();
    ++total_;
  }
  void clear() { start_ = size_ = 0; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return buf_.size(); }
  bool empty() const { return size_ == 0; }
  // 0 is the oldest sample held.
  const TrendSample& at(std::size_t i) const { return buf_[(start_ + i) % buf_.size()]; }
  const TrendSample& back() const { return at(size_ - 1); }
  // Samples pushed since construction, also those overwritten since.
  uint64_t total() const { return total_; }
  // Index of the first sample at or after tNs (size() when none).
  std::size_t lowerBound(int64_t tNs) const;

 private:
  std::vector<TrendSample> buf_;
  std::size_t start_ = 0, size_ = 0;
  uint64_t total_ = 0;
};

// Two samples further apart than this are not joined by a line.
constexpr int64_t kTrendGapNs = 250'000'000;
// Polling periods are counted in 0.1 ms classes up to this; longer ones in the last class.
constexpr int kPeriodClasses = 20000;

// Polling periods in classes of 0.1 ms: mean and 99th percentile without
// keeping the periods themselves.
class PeriodHistogram {
 public:
  PeriodHistogram() : classes_(kPeriodClasses + 1, 0) {}
  void add(int64_t periodNs);
  void clear();
  uint64_t count() const { return count_; }
  double meanMs() const { return count_ ? sumNs_ / 1e6 / static_cast<double>(count_) : 0.0; }
  // Lower edge of the class that holds the 99th percentile; 0 without periods.
  double p99Ms() const;

 private:
  std::vector<uint32_t> classes_;
  uint64_t count_ = 0;
  double sumNs_ = 0.0;
};

// Count, extremes, mean and standard deviation (n - 1; 0 for one value) of a
// series, without a pass over it twice.
struct Moments {
  uint64_t count = 0;
  double min = 0.0, max = 0.0, mean = 0.0, m2 = 0.0;
  void add(double v);
  double peakToPeak() const { return count ? max - min : 0.0; }
  double stdDev() const;
};

struct TrendStats {
  Moments mm, steps;
  std::array<uint32_t, kErrorKinds> episodes{};  // rising edges per kind
  uint32_t referencesFound = 0;                   // rising edges of "found"
  PeriodHistogram periods;
  void clear();
};

// Follows samples one at a time: the statistics since the last reset. Edges
// and periods are only counted within one segment.
class RunningStats {
 public:
  void add(const TrendSample& s);
  void reset();
  const TrendStats& stats() const { return stats_; }

 private:
  TrendStats stats_;
  bool havePrevious_ = false;
  TrendSample previous_{};
};

// Statistics of the samples with fromNs <= t <= toNs; reuses `out`'s storage.
void spanStats(const TrendRing& ring, int64_t fromNs, int64_t toNs, TrendStats& out);

struct Episode {
  int64_t startNs, endNs;  // end: the first sample without the error, or the segment's last
};

// Error episodes of one kind between fromNs and toNs, in time order. An
// episode still open at toNs ends at its last sample. Reuses `out`'s storage.
void errorEpisodes(const TrendRing& ring, int64_t fromNs, int64_t toNs, int kind,
                   std::vector<Episode>& out);

// --- CSV ---

// The columns of watch, in its order, then wall time and serial.
inline constexpr std::string_view kRecordHeader =
    "elapsed_ms,position_mm,timeout,checksum,voltage,speed,reference,time,serial";

// watch's seven columns: elapsed ms, position with four decimals and '.', the
// four error flags as 0/1, the reference status byte. No line end.
void appendWatchFields(std::string& out, int64_t elapsedMs, double positionMm, uint8_t errorFlags,
                       uint8_t referenceStatus);

// A whole recorded line: watch's columns, ISO time, serial, '\n'.
void appendRecordLine(std::string& out, int64_t elapsedMs, double positionMm, uint8_t errorFlags,
                      uint8_t referenceStatus, int64_t wallMs, int utcOffsetMinutes,
                      std::string_view serial);

// 2026-12-15T08:17:10.123+01:00 for wallMs (UTC) shown at utcOffsetMinutes.
// Writes 29 characters, returns their count.
int formatIsoTime(char* out, int64_t wallMs, int utcOffsetMinutes);

// The serial number's eight bytes as decimal numbers with single blanks, as
// the window shows them after "Seriennummer : ".
std::string serialDigits(const std::array<uint8_t, 8>& serial);

}  // namespace velmora
