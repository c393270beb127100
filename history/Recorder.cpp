// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/Recorder.h"

#include <chrono>

#include "history/Stores.h"
#include "platform/System.h"

namespace velmora::history {

// Keeps records of unit operations in one store, under a policy fixed at construction: a named
// store's failure to open or take a record is thrown to the caller, the default store's becomes a
// single warning. add() keeps a record in one call, while begin() and then complete() keep it in
// two, around the work itself. Methods that use the store hold mutex_ and do nothing once store_
// is null.
Recorder::Recorder(const std::string& storeOption, Identity identity,
                   std::function<void(const std::string&)> warn,
                   std::function<void(const std::string&)> notice)
    : identity_(std::move(identity)), warn_(std::move(warn)), notice_(std::move(notice)) {
  const std::string named = namedStore(storeOption);
  strict_ = !named.empty();
  auto told = [this](const std::string& line) {
    // spooled() hangs on this wording: a notice phrased otherwise leaves the flag false.
    if (line.find("cannot be reached") != std::string::npos) spooled_ = true;
    if (notice_) notice_(line);
  };
  if (strict_) {
    store_ = openStore(named, defaultStorePath());
    store_->setNotice(told);
    return;
  }
  try {
    store_ = openStore(defaultStorePath(), defaultStorePath());
    store_->setNotice(told);
  } catch (const StoreError& e) {
    // When opening fails, store_ stays null and later calls return early.
    warnOnce(e.what());
  }
}

Recorder::~Recorder() = default;

void Recorder::warnOnce(const std::string& text) {
  if (warned_) return;
  warned_ = true;
  if (warn_) warn_(text);
}

void Recorder::checkWritable() {
  std::lock_guard lock(mutex_);
  if (!store_) return;
  try {
    store_->checkWritable();
  } catch (const StoreError& e) {
    if (strict_) throw;
    warnOnce(e.what());
    // Dropped for the rest of the run, so later records are skipped without another try; add()
    // keeps its store after a failure.
    store_.reset();
  }
}

namespace {

void identify(Record& r, const Recorder::Identity& identity) {
  if (r.id.empty()) r.id = newRecordId();
  // Filled as a pair: a caller who sets time keeps its own timeMs too.
  if (r.time.empty()) std::tie(r.time, r.timeMs) = timeNow();
  r.station = stationName();
  r.program = identity.program;
  r.toolVersion = identity.toolVersion;
  r.operatorName = identity.operatorName;
}

}  // namespace

void Recorder::add(Record r) {
  identify(r, identity_);
  std::lock_guard lock(mutex_);
  if (!store_) return;
  try {
    store_->add(storable(std::move(r)));
  } catch (const StoreError& e) {
    if (strict_) throw;
    warnOnce(e.what());
  }
}

void Recorder::begin(Record& r) {
  identify(r, identity_);
  r.state = kBegun;
  r.outcome = kUnknownOutcome;
  std::lock_guard lock(mutex_);
  if (!store_) return;
  try {
    // The same values as the outcome will carry: a field the store would
    // refuse is refused now, before anything is touched.
    store_->add(storable(r));
  } catch (const StoreError& e) {
    if (strict_) throw;
    warnOnce(e.what());
    store_.reset();
  }
}

void Recorder::complete(Record r) {
  // No identify() here: the id must be the one begin() put into the caller's record, since the
  // begun record is replaced by id.
  r.state = kDone;
  std::lock_guard lock(mutex_);
  if (!store_) return;
  try {
    store_->add(storable(std::move(r)));
  } catch (const StoreError& e) {
    if (strict_) throw;
    warnOnce(e.what());
  }
}

void Recorder::forwardSpool() {
  std::lock_guard lock(mutex_);
  if (!store_ || forwardLeftMs_ <= 0) return;
  const auto start = std::chrono::steady_clock::now();
  try {
    store_->forward(forwardLeftMs_);
  } catch (const StoreError& e) {
    // The records wait for the next run; this one's are kept.
    if (notice_) notice_(e.what());
  }
  // Time is charged after a failure too. With 1000 left, a call of 300 ms leaves 700; one of 1200
  // ms leaves -200, and the next call returns at once.
  forwardLeftMs_ -= static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
}

std::string sha256Hex(const std::string& bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (const uint8_t b : platform::sha256(bytes)) {
    // High half first: 0xA7 gives a, then 7.
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

}  // namespace velmora::history
