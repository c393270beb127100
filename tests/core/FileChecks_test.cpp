// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a file for writing by a name the user gave (the trace, the log):
// what is refused, and that a refused file is left as it was.
#include "SharedFolderTest.h"
#include "common/FileChecks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "NonRegularFiles.h"
#include "OtherUser.h"

namespace velmora {
namespace {

// Runs openForWriting and checkFileName against real files, pipes, sockets and links in the
// fixture's folder. A test builds the state on disk, opens a path through the fixture's open(),
// which writes "new" once an open succeeds, and then compares the refusal and reads the bytes back
// with slurp. A file opened by mistake can so show in its content as well as in the result. Tests
// of refused writing loop over kModes, because Replace and Append must refuse alike.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file closed before put returns. An existing file is cut first but keeps its inode and mode.
void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// lstat does not follow a link, so even a link that leads nowhere counts as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

class FileChecksTest : public velmora::testing::SharedFolderTest {
 protected:
  // Opens and, when it opened, writes "new" and closes.
  FileCheck open(const std::string& path, WriteMode mode, const std::vector<KeptFile>& kept = {}) {
    platform::WritableFile file;
    const FileCheck check = openForWriting(path, mode, kept, file);
    // Only an open that passed may be written to; a refused one goes back to the caller with its
    // reason. write gives 0 on success.
    if (check.ok()) EXPECT_EQ(file.write("new"), 0);
    return check;
  }
};

// Replace can harm a file by cutting it, Append by adding to it, so a refusal has to come before
// either takes effect.
const WriteMode kModes[] = {WriteMode::Replace, WriteMode::Append};

// Should one wait on a pipe, the test's time-out fails it.
TEST_F(FileChecksTest, RefusesAnythingButARegularFileAtOnce) {
  testing::NonRegularFiles files(at("silent"), at("nowriter"), at("socket"));
  // The helper reports a failed set-up in error; without this stop the loop would judge paths that
  // were never made.
  ASSERT_EQ(files.error, "");
  for (const WriteMode mode : kModes) {
    // A plain open of a pipe for writing waits until a reader comes, and /dev/null takes any write
    // without complaint, so only the kind of file can tell that these are to be refused.
    for (const std::string& path : {files.silentFifo, files.writerlessFifo, files.socket, std::string("/dev/null")}) {
      SCOPED_TRACE(path);
      const FileCheck check = open(path, mode);
      EXPECT_EQ(check.refusal, FileCheck::NotRegular) << check.reason();
      EXPECT_EQ(check.reason(), "Not a regular file.");
    }
    // A folder is refused with the system's own error: it carries EISDIR and the refusal System,
    // not NotRegular.
    const FileCheck folder = open(dir, mode);
    EXPECT_EQ(folder.refusal, FileCheck::System);
    EXPECT_EQ(folder.error, EISDIR);
  }
}

TEST_F(FileChecksTest, NeverWritesOverAFileTheProgramKeepsNorCutsIt) {
  put(at("input.EEP"), "input");
  put(at("store.sqlite"), "store");
  ASSERT_EQ(::mkdir(at("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(at("input.EEP").c_str(), at("link-to-input").c_str()), 0);
  // A hard link is a second name of the same inode. No link is there to resolve, so comparing
  // resolved paths would miss it.
  ASSERT_EQ(::link(at("store.sqlite").c_str(), at("hard-link-to-store").c_str()), 0);
  // The log is never created here, so it has no inode to compare. It can only be recognised by
  // where its path leads, also when spelled "sub/../log-not-there-yet".
  const std::vector<KeptFile> kept = {{FileRole::Input, at("input.EEP")},
                                      {FileRole::History, at("store.sqlite")},
                                      {FileRole::Log, at("log-not-there-yet")}};
  struct Case {
    const char* what;
    std::string path;
    FileRole sameAs;
    // Empty when there is no file to compare; the test then checks that the refused open created
    // none.
    std::string keeps;  // the file that must stay as it was
  };
  const Case cases[] = {
      {"the input by its name", at("input.EEP"), FileRole::Input, at("input.EEP")},
      {"the input by another spelling", at("sub/../input.EEP"), FileRole::Input, at("input.EEP")},
      {"the input through a link", at("link-to-input"), FileRole::Input, at("input.EEP")},
      {"the store by a hard link", at("hard-link-to-store"), FileRole::History, at("store.sqlite")},
      {"the log that is not there yet", at("sub/../log-not-there-yet"), FileRole::Log, ""},
  };
  for (const WriteMode mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Read before the open, since opening with Replace could already empty the file.
      const std::string before = c.keeps.empty() ? "" : slurp(c.keeps);
      const FileCheck check = open(c.path, mode, kept);
      EXPECT_EQ(check.refusal, FileCheck::SameFile);
      EXPECT_EQ(check.sameAs, c.sameAs);
      if (!c.keeps.empty()) EXPECT_EQ(slurp(c.keeps), before);
      else EXPECT_FALSE(exists(at("log-not-there-yet")));
    }
  }
  EXPECT_EQ(open(at("store.sqlite"), WriteMode::Replace, kept).reason(),
            "It is the same file as the history store.");
  EXPECT_EQ(open(at("store.sqlite"), WriteMode::Replace, kept).reasonGerman(),
            "Es ist dieselbe Datei wie die Historie.");
  // Any other file is written.
  EXPECT_TRUE(open(at("trace.pcap"), WriteMode::Replace, kept).ok());
  EXPECT_EQ(slurp(at("trace.pcap")), "new");
}

TEST_F(FileChecksTest, ReplaceCutsAndAppendKeepsButNeitherWritesAFileWithoutAWriteBit) {
  put(at("f"), "old");
  // Append puts "new" behind the three bytes there, giving "oldnew". Replace then cuts all six
  // before it writes, so nothing of the longer text is left behind "new".
  EXPECT_TRUE(open(at("f"), WriteMode::Append).ok());
  EXPECT_EQ(slurp(at("f")), "oldnew");
  EXPECT_TRUE(open(at("f"), WriteMode::Replace).ok());
  EXPECT_EQ(slurp(at("f")), "new");
  // Read-only: refused even for root, who may write anything.
  ASSERT_EQ(::chmod(at("f").c_str(), 0444), 0);
  for (const WriteMode mode : kModes) {
    const FileCheck check = open(at("f"), mode);
    EXPECT_EQ(check.refusal, FileCheck::System);
    EXPECT_EQ(check.error, EACCES);
    EXPECT_EQ(slurp(at("f")), "new");
  }
}

TEST_F(FileChecksTest, FollowsNoLinkAnotherUserPlantedInASharedStickyFolder) {
  std::string why;
  const auto nobody = testing::nobodyForRoot(why);
  // Giving a link to another user takes root, so without that the test is skipped with the
  // helper's reason.
  if (!nobody) GTEST_SKIP() << why;
  ASSERT_EQ(::mkdir(at("root-only").c_str(), 0700), 0);
  const std::string secret = at("root-only/secret");
  put(secret, "secret");
  ASSERT_EQ(::mkdir(at("shared").c_str(), 0700), 0);
  // mkdir's mode is reduced by the umask; chmod sets exactly 01777, writable by everybody and
  // sticky, as /tmp is.
  ASSERT_EQ(::chmod(at("shared").c_str(), 01777), 0);
  const std::string planted = at("shared/trace.pcap");
  ASSERT_EQ(::symlink(secret.c_str(), planted.c_str()), 0);
  // lchown changes the owner of the link itself; chown would follow it and give the secret file
  // away.
  ASSERT_EQ(::lchown(planted.c_str(), nobody->uid, nobody->gid), 0);
  const std::string own = at("shared/own.pcap");
  // Same folder and same target as the planted link; only the owner differs, so it alone decides
  // between the two results.
  ASSERT_EQ(::symlink(secret.c_str(), own.c_str()), 0);

  for (const WriteMode mode : kModes) {
    const FileCheck check = open(planted, mode);
    EXPECT_EQ(check.refusal, FileCheck::System);
    EXPECT_EQ(check.error, EACCES);
    EXPECT_EQ(slurp(secret), "secret");
    // Nor does a name SQLite opens lead there.
    EXPECT_EQ(checkFileName(planted).error, EACCES);
  }
  // This user's own link is followed.
  EXPECT_TRUE(checkFileName(own).ok());
  // This comes last because it overwrites the secret, which the loop above expects unchanged.
  EXPECT_TRUE(open(own, WriteMode::Replace).ok());
  EXPECT_EQ(slurp(secret), "new");
}

TEST_F(FileChecksTest, ANameForSqliteIsARegularFileOrNothing) {
  testing::NonRegularFiles files(at("silent"), at("nowriter"), at("socket"));
  ASSERT_EQ(files.error, "");
  put(at("file"), "x");
  struct Case {
    std::string path;
    FileCheck::Refusal refusal;
  };
  // A name that is not there passes, as a new file may be created under it. A folder is again the
  // system's refusal, the other kinds are NotRegular.
  const Case cases[] = {
      {at("file"), FileCheck::None},          {at("not-there"), FileCheck::None},
      {files.silentFifo, FileCheck::NotRegular}, {files.writerlessFifo, FileCheck::NotRegular},
      {files.socket, FileCheck::NotRegular},  {"/dev/null", FileCheck::NotRegular},
      {dir, FileCheck::System},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(checkFileName(c.path).refusal, c.refusal);
  }
}

}  // namespace
}  // namespace velmora
