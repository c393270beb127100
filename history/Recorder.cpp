// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/Recorder.h"

#include <nettle/sha2.h>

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

// nettle rather than OpenSSL: a small library whose linking costs a start
// next to nothing.
std::string sha256Hex(const std::string& bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < sizeof digest; ++i) {
    s += hex[digest[i] >> 4];
    s += hex[digest[i] & 15];
  }
  return s;
}

}  // namespace velmora::history
