// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trend/TrendRecorder.h"

#include <chrono>

#include "measurement/TrendRules.h"

namespace velmora {

namespace {

// The buffer the cycle writes into: about 10 s of lines at 10 ms; it only
// grows when the disk falls that far behind.
constexpr std::size_t kBufferBytes = 128 * 1024;
constexpr auto kFlushEvery = std::chrono::milliseconds(200);

}  // namespace

TrendRecorder::TrendRecorder(WriteFn write) : write_(std::move(write)) {
  if (!write_)
    write_ = [](platform::OutputFile& file, const char* data, std::size_t n, std::size_t& written) {
      return file.write(data, n, written);
    };
  front_.reserve(kBufferBytes);
  back_.reserve(kBufferBytes);
}

TrendRecorder::~TrendRecorder() { stop(); }

std::string TrendRecorder::start(const std::string& path) {
  // Ends an earlier recording first, so no old writer still uses file_. If create() then fails,
  // status() keeps reporting the earlier path and counts.
  stop();
  if (const int err = file_.create(path)) return systemReason(err);
  std::lock_guard lock(mutex_);
  path_ = path;
  error_.clear();
  failed_ = false;
  stopping_ = false;
  rows_ = 0;
  bytes_ = 0;
  front_.clear();
  front_.append(kRecordHeader);
  front_ += '\n';
  headerPending_ = true;
  running_ = true;
  writer_ = std::thread([this] { writerLoop(); });
  return {};
}

void TrendRecorder::append(int64_t elapsedMs, double positionMm, uint8_t errorFlags,
                           uint8_t referenceStatus, int64_t wallMs, int utcOffsetMinutes,
                           std::string_view serial) {
  if (!running_.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(mutex_);
  appendRecordLine(front_, elapsedMs, positionMm, errorFlags, referenceStatus, wallMs,
                   utcOffsetMinutes, serial);
}

void TrendRecorder::stop() {
  {
    // Set under the mutex, so the writer cannot test stopping_ just before and then sleep through
    // the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without holding mutex_: the writer still needs it for its last swap and in fail().
  if (writer_.joinable()) writer_.join();
  std::lock_guard lock(mutex_);
  if (file_.isOpen()) {
    // Some file systems report a full disk only when the file is closed.
    const int err = file_.close();
    if (err != 0 && !failed_) {
      failed_ = true;
      error_ = systemReason(err);
    }
  }
  running_ = false;
}

TrendRecorder::Status TrendRecorder::status() const {
  std::lock_guard lock(mutex_);
  return {running_.load(), failed_, path_, error_, rows_.load(), bytes_.load()};
}

void TrendRecorder::writerLoop() {
  for (;;) {
    bool last;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kFlushEvery, [this] { return stopping_; });
      // Only the swap needs the lock; the disk write follows without it, so append() does not wait
      // for the disk. stopping_ is read under the same lock, so the last chunk holds what was
      // appended before the stop.
      front_.swap(back_);
      last = stopping_;
    }
    if (!back_.empty() && !writeChunk(back_)) return;
    back_.clear();
    if (last) return;
  }
}

bool TrendRecorder::writeChunk(const std::string& chunk) {
  std::size_t done = 0;
  while (done < chunk.size()) {
    std::size_t n = 0;
    int err = write_(file_, chunk.data() + done, chunk.size() - done, n);
    // A write that reports success but takes nothing counts as a full disk; otherwise the loop
    // would never advance.
    if (err == 0 && n == 0) err = platform::diskFullError();
    if (err != 0) {
      // Keep whole lines only: a half line would break every reader of the file.
      const std::size_t lineEnd = chunk.rfind('\n', done == 0 ? std::string::npos : done - 1);
      // With a chunk of two lines of 3 bytes each and done = 4, the last newline before offset 4
      // is at 2, so keep is 3 and the file is cut to bytes_ + 3.
      const std::size_t keep = (lineEnd == std::string::npos || done == 0) ? 0 : lineEnd + 1;
      if (keep < done && file_.truncate(bytes_ + keep) == 0) done = keep;
      // The first newline belongs to the header and only clears headerPending_; later ones count
      // as data rows.
      for (std::size_t i = 0; i < done; ++i)
        if (chunk[i] == '\n') headerPending_ ? void(headerPending_ = false) : void(++rows_);
      bytes_ += done;
      fail(err);
      return false;
    }
    done += n;
  }
  for (char c : chunk)
    if (c == '\n') headerPending_ ? void(headerPending_ = false) : void(++rows_);
  bytes_ += chunk.size();
  return true;
}

// Runs on the writer thread, which ends right after. Lines still queued are dropped; the file
// stays open until stop() closes it.
void TrendRecorder::fail(int err) {
  std::lock_guard lock(mutex_);
  failed_ = true;
  error_ = systemReason(err);
  running_ = false;
  front_.clear();
}

}  // namespace velmora
