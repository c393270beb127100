// SPDX-License-Identifier: GPL-3.0-or-later
// The platform layer, run on Linux and (under wine) on Windows: the safe
// save, reading only regular files within a bound, opening files for writing
// as safely, telling one file by any of its names, appending whole lines,
// SHA-256, UTF-8 paths, the user's folders and the local time offset.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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

// One file by any of its names; a file not there yet by its place.
TEST_F(PlatformFiles, APlaceIsTheSameFileByAnyNameAndDiffersFromAnother) {
  std::ofstream(dir / "a.EEP") << "a";
  std::ofstream(dir / "b.EEP") << "b";
  fs::create_directories(dir / "sub");
  const std::string a = path("a.EEP");
  const std::string aAgain = path("sub/../a.EEP");
  EXPECT_TRUE(platform::samePlace(platform::placeOf(a), platform::placeOf(aAgain)));
  EXPECT_TRUE(platform::placeOf(a).exists);
  EXPECT_FALSE(platform::samePlace(platform::placeOf(a), platform::placeOf(path("b.EEP"))));
  const platform::FilePlace later = platform::placeOf(path("later.log"));
  EXPECT_FALSE(later.exists);
  EXPECT_TRUE(platform::samePlace(later, platform::placeOf(path("sub/../later.log"))));
  EXPECT_FALSE(platform::samePlace(later, platform::placeOf(path("sub/later.log"))));
}

// Nothing is cut before every check passed: a file the program keeps stays
// whole, also when reached by another name.
TEST_F(PlatformFiles, AFileOpenedForWritingIsCutOnlyAfterTheChecks) {
  const std::string kept = path("kept.EEP");
  std::ofstream(kept) << "kept";
  const platform::FilePlace keptPlace = platform::placeOf(kept);
  const auto isKept = [&](const platform::FilePlace& p) { return platform::samePlace(p, keptPlace); };
  for (const platform::WriteMode mode : {platform::WriteMode::Replace, platform::WriteMode::Append}) {
    for (const std::string& name : {kept, path("sub/../kept.EEP")}) {
      fs::create_directories(dir / "sub");
      platform::WriteFile file;
      EXPECT_EQ(file.open(name, mode, isKept), platform::kSameFile) << name;
    }
  }
  EXPECT_EQ(slurp(pathOf(kept)), "kept");

  const std::string other = path("trace.pcap");
  std::ofstream(other) << "old content";
  {
    platform::WriteFile file;
    ASSERT_EQ(file.open(other, platform::WriteMode::Replace, isKept), 0);
    EXPECT_EQ(file.write("new"), 0);
  }
  EXPECT_EQ(slurp(pathOf(other)), "new");
  {
    platform::WriteFile file;
    ASSERT_EQ(file.open(other, platform::WriteMode::Replace), 0);
    int error = -1;
    std::FILE* stream = file.takeStream(error);
    ASSERT_NE(stream, nullptr) << systemReason(error);
    EXPECT_GE(std::fputs("streamed", stream), 0);
    std::fclose(stream);
  }
  EXPECT_EQ(slurp(pathOf(other)), "streamed");
}

TEST_F(PlatformFiles, OnlyARegularFileIsOpenedForWritingOrNamedToALibrary) {
  const std::string readOnly = path("ro.EEP");
  std::ofstream(readOnly) << "keep";
  fs::permissions(readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::create_directories(dir / "folder");
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  for (const platform::WriteMode mode : {platform::WriteMode::Replace, platform::WriteMode::Append}) {
    platform::WriteFile a, b, c;
    EXPECT_EQ(a.open(device, mode), platform::kNotRegularFile);
    EXPECT_EQ(b.open(path("folder"), mode), platform::isDirectoryError());
    EXPECT_NE(c.open(readOnly, mode), 0);
  }
  EXPECT_EQ(slurp(readOnly), "keep");
  EXPECT_EQ(platform::checkFileName(device), platform::kNotRegularFile);
  EXPECT_EQ(platform::checkFileName(path("folder")), platform::isDirectoryError());
  EXPECT_EQ(platform::checkFileName(readOnly), 0);
  EXPECT_EQ(platform::checkFileName(path("not-there.sqlite")), 0);
  EXPECT_EQ(platform::findFile(readOnly), 0);
  EXPECT_TRUE(platform::isMissing(platform::findFile(path("not-there.sqlite"))));
  EXPECT_TRUE(platform::isMissing(platform::findFile(path("no-folder/not-there.sqlite"))));
}

TEST_F(PlatformFiles, ALinkIsWrittenThroughOnlyWhereASaveWouldFollowIt) {
  const std::string target = path("real.log");
  const std::string link = path("link.log");
  std::ofstream(target) << "old";
  std::error_code made;
  fs::create_symlink(pathOf(target), pathOf(link), made);
  if (made) GTEST_SKIP() << "this system makes no links here: " << made.message();
  platform::WriteFile file;
  const int opened = file.open(link, platform::WriteMode::Append);
#ifdef _WIN32
  // A reparse point is not followed: refused, the file left as it was.
  EXPECT_NE(opened, 0);
  EXPECT_NE(platform::checkFileName(link), 0);
  EXPECT_EQ(slurp(target), "old");
#else
  // This user's own link, in a folder that is not shared: followed.
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(file.write("+new"), 0);
  EXPECT_EQ(platform::checkFileName(link), 0);
  EXPECT_EQ(slurp(target), "old+new");
#endif
}

TEST_F(PlatformFiles, TheFolderOfAFileIsMadeWithThoseAboveIt) {
  const std::string file = path("one/two/three/velmora.ini");
  EXPECT_EQ(platform::makeFolderOf(file), 0);
  EXPECT_TRUE(fs::is_directory(dir / "one" / "two" / "three"));
  EXPECT_FALSE(fs::exists(pathOf(file)));
  EXPECT_EQ(platform::makeFolderOf(file), 0);  // there already
  EXPECT_EQ(platform::nameOf(file), "velmora.ini");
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
