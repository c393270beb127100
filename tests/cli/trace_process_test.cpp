// SPDX-License-Identifier: GPL-3.0-or-later
// --trace of both programs: the file a capture viewer opens as USB traffic,
// and a file that cannot be written refused at the start. The trace's and the
// history server's libraries are loaded only by those who use them.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "RunProgram.h"

namespace velmora {
namespace {

using testing::EnvironmentWithout;
using testing::ProgramRun;
using testing::runProgram;
using testing::runProgramIn;
using testing::tempPath;

// "endpoint<TAB>data" of every event tshark reads in the file, and whether it
// read the file as USB.
std::vector<std::string> usbEvents(const std::string& file) {
  const std::string command = std::string(VELMORA_TSHARK) + " -r '" + file +
                              "' -Y usb -T fields -e usb.urb_type -e usb.endpoint_address -e usb.capdata"
                              " 2>/dev/null";
  std::FILE* p = popen(command.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(p), 0);
  return testing::linesOf(out);
}

// Completions of IN transfers that brought data.
size_t replies(const std::vector<std::string>& rows) {
  const std::string in = "'C'\t0x81\t";
  size_t n = 0;
  for (const std::string& r : rows) n += r.rfind(in, 0) == 0 && r.size() > in.size();
  return n;
}

size_t countPrefix(const std::vector<std::string>& rows, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& r : rows) n += r.rfind(prefix, 0) == 0;
  return n;
}

TEST(TraceProcess, TheCommandLinesTraceHoldsEveryPollItSent) {
  const std::string file = tempPath("watch.pcap");
  const ProgramRun r = runProgram({"--simulate", "--trace", file, "watch", "--count", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = usbEvents(file);
  // The sensor requests (command 6) as they went out, and their replies back.
  EXPECT_GE(countPrefix(rows, "'S'\t0x01\t06"), 5u) << rows.size();
  EXPECT_EQ(replies(rows), countPrefix(rows, "'S'\t0x01"));
  std::remove(file.c_str());
}

TEST(TraceProcess, TheDemoWindowsTraceOpensAsUsbTraffic) {
  const std::string file = tempPath("demo.pcap");
  const EnvironmentWithout env =
      EnvironmentWithout({"QT_QPA_PLATFORM"}).add("QT_QPA_PLATFORM=offscreen");
  const ProgramRun r =
      runProgramIn(env.get(), {"--demo", "--exit-after-start", "--trace", file}, VELMORA_WINDOW);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = usbEvents(file);
  // The start-up's register read (2) and parameter reads (4).
  EXPECT_EQ(countPrefix(rows, "'S'\t0x01\t02"), 1u) << rows.size();
  EXPECT_GE(countPrefix(rows, "'S'\t0x01\t04"), 1u);
  EXPECT_GE(replies(rows), 2u);
  EXPECT_EQ(countPrefix(rows, "'S'\t0x01"), countPrefix(rows, "'C'\t0x01"));
  EXPECT_EQ(countPrefix(rows, "'S'\t0x81"), countPrefix(rows, "'C'\t0x81"));
  std::remove(file.c_str());
}

TEST(TraceProcess, ATraceThatCannotBeWrittenStopsBothProgramsAtTheStart) {
  const std::string file = "/nonexistent-folder/unit.pcap";
  // No display: the window refuses before it needs one. The reason in English.
  const EnvironmentWithout env =
      EnvironmentWithout({"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LANG", "LANGUAGE",
                          "LC_MESSAGES"})
          .add("LC_ALL=C");
  for (const char* program : {VELMORA_CLI, VELMORA_WINDOW}) {
    const std::vector<std::string> args =
        std::string(program) == VELMORA_CLI
            ? std::vector<std::string>{"--simulate", "--trace", file, "list"}
            : std::vector<std::string>{"--demo", "--trace", file};
    const ProgramRun r = runProgramIn(env.get(), args, program);
    EXPECT_EQ(r.status, 2) << program;
    EXPECT_NE(r.err.find("cannot write the trace: " + file + ": No such file or directory"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "") << program;
  }
}

TEST(TraceProcess, NeitherProgramTracesOverTheHistoryStore) {
  const std::string store = tempPath("store.sqlite");
  testing::writeText(store, "the station's records");
  const EnvironmentWithout env =
      EnvironmentWithout({"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LANG", "LANGUAGE",
                          "LC_MESSAGES"})
          .add("LC_ALL=C");
  for (const char* program : {VELMORA_CLI, VELMORA_WINDOW}) {
    const std::vector<std::string> args =
        std::string(program) == VELMORA_CLI
            ? std::vector<std::string>{"--simulate", "--trace", store, "--history", store, "list"}
            : std::vector<std::string>{"--demo", "--trace", store, "--history", store};
    const ProgramRun r = runProgramIn(env.get(), args, program);
    EXPECT_EQ(r.status, 2) << program;
    EXPECT_NE(r.err.find("cannot write the trace: " + store + ": It is the same file as the history store."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(testing::slurp(store), "the station's records") << program;
  }
  std::remove(store.c_str());
}

// Which of the libraries that only some runs need a run loaded, as the
// dynamic linker reports it.
TEST(TraceProcess, OnlyARunThatUsesThemLoadsTheTraceAndServerLibraries) {
  const std::string file = tempPath("loaded.pcap");
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    bool pcap;
  };
  const Case cases[] = {
      {"window", VELMORA_WINDOW, {"--demo", "--exit-after-start"}, false},
      {"window with a trace", VELMORA_WINDOW, {"--demo", "--exit-after-start", "--trace", file}, true},
      {"command line", VELMORA_CLI, {"--simulate", "read"}, false},
      {"command line with a trace", VELMORA_CLI, {"--simulate", "--trace", file, "read"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EnvironmentWithout env =
        EnvironmentWithout({"QT_QPA_PLATFORM", "LD_DEBUG"}).add("QT_QPA_PLATFORM=offscreen").add("LD_DEBUG=files");
    const ProgramRun r = runProgramIn(env.get(), c.args, c.program);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.err.find("file=libc.so.6"), std::string::npos) << "the linker reports what it loads";
    EXPECT_EQ(r.err.find("file=libpcap") != std::string::npos, c.pcap);
    EXPECT_EQ(r.err.find("file=libpq"), std::string::npos);
    EXPECT_EQ(r.err.find("file=libcrypto"), std::string::npos);
  }
  std::remove(file.c_str());
}

}  // namespace
}  // namespace velmora
