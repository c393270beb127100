// SPDX-License-Identifier: GPL-3.0-or-later
#include "measurement/TrendRules.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "parameters/NumberText.h"

namespace velmora {

// At least one slot, because push and at take indices modulo the buffer size and a size of 0 would
// divide by zero.
TrendRing::TrendRing(std::size_t capacity) : buf_(std::max<std::size_t>(capacity, 1)) {}

// Binary search over the logical order, oldest first. It needs samples pushed with non-decreasing
// tNs; among equal times it gives the first.
std::size_t TrendRing::lowerBound(int64_t tNs) const {
  std::size_t lo = 0, hi = size_;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (at(mid).tNs < tNs) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

void PeriodHistogram::add(int64_t periodNs) {
  if (periodNs < 0) periodNs = 0;
  // One class spans 100,000 ns: a period of 1,250,000 ns falls in class 12, and 2 s or more in the
  // last one. The sum below takes the full period, so the mean is not capped.
  const int64_t c = std::min<int64_t>(periodNs / 100'000, kPeriodClasses);
  ++classes_[static_cast<std::size_t>(c)];
  ++count_;
  sumNs_ += static_cast<double>(periodNs);
}

void PeriodHistogram::clear() {
  std::fill(classes_.begin(), classes_.end(), 0u);
  count_ = 0;
  sumNs_ = 0.0;
}

double PeriodHistogram::p99Ms() const {
  if (!count_) return 0.0;
  // The smallest class below which at least 99 % of the periods lie.
  const uint64_t wanted = (count_ * 99 + 99) / 100;
  // The rank wanted is 99 % of the count rounded up: 149 for 150 periods, 1 for a single one. As
  // it is at least 1, empty leading classes are never chosen.
  uint64_t seen = 0;
  for (std::size_t c = 0; c < classes_.size(); ++c) {
    seen += classes_[c];
    if (seen >= wanted) return static_cast<double>(c) / 10.0;
  }
  return static_cast<double>(kPeriodClasses) / 10.0;
}

void Moments::add(double v) {
  ++count;
  // The first value seeds the extremes; compared with the initial zeros, a series of only positive
  // values would keep a minimum of 0.
  if (count == 1) {
    min = max = mean = v;
    m2 = 0.0;
    return;
  }
  min = std::min(min, v);
  max = std::max(max, v);
  const double d = v - mean;
  mean += d / static_cast<double>(count);
  // Welford's update: d uses the mean before this value, the second factor the mean after it, so
  // the order of these lines matters. For 2 then 4, d is 2, the mean 3 and m2 2 * 1 = 2.
  m2 += d * (v - mean);
}

double Moments::stdDev() const {
  if (count < 2) return 0.0;
  // Rounding can leave a tiny negative sum for a constant series.
  return std::sqrt(std::max(0.0, m2 / static_cast<double>(count - 1)));
}

void TrendStats::clear() {
  mm = Moments{};
  steps = Moments{};
  episodes.fill(0);
  referencesFound = 0;
  periods.clear();
}

namespace {

// One step of the statistics: previous is null at the start of a set.
void accumulate(TrendStats& st, const TrendSample* previous, const TrendSample& s) {
  st.mm.add(s.mm);
  st.steps.add(static_cast<double>(s.steps));
  // Without a predecessor in the same segment, an error already present counts as a new episode,
  // while a reference already found is not counted, as its edge was not seen.
  const bool joined = previous && previous->segment == s.segment;
  for (int k = 0; k < kErrorKinds; ++k)
    if (hasError(s.flags, k) && !(joined && hasError(previous->flags, k))) ++st.episodes[k];
  if (joined) {
    st.periods.add(s.tNs - previous->tNs);
    if (referenceFound(s.reference) && !referenceFound(previous->reference)) ++st.referencesFound;
  }
}

}  // namespace

void RunningStats::add(const TrendSample& s) {
  // Must come before previous_ is overwritten, or the sample would be compared with itself.
  accumulate(stats_, havePrevious_ ? &previous_ : nullptr, s);
  previous_ = s;
  havePrevious_ = true;
}

void RunningStats::reset() {
  stats_.clear();
  // Enough to forget the old sample: previous_ keeps its content but is not read until add has
  // replaced it.
  havePrevious_ = false;
}

void spanStats(const TrendRing& ring, int64_t fromNs, int64_t toNs, TrendStats& out) {
  out.clear();
  const TrendSample* previous = nullptr;
  for (std::size_t i = ring.lowerBound(fromNs); i < ring.size(); ++i) {
    const TrendSample& s = ring.at(i);
    // Stopping at the first later sample relies on the ring's time order, as lowerBound does.
    if (s.tNs > toNs) break;
    accumulate(out, previous, s);
    previous = &s;
  }
}

void errorEpisodes(const TrendRing& ring, int64_t fromNs, int64_t toNs, int kind,
                   std::vector<Episode>& out) {
  out.clear();
  bool open = false;
  const TrendSample* previous = nullptr;
  for (std::size_t i = ring.lowerBound(fromNs); i < ring.size(); ++i) {
    const TrendSample& s = ring.at(i);
    if (s.tNs > toNs) break;
    const bool err = hasError(s.flags, kind);
    const bool newSegment = previous && previous->segment != s.segment;
    // Closing comes before opening so that one sample can do both. Errors at 10 and 20 and none at
    // 30 give 10 to 30; if 30 starts a new segment with the error, the first episode is 10 to 20
    // and another starts at 30.
    if (open && (newSegment || !err)) {
      // Across a change of unit the episode ends where its unit was last seen.
      out.back().endNs = newSegment ? previous->tNs : s.tNs;
      open = false;
    }
    if (err && !open) {
      out.push_back({s.tNs, s.tNs});
      open = true;
    }
    previous = &s;
  }
  // An open episode implies at least one sample seen, so previous is not null here.
  if (open) out.back().endNs = previous->tNs;
}

int formatIsoTime(char* out, int64_t wallMs, int utcOffsetMinutes) {
  using namespace std::chrono;
  const sys_time<milliseconds> local{milliseconds{wallMs + int64_t{utcOffsetMinutes} * 60'000}};
  // floor, not truncation, keeps the milliseconds non-negative before 1970: -1 ms becomes second
  // -1 plus 999 ms.
  const sys_time<seconds> whole = floor<seconds>(local);
  // The civil date and time from the calendar of <chrono>, the same on every system.
  const sys_days day = floor<days>(whole);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{whole - day};
  // out must hold 30 characters. With a four-digit year this part takes 19, leaving 11 for the 10
  // that follow and the terminating zero.
  std::size_t n = static_cast<std::size_t>(std::snprintf(
      out, 30, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count())));
  // The sign is printed separately, so hours and minutes need the magnitude: -90 gives -01:30.
  const int off = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
  n += static_cast<std::size_t>(std::snprintf(out + n, 30 - n, ".%03d%c%02d:%02d",
                                              static_cast<int>((local - whole).count()),
                                              utcOffsetMinutes < 0 ? '-' : '+', off / 60, off % 60));
  return static_cast<int>(n);
}

void appendWatchFields(std::string& out, int64_t elapsedMs, double positionMm, uint8_t errorFlags,
                       uint8_t referenceStatus) {
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%lld,", static_cast<long long>(elapsedMs));
  out.append(buf, static_cast<std::size_t>(n));
  out += formatFixed4(positionMm, '.');
  n = std::snprintf(buf, sizeof buf, ",%d,%d,%d,%d,%d", errorFlags & 1, (errorFlags >> 1) & 1,
                    (errorFlags >> 2) & 1, (errorFlags >> 3) & 1, int{referenceStatus});
  out.append(buf, static_cast<std::size_t>(n));
}

void appendRecordLine(std::string& out, int64_t elapsedMs, double positionMm, uint8_t errorFlags,
                      uint8_t referenceStatus, int64_t wallMs, int utcOffsetMinutes,
                      std::string_view serial) {
  appendWatchFields(out, elapsedMs, positionMm, errorFlags, referenceStatus);
  char buf[32];
  // The comma sits in front of the time so both go out in one append; the 31 characters left cover
  // what formatIsoTime needs.
  buf[0] = ',';
  const int n = formatIsoTime(buf + 1, wallMs, utcOffsetMinutes);
  out.append(buf, static_cast<std::size_t>(n + 1));
  out += ',';
  out += serial;
  out += '\n';
}

std::string serialDigits(const std::array<uint8_t, 8>& serial) {
  std::string s;
  for (std::size_t i = 0; i < serial.size(); ++i) {
    if (i > 0) s += ' ';
    // to_string widens the byte to int, so 65 is written as digits and not as a letter.
    s += std::to_string(serial[i]);
  }
  return s;
}

}  // namespace velmora
