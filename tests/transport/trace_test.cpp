// SPDX-License-Identifier: GPL-3.0-or-later
// The USB trace, read back by a capture viewer as USB traffic.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "sim/SimBackend.h"
#include "usb/Transport.h"
#include "usb/UsbTrace.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Runs exchanges against a simulated unit with a trace attached, then has tshark decode the
// capture file and compares its rows with the bytes the transport held. The fixture gives each
// test a folder of its own and a unit already discovered in slot 0; start() opens the trace and
// attaches it. Tests detach the trace before reading the file back. A full exchange makes four
// rows: submit and completion of the OUT transfer, then of the IN transfer.
struct Row {
  std::string type, endpoint, bus, address, status, data;
};

// tshark's reading of a trace: one row per event.
std::vector<Row> readBack(const fs::path& file) {
  // The fields are asked for in the order of Row's members, and readBack fills them by position.
  // The single quotes keep a path with spaces whole.
  const std::string command = std::string(VELMORA_TSHARK) + " -r '" + file.string() +
                              "' -T fields -E separator=/t -e usb.urb_type -e usb.endpoint_address"
                              " -e usb.bus_id -e usb.device_address -e usb.urb_status -e usb.capdata"
                              " 2>/dev/null";
  std::FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buffer[4096];
  size_t n;
  while (p && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  // The exit status counts too: a capture tshark stops at with an error fails here, even if it
  // printed some rows first.
  EXPECT_EQ(p ? pclose(p) : -1, 0) << out;
  std::vector<Row> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
    // getline yields no cell after a final tab, so a row with empty data splits into five. Filling
    // up to six keeps f[5] valid.
    f.resize(6);
    rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
  }
  return rows;
}

// Lower-case digits without separators, to match the data column: the bytes 0x0a, 0xff give
// "0aff".
std::string hex(const uint8_t* data, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", data[i]);
    s += b;
  }
  return s;
}

class TraceTest : public ::testing::Test {
 protected:
  TraceTest() {
    // Process id and test name together keep tests running side by side out of each other's files.
    dir = fs::temp_directory_path() /
          ("velmora-trace-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    unit = std::make_shared<sim::SimUnit>();
    backend.plug(unit, false);
    t.USBEnumerate();
  }
  ~TraceTest() override { fs::remove_all(dir); }
  // The trace now belongs to both the transport and the caller, so a caller that keeps the result
  // must drop it too before the trace is let go.
  std::shared_ptr<UsbTrace> start(uint64_t limit = kDefaultTraceLimit) {
    std::string error;
    std::shared_ptr<UsbTrace> trace = UsbTrace::open((dir / "unit.pcap").string(), limit, error);
    EXPECT_TRUE(trace) << error;
    t.setTrace(trace);
    return trace;
  }
  fs::path dir;
  sim::SimBackend backend;
  std::shared_ptr<sim::SimUnit> unit;
  // Built from backend, so it must be declared after it: members are constructed in order and
  // destroyed in reverse.
  Transport t{backend};
};

TEST_F(TraceTest, ViewerFindsEveryFrameSentAndReceivedWithTheUnitsBusAndAddress) {
  start();
  t.request().fill(0);
  t.request()[0] = 2;  // register read
  ASSERT_TRUE(t.USB_Anforderung());
  const std::string sent = hex(t.request().data(), 64);
  const std::string received = hex(t.registerReply().data(), 33);
  t.request()[0] = kSensorCommand;
  ASSERT_TRUE(t.USB_Anforderung_Sensormode());
  const std::string poll = hex(t.request().data(), 64);
  const std::string frame = hex(t.reply().data(), 64);
  t.setTrace(nullptr);

  const UsbLocation at = t.slotLocation(0);
  const std::vector<Row> rows = readBack(dir / "unit.pcap");
  // Two exchanges, two transfers each, two events per transfer.
  ASSERT_EQ(rows.size(), 8u);
  // Submit and completion of OUT then IN, for each exchange.
  const struct { const char* type; const char* endpoint; std::string data; } want[] = {
      {"'S'", "0x01", sent},  {"'C'", "0x01", ""}, {"'S'", "0x81", ""}, {"'C'", "0x81", received},
      {"'S'", "0x01", poll},  {"'C'", "0x01", ""}, {"'S'", "0x81", ""}, {"'C'", "0x81", frame},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].type, want[i].type);
    EXPECT_EQ(rows[i].endpoint, want[i].endpoint);
    EXPECT_EQ(rows[i].data, want[i].data);
    EXPECT_EQ(rows[i].bus, std::to_string(at.bus));
    EXPECT_EQ(rows[i].address, std::to_string(at.address));
    if (rows[i].type == "'C'") EXPECT_EQ(rows[i].status, "0");
  }
  // Without this, a bus number left at 0 on both sides would pass the comparison above.
  EXPECT_NE(at.bus, 0);
}

TEST_F(TraceTest, ATransferWithoutReplyCompletesTimedOut) {
  // Faults are keyed by the command byte, here the register read sent below.
  unit->faults[2].noReply = true;
  start();
  t.request().fill(0);
  t.request()[0] = 2;
  EXPECT_FALSE(t.USB_Anforderung());
  t.setTrace(nullptr);
  const std::vector<Row> rows = readBack(dir / "unit.pcap");
  // The request itself went out, so its two rows are there, and the IN transfer still gets a
  // completion, as the last row.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].type, "'C'");
  EXPECT_EQ(rows[3].endpoint, "0x81");
  EXPECT_EQ(rows[3].status, std::to_string(-ETIMEDOUT));
  EXPECT_EQ(rows[3].data, "");
}

TEST_F(TraceTest, TwoFilesTakeTurnsWithinTheLimit) {
  const uint64_t limit = kMinimumTraceLimit;
  auto trace = start(limit);
  t.request().fill(0);
  t.request()[0] = kSensorCommand;
  std::string last;
  for (int i = 0; i < 1500; ++i) {
    // The cast wraps at 256, so the last pass, i = 1499, sends 219 in this byte.
    t.request()[20] = static_cast<uint8_t>(i);  // every request its own bytes
    ASSERT_TRUE(t.USB_Anforderung_Sensormode());
  }
  last = hex(t.request().data(), 64);
  t.setTrace(nullptr);
  trace.reset();

  const fs::path newer = dir / "unit.pcap", older = dir / "unit.pcap.1";
  ASSERT_TRUE(fs::exists(older));
  // Half the limit for each file keeps the two together within it.
  EXPECT_LE(fs::file_size(newer), limit / 2);
  EXPECT_LE(fs::file_size(older), limit / 2);
  // Both open as captures; the newer one ends with the last request.
  const std::vector<Row> rows = readBack(newer);
  ASSERT_GE(rows.size(), 4u);
  // The last exchange fills the final four rows, and the first of them, the OUT submit, carries
  // the request bytes.
  EXPECT_EQ(rows[rows.size() - 4].data, last);
  EXPECT_GT(readBack(older).size(), 100u);
}

TEST(UsbTraceOpen, AFileThatCannotBeWrittenIsRefusedAtOnceWithTheReason) {
  const struct {
    const char* path;
    std::string reason;
  } cases[] = {
      {"/nonexistent-folder/unit.pcap", systemReason(ENOENT)},  // in the test's own language
      {"/dev/full", "Not a regular file."},  // a device is not written over, nor waited on
  };
  // The message has to name the path as well as the reason.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(UsbTrace::open(c.path, kDefaultTraceLimit, error), nullptr) << c.path;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace velmora
