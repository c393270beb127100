// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli save: the file the window would save, and how it is written.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CliSession.h"
#include "CliTestSupport.h"
#include "parameters/EepFile.h"

// The tests run as a process are Linux only; the Windows build runs those in
// process (CliSession).
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "GermanLocale.h"
#include "RunProgram.h"
#endif

namespace velmora {
namespace {

using testing::CliSession;
using testing::defaultParameterFrame;
using testing::crlfLines;
using testing::kLabel;
using testing::slurp;
using testing::tempPath;
using testing::writeText;

TEST_F(CliSession, SaveTakesTheSettingsAsTheWindowShowsThemAfterARead) {
  struct Case {
    const char* name;
    std::map<int, uint8_t> registers;  // changes to the unit's registers
    std::map<int, uint8_t> memory;     // changes to its parameter memory
    std::map<int, int> lines;          // expected file lines (from 1)
  };
  const Case cases[] = {
      {"as read", {}, {}, {{1, 0x72}, {3, 0x10}, {19, 1}, {26, 0xE8}, {27, 3}, {40, 1}, {41, 0}}},
      {"three-entry list, ttl entry", {{0, 0x48}}, {{40, 1}}, {{1, 0x48}, {41, 1}}},
      {"four-entry list: ttl moves 1µm to 5µm", {{0, 0x72}}, {{40, 1}}, {{1, 0x7C}, {41, 0}}},
      {"code without entry is sent as 0", {{0, 0x65}}, {}, {{1, 0x60}}},
      {"direction and bit 4", {{2, 0x2F}}, {}, {{3, 0x3F}}},
      {"constants in 13..15", {{13, 0}, {14, 0}, {15, 0}}, {}, {{14, 14}, {15, 15}, {16, 16}}},
      {"flags by bit 0, reference only by 1", {}, {{27, 254}, {29, 3}, {39, 2}},
       {{28, 0}, {30, 1}, {40, 0}}},
      {"spacing and carried bytes", {}, {{25, 188}, {26, 0}, {16, 9}, {23, 8}, {38, 7}},
       {{26, 188}, {27, 0}, {17, 9}, {24, 8}, {39, 7}}},
      {"bytes beyond 40 are 0", {}, {{41, 5}, {62, 5}}, {{42, 0}, {63, 0}}},
  };
  for (const Case& c : cases) {
    restore();
    for (const auto& [k, v] : c.registers) unit->registers[k] = v;
    for (const auto& [k, v] : c.memory) unit->parameterMemory[k] = v;
    const std::string path = tempPath("table.EEP");
    ASSERT_EQ(run({"save", path}), 0) << c.name << err.str();
    const auto lines = crlfLines(slurp(path));
    ASSERT_EQ(lines.size(), 68u) << c.name;
    for (const auto& [n, v] : c.lines) EXPECT_EQ(lines[n - 1], std::to_string(v)) << c.name << " line " << n;
  }
}

#ifndef _WIN32

using testing::ProgramRun;
using testing::runProgram;
using testing::savedFile;

TEST(CliProcess, SaveWritesTheFileTheWindowWouldSaveAfterARead) {
  const std::string path = tempPath("save.EEP");
  const ProgramRun r = runProgram({"--simulate", "save", path});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = slurp(path);
  // Compared as a whole, so a change in any byte, line end or text line shows here. The five
  // strings become the lines after the 63 parameter lines, 63 + 5 = 68.
  EXPECT_EQ(bytes, writeEepFile(defaultParameterFrame(), {kLabel, "0", "0", "0", "0"}));
  const auto lines = crlfLines(bytes);
  ASSERT_EQ(lines.size(), 68u);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  for (int n = 31; n <= 38; ++n) EXPECT_EQ(lines[n - 1], std::to_string(n - 30)) << "line " << n;
  EXPECT_EQ(lines[63], "Device_verbunden : " + kLabel);
}

// The save must neither write through a link that already stands under the .part name nor remove
// it, and a link given as the target must survive.
TEST(CliProcess, SaveFollowsNoPlantedLinkAndKeepsLinksAndModes) {
  const std::string path = tempPath("safe.EEP");
  const std::string victim = tempPath("victim");
  writeText(victim, "keep");
  ::unlink((path + ".part").c_str());
  ASSERT_EQ(::symlink(victim.c_str(), (path + ".part").c_str()), 0);
  ASSERT_EQ(runProgram({"--simulate", "save", path}).status, 0);
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_EQ(crlfLines(slurp(path)).size(), 68u);
  struct stat st {};
  // lstat looks at the link itself; stat would follow it to the victim and could not tell that the
  // link is still there.
  EXPECT_TRUE(::lstat((path + ".part").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  ::unlink((path + ".part").c_str());

  // A link stays a link and its file gets the data, with its mode.
  const std::string link = tempPath("link.EEP");
  writeText(path, "old");
  // A narrow mode, set once the file exists, shows whether the save keeps the old file's mode or
  // gives it a new one.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ::unlink(link.c_str());
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  ASSERT_EQ(runProgram({"--simulate", "save", link}).status, 0);
  EXPECT_TRUE(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_EQ(crlfLines(slurp(path)).size(), 68u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ::unlink(link.c_str());
  ::unlink(path.c_str());
  ::unlink(victim.c_str());
}

TEST(CliProcess, SaveRefusesAReadOnlyFileWithTheReasonInTheUsersLanguage) {
  const std::string path = tempPath("golden.EEP");
  writeText(path, "golden");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // The C locale fixes the language, so that the whole message, with the system's reason at its
  // end, can be compared word for word.
  const ProgramRun english = runProgram({"--simulate", "save", path}, {"LC_ALL=C"});
  EXPECT_EQ(english.status, 2);
  EXPECT_EQ(english.err, "velmora-cli: File " + path + " cannot be created. Permission denied\n");
  EXPECT_EQ(slurp(path), "golden");

  testing::GermanLocale probe;  // only to learn whether German is there
  if (probe.available()) {
    const ProgramRun german = runProgram({"--simulate", "save", path}, testing::GermanLocale::environment());
    EXPECT_EQ(german.status, 2);
    EXPECT_EQ(german.err, "velmora-cli: Datei " + path + " kann nicht erstellt werden. Keine Berechtigung\n");
    EXPECT_EQ(slurp(path), "golden");
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  ::chmod(path.c_str(), 0644);
  ::unlink(path.c_str());
  // Stands last because the skip leaves the test at once: the English checks and the removal of
  // the file are done by then.
  if (!probe.available()) GTEST_SKIP() << "no German locale or libc translations here";
}

TEST(CliOptions, SaveToDashWritesStandardOutputAndNoFile) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  const std::string dir = tempPath("stdoutdir");
  mkdir(dir.c_str(), 0700);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const ProgramRun r = runProgram({"--simulate", "save", "-"});
  struct stat st;
  // Looked up while the working directory is still the new one, as the child, which inherited it,
  // would have put a file named - there.
  const bool dashFile = stat("-", &st) == 0;
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(dashFile);
  EXPECT_EQ(r.out, slurp(savedFile("compare.EEP")));
}

#endif  // _WIN32

}  // namespace
}  // namespace velmora
