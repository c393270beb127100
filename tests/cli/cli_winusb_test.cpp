// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli over the WinUSB backend, in process, with a scripted system
// behind it: the units listed by their device paths, read and written as on
// Linux; and what a build without the history store or the trace says.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "cli/CliCommands.h"
#include "history/History.h"
#include "transport/ScriptedWindows.h"
#include "usb/UsbTrace.h"
#include "usb/WinusbBackend.h"

namespace velmora {
namespace {

using testing::linesOf;
using testing::ScriptedWindows;

// The command line runs here in process, with run() handing it a WinusbBackend that sits on the
// fixture's scripted system. Each run() builds a new backend but keeps the same system, so units,
// faults and received packets carry over between runs of one test, while out and err hold the last
// run alone. A unit's place in system.members is the number that -u selects. The build test at the
// end needs no fixture and compares the program's words with the reasons the stores and the trace
// give for being absent.
constexpr char kPath0[] = R"(\\?\usb#vid_4242&pid_f2d6#5&1a2b3c&0&2#{bf1725ff-ff23-44bc-9e2c-bc26c41b5088})";
constexpr char kPath1[] = R"(\\?\usb#vid_4242&pid_f2d6#5&1a2b3c&0&3#{bf1725ff-ff23-44bc-9e2c-bc26c41b5088})";

class CliWinusb : public ::testing::Test {
 protected:
  CliWinusb() {
    for (const char* p : {kPath0, kPath1}) {
      testing::ScriptedMember m;
      m.path = p;
      system.members.push_back(m);
    }
  }
  int run(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    // The backend is gone before run() returns, so a test that counts open files and interfaces
    // afterwards sees the state after its destructor.
    WinusbBackend backend(system.api());
    return cli::runCli(args, out, err, &backend);
  }
  ScriptedWindows system;
  std::ostringstream out, err;
};

TEST_F(CliWinusb, ListShowsEachUnitsDevicePath) {
  ASSERT_EQ(run({"list"}), 0) << err.str();
  const std::vector<std::string> lines = linesOf(out.str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string("0\tVelmora 2016: USB Version 2.61 PID F2D6\t") + kPath0);
  EXPECT_EQ(lines[1], std::string("1\tVelmora 2016: USB Version 2.61 PID F2D6\t") + kPath1);
  EXPECT_EQ(system.openInterfaces(), 0u) << "every unit is closed again";
  EXPECT_EQ(system.openFiles(), 0u);
}

TEST_F(CliWinusb, NoUnitAndASilentUnitAreExitThree) {
  system.members[1].unit->faults[2].noReply = true;
  EXPECT_EQ(run({"read", "-u", "1"}), 3);
  EXPECT_NE(err.str().find("transfer failed"), std::string::npos) << err.str();
  system.members.clear();
  EXPECT_EQ(run({"list"}), 3);
  EXPECT_EQ(err.str(), "velmora-cli: no unit found\n");
}

TEST_F(CliWinusb, ReadAndVerifyGoThroughThePipes) {
  ASSERT_EQ(run({"read", "--json", "-u", "1"}), 0) << err.str();
  EXPECT_NE(out.str().find(std::string("\"path\": ") + "\"\\\\\\\\?\\\\usb#"), std::string::npos) << out.str();
  EXPECT_EQ(system.members[1].unit->received.size(), 2u);
  EXPECT_TRUE(system.members[0].unit->received.empty());
}

TEST(CliBuild, WhatTheBuildLeavesOutIsSaidInTheHelpAndWhenAskedFor) {
  std::ostringstream out, err;
  ASSERT_EQ(cli::runCli({"--help"}, out, err), 0);
  const std::string stores = history::storesAbsentReason();
  const std::string trace = UsbTrace::absentReason();
  // Both sides are truth values, so this holds in any build: the heading appears exactly when at
  // least one reason is not empty.
  EXPECT_EQ(out.str().find("Not in this build") != std::string::npos, !stores.empty() || !trace.empty());
  if (!stores.empty()) {
    EXPECT_NE(out.str().find(stores), std::string::npos);
    std::ostringstream o, e;
    EXPECT_EQ(cli::runCli({"--simulate", "--history", "h.sqlite", "save", "-"}, o, e), 2);
    EXPECT_EQ(e.str(), "velmora-cli: history: " + stores + "\n");
    EXPECT_TRUE(o.str().empty()) << "no file without its record";
  }
  if (!trace.empty()) {
    EXPECT_NE(out.str().find(trace), std::string::npos);
    std::ostringstream o, e;
    EXPECT_EQ(cli::runCli({"--simulate", "--trace", "t.pcap", "read"}, o, e), 2);
    EXPECT_EQ(e.str(), "velmora-cli: cannot write the trace: " + trace + "\n");
  }
}

}  // namespace
}  // namespace velmora
