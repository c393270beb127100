// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Follows the polling cycle for the trend window and the recording: keeps the
// samples in a fixed ring, the statistics since reset, the moments worth a
// marker, and hands each sample to the recorder while one runs.
#include <QObject>
#include <QTimer>
#include <array>
#include <chrono>
#include <functional>
#include <string>

#include "app/trend/TrendRecorder.h"
#include "measurement/TrendRules.h"

namespace velmora {

struct TrendEvent {
  enum Kind : uint8_t { Reference, UnitStart, UnitGone };
  int64_t tNs = 0;
  Kind kind = Reference;
  uint32_t segment = 0;
};

struct SegmentInfo {
  std::array<uint8_t, 8> serial{};
  int slot = 0;
};

class TrendHub : public QObject, public TrendFeed {
  Q_OBJECT
 public:
  // 10 min at 10 ms fit, with room for faster cycles.
  static constexpr std::size_t kCapacity = 65536;
  static constexpr std::size_t kEventCapacity = 1024;
  static constexpr std::size_t kSegmentSlots = 1024;

  // install(feed) puts the feed into the polling cycle, install(nullptr) takes it out.
  explicit TrendHub(std::function<void(TrendFeed*)> install, QObject* parent = nullptr);
  ~TrendHub() override;

  void cycle(const PolledSample& sample) override;
  void unitGone() override;

  // The cycle is followed while the window shows or a recording runs.
  void setWindowOpen(bool open);

  // Starts recording into path; the system's reason when it cannot.
  QString startRecording(const QString& path);
  void stopRecording();
  TrendRecorder::Status recorderStatus() const { return recorder_.status(); }
  bool recording() const { return recorder_.running(); }

  const TrendRing& ring() const { return ring_; }
  const TrendStats& sinceReset() const { return running_.stats(); }
  void resetStatistics() { running_.reset(); }
  // Every marker event still held, oldest first.
  std::size_t eventCount() const { return eventCount_; }
  const TrendEvent& event(std::size_t i) const {
    return events_[(eventStart_ + i) % events_.size()];
  }
  const SegmentInfo& segment(uint32_t id) const { return segments_[id % segments_.size()]; }
  // Steady time since the trend's start, the clock of every sample.
  int64_t nowNs() const;
  int64_t wallMsAt(int64_t tNs) const;
  bool following() const { return following_; }

 signals:
  // The recording stopped on its own: the disk refused a write.
  void recordingFailed(const QString& reason);

 private:
  void updateFollowing();
  void pushEvent(TrendEvent::Kind kind, int64_t tNs);
  int utcOffsetMinutes(int64_t wallMs);
  void checkRecorder();

  std::function<void(TrendFeed*)> install_;
  std::chrono::steady_clock::time_point epoch_;
  int64_t epochWallMs_ = 0;
  TrendRing ring_{kCapacity};
  RunningStats running_;
  std::array<TrendEvent, kEventCapacity> events_{};
  std::size_t eventStart_ = 0, eventCount_ = 0;
  std::array<SegmentInfo, kSegmentSlots> segments_{};
  uint32_t segmentId_ = 0;
  bool newSegment_ = true;
  bool haveLast_ = false;
  PolledSample lastPolled_{};
  TrendSample last_{};
  std::string serialText_;
  int64_t offsetMinute_ = -1;
  int offsetMinutes_ = 0;
  bool windowOpen_ = false;
  bool following_ = false;
  TrendRecorder recorder_;
  int64_t recordStartNs_ = 0;
  QTimer recorderWatch_;
};

}  // namespace velmora
