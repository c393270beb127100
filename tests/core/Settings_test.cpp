// SPDX-License-Identifier: GPL-3.0-or-later
// velmora.ini as both programs read and the window writes it.
#include "SharedFolderTest.h"
#include "common/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "NonRegularFiles.h"
#include "OtherUser.h"
#include "common/FileChecks.h"

namespace velmora {
namespace {

// Checks the settings in two layers: parse, value and withValue work on text alone, while read and
// saveSetting go through files in the fixture's folder. Results are compared as whole texts, so a
// lost byte-order mark, line end, comment or foreign key shows at once. An error is a text that
// begins with the file's name, and an empty one means success. For a file that cannot be read,
// saveSetting is expected to return the same text as read and to leave the file alone.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// test truncates, locks or reads it. Old content is replaced, but a missing folder is not made.
// Binary mode keeps \r\n as given.
void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(SettingsText, ReadsEverySectionOneWay) {
  struct Case {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    // nullopt stands for a missing key or section, which an empty string could not tell from a key
    // with an empty value.
    std::optional<std::string> value;
  };
  // These literals are escaped twice, once for C++ and once for the file. In "escapes" the file
  // holds "C:\\x\"y\"\tz" with its quotes, which reads as C:\x"y", a tab and z. In "hex escape"
  // the digits end at the n, so \xfc is the code point FC and comes out as the UTF-8 bytes C3 BC.
  const Case cases[] = {
      {"plain", "[history]\nstore=/a.sqlite\n", "history", "store", "/a.sqlite"},
      {"byte-order mark", "\xEF\xBB\xBF[history]\nstore=/a.sqlite\n", "history", "store", "/a.sqlite"},
      {"CRLF", "[history]\r\nstore=/a.sqlite\r\n", "history", "store", "/a.sqlite"},
      {"mark and CRLF", "\xEF\xBB\xBF[history]\r\nstore = /a.sqlite \r\n", "history", "store", "/a.sqlite"},
      {"no line end at the end", "[history]\nstore=/a.sqlite", "history", "store", "/a.sqlite"},
      {"quoted", "[history]\nstore=\"postgresql:///line?host=/run/x\"\n", "history", "store",
       "postgresql:///line?host=/run/x"},
      {"quoted blanks stay", "[dialogs]\nlastFolder=\" /a b \"\n", "dialogs", "lastFolder", " /a b "},
      {"escapes", "[dialogs]\nlastFolder=\"C:\\\\x\\\"y\\\"\\tz\"\n", "dialogs", "lastFolder", "C:\\x\"y\"\tz"},
      {"hex escape", "[dialogs]\nlastFolder=/M\\xfcnchen\n", "dialogs", "lastFolder", "/M\xC3\xBCnchen"},
      {"UTF-8 as it stands", "[dialogs]\nlastFolder=/M\xC3\xBCnchen\n", "dialogs", "lastFolder", "/M\xC3\xBCnchen"},
      {"other section", "[General]\nstore=wrong\n[history]\nstore=right\n", "history", "store", "right"},
      {"first of two", "[history]\nstore=first\nstore=second\n", "history", "store", "first"},
      {"comments", "; store=no\n[history]\n# store=no\n;store=no\nstore=yes\n", "history", "store", "yes"},
      {"section name in blanks", "[ history ]\nstore=x\n", "history", "store", "x"},
      {"missing key", "[history]\nother=x\n", "history", "store", std::nullopt},
      {"missing section", "[trend]\nstore=x\n", "history", "store", std::nullopt},
      {"rectangle", "[trend]\nplace=@Rect(10 20 300 400)\n", "trend", "place", "@Rect(10 20 300 400)"},
      {"empty", "", "history", "store", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Settings::parse(c.text).value(c.section, c.key), c.value);
  }
}

TEST(SettingsText, SettingAValueKeepsEveryOtherLine) {
  struct Case {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    std::string value;
    std::string after;
  };
  // A new key goes after the last line of its section, before the blank line that parts it from
  // the next. A new section uses a blank line already at the end instead of adding a second. A
  // semicolon calls for quotes, while a quote, a backslash and a line feed are escaped without
  // them.
  const Case cases[] = {
      {"new file", "", "dialogs", "lastFolder", "/a", "[dialogs]\nlastFolder=/a\n"},
      {"replaced", "; mine\n[dialogs]\nlastFolder=/old\nx=1\n", "dialogs", "lastFolder", "/new",
       "; mine\n[dialogs]\nlastFolder=/new\nx=1\n"},
      {"added to its section", "[dialogs]\nx=1\n\n[history]\nstore=/s\n", "dialogs", "lastFolder", "/a",
       "[dialogs]\nx=1\nlastFolder=/a\n\n[history]\nstore=/s\n"},
      {"new section", "[history]\nstore=/s\n\n", "trend", "place", "@Rect(1 2 3 4)",
       "[history]\nstore=/s\n\n[trend]\nplace=@Rect(1 2 3 4)\n"},
      {"mark and CRLF kept", "\xEF\xBB\xBF[history]\r\nstore=/s\r\n", "history", "store", "/t",
       "\xEF\xBB\xBF[history]\r\nstore=/t\r\n"},
      {"quoted where needed", "", "dialogs", "lastFolder", "/a;b", "[dialogs]\nlastFolder=\"/a;b\"\n"},
      {"escaped", "", "dialogs", "lastFolder", "/a\"\\\n", "[dialogs]\nlastFolder=/a\\\"\\\\\\x000a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // withValue returns the whole new file text, not a changed Settings, so the text has to be
    // parsed again to read the value back.
    const std::string text = Settings::parse(c.text).withValue(c.section, c.key, c.value);
    EXPECT_EQ(text, c.after);
    // And the value reads back as it was given.
    EXPECT_EQ(Settings::parse(text).value(c.section, c.key), c.value);
  }
}

class SettingsFile : public velmora::testing::SharedFolderTest {};

TEST_F(SettingsFile, AMissingFileHoldsNothingAndIsNoError) {
  const Settings s = Settings::read(at("velmora.ini"));
  // No error here is what lets saveSetting start a new file; with an error it would refuse, as it
  // does for an unreadable one.
  EXPECT_EQ(s.error(), "");
  EXPECT_EQ(s.value("history", "store"), std::nullopt);
}

// Should one wait on a pipe, the test's time-out fails it.
TEST_F(SettingsFile, OnlyARegularFileIsReadAndNothingWaits) {
  testing::NonRegularFiles files(at("silent.ini"), at("nowriter.ini"), at("socket.ini"));
  ASSERT_EQ(files.error, "");
  struct Case {
    std::string path, reason;
  };
  // Each path would hold up or flood a plain reader: opening a FIFO for reading waits for a
  // writer, reading one waits for data, and /dev/zero never ends.
  const Case cases[] = {
      {files.silentFifo, "Not a regular file."},
      {files.writerlessFifo, "Not a regular file."},
      {"/dev/zero", "Not a regular file."},
      {files.socket, systemReason(ENXIO)},  // a socket cannot be opened at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Settings s = Settings::read(c.path);
    EXPECT_EQ(s.error(), platform::nameOf(c.path) + ": " + c.reason);
    EXPECT_EQ(s.value("history", "store"), std::nullopt);
  }
}

// A file far beyond the bound is refused by its size, not read: a sparse
// file of 300 MB costs the disk nothing.
TEST_F(SettingsFile, ATooLargeFileIsRefusedUnread) {
  const std::string path = at("velmora.ini");
  // The start stays valid settings text, so a reader that took only the first bytes would find
  // store and fail the nullopt check below.
  put(path, "[history]\nstore=/a.sqlite\n");
  ASSERT_EQ(::truncate(path.c_str(), 300LL * 1000 * 1000), 0);
  const Settings s = Settings::read(path);
  EXPECT_EQ(s.error(), "velmora.ini: Too large (more than " + std::to_string(kMaxSettingsBytes) + " bytes).");
  EXPECT_EQ(s.value("history", "store"), std::nullopt);
  // Nor is it replaced by what little is known.
  EXPECT_EQ(saveSetting(path, "dialogs", "lastFolder", "/x"), s.error());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A save that went ahead would leave a file of a few dozen bytes, so the unchanged size shows
  // that the old one still stands.
  EXPECT_EQ(st.st_size, 300LL * 1000 * 1000);
}

TEST_F(SettingsFile, AFileTheUserMayNotReadIsAnErrorAndStaysAsItWas) {
  std::string why;
  // Root passes over permission bits, so the check needs another user to run as; where there is
  // none, the test is skipped with the reason.
  const auto nobody = testing::nobodyForRoot(why);
  if (!nobody) GTEST_SKIP() << why;
  const std::string path = at("velmora.ini");
  put(path, "[history]\nstore=/a.sqlite\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  const std::string expected = "velmora.ini: " + systemReason(EACCES);
  // The lambda reports by number, 1 for the read and 2 for the save, so a failed comparison tells
  // which step went wrong.
  const int result = testing::runAs(*nobody, [&] {
    const Settings s = Settings::read(path);
    if (s.error() != expected || s.value("history", "store")) return 1;
    if (saveSetting(path, "dialogs", "lastFolder", "/x") != expected) return 2;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(slurp(path), "[history]\nstore=/a.sqlite\n");
}

TEST_F(SettingsFile, SavingMakesTheFolderAndKeepsTheRest) {
  // Neither config nor velmora is made beforehand; the first save has to create both, and the put
  // further down relies on them.
  const std::string path = at("config/velmora/velmora.ini");
  EXPECT_EQ(saveSetting(path, "dialogs", "lastFolder", "/first"), "");
  EXPECT_EQ(slurp(path), "[dialogs]\nlastFolder=/first\n");
  put(path, "\xEF\xBB\xBF; the line's server\r\n[history]\r\nstore=postgresql:///line\r\n");
  EXPECT_EQ(saveSetting(path, "trend", "place", "@Rect(1 2 3 4)"), "");
  // The old text ends without a blank line, so one is added before the new section, and every
  // added line takes the file's CRLF.
  EXPECT_EQ(slurp(path),
            "\xEF\xBB\xBF; the line's server\r\n[history]\r\nstore=postgresql:///line\r\n\r\n[trend]\r\n"
            "place=@Rect(1 2 3 4)\r\n");
  const Settings s = Settings::read(path);
  EXPECT_EQ(s.value("history", "store"), "postgresql:///line");
  EXPECT_EQ(s.value("trend", "place"), "@Rect(1 2 3 4)");
}

}  // namespace
}  // namespace velmora
