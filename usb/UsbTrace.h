// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A record of the bulk traffic with the units, in the capture format of the
// Linux USB monitor (pcap, link type USB Linux memory-mapped), so that the
// usual capture viewers open it as USB traffic. Every transfer is a submit
// event and a completion event with the same id; a failed or timed-out
// transfer completes with a negative errno in its status.
//
// The record is bounded: it writes FILE until that holds half the limit,
// then FILE becomes FILE.1 (replacing the older one) and a new FILE starts.
// The two files together never exceed the limit.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/FileChecks.h"
#include "usb/UsbBackend.h"

namespace velmora {

constexpr uint64_t kTraceMegabyte = 1000 * 1000;
constexpr uint64_t kDefaultTraceLimit = 100 * kTraceMegabyte;
// The smallest limit that still leaves each file room for many frames.
constexpr uint64_t kMinimumTraceLimit = 64 * 1024;

class UsbTrace {
 public:
  // Starts a new record in path, replacing what is there, but only a
  // regular file that is none of `kept` (the program's inputs, log and
  // history store), nor reached through another user's link (FileChecks.h);
  // neither may its older half be one of them. Returns nullptr and says why
  // in error when the file cannot be written; the file is untouched then.
  static std::unique_ptr<UsbTrace> open(const std::string& path, uint64_t limitBytes,
                                        std::string& error, std::vector<KeptFile> kept = {});
  // Empty where this build can trace; otherwise, in one line, why it cannot
  // (open then refuses every file with it).
  static std::string absentReason();
  ~UsbTrace();
  UsbTrace(const UsbTrace&) = delete;
  UsbTrace& operator=(const UsbTrace&) = delete;

  const std::string& path() const { return path_; }
  // The older half of the record.
  std::string olderPath() const { return path_ + ".1"; }
  uint64_t limit() const { return limit_; }

  // A transfer handed to the unit: OUT with its data, IN with the length asked
  // for. Returns the transfer's id for its completion.
  uint64_t submit(const UsbLocation& at, uint8_t endpoint, const uint8_t* data, int length);
  // Its completion: status 0 or a negative errno; moved bytes (IN: data).
  void complete(uint64_t id, const UsbLocation& at, uint8_t endpoint, int status,
                const uint8_t* data, int moved);

  // Called once, on the thread that met it, when writing failed and the
  // record stopped (the disk is full, the file went away).
  std::function<void(const std::string& reason)> failed;
  // The reason, once the record stopped; empty while it runs.
  std::string failure() const;

 private:
  UsbTrace() = default;
  void write(uint64_t id, char type, const UsbLocation& at, uint8_t endpoint, int status,
             uint32_t urbLength, const uint8_t* data, uint32_t captured, char dataFlag);
  bool startFile(std::string& error);
  // Runs one step under the lock and tells `failed` when it stopped the record.
  template <class Step>
  void record(Step&& step);
  void stop(const std::string& reason);

  mutable std::mutex mutex_;
  std::string path_;
  std::vector<KeptFile> kept_;
  uint64_t limit_ = kDefaultTraceLimit;
  struct Pcap;
  std::unique_ptr<Pcap> pcap_;
  uint64_t nextId_ = 1;
  std::string failure_;
};

// The trace a program is asked for when it starts, with its limit in
// megabytes. Both programs refuse to run on when it cannot be written (a
// trace that is not written is no trace); message then says so in one line,
// in German when german is set.
inline std::shared_ptr<UsbTrace> startTraceOfRun(const std::string& path, uint64_t limitMb,
                                                 std::vector<KeptFile> kept, std::string& message,
                                                 bool german = false) {
  std::string error;
  std::shared_ptr<UsbTrace> trace = UsbTrace::open(path, limitMb * kTraceMegabyte, error, std::move(kept));
  if (!trace)
    message = (german ? "Der USB-Mitschnitt kann nicht geschrieben werden: " : "cannot write the trace: ") + error;
  return trace;
}

}  // namespace velmora
