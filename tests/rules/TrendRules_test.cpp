// SPDX-License-Identifier: GPL-3.0-or-later
#include "measurement/TrendRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Nanoseconds in a millisecond; samples carry nanoseconds while the tables below are written in
// milliseconds.
constexpr int64_t kMs = 1'000'000;

// --- ring ---

struct RingCase {
  const char* name;
  int pushed;
  std::vector<int64_t> heldMs;  // times of the samples held, oldest first
};

// GoogleTest finds this overload through the namespace of the argument and prints the name instead
// of the raw bytes of the struct.
void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

class TrendRingTable : public testing::TestWithParam<RingCase> {};

TEST_P(TrendRingTable, KeepsTheNewestInOrder) {
  const RingCase& c = GetParam();
  TrendRing ring(4);
  // Sample i gets the time i * 10 ms and the value i, so the checks below can derive one from the
  // other and notice a time stored with the wrong value. Six pushes into four places lose samples
  // 0 and 1 and leave 20 to 50 ms.
  for (int i = 0; i < c.pushed; ++i) ring.push({.tNs = i * 10 * kMs, .mm = i * 1.0});
  // Must stop the test on a mismatch, because the loop below indexes the ring by the expected
  // length.
  ASSERT_EQ(ring.size(), c.heldMs.size());
  EXPECT_EQ(ring.total(), static_cast<uint64_t>(c.pushed));
  EXPECT_EQ(ring.capacity(), 4u);
  for (std::size_t i = 0; i < c.heldMs.size(); ++i) {
    EXPECT_EQ(ring.at(i).tNs, c.heldMs[i] * kMs) << i;
    EXPECT_EQ(ring.at(i).mm, static_cast<double>(c.heldMs[i] / 10));
  }
  // lowerBound finds the first sample at or after a time, across the wrap.
  for (std::size_t i = 0; i < c.heldMs.size(); ++i) {
    // Samples lie 10 ms apart, so a time one nanosecond before a sample still leads to that sample
    // and not to its predecessor.
    EXPECT_EQ(ring.lowerBound(c.heldMs[i] * kMs), i);
    EXPECT_EQ(ring.lowerBound(c.heldMs[i] * kMs - 1), i);
  }
  // A time after the newest sample gives size(), an index one past the end that must not go to
  // at().
  EXPECT_EQ(ring.lowerBound(1'000'000 * kMs), ring.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrendRingTable,
    testing::Values(RingCase{"empty", 0, {}}, RingCase{"one", 1, {0}},
                    RingCase{"partly_filled", 3, {0, 10, 20}}, RingCase{"full", 4, {0, 10, 20, 30}},
                    RingCase{"wrapped", 6, {20, 30, 40, 50}},
                    RingCase{"wrapped_twice", 9, {50, 60, 70, 80}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrendRing, ClearEmptiesButKeepsCounting) {
  TrendRing ring(3);
  ring.push({.tNs = 1});
  ring.push({.tNs = 2});
  ring.clear();
  EXPECT_TRUE(ring.empty());
  ring.push({.tNs = 5});
  EXPECT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring.back().tNs, 5);
  // Two pushes before the clear and one after it: total() counts samples ever pushed, while size()
  // counts those held.
  EXPECT_EQ(ring.total(), 3u);
}

// --- statistics ---

struct S {
  // Rows below fill these fields by position, so their order matters: {1000, 3, 0, 0, 2} is 3 mm
  // at 1000 ms without flags or reference, in segment 2.
  int64_t ms;
  double mm;
  uint8_t flags = 0;
  uint8_t reference = 0;
  uint32_t segment = 1;
};

struct StatsCase {
  const char* name;
  std::vector<S> series;
  uint64_t count;
  double min, max, mean, stdDev;
  // Indexed by the bit number of the error flag, so flag value 4 counts in episodes[2].
  std::array<uint32_t, 4> episodes;
  uint32_t references;
  uint64_t periods;
  double periodMeanMs, periodP99Ms;
};

// Turns the short rows into full samples, with one step for each 0.001 mm. Rounding keeps a
// product that lands just under a whole number from losing a step.
std::vector<TrendSample> samples(const std::vector<S>& series) {
  std::vector<TrendSample> out;
  for (const S& s : series)
    out.push_back({.tNs = s.ms * kMs,
                   .mm = s.mm,
                   .steps = std::llround(s.mm * 1000),
                   .segment = s.segment,
                   .flags = s.flags,
                   .reference = s.reference});
  return out;
}

void expectStats(const TrendStats& st, const StatsCase& c, const char* which) {
  // Both ways of calculating go through these checks; the trace tells in a failure message which
  // one was wrong.
  SCOPED_TRACE(which);
  EXPECT_EQ(st.mm.count, c.count);
  EXPECT_EQ(st.steps.count, c.count);
  EXPECT_DOUBLE_EQ(st.mm.min, c.min);
  EXPECT_DOUBLE_EQ(st.mm.max, c.max);
  EXPECT_DOUBLE_EQ(st.mm.peakToPeak(), c.max - c.min);
  EXPECT_NEAR(st.mm.mean, c.mean, 1e-12);
  EXPECT_NEAR(st.mm.stdDev(), c.stdDev, 1e-9);
  // The same series in steps (1 step = 0.001 mm here).
  EXPECT_NEAR(st.steps.min, c.min * 1000, 1e-9);
  EXPECT_NEAR(st.steps.peakToPeak(), (c.max - c.min) * 1000, 1e-6);
  EXPECT_NEAR(st.steps.mean, c.mean * 1000, 1e-9);
  EXPECT_NEAR(st.steps.stdDev(), c.stdDev * 1000, 1e-6);
  // An empty series would divide by zero in the mean, and a single sample would do so in a
  // deviation over n - 1. Both must come out as 0 instead.
  for (double v : {st.mm.mean, st.mm.stdDev(), st.steps.stdDev(), st.periods.meanMs(), st.periods.p99Ms()})
    EXPECT_FALSE(std::isnan(v));
  EXPECT_EQ(st.episodes, c.episodes);
  EXPECT_EQ(st.referencesFound, c.references);
  EXPECT_EQ(st.periods.count(), c.periods);
  EXPECT_NEAR(st.periods.meanMs(), c.periodMeanMs, 1e-9);
  EXPECT_DOUBLE_EQ(st.periods.p99Ms(), c.periodP99Ms);
}

void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.name; }

class TrendStatsTable : public testing::TestWithParam<StatsCase> {};

TEST_P(TrendStatsTable, SinceResetAndOverTheSpanAgree) {
  const StatsCase& c = GetParam();
  // Sixteen places hold the longest series without overwriting, so the ring and the running
  // statistics see the same samples.
  TrendRing ring(16);
  RunningStats running;
  // A value of 99 mm with all four flags set would show in the maximum and the episode counts if
  // reset() left anything behind.
  running.add({.tNs = -5 * kMs, .mm = 99.0, .segment = 0, .flags = 0x0F});  // gone with the reset
  running.reset();
  for (const TrendSample& s : samples(c.series)) {
    ring.push(s);
    running.add(s);
  }
  expectStats(running.stats(), c, "since reset");
  TrendStats span;
  spanStats(ring, -1'000'000 * kMs, 1'000'000 * kMs, span);
  expectStats(span, c, "whole span");
}

// Deviation of 1, 2, 3, 4 around their mean 2.5: the squares add up to 5 and are divided by n - 1
// = 3.
const double kStd1234 = std::sqrt(5.0 / 3.0);

// An episode begins where a flag bit turns on, separately for each bit. In episodes_per_kind, bit
// 0 is set at 10 to 20, at 40 and at 60 ms, which makes three. A new segment starts a new episode
// even if the flag stays set, and the time across the change is no period: the series with the
// jump from 10 to 1000 ms has four samples but two periods of 10 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrendStatsTable,
    testing::Values(
        StatsCase{"nothing", {}, 0, 0, 0, 0, 0, {}, 0, 0, 0, 0},
        StatsCase{"single_sample", {{0, 1.5}}, 1, 1.5, 1.5, 1.5, 0, {}, 0, 0, 0, 0},
        StatsCase{"constant", {{0, 2.1}, {10, 2.1}, {20, 2.1}}, 3, 2.1, 2.1, 2.1, 0, {}, 0, 2, 10, 10},
        StatsCase{"known_series",
                  {{0, 1}, {10, 2}, {20, 3}, {40, 4}},
                  4, 1, 4, 2.5, kStd1234, {}, 0, 3, 40.0 / 3, 20},
        StatsCase{"gap_between_units_is_no_period",
                  {{0, 1}, {10, 2}, {1000, 3, 0, 0, 2}, {1010, 4, 0, 0, 2}},
                  4, 1, 4, 2.5, kStd1234, {}, 0, 2, 10, 10},
        StatsCase{"episodes_per_kind",
                  {{0, 0, 0}, {10, 0, 1}, {20, 0, 1}, {30, 0, 0}, {40, 0, 1}, {50, 0, 4}, {60, 0, 5},
                   {70, 0, 0x0A}},
                  8, 0, 0, 0, 0, {3, 1, 1, 1}, 0, 7, 10, 10},
        StatsCase{"an_error_on_a_new_unit_is_a_new_episode",
                  {{0, 0, 1}, {10, 0, 1}, {20, 0, 1, 0, 2}},
                  3, 0, 0, 0, 0, {2, 0, 0, 0}, 0, 1, 10, 10},
        StatsCase{"reference_found_moments",
                  {{0, 0, 0, 2}, {10, 0, 0, 1}, {20, 0, 0, 1}, {30, 0, 0, 2}, {40, 0, 0, 2},
                   {50, 0, 0, 0}, {60, 0, 0, 3}},
                  7, 0, 0, 0, 0, {}, 2, 6, 10, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrendStats, SpanTakesOnlyItsSamples) {
  TrendRing ring(16);
  for (const TrendSample& s : samples({{0, 10}, {10, 1}, {20, 2, 4}, {30, 3, 4}, {40, 50}})) ring.push(s);
  TrendStats st;
  // Both ends belong to the span, so the samples at exactly 10 and 30 ms count. The step from 0 to
  // 10 ms is no period here because its first sample lies outside, which leaves two.
  spanStats(ring, 10 * kMs, 30 * kMs, st);
  EXPECT_EQ(st.mm.count, 3u);
  EXPECT_DOUBLE_EQ(st.mm.min, 1);
  EXPECT_DOUBLE_EQ(st.mm.max, 3);
  EXPECT_EQ(st.episodes[2], 1u);
  EXPECT_EQ(st.periods.count(), 2u);
  // Reused storage holds nothing of the last span.
  spanStats(ring, 100 * kMs, 200 * kMs, st);
  EXPECT_EQ(st.mm.count, 0u);
  EXPECT_EQ(st.episodes[2], 0u);
  EXPECT_EQ(st.periods.count(), 0u);
}

TEST(PeriodHistogram, P99IsTheClassBelowWhichNinetyNinePercentLie) {
  PeriodHistogram h;
  for (int i = 0; i < 99; ++i) h.add(10 * kMs);
  // 99 of 100 periods are now 10 ms long, which just reaches 99 percent. The second long period
  // below makes it 99 of 101, about 98 percent, and the result moves up to 50 ms.
  h.add(50 * kMs);
  EXPECT_DOUBLE_EQ(h.p99Ms(), 10.0);
  h.add(50 * kMs);
  EXPECT_DOUBLE_EQ(h.p99Ms(), 50.0);
  EXPECT_NEAR(h.meanMs(), (99 * 10 + 2 * 50) / 101.0, 1e-9);
  // Beyond the last class: counted there, not lost.
  PeriodHistogram longOnes;
  longOnes.add(5'000 * kMs);
  // The percentile is capped at the end of the last class, while the mean is taken from the real
  // lengths and still gives 5000 ms.
  EXPECT_DOUBLE_EQ(longOnes.p99Ms(), kPeriodClasses / 10.0);
  EXPECT_DOUBLE_EQ(longOnes.meanMs(), 5000.0);
}

// --- error episodes ---

struct EpisodeCase {
  const char* name;
  std::vector<S> series;
  // Bit number of the flag, not its value: kind 2 looks for flag value 4.
  int kind;
  std::vector<std::pair<int64_t, int64_t>> expectedMs;
};

void PrintTo(const EpisodeCase& c, std::ostream* os) { *os << c.name; }

class ErrorEpisodesTable : public testing::TestWithParam<EpisodeCase> {};

TEST_P(ErrorEpisodesTable, StartAndEnd) {
  const EpisodeCase& c = GetParam();
  TrendRing ring(16);
  for (const TrendSample& s : samples(c.series)) ring.push(s);
  std::vector<Episode> out{{1, 2}};  // stale content is replaced
  // The span from 0 to 1000 ms takes in all rows of the table, so the expected episodes depend on
  // the flags and segments alone.
  errorEpisodes(ring, 0, 1'000 * kMs, c.kind, out);
  ASSERT_EQ(out.size(), c.expectedMs.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].startNs, c.expectedMs[i].first * kMs) << i;
    EXPECT_EQ(out[i].endNs, c.expectedMs[i].second * kMs) << i;
  }
}

// An episode ends at the first clean sample, so flags at 10 and 20 ms followed by a clean 30 give
// 10 to 30. Without a clean sample in the same segment it ends at its own last sample, which makes
// a lone sample an episode of zero length. On a change of segment the old episode ends at 10 and a
// new one starts at 500 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorEpisodesTable,
    testing::Values(
        EpisodeCase{"none", {{0, 0}, {10, 0}}, 0, {}},
        EpisodeCase{"ends_with_the_first_clean_sample",
                    {{0, 0}, {10, 0, 4}, {20, 0, 4}, {30, 0}, {40, 0, 4}, {50, 0}}, 2, {{10, 30}, {40, 50}}},
        EpisodeCase{"still_open_ends_at_its_last_sample", {{0, 0}, {10, 0, 8}, {20, 0, 8}}, 3, {{10, 20}}},
        EpisodeCase{"single_sample", {{0, 0, 2}}, 1, {{0, 0}}},
        EpisodeCase{"a_change_of_unit_ends_it",
                    {{0, 0, 1}, {10, 0, 1}, {500, 0, 1, 0, 2}, {510, 0, 0, 0, 2}}, 0, {{0, 10}, {500, 510}}},
        EpisodeCase{"other_kinds_do_not_count", {{0, 0, 0x0B}, {10, 0, 0}}, 2, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- CSV ---

struct CsvCase {
  int64_t ms;
  double mm;
  uint8_t flags, reference;
  const char* expected;
};

// Flags are written from bit 0 upwards, so 0x05 gives 1,0,1,0. The position has a decimal point
// because the comma separates the columns, and a value that rounds to zero carries no minus.
TEST(TrendCsv, WatchFields) {
  const CsvCase cases[] = {
      {0, 0.0, 0, 0, "0,0.0000,0,0,0,0,0"},
      {1234, -12.5, 0x0F, 2, "1234,-12.5000,1,1,1,1,2"},
      {5, 1.23456, 0x05, 1, "5,1.2346,1,0,1,0,1"},
      {7, -0.00001, 0xF0, 3, "7,0.0000,0,0,0,0,3"},  // bits 4..7 are not flags
      {99999999, 123456.0001, 0x0A, 255, "99999999,123456.0001,0,1,0,1,255"},
  };
  for (const CsvCase& c : cases) {
    // Text already in the line must stay in front, as the fields are appended.
    std::string line = "x";
    appendWatchFields(line, c.ms, c.mm, c.flags, c.reference);
    EXPECT_EQ(line, std::string("x") + c.expected);
  }
}

// The offset is in minutes and moves the clock as well as the suffix, so 120 turns the last moment
// of 29 February into 1 March. One millisecond before the epoch must borrow from the day before;
// division towards zero would leave a negative remainder.
TEST(TrendCsv, IsoTimeWithMillisecondsAndOffset) {
  struct Case {
    int64_t wallMs;
    int offset;
    const char* expected;
  } const cases[] = {
      {0, 0, "1970-01-01T00:00:00.000+00:00"},
      {-1, 0, "1969-12-31T23:59:59.999+00:00"},
      {1797319030123, 60, "2026-12-15T08:17:10.123+01:00"},
      {1797319030123, -330, "2026-12-15T01:47:10.123-05:30"},
      {1709251199999, 0, "2024-02-29T23:59:59.999+00:00"},
      {1709251199999, 120, "2024-03-01T01:59:59.999+02:00"},
  };
  for (const Case& c : cases) {
    char buf[40];
    const int n = formatIsoTime(buf, c.wallMs, c.offset);
    // Builds the string from the returned length, so the comparison does not depend on a
    // terminating zero.
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), c.expected);
  }
}

TEST(TrendCsv, RecordLineIsWatchsColumnsThenTimeAndSerial) {
  std::string out(kRecordHeader);
  // The header constant has no line break of its own, whereas appendRecordLine ends its line with
  // one.
  out += '\n';
  // Flag value 0x04 lands in the voltage column. The serial number is joined with blanks, which
  // keeps its eight numbers in a single CSV column.
  appendRecordLine(out, 20, 3.25, 0x04, 2, 1797319030123, 60, serialDigits({1, 2, 3, 4, 5, 6, 7, 255}));
  EXPECT_EQ(out,
            "elapsed_ms,position_mm,timeout,checksum,voltage,speed,reference,time,serial\n"
            "20,3.2500,0,0,1,0,2,2026-12-15T08:17:10.123+01:00,1 2 3 4 5 6 7 255\n");
}

}  // namespace
}  // namespace velmora
