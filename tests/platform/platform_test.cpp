// SPDX-License-Identifier: GPL-3.0-or-later
// The platform layer, run on Linux and (under wine) on Windows: the safe
// save, reading only regular files within a bound, opening files for writing
// as safely, telling one file by any of its names, appending whole lines,
// writable folders, the recording's file, SHA-256, UTF-8 paths, the user's
// folders, the local time offset, the wake timer and waiting on a socket.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "OtherUser.h"
#endif
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "platform/System.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Paths as the program has them: UTF-8 in a std::string.
fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
// u8string() gives UTF-8 whatever the system's narrow encoding is, so pathOf and utf8Of undo each
// other and a name keeps its bytes on the way to the platform calls and back.
std::string utf8Of(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Binary mode keeps "\r\n" as two bytes on Windows too. A file that cannot be opened also reads as
// "", so an empty result alone does not prove that the file is there.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives each test a folder of its own under the system's temporary folder. Tests build names with
// path(), call the platform layer with them, and look at the result through std::filesystem and
// slurp, so the layer is not checked by its own reading code.
class PlatformFiles : public ::testing::Test {
 protected:
  PlatformFiles() {
    // The process id keeps runs at the same time apart, and the test's name keeps the tests of one
    // run apart.
    dir = fs::temp_directory_path() /
          ("velmora-platform-" + std::to_string(platform::processId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was broken off may have left a folder under the same process id. Old files in it
    // would upset the tests that count entries.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~PlatformFiles() override {
    std::error_code ignored;
    // Windows does not delete a read-only file, so the one some tests make gets its write
    // permission back first. Tests that need a read-only file should use this name. Where there is
    // none, the error is ignored.
    fs::permissions(dir / "ro.EEP", fs::perms::owner_write, fs::perm_options::add, ignored);
    // The overload with an error code is used because an exception leaving a destructor would end
    // the whole test program.
    fs::remove_all(dir, ignored);
  }
  std::string path(const std::string& name) const { return utf8Of(dir / pathOf(name)); }
  // Counts only what lies directly in the folder: a subfolder is one entry, whatever it holds.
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
  // Shorter than the text before it: if the old file were overwritten in place without being cut,
  // "3" would be followed by the rest of "second, longer".
  ASSERT_EQ(safeSave(name, "3"), 0);
  EXPECT_EQ(slurp(pathOf(name)), "3");
  EXPECT_EQ(entries(), 1u) << "no temporary file is left";
}

TEST_F(PlatformFiles, SaveRefusesWhatIsNoWritableRegularFileAndLeavesIt) {
  const std::string readOnly = path("ro.EEP");
  // The unnamed stream is closed at the end of this statement, so "keep" is in the file before the
  // write permission goes.
  std::ofstream(readOnly) << "keep";
  fs::permissions(readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  fs::create_directories(dir / "folder.EEP");
  // Three different reasons to refuse: a file without write permission, a folder in the file's
  // place, and a parent folder that does not exist. Each must give a code that systemReason can
  // put into words.
  for (const std::string& target : {readOnly, path("folder.EEP"), path("missing-folder/x.EEP")}) {
    SCOPED_TRACE(target);
    const int e = safeSave(target, "new");
    EXPECT_NE(e, 0);
    EXPECT_FALSE(systemReason(e).empty());
  }
  EXPECT_EQ(slurp(readOnly), "keep");
  EXPECT_TRUE(fs::is_directory(dir / "folder.EEP"));
  // The two are ro.EEP and folder.EEP. A third entry would be a leftover temporary file, or
  // missing-folder made by the save itself.
  EXPECT_EQ(entries(), 2u) << "no temporary file is left";
}

TEST_F(PlatformFiles, ALinkAtTheTargetIsNeverWrittenThroughToAnotherFileUnasked) {
  const std::string target = path("real.EEP");
  const std::string link = path("link.EEP");
  std::ofstream(target) << "old";
  std::error_code made;
  fs::create_symlink(pathOf(target), pathOf(link), made);
  // Making a symbolic link can need a special right on Windows. Without it there is nothing to
  // test, so the case is skipped and does not fail.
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
  // One byte more than the bound of 100 used below, so the two reads of this file check the limit
  // exactly: refused at 100, accepted at 101.
  std::ofstream(large, std::ios::binary) << std::string(101, 'x');
  fs::create_directories(dir / "folder");
  std::string bytes;
  EXPECT_EQ(platform::readRegularFile(small, 100, bytes), 0);
  EXPECT_EQ(bytes, "12\r\n34\r\n");
  EXPECT_EQ(platform::readRegularFile(large, 100, bytes), platform::kTooLarge);
  EXPECT_EQ(platform::readRegularFile(large, 101, bytes), 0);
  EXPECT_EQ(bytes.size(), 101u);
  // A folder has an error of its own, apart from kNotRegularFile, which the device below gets.
  EXPECT_EQ(platform::readRegularFile(path("folder"), 100, bytes), platform::isDirectoryError());
  const int missing = platform::readRegularFile(path("missing.EEP"), 100, bytes);
  // A missing file comes back as a positive code, and systemReason must have a text for it.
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
    platform::WritableFile first;
    ASSERT_EQ(first.open(log, platform::WriteMode::Append), 0);
    // Opened while the file is still empty. If each object wrote at a position of its own, "two"
    // would land at offset 0 over "one"; every write has to go to the end the file has at that
    // moment.
    platform::WritableFile second;
    ASSERT_EQ(second.open(log, platform::WriteMode::Append), 0);
    EXPECT_EQ(first.write("one\n"), 0);
    EXPECT_EQ(second.write("two\n"), 0);
    EXPECT_EQ(first.write("three\n"), 0);
  }
  // The block above has closed both objects, so this open meets a file with three lines and must
  // keep them.
  platform::WritableFile again;
  ASSERT_EQ(again.open(log, platform::WriteMode::Append), 0);
  EXPECT_EQ(again.write("four\n"), 0);
  // The object is still open here, so a line has to reach the file with write() itself and not
  // only on closing.
  EXPECT_EQ(slurp(log), "one\ntwo\nthree\nfour\n");
  platform::WritableFile folder;
  EXPECT_NE(folder.open(utf8Of(dir), platform::WriteMode::Append), 0);
}

// One file by any of its names; a file not there yet by its place.
TEST_F(PlatformFiles, APlaceIsTheSameFileByAnyNameAndDiffersFromAnother) {
  std::ofstream(dir / "a.EEP") << "a";
  std::ofstream(dir / "b.EEP") << "b";
  // On Linux "sub/.." resolves only if sub exists, so the folder is needed before the second name
  // can lead to a.EEP.
  fs::create_directories(dir / "sub");
  const std::string a = path("a.EEP");
  const std::string aAgain = path("sub/../a.EEP");
  EXPECT_TRUE(platform::samePlace(platform::placeOf(a), platform::placeOf(aAgain)));
  EXPECT_TRUE(platform::placeOf(a).exists);
  EXPECT_FALSE(platform::samePlace(platform::placeOf(a), platform::placeOf(path("b.EEP"))));
  // There is no file to identify yet, so the folder and the name have to decide: the same folder
  // reached through "sub/.." matches, the same name inside sub does not.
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
  // open() hands this check the place it is about to write to. Answering true means the file must
  // not be touched, and open() then returns kSameFile.
  const auto isKept = [&](const platform::FilePlace& p) { return platform::samePlace(p, keptPlace); };
  // Replace is the mode that could destroy the content, but Append is refused as well, since added
  // lines would also change the kept file.
  for (const platform::WriteMode mode : {platform::WriteMode::Replace, platform::WriteMode::Append}) {
    for (const std::string& name : {kept, path("sub/../kept.EEP")}) {
      fs::create_directories(dir / "sub");
      platform::WritableFile file;
      EXPECT_EQ(file.open(name, mode, isKept), platform::kSameFile) << name;
    }
  }
  EXPECT_EQ(slurp(pathOf(kept)), "kept");

  const std::string other = path("trace.pcap");
  std::ofstream(other) << "old content";
  {
    platform::WritableFile file;
    // The check runs here too and answers false, so the file is cut. Without the cut, "new"
    // written over "old content" would read "new content".
    ASSERT_EQ(file.open(other, platform::WriteMode::Replace, isKept), 0);
    EXPECT_EQ(file.write("new"), 0);
  }
  EXPECT_EQ(slurp(pathOf(other)), "new");
  {
    platform::WritableFile file;
    // The check is optional: without one, a regular file is simply opened and cut.
    ASSERT_EQ(file.open(other, platform::WriteMode::Replace), 0);
    int error = -1;
    // The stream now belongs to the caller, who closes it with fclose. The object is destroyed
    // after that and must not close the same file again.
    std::FILE* stream = file.takeStream(error);
    ASSERT_NE(stream, nullptr) << systemReason(error);
    EXPECT_GE(std::fputs("streamed", stream), 0);
    // stdio buffers the text, so it is sure to be in the file only after this call, which has to
    // come before the slurp below.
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
  // Both modes must refuse before anything is changed. Each target gets an object of its own, so
  // no refusal depends on what an earlier open left behind.
  for (const platform::WriteMode mode : {platform::WriteMode::Replace, platform::WriteMode::Append}) {
    platform::WritableFile a, b, c;
    EXPECT_EQ(a.open(device, mode), platform::kNotRegularFile);
    EXPECT_EQ(b.open(path("folder"), mode), platform::isDirectoryError());
    // Only some error is asked for, as the code for a denied write is the system's own.
    EXPECT_NE(c.open(readOnly, mode), 0);
  }
  EXPECT_EQ(slurp(readOnly), "keep");
  EXPECT_EQ(platform::checkFileName(device), platform::kNotRegularFile);
  EXPECT_EQ(platform::checkFileName(path("folder")), platform::isDirectoryError());
  // checkFileName judges what kind of thing the name leads to, not whether it may be written: the
  // read-only file passes although open() has just refused it.
  EXPECT_EQ(platform::checkFileName(readOnly), 0);
  // A name with nothing behind it passes too, so a library may create the file. To learn whether
  // it exists, findFile is the one to ask.
  EXPECT_EQ(platform::checkFileName(path("not-there.sqlite")), 0);
  EXPECT_EQ(platform::findFile(readOnly), 0);
  EXPECT_TRUE(platform::isMissing(platform::findFile(path("not-there.sqlite"))));
  // A missing folder on the way counts as a missing file as well, although systems may report the
  // two with different codes.
  EXPECT_TRUE(platform::isMissing(platform::findFile(path("no-folder/not-there.sqlite"))));
}

TEST_F(PlatformFiles, ALinkIsWrittenThroughOnlyWhereASaveWouldFollowIt) {
  const std::string target = path("real.log");
  const std::string link = path("link.log");
  std::ofstream(target) << "old";
  std::error_code made;
  fs::create_symlink(pathOf(target), pathOf(link), made);
  if (made) GTEST_SKIP() << "this system makes no links here: " << made.message();
  platform::WritableFile file;
  const int opened = file.open(link, platform::WriteMode::Append);
#ifdef _WIN32
  // A reparse point is not followed: refused, the file left as it was.
  EXPECT_NE(opened, 0);
  EXPECT_NE(platform::checkFileName(link), 0);
  EXPECT_EQ(slurp(target), "old");
#else
  // This user's own link, in a folder that is not shared: followed.
  EXPECT_EQ(opened, 0);
  // "+new" follows "old" in the file behind the link, which shows that Append holds through a link
  // as well.
  EXPECT_EQ(file.write("+new"), 0);
  EXPECT_EQ(platform::checkFileName(link), 0);
  EXPECT_EQ(slurp(target), "old+new");
#endif
}

TEST_F(PlatformFiles, TheFolderOfAFileIsMadeWithThoseAboveIt) {
  // Three levels are missing at once. The last part of the path is taken as the file's name, so no
  // folder velmora.ini may appear, and the file itself is not made either.
  const std::string file = path("one/two/three/velmora.ini");
  EXPECT_EQ(platform::makeFolderOf(file), 0);
  EXPECT_TRUE(fs::is_directory(dir / "one" / "two" / "three"));
  EXPECT_FALSE(fs::exists(pathOf(file)));
  EXPECT_EQ(platform::makeFolderOf(file), 0);  // there already
  EXPECT_EQ(platform::nameOf(file), "velmora.ini");
}

TEST_F(PlatformFiles, AFolderIsWritableWhenTheSystemLetsThisUserMakeFilesInIt) {
  const std::string plain = path("plain");
  fs::create_directories(pathOf(plain));
  std::ofstream(path("file")) << "x";
  // Each pair is a folder and the expected answer. Besides real folders it asks about one that is
  // missing, a regular file and an empty name, which must all give false.
  for (const auto& [folder, writable] : std::initializer_list<std::pair<std::string, bool>>{
           {utf8Of(dir), true},
           {plain, true},
           {path("Größe-Ω"), true},
           {path("missing"), false},
           {path("file"), false},
           {"", false}}) {
    SCOPED_TRACE(folder);
    // Only the folders expected to be writable are made here; "missing" has to stay missing when
    // it is asked about.
    if (writable) fs::create_directories(pathOf(folder));
    EXPECT_EQ(platform::folderWritable(folder), writable);
  }
  // The three are plain, file and Größe-Ω. A trial file left in the test's folder, or "missing"
  // made by the question, would give a fourth.
  EXPECT_EQ(entries(), 3u) << "nothing is left in a folder that was asked";
#ifndef _WIN32
  // A folder of another user: not writable for this one, unless its mode
  // lets everybody write.
  std::string why;
  // Root may write whatever the mode says, so taking the write permission away would prove nothing
  // for it. With a value here the question is asked as another user, otherwise the current user
  // loses the permission on its own folder.
  if (const auto nobody = testing::nobodyForRoot(why)) {
    const auto asNobody = [&] { return platform::folderWritable(plain) ? 1 : 0; };
    EXPECT_EQ(testing::runAs(*nobody, asNobody), 0);
    // The same folder and the same user as before, now with write permission for everybody, so
    // only the mode can have changed the answer from 0 to 1.
    fs::permissions(pathOf(plain), fs::perms::all);
    EXPECT_EQ(testing::runAs(*nobody, asNobody), 1);
  } else {
    fs::permissions(pathOf(plain), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(platform::folderWritable(plain));
    fs::permissions(pathOf(plain), fs::perms::owner_all);
  }
#endif
}

TEST_F(PlatformFiles, TheRecordingsFileIsEmptiedWrittenReadMeanwhileAndCut) {
  const std::string csv = path("Verlauf-µm.csv");
  // Longer than what is written later, so anything create() failed to remove would show up behind
  // the new rows.
  std::ofstream(pathOf(csv)) << "an older, longer recording\n";
  platform::OutputFile file;
  EXPECT_FALSE(file.isOpen());
  ASSERT_EQ(file.create(csv), 0);
  EXPECT_TRUE(file.isOpen());
  EXPECT_EQ(slurp(pathOf(csv)), "");
  std::size_t written = 0;
  // The count comes back apart from the error code, so a caller can tell how much of the text
  // reached the file.
  ASSERT_EQ(file.write("a,1\nb,2\nc,", 10, written), 0);
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(slurp(pathOf(csv)), "a,1\nb,2\nc,") << "others read it while it is written";
  // The first two rows take 4 bytes each, newline included. Cutting at 8 drops the begun row "c,"
  // and leaves only whole ones.
  ASSERT_EQ(file.truncate(8), 0);
  EXPECT_EQ(file.close(), 0);
  EXPECT_FALSE(file.isOpen());
  // Closing a file that is already closed is no error, so a caller need not keep track of it.
  EXPECT_EQ(file.close(), 0);
  EXPECT_EQ(slurp(pathOf(csv)), "a,1\nb,2\n");

  // The object closed above is used again, and after each refused create() it must count as not
  // open.
  for (const std::string& refused : {utf8Of(dir), path("missing/run.csv")}) {
    SCOPED_TRACE(refused);
    const int e = file.create(refused);
    EXPECT_NE(e, 0);
    EXPECT_FALSE(systemReason(e).empty());
    EXPECT_FALSE(file.isOpen());
  }
  EXPECT_FALSE(systemReason(platform::diskFullError()).empty());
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
      // The high half of the byte comes first: 0xba gives index 11, 'b', and then index 10, 'a',
      // as the digest of "abc" begins.
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    EXPECT_EQ(hex, c.hex) << c.text.size() << " bytes";
  }
}

TEST(PlatformSystem, CivilTimeAndTheLocalOffsetAgree) {
  std::tm civil{};
  // std::tm counts years from 1900 and months from 0, so 11 is December.
  civil.tm_year = 2026 - 1900;
  civil.tm_mon = 11;
  civil.tm_mday = 17;
  civil.tm_hour = 8;
  civil.tm_min = 17;
  civil.tm_sec = 10;
  const std::time_t t = platform::utcSeconds(civil);
  // 20804 whole days of 86400 seconds give 1797465600, and 8 h 17 min 10 s add 29830. Using the
  // machine's own zone by mistake would shift this by its offset.
  EXPECT_EQ(t, 1797495430);
  const std::tm back = platform::utcCivil(t);
  EXPECT_EQ(back.tm_hour, 8);
  EXPECT_EQ(back.tm_mday, 17);
  const int offset = platform::utcOffsetMinutes(t);
  // The zone of the test machine is not known, so only the range real zones stay within can be
  // checked, in minutes.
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
  // XDG_DATA_HOME takes precedence over the default below HOME, so the default can be checked only
  // where that variable is empty.
  if (platform::environment("XDG_DATA_HOME").empty() && !home.empty())
    EXPECT_EQ(platform::dataFolder(), home + "/.local/share/velmora");
  EXPECT_NE(platform::settingsFile().find("velmora/velmora.ini"), std::string::npos);
#endif
  EXPECT_FALSE(platform::hostName().empty());
  uint8_t a[16] = {}, b[16] = {};
  platform::randomBytes(a, sizeof a);
  platform::randomBytes(b, sizeof b);
  // Both arrays start as zeros, so a call that filled nothing would make them equal. Two random
  // draws of 16 bytes agree by chance once in 2^128.
  EXPECT_NE(std::string(a, a + 16), std::string(b, b + 16));
}

// Whether the event loop would see the timer: its file readable (Linux),
// its handle signalled (Windows).
bool signalled(const platform::WakeTimer& timer) {
#ifdef _WIN32
  // A timeout of 0 only looks and does not wait. The look must leave the expiry in place, as the
  // tests call take() after it.
  return WaitForSingleObject(reinterpret_cast<HANDLE>(timer.handle()), 0) == WAIT_OBJECT_0;
#else
  pollfd p{static_cast<int>(timer.handle()), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
#endif
}

// Long past any deadline the cases set, also on a busy machine.
void waitPastTheDeadline() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

TEST(PlatformSystem, AWakeTimerSignalsEachExpiryOnceAndDropsOneThatWasNotTaken) {
  platform::WakeTimer timer;
  ASSERT_TRUE(timer.valid());
  EXPECT_FALSE(timer.take()) << "never set";

  // Expired: seen by the loop and taken once.
  for (const std::int64_t ns : {std::int64_t{1'000'000}, std::int64_t{0}}) {
    SCOPED_TRACE(ns);
    timer.set(ns);
    waitPastTheDeadline();
    EXPECT_TRUE(signalled(timer));
    EXPECT_TRUE(timer.take());
    // take() also clears the signal. If it stayed, an event loop would wake again and again for
    // the same expiry.
    EXPECT_FALSE(signalled(timer));
    EXPECT_FALSE(timer.take());
  }

  // Expired but set anew or disarmed before it was taken: nothing to take,
  // and nothing comes of it later.
  const struct {
    const char* what;
    std::int64_t next;
  } dropped[] = {{"set for later", 10'000'000'000}, {"disarmed", -1}};
  for (const auto& c : dropped) {
    SCOPED_TRACE(c.what);
    timer.set(1000);
    waitPastTheDeadline();
    timer.set(c.next);
    EXPECT_FALSE(signalled(timer));
    EXPECT_FALSE(timer.take());
  }

  // Disarmed before its deadline: it never expires.
  timer.set(20'000'000);
  // The deadline was 20 ms and the wait below lasts at least 50, so a timer that was still armed
  // would have expired by then.
  timer.set(-1);
  waitPastTheDeadline();
  EXPECT_FALSE(signalled(timer));
  EXPECT_FALSE(timer.take());
}

// Two connected stream sockets: a pair on Linux, a loopback connection on
// Windows.
class SocketPair {
 public:
  SocketPair() {
#ifdef _WIN32
    WSADATA wsa;
    // Remembered because WSACleanup may only balance a WSAStartup that succeeded.
    started_ = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof at;
    // The port in the address is 0, so the system picks a free one at bind, and getsockname reads
    // it back for the connect below.
    if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
      const SOCKET a = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      // This returns before accept is called: the system completes the connection in the
      // listener's queue, so one thread can set up both ends.
      if (connect(a, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        ends_[0] = static_cast<std::intptr_t>(a);
        // A failed accept returns INVALID_SOCKET, which becomes -1 here, so ok() reports the pair
        // as unusable.
        ends_[1] = static_cast<std::intptr_t>(accept(listener, nullptr, nullptr));
      } else {
        closesocket(a);
      }
    }
    // The accepted connection has a socket of its own and lives on without the listener.
    closesocket(listener);
#else
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) ends_[0] = fds[0], ends_[1] = fds[1];
#endif
  }
  ~SocketPair() {
    for (const std::intptr_t s : ends_) {
      if (s == -1) continue;
#ifdef _WIN32
      closesocket(static_cast<SOCKET>(s));
#else
      ::close(static_cast<int>(s));
#endif
    }
#ifdef _WIN32
    if (started_) WSACleanup();
#endif
  }
  bool ok() const { return ends_[0] != -1 && ends_[1] != -1; }
  std::intptr_t operator[](int i) const { return ends_[i]; }
  // The byte arrives at the other end: sending on 1 makes 0 readable.
  bool sendByte(int i) {
    const char byte = 'x';
#ifdef _WIN32
    return send(static_cast<SOCKET>(ends_[i]), &byte, 1, 0) == 1;
#else
    return ::send(static_cast<int>(ends_[i]), &byte, 1, 0) == 1;
#endif
  }

 private:
  // -1 marks an end that was not set up; ok() tests for it and the destructor passes over it.
  std::intptr_t ends_[2] = {-1, -1};
#ifdef _WIN32
  bool started_ = false;
#endif
};

TEST(PlatformSystem, WaitingOnASocketForReadingOrWriting) {
  SocketPair sockets;
  ASSERT_TRUE(sockets.ok());
  // Starts as true, so the first check fails unless the call itself writes false.
  bool ready = true;
  EXPECT_EQ(platform::waitForSocket(sockets[0], false, 0, ready), 0);
  EXPECT_FALSE(ready) << "nothing was sent";
  // Running out of time is no error: the call returns 0 and only ready tells that nothing came.
  EXPECT_EQ(platform::waitForSocket(sockets[0], false, 30, ready), 0);
  EXPECT_FALSE(ready) << "nothing was sent, and the wait ended";
  EXPECT_EQ(platform::waitForSocket(sockets[0], true, 5000, ready), 0);
  EXPECT_TRUE(ready) << "an idle connection takes data";
  ASSERT_TRUE(sockets.sendByte(1));
  // The long limit is only an upper bound for a slow machine; the waiting byte should end the wait
  // at once.
  EXPECT_EQ(platform::waitForSocket(sockets[0], false, 5000, ready), 0);
  EXPECT_TRUE(ready) << "a byte came";
}

}  // namespace
}  // namespace velmora
