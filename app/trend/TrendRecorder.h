// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writes the recorded CSV lines off the UI thread: the polling cycle appends
// to a buffer in memory, a writer thread takes it to the disk. A failed write
// stops the recording, names the system's reason and leaves the file holding
// its whole lines. No Qt, so the unit session can use it too.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Files.h"

namespace velmora {

class TrendRecorder {
 public:
  // Writes up to n bytes to the file, as platform::OutputFile::write does.
  // Tests put a failing one in; the default is the file's own write.
  using WriteFn = std::function<int(platform::OutputFile& file, const char* data, std::size_t n,
                                    std::size_t& written)>;
  explicit TrendRecorder(WriteFn write = {});
  ~TrendRecorder();
  TrendRecorder(const TrendRecorder&) = delete;
  TrendRecorder& operator=(const TrendRecorder&) = delete;

  // Creates or empties the file and queues the header row. Returns the
  // system's reason when the file cannot be opened, else an empty string.
  std::string start(const std::string& path);
  // Appends one sample's line; no disk access. Does nothing unless running.
  void append(int64_t elapsedMs, double positionMm, uint8_t errorFlags, uint8_t referenceStatus,
              int64_t wallMs, int utcOffsetMinutes, std::string_view serial);
  // Writes what is queued and closes the file.
  void stop();

  struct Status {
    bool running = false;
    bool failed = false;   // stopped by a write error
    std::string path;
    std::string error;     // the system's reason of the failure
    uint64_t rows = 0;     // data rows on the disk, the header not counted
    uint64_t bytes = 0;    // file size
  };
  Status status() const;
  bool running() const { return running_.load(std::memory_order_relaxed); }

 private:
  void writerLoop();
  // Writes the whole chunk; false (and the file cut back to its last whole
  // line) when the system refuses.
  bool writeChunk(const std::string& chunk);
  void fail(int err);

  WriteFn write_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string front_, back_;  // the cycle fills front_, the writer empties back_
  bool stopping_ = false;
  std::atomic<bool> running_{false};
  std::thread writer_;
  platform::OutputFile file_;
  std::string path_, error_;
  bool failed_ = false;
  std::atomic<uint64_t> rows_{0}, bytes_{0};
  bool headerPending_ = false;
};

}  // namespace velmora
