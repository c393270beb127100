// SPDX-License-Identifier: GPL-3.0-or-later
#include "usb/UsbTrace.h"

#include <pcap/pcap.h>
#include <pcap/usb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/QuotedText.h"
#include "platform/SharedLibrary.h"

namespace velmora {

namespace {

static_assert(sizeof(pcap_usb_header_mmapped) == 64, "the monitor's header is 64 bytes");

constexpr uint8_t kBulkTransfer = 3;  // the monitor's transfer type numbers
constexpr int kSnapLength = 65535;

// libpcap is loaded when a trace is first started: linked, it would be
// relocated at every start of the window.
struct LibPcap {
  LibPcap() {
    lib.bind(pcap_close, "pcap_close");
    lib.bind(pcap_dump, "pcap_dump");
    lib.bind(pcap_dump_close, "pcap_dump_close");
    lib.bind(pcap_dump_flush, "pcap_dump_flush");
    lib.bind(pcap_dump_fopen, "pcap_dump_fopen");
    lib.bind(pcap_dump_ftell64, "pcap_dump_ftell64");
    lib.bind(pcap_geterr, "pcap_geterr");
    lib.bind(pcap_open_dead_with_tstamp_precision, "pcap_open_dead_with_tstamp_precision");
  }
  // Null when the library or one of its functions is missing.
  static const LibPcap* get(std::string& error) {
    static const LibPcap pcap;
    error = pcap.lib.error();
    return error.empty() ? &pcap : nullptr;
  }
  SharedLibrary lib{"libpcap.so.0.8"};
  decltype(&::pcap_close) pcap_close = nullptr;
  decltype(&::pcap_dump) pcap_dump = nullptr;
  decltype(&::pcap_dump_close) pcap_dump_close = nullptr;
  decltype(&::pcap_dump_flush) pcap_dump_flush = nullptr;
  decltype(&::pcap_dump_fopen) pcap_dump_fopen = nullptr;
  decltype(&::pcap_dump_ftell64) pcap_dump_ftell64 = nullptr;
  decltype(&::pcap_geterr) pcap_geterr = nullptr;
  decltype(&::pcap_open_dead_with_tstamp_precision) pcap_open_dead_with_tstamp_precision = nullptr;
};

}  // namespace

std::string UsbTrace::absentReason() { return ""; }

struct UsbTrace::Pcap {
  explicit Pcap(const LibPcap& l) : lib(l) {}
  const LibPcap& lib;
  pcap_t* dead = nullptr;
  pcap_dumper_t* dumper = nullptr;
  ~Pcap() {
    if (dumper) lib.pcap_dump_close(dumper);
    if (dead) lib.pcap_close(dead);
  }
};

std::unique_ptr<UsbTrace> UsbTrace::open(const std::string& path, uint64_t limitBytes,
                                         std::string& error, std::vector<KeptFile> kept) {
  std::unique_ptr<UsbTrace> trace(new UsbTrace);
  trace->path_ = path;
  trace->kept_ = std::move(kept);
  // The older half replaces whatever stands under its name, so that must not
  // be a file kept either.
  if (const FileCheck older = checkNotKept(trace->olderPath(), trace->kept_); !older.ok()) {
    error = shownName(trace->olderPath()) + ": " + older.reason();
    return nullptr;
  }
  trace->limit_ = std::max(limitBytes, kMinimumTraceLimit);
  const LibPcap* lib = LibPcap::get(error);
  if (!lib) {
    error = "libpcap: " + error;
    return nullptr;
  }
  trace->pcap_ = std::make_unique<Pcap>(*lib);
  trace->pcap_->dead =
      lib->pcap_open_dead_with_tstamp_precision(DLT_USB_LINUX_MMAPPED, kSnapLength, PCAP_TSTAMP_PRECISION_MICRO);
  if (!trace->pcap_->dead) {
    error = "libpcap: out of memory";
    return nullptr;
  }
  if (!trace->startFile(error)) return nullptr;
  return trace;
}

UsbTrace::~UsbTrace() = default;

bool UsbTrace::startFile(std::string& error) {
  // Opened here rather than by name in libpcap, which takes "-" for standard
  // output and would open whatever is there.
  platform::WritableFile file;
  const FileCheck check = openForWriting(path_, WriteMode::Replace, kept_, file);
  if (!check.ok()) {
    error = shownName(path_) + ": " + check.reason();
    return false;
  }
  int streamError = 0;
  std::FILE* f = file.takeStream(streamError);
  if (!f) {
    error = shownName(path_) + ": " + systemReason(streamError);
    return false;
  }
  pcap_->dumper = pcap_->lib.pcap_dump_fopen(pcap_->dead, f);
  if (!pcap_->dumper) {
    error = shownName(path_) + ": " + pcap_->lib.pcap_geterr(pcap_->dead);
    std::fclose(f);
    return false;
  }
  // The file header goes out at once, so that a file that cannot take it
  // fails now and not at the first frame.
  if (pcap_->lib.pcap_dump_flush(pcap_->dumper) != 0) {
    error = shownName(path_) + ": " + systemReason(errno);
    pcap_->lib.pcap_dump_close(pcap_->dumper);
    pcap_->dumper = nullptr;
    return false;
  }
  return true;
}

uint64_t UsbTrace::submit(const UsbLocation& at, uint8_t endpoint, const uint8_t* data, int length) {
  const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
  const bool out = (endpoint & 0x80) == 0;
  uint64_t id = 0;
  // OUT carries its data; IN only says how much it asks for ('<': no data).
  record([&] {
    id = nextId_++;
    write(id, 'S', at, endpoint, -EINPROGRESS, n, out ? data : nullptr, out ? n : 0, out ? 0 : '<');
  });
  return id;
}

void UsbTrace::complete(uint64_t id, const UsbLocation& at, uint8_t endpoint, int status,
                        const uint8_t* data, int moved) {
  const uint32_t n = moved > 0 ? static_cast<uint32_t>(moved) : 0;
  const bool in = (endpoint & 0x80) != 0;
  record([&] {
    write(id, 'C', at, endpoint, status, n, in ? data : nullptr, in ? n : 0, in && n ? 0 : '>');
    // Each completion reaches the disk: a record is for the moment things go wrong.
    if (pcap_->dumper && pcap_->lib.pcap_dump_flush(pcap_->dumper) != 0) stop(systemReason(errno));
  });
}

template <class Step>
void UsbTrace::record(Step&& step) {
  std::function<void(const std::string&)> tell;
  std::string reason;
  {
    std::lock_guard lock(mutex_);
    const bool wasRunning = failure_.empty();
    step();
    if (wasRunning && !failure_.empty()) {
      tell = failed;
      reason = failure_;
    }
  }
  // Outside the lock: the receiver may look at the record again.
  if (tell) tell(reason);
}

void UsbTrace::write(uint64_t id, char type, const UsbLocation& at, uint8_t endpoint, int status,
                     uint32_t urbLength, const uint8_t* data, uint32_t captured, char dataFlag) {
  if (!pcap_->dumper) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();

  pcap_usb_header_mmapped h{};
  h.id = id;
  h.event_type = static_cast<uint8_t>(type);
  h.transfer_type = kBulkTransfer;
  h.endpoint_number = endpoint;
  h.device_address = at.address;
  h.bus_id = at.bus;
  h.setup_flag = '-';  // no setup packet on a bulk pipe
  h.data_flag = dataFlag;
  h.ts_sec = us / 1000000;
  h.ts_usec = static_cast<int32_t>(us % 1000000);
  h.status = status;
  h.urb_len = urbLength;
  h.data_len = data ? captured : 0;

  std::vector<u_char> packet(sizeof h + h.data_len);
  std::memcpy(packet.data(), &h, sizeof h);
  if (h.data_len) std::memcpy(packet.data() + sizeof h, data, h.data_len);

  // The older half gives way when this one is full.
  const int64_t at_ = pcap_->lib.pcap_dump_ftell64(pcap_->dumper);
  const uint64_t recordSize = sizeof(pcap_pkthdr) + packet.size();
  if (at_ >= 0 && static_cast<uint64_t>(at_) + recordSize > limit_ / 2) {
    pcap_->lib.pcap_dump_close(pcap_->dumper);
    pcap_->dumper = nullptr;
    if (std::rename(path_.c_str(), olderPath().c_str()) != 0) {
      stop(shownName(olderPath()) + ": " + systemReason(errno));
      return;
    }
    std::string error;
    if (!startFile(error)) {
      stop(error);
      return;
    }
  }

  pcap_pkthdr ph{};
  ph.ts.tv_sec = static_cast<time_t>(h.ts_sec);
  ph.ts.tv_usec = h.ts_usec;
  ph.caplen = ph.len = static_cast<bpf_u_int32>(packet.size());
  pcap_->lib.pcap_dump(reinterpret_cast<u_char*>(pcap_->dumper), &ph, packet.data());
}

void UsbTrace::stop(const std::string& reason) {
  if (pcap_->dumper) pcap_->lib.pcap_dump_close(pcap_->dumper);
  pcap_->dumper = nullptr;
  if (failure_.empty()) failure_ = reason.empty() ? std::string("write error") : reason;
}

std::string UsbTrace::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace velmora
