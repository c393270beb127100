// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trend/TrendRecorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "measurement/TrendRules.h"

namespace velmora {

namespace {

// The buffer the cycle writes into: about 10 s of lines at 10 ms; it only
// grows when the disk falls that far behind.
constexpr std::size_t kBufferBytes = 128 * 1024;
constexpr auto kFlushEvery = std::chrono::milliseconds(200);

std::string reason(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

TrendRecorder::TrendRecorder(WriteFn write) : write_(std::move(write)) {
  if (!write_)
    write_ = [](int fd, const char* data, std::size_t n) { return static_cast<long>(::write(fd, data, n)); };
  front_.reserve(kBufferBytes);
  back_.reserve(kBufferBytes);
}

TrendRecorder::~TrendRecorder() { stop(); }

std::string TrendRecorder::start(const std::string& path) {
  stop();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return reason(errno);
  std::lock_guard lock(mutex_);
  fd_ = fd;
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
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    // Some file systems report a full disk only when the file is closed.
    if (::close(fd_) != 0 && !failed_) {
      failed_ = true;
      error_ = reason(errno);
    }
    fd_ = -1;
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
    const long n = write_(fd_, chunk.data() + done, chunk.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      // Keep whole lines only: a half line would break every reader of the file.
      const std::size_t lineEnd = chunk.rfind('\n', done == 0 ? std::string::npos : done - 1);
      const std::size_t keep = (lineEnd == std::string::npos || done == 0) ? 0 : lineEnd + 1;
      if (keep < done && ::ftruncate(fd_, static_cast<off_t>(bytes_ + keep)) == 0) done = keep;
      for (std::size_t i = 0; i < done; ++i)
        if (chunk[i] == '\n') headerPending_ ? void(headerPending_ = false) : void(++rows_);
      bytes_ += done;
      fail(err);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  for (char c : chunk)
    if (c == '\n') headerPending_ ? void(headerPending_ = false) : void(++rows_);
  bytes_ += chunk.size();
  return true;
}

void TrendRecorder::fail(int err) {
  std::lock_guard lock(mutex_);
  failed_ = true;
  error_ = reason(err);
  running_ = false;
  front_.clear();
}

}  // namespace velmora
