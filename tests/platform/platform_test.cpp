// SPDX-License-Identifier: GPL-3.0-or-later
// The platform layer, run on Linux and (under wine) on Windows: the safe
// save, reading only regular files within a bound, appending whole lines,
// SHA-256, UTF-8 paths, the user's folders and the local time offset.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Files.h"
#include "platform/System.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Paths as the program has them: UTF-8 in a std::string.
fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string utf8Of(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PlatformFiles : public ::testing::Test {
 protected:
  PlatformFiles() {
    dir = fs::temp_directory_path() /
          ("velmora-platform-" + std::to_string(platform::processId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~PlatformFiles() override {
    std::error_code ignored;
    fs::permissions(dir / "ro.EEP", fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
  }
  std::string path(const std::string& name) const { return utf8Of(dir / pathOf(name)); }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }
  fs::path dir;
};

TEST_F(PlatformFiles, SaveCreatesAndReplacesWholeFilesAndLeavesNothingBeside) {
  // A name outside any code page: UTF-8 inside, wide at the system.
  const std::string name = path("Einheit-Größe-µm-Ω.EEP");
  ASSERT_EQ(safeSave(name, "first\r\n"), 0);
  EXPECT_EQ(slurp(pathOf(name)), "first\r\n");
  ASSERT_EQ(safeSave(name, "second, longer\r\n"), 0);
  EXPECT_EQ(slurp(pathOf(name)), "second, longer\r\n");
  ASSERT_EQ(safeSave(name, "3"), 0);
  EXPECT_EQ(slurp(pathOf(name)), "3");
  EXPECT_EQ(entries(), 1u) << "no temporary file is left";
}

TEST_F(PlatformFiles, SaveRefusesWhatIsNoWritableRegularFileAndLeavesIt) {
  const std::string readOnly = path("ro.EEP");
  std::ofstream(readOnly) << "keep";
  fs::permissions(readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::create_directories(dir / "folder.EEP");
  for (const std::string& target : {readOnly, path("folder.EEP"), path("missing-folder/x.EEP")}) {
    SCOPED_TRACE(target);
    const int e = safeSave(target, "new");
    EXPECT_NE(e, 0);
    EXPECT_FALSE(systemReason(e).empty());
  }
  EXPECT_EQ(slurp(readOnly), "keep");
  EXPECT_TRUE(fs::is_directory(dir / "folder.EEP"));
  EXPECT_EQ(entries(), 2u) << "no temporary file is left";
}

TEST_F(PlatformFiles, ALinkAtTheTargetIsNeverWrittenThroughToAnotherFileUnasked) {
  const std::string target = path("real.EEP");
  const std::string link = path("link.EEP");
  std::ofstream(target) << "old";
  std::error_code made;
  fs::create_symlink(pathOf(target), pathOf(link), made);
  if (made) GTEST_SKIP() << "this system makes no links here: " << made.message();
  const int e = safeSave(link, "new");
#ifdef _WIN32
  // A reparse point is not followed: refused, both left as they were.
  EXPECT_NE(e, 0);
  EXPECT_EQ(slurp(target), "old");
  EXPECT_TRUE(fs::is_symlink(pathOf(link)));
#else
  // Followed to its file, as a plain open would; the link stays.
  EXPECT_EQ(e, 0);
  EXPECT_EQ(slurp(target), "new");
  EXPECT_TRUE(fs::is_symlink(pathOf(link)));
#endif
}

TEST_F(PlatformFiles, ReadingTakesOnlyRegularFilesWithinTheBound) {
  const std::string small = path("small.EEP");
  const std::string large = path("large.EEP");
  std::ofstream(small, std::ios::binary) << "12\r\n34\r\n";
  std::ofstream(large, std::ios::binary) << std::string(101, 'x');
  fs::create_directories(dir / "folder");
  std::string bytes;
  EXPECT_EQ(platform::readRegularFile(small, 100, bytes), 0);
  EXPECT_EQ(bytes, "12\r\n34\r\n");
  EXPECT_EQ(platform::readRegularFile(large, 100, bytes), platform::kTooLarge);
  EXPECT_EQ(platform::readRegularFile(large, 101, bytes), 0);
  EXPECT_EQ(bytes.size(), 101u);
  EXPECT_EQ(platform::readRegularFile(path("folder"), 100, bytes), platform::isDirectoryError());
  const int missing = platform::readRegularFile(path("missing.EEP"), 100, bytes);
  EXPECT_GT(missing, 0);
  EXPECT_FALSE(systemReason(missing).empty());
#ifdef _WIN32
  // A device name is not a file.
  EXPECT_EQ(platform::readRegularFile("NUL", 100, bytes), platform::kNotRegularFile);
#else
  EXPECT_EQ(platform::readRegularFile("/dev/null", 100, bytes), platform::kNotRegularFile);
#endif
}

TEST_F(PlatformFiles, AppendedLinesFollowEachOther) {
  const std::string log = path("log.jsonl");
  {
    platform::WriteFile first;
    ASSERT_EQ(first.open(log, platform::WriteMode::Append), 0);
    platform::WriteFile second;
    ASSERT_EQ(second.open(log, platform::WriteMode::Append), 0);
    EXPECT_EQ(first.write("one\n"), 0);
    EXPECT_EQ(second.write("two\n"), 0);
    EXPECT_EQ(first.write("three\n"), 0);
  }
  platform::WriteFile again;
  ASSERT_EQ(again.open(log, platform::WriteMode::Append), 0);
  EXPECT_EQ(again.write("four\n"), 0);
  EXPECT_EQ(slurp(log), "one\ntwo\nthree\nfour\n");
  platform::WriteFile folder;
  EXPECT_NE(folder.open(utf8Of(dir), platform::WriteMode::Append), 0);
}

TEST(PlatformSystem, Sha256OfKnownTexts) {
  const struct {
    std::string text;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) {
    std::string hex;
    for (uint8_t b : platform::sha256(c.text)) {
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    EXPECT_EQ(hex, c.hex) << c.text.size() << " bytes";
  }
}

TEST(PlatformSystem, CivilTimeAndTheLocalOffsetAgree) {
  std::tm civil{};
  civil.tm_year = 2026 - 1900;
  civil.tm_mon = 11;
  civil.tm_mday = 17;
  civil.tm_hour = 8;
  civil.tm_min = 17;
  civil.tm_sec = 10;
  const std::time_t t = platform::utcSeconds(civil);
  EXPECT_EQ(t, 1797495430);
  const std::tm back = platform::utcCivil(t);
  EXPECT_EQ(back.tm_hour, 8);
  EXPECT_EQ(back.tm_mday, 17);
  const int offset = platform::utcOffsetMinutes(t);
  EXPECT_GE(offset, -14 * 60);
  EXPECT_LE(offset, 14 * 60);
}

TEST(PlatformSystem, TheUsersFoldersAndHost) {
#ifdef _WIN32
  const std::string local = platform::environment("LOCALAPPDATA");
  const std::string roaming = platform::environment("APPDATA");
  ASSERT_FALSE(local.empty());
  EXPECT_EQ(platform::dataFolder(), local + "\\velmora");
  EXPECT_EQ(platform::settingsFile(), roaming + "\\velmora\\velmora.ini");
#else
  const std::string home = platform::environment("HOME");
  if (platform::environment("XDG_DATA_HOME").empty() && !home.empty())
    EXPECT_EQ(platform::dataFolder(), home + "/.local/share/velmora");
  EXPECT_NE(platform::settingsFile().find("velmora/velmora.ini"), std::string::npos);
#endif
  EXPECT_FALSE(platform::hostName().empty());
  uint8_t a[16] = {}, b[16] = {};
  platform::randomBytes(a, sizeof a);
  platform::randomBytes(b, sizeof b);
  EXPECT_NE(std::string(a, a + 16), std::string(b, b + 16));
}

}  // namespace
}  // namespace velmora
