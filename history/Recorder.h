// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a program keeps of its unit operations: the store the user named
// (strict: no record, no operation) or else the default one (best effort: one
// warning, and the program goes on without it).
#include <atomic>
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
  // notice receives, once each, what a user should know while the work
  // goes on: records spooled, records set aside.
  Recorder(const std::string& storeOption, Identity identity,
           std::function<void(const std::string&)> warn,
           std::function<void(const std::string&)> notice = {});
  ~Recorder();

  bool strict() const { return strict_; }
  // Before a unit is written or a file saved: throws StoreError when a named
  // store can take no record now.
  void checkWritable();
  // Completes id, time, station, program, version and operator (time only
  // when empty) and keeps the record. Throws StoreError for a named store.
  // Safe to call from several threads.
  void add(Record record);

  // Before a unit or a file is touched: completes the record as add() does
  // and keeps it as begun (state kBegun, outcome unknown), a real write in
  // the store the outcome will go to, with the same values. Throws
  // StoreError when a named store does not keep it: then nothing may be
  // touched. A best-effort store warns once and lets the work go on.
  void begin(Record& record);
  // The outcome of a begun record (same id and time). Throws StoreError for
  // a named store that does not keep it: the begun record stays, saying the
  // unit or file was touched and the outcome is unknown.
  void complete(Record record);
  // What waits for a line's server is sent, for at most budgetMs in all of
  // the program's run.
  void forwardSpool();

  // Records went to the spool in this run (the server could not be reached).
  bool spooled() const { return spooled_; }

 private:
  void warnOnce(const std::string& text);
  std::mutex mutex_;
  std::unique_ptr<Store> store_;
  Identity identity_;
  std::function<void(const std::string&)> warn_;
  std::function<void(const std::string&)> notice_;
  bool strict_ = false;
  bool warned_ = false;
  bool spooled_ = false;
  int forwardLeftMs_ = 1000;  // forwarding never keeps a run waiting longer
};

// The SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256Hex(const std::string& bytes);

}  // namespace velmora::history
