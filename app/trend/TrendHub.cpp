// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trend/TrendHub.h"

#include <ctime>

#include "platform/System.h"

namespace velmora {

// Feeds each polled sample to the ring, the statistics and, while one runs, the recording. An open
// window or a running recording is a reason to follow; updateFollowing() turns the two into one
// install or removal of the feed, after which cycle() and unitGone() bring the data. Samples are
// grouped into numbered stretches of one unit, and newSegment_ makes the next sample start one.
// Sample times count from epoch_ on the steady clock, so a change of the system clock does not
// disturb their order.
TrendHub::TrendHub(std::function<void(TrendFeed*)> install, QObject* parent)
    : QObject(parent),
      install_(std::move(install)),
      epoch_(std::chrono::steady_clock::now()),
      epochWallMs_(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count()) {
  serialText_.reserve(40);
  recorderWatch_.setInterval(250);
  connect(&recorderWatch_, &QTimer::timeout, this, &TrendHub::checkRecorder);
}

TrendHub::~TrendHub() {
  // The polling cycle was given a pointer to this object, so it is taken out before the members
  // go.
  if (following_ && install_) install_(nullptr);
  recorder_.stop();
}

int64_t TrendHub::nowNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              epoch_)
      .count();
}

int64_t TrendHub::wallMsAt(int64_t tNs) const { return epochWallMs_ + tNs / 1'000'000; }

int TrendHub::utcOffsetMinutes(int64_t wallMs) {
  // The offset changes at most on the minute; asked once a minute.
  const int64_t minute = wallMs / 60'000;
  if (minute != offsetMinute_) {
    offsetMinute_ = minute;
    offsetMinutes_ = platform::utcOffsetMinutes(static_cast<std::time_t>(wallMs / 1000));
  }
  return offsetMinutes_;
}

void TrendHub::cycle(const PolledSample& p) {
  const auto now = std::chrono::steady_clock::now();
  TrendSample s;
  s.tNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - epoch_).count();
  s.wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  s.mm = p.positionMm;
  s.steps = p.steps;
  s.flags = p.errorFlags;
  s.reference = p.referenceStatus;
  s.decoded = p.decoded;
  const bool sameUnit = haveLast_ && p.connection == lastPolled_.connection &&
                        p.slot == lastPolled_.slot && p.serial == lastPolled_.serial;
  if (newSegment_ || !sameUnit) {
    ++segmentId_;
    // Slots are reused after 1024 stretches: number 1025 overwrites number 1, whose serial can
    // then no longer be looked up.
    segments_[segmentId_ % segments_.size()] = {p.serial, p.slot};
    serialText_ = serialDigits(p.serial);  // once per stretch, not per cycle
    newSegment_ = false;
    s.segment = segmentId_;
    pushEvent(TrendEvent::UnitStart, s.tNs);
  } else {
    s.segment = segmentId_;
    // Only the change to found within a stretch gives a marker; a unit already referenced at its
    // first sample gets UnitStart alone.
    if (referenceFound(s.reference) && !referenceFound(last_.reference))
      pushEvent(TrendEvent::Reference, s.tNs);
  }
  ring_.push(s);
  running_.add(s);
  if (recorder_.running())
    recorder_.append((s.tNs - recordStartNs_) / 1'000'000, s.mm, s.flags, s.reference, s.wallMs,
                     utcOffsetMinutes(s.wallMs), serialText_);
  last_ = s;
  lastPolled_ = p;
  haveLast_ = true;
}

void TrendHub::unitGone() {
  if (newSegment_) return;  // nothing was followed since the last stretch ended
  pushEvent(TrendEvent::UnitGone, nowNs());
  // The number stays until the next sample, so the event above carries the stretch that ended.
  newSegment_ = true;
}

void TrendHub::pushEvent(TrendEvent::Kind kind, int64_t tNs) {
  // With all 1024 places taken and eventStart_ at 5, (5 + 1024) % 1024 is 5: the oldest event is
  // overwritten and the start moves to 6.
  TrendEvent& e = events_[(eventStart_ + eventCount_) % events_.size()];
  if (eventCount_ < events_.size()) ++eventCount_;
  else eventStart_ = (eventStart_ + 1) % events_.size();
  e = {tNs, kind, segmentId_};
}

void TrendHub::setWindowOpen(bool open) {
  windowOpen_ = open;
  updateFollowing();
}

void TrendHub::updateFollowing() {
  const bool want = windowOpen_ || recorder_.running();
  if (want == following_) return;
  following_ = want;
  // Samples missed meanwhile: what comes next is a new stretch.
  if (want) newSegment_ = true;
  if (install_) install_(want ? this : nullptr);
}

QString TrendHub::startRecording(const QString& path) {
  const std::string err = recorder_.start(path.toStdString());
  if (!err.empty()) return QString::fromStdString(err);
  recordStartNs_ = nowNs();
  recorderWatch_.start();
  updateFollowing();
  return {};
}

void TrendHub::stopRecording() {
  // Before updateFollowing(), which asks the recorder whether it still runs.
  recorder_.stop();
  recorderWatch_.stop();
  updateFollowing();
}

void TrendHub::checkRecorder() {
  if (recorder_.running()) return;
  // Stopped without being asked: the disk refused.
  recorder_.stop();
  recorderWatch_.stop();
  updateFollowing();
  const TrendRecorder::Status st = recorder_.status();
  // Emitted last, when the timer is stopped and the feed settled, so a failure is reported once
  // and a handler finds the final state.
  if (st.failed) emit recordingFailed(QString::fromStdString(st.error));
}

}  // namespace velmora
