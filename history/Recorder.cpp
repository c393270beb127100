// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/Recorder.h"

#include "platform/System.h"

namespace velmora::history {

Recorder::Recorder(const std::string& storeOption, Identity identity,
                   std::function<void(const std::string&)> warn)
    : identity_(std::move(identity)), warn_(std::move(warn)) {
  const std::string named = namedStore(storeOption);
  strict_ = !named.empty();
  if (strict_) {
    store_ = openStore(named, defaultStorePath());
    return;
  }
  try {
    store_ = openStore(defaultStorePath(), defaultStorePath());
  } catch (const StoreError& e) {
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
    store_.reset();
  }
}

void Recorder::add(Record r) {
  if (r.id.empty()) r.id = newRecordId();
  if (r.time.empty()) std::tie(r.time, r.timeMs) = timeNow();
  r.station = stationName();
  r.program = identity_.program;
  r.toolVersion = identity_.toolVersion;
  r.operatorName = identity_.operatorName;
  std::lock_guard lock(mutex_);
  if (!store_) return;
  try {
    store_->add(r);
  } catch (const StoreError& e) {
    if (strict_) throw;
    warnOnce(e.what());
  }
}

std::string sha256Hex(const std::string& bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (const uint8_t b : platform::sha256(bytes)) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

}  // namespace velmora::history
