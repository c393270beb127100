// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a program keeps of its unit operations: the store the user named
// (strict: no record, no operation) or else the default one (best effort: one
// warning, and the program goes on without it).
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "history/History.h"

namespace velmora::history {

class Recorder {
 public:
  struct Identity {
    std::string program;      // velmora or velmora-cli
    std::string toolVersion;
    std::string operatorName;
  };
  // storeOption: --history, empty when not given. warn receives, once, why a
  // best-effort store failed. Throws StoreError when a named store
  // can take no record.
  Recorder(const std::string& storeOption, Identity identity,
           std::function<void(const std::string&)> warn);
  ~Recorder();

  bool strict() const { return strict_; }
  // Before a unit is written or a file saved: throws StoreError when a named
  // store can take no record now.
  void checkWritable();
  // Completes id, time, station, program, version and operator (time only
  // when empty) and keeps the record. Throws StoreError for a named store.
  // Safe to call from several threads.
  void add(Record record);

 private:
  void warnOnce(const std::string& text);
  std::mutex mutex_;
  std::unique_ptr<Store> store_;
  Identity identity_;
  std::function<void(const std::string&)> warn_;
  bool strict_ = false;
  bool warned_ = false;
};

// The SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256Hex(const std::string& bytes);

}  // namespace velmora::history
