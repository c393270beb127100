// SPDX-License-Identifier: GPL-3.0-or-later
// The one save of the window and velmora-cli: what it leaves on disk.
#include "common/SafeSave.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "OtherUser.h"

namespace velmora {
namespace {

// Runs safeSave on real files, links and folders and looks at what is left: content, mode, inode,
// links and the names in the folder. safeSave gives 0 or an errno value, and after a failure the
// old file must be unchanged. The helpers here only read that state, apart from put, which sets it
// up; the list of names reveals a temporary file left behind. Tests about permissions or ownership
// act through the helpers of OtherUser.h, because root is not held back by file modes.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The same number before and after a save means the file was written in place, another one that a
// new file took its name. It follows links and gives 0 when there is no file.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. A missing
// file gives 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool isLink(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and never report one.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string linkTarget(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  // readlink adds no terminating zero, so the string is built from the returned length. A path
  // that is no link gives an empty string.
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// Hidden names are included, so a temporary file that starts with a dot is seen as well. A folder
// that cannot be opened gives an empty set.
std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

class SafeSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/velmora-safesave-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  // Folders of mode 555 would keep their files from a user other than root.
  void TearDown() override { std::system(("chmod -R u+rwX '" + dir + "'; rm -rf '" + dir + "'").c_str()); }
  std::string at(const std::string& name) const { return dir + "/" + name; }
  std::set<std::string> entries() const { return entriesOf(dir); }
  std::string dir;
};

TEST_F(SafeSaveTest, NewFileGetsTheDataAndNothingElseIsLeft) {
  ASSERT_EQ(safeSave(at("unit.EEP"), "1\r\n2\r\n"), 0);
  EXPECT_EQ(slurp(at("unit.EEP")), "1\r\n2\r\n");
  EXPECT_EQ(entries(), std::set<std::string>{"unit.EEP"});
  // The umask can only be read by setting it, so it is put back at once. With a umask of 022 the
  // expected mode is 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(modeOf(at("unit.EEP")), 0666 & ~mask);
}

TEST_F(SafeSaveTest, APlantedPartLinkIsNotFollowed) {
  put(at("victim"), "keep");
  // A save that opened the fixed name "unit.EEP.part" as its temporary file would write "new"
  // through this link into victim.
  ASSERT_EQ(::symlink(at("victim").c_str(), at("unit.EEP.part").c_str()), 0);
  put(at("unit.EEP"), "old");
  ASSERT_EQ(safeSave(at("unit.EEP"), "new"), 0);
  EXPECT_EQ(slurp(at("unit.EEP")), "new");
  EXPECT_EQ(slurp(at("victim")), "keep");
  EXPECT_TRUE(isLink(at("unit.EEP.part")));
  EXPECT_EQ(entries(), (std::set<std::string>{"unit.EEP", "unit.EEP.part", "victim"}));
}

TEST_F(SafeSaveTest, ALinkedTargetStaysALinkAndItsFileGetsTheData) {
  ASSERT_EQ(::mkdir(at("real").c_str(), 0755), 0);
  put(at("real/unit.EEP"), "old");
  ::chmod(at("real/unit.EEP").c_str(), 0640);
  struct Case {
    const char* link;
    std::string target;
  };
  // A relative target counts from the folder of the link, not from the working directory. The
  // third link takes two steps: twice.EEP, absolute.EEP, then the real file.
  const Case cases[] = {{"absolute.EEP", at("real/unit.EEP")},
                        {"relative.EEP", "real/unit.EEP"},
                        {"twice.EEP", "absolute.EEP"}};
  for (const Case& c : cases) ASSERT_EQ(::symlink(c.target.c_str(), at(c.link).c_str()), 0);
  for (const Case& c : cases) {
    // Different data for each link, so a pass cannot succeed on what the one before it wrote.
    const std::string data = std::string("through ") + c.link;
    ASSERT_EQ(safeSave(at(c.link), data), 0) << c.link;
    EXPECT_TRUE(isLink(at(c.link))) << c.link;
    EXPECT_EQ(linkTarget(at(c.link)), c.target) << c.link;
    EXPECT_EQ(slurp(at("real/unit.EEP")), data) << c.link;
    // Under a umask of 022 a newly made file would have 0644, so 0640 shows that the mode was
    // carried over.
    EXPECT_EQ(modeOf(at("real/unit.EEP")), 0640u) << c.link;
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"real", "absolute.EEP", "relative.EEP", "twice.EEP"}));
}

TEST_F(SafeSaveTest, ALinkToAFileNotYetThereCreatesIt) {
  // The link leads nowhere yet. The save has to create later.EEP beside it and not put a file in
  // the link's place.
  ASSERT_EQ(::symlink("later.EEP", at("unit.EEP").c_str()), 0);
  ASSERT_EQ(safeSave(at("unit.EEP"), "data"), 0);
  EXPECT_TRUE(isLink(at("unit.EEP")));
  EXPECT_EQ(slurp(at("later.EEP")), "data");
}

TEST_F(SafeSaveTest, TheModeOfAnExistingFileIsKept) {
  // Creating a file with 0666 would not give these modes: under a umask of 022, 0664 would become
  // 0644, and the execute bits of 0755 would be missing.
  for (const mode_t mode : {0600, 0640, 0664, 0755}) {
    put(at("unit.EEP"), "old");
    ASSERT_EQ(::chmod(at("unit.EEP").c_str(), mode), 0);
    ASSERT_EQ(safeSave(at("unit.EEP"), "new"), 0);
    EXPECT_EQ(modeOf(at("unit.EEP")), mode) << std::oct << mode;
    EXPECT_EQ(slurp(at("unit.EEP")), "new");
  }
}

TEST_F(SafeSaveTest, AReadOnlyFileIsRefusedAndLeftAlone) {
  // Refused by its mode even for root, who could write it.
  for (const mode_t mode : {0444, 0400, 0555}) {
    // Each pass ends by making the file writable and removing it, since a user other than root
    // could not write to it again in the next.
    put(at("golden.EEP"), "golden");
    ASSERT_EQ(::chmod(at("golden.EEP").c_str(), mode), 0);
    EXPECT_EQ(safeSave(at("golden.EEP"), "new"), EACCES) << std::oct << mode;
    EXPECT_EQ(slurp(at("golden.EEP")), "golden");
    EXPECT_EQ(modeOf(at("golden.EEP")), mode);
    ::chmod(at("golden.EEP").c_str(), 0644);
    ::unlink(at("golden.EEP").c_str());
  }
  // Through a link too.
  put(at("golden.EEP"), "golden");
  ::chmod(at("golden.EEP").c_str(), 0444);
  ASSERT_EQ(::symlink("golden.EEP", at("link.EEP").c_str()), 0);
  EXPECT_EQ(safeSave(at("link.EEP"), "new"), EACCES);
  EXPECT_EQ(slurp(at("golden.EEP")), "golden");
  EXPECT_EQ(entries(), (std::set<std::string>{"golden.EEP", "link.EEP"}));
}

TEST_F(SafeSaveTest, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  ASSERT_EQ(::mkdir(at("folder.EEP").c_str(), 0755), 0);
  EXPECT_EQ(safeSave(at("folder.EEP"), "x"), EISDIR);
  EXPECT_EQ(safeSave(at("missing/unit.EEP"), "x"), ENOENT);

  // A disk that fills up midway.
  put(at("unit.EEP"), "old");
  // The limit holds for the whole process, so the old one is kept to be put back.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Going over the limit sends SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with EFBIG instead.
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered; a user other than root could not raise the hard one again. Of
  // the 22 bytes to save, 4 fit, so the save fails after part of the data is written.
  const rlimit small{4, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  const int error = safeSave(at("unit.EEP"), "longer than four bytes");
  // The limit is lifted before any check runs, as the test's own output may go to a file.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, handler);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(slurp(at("unit.EEP")), "old");
  EXPECT_EQ(entries(), (std::set<std::string>{"folder.EEP", "unit.EEP"}));
}

TEST_F(SafeSaveTest, ALinkLoopIsAnError) {
  // a.EEP leads to b.EEP and back, so following them never ends at a file. Neither link may be
  // replaced by one.
  ASSERT_EQ(::symlink("b.EEP", at("a.EEP").c_str()), 0);
  ASSERT_EQ(::symlink("a.EEP", at("b.EEP").c_str()), 0);
  EXPECT_EQ(safeSave(at("a.EEP"), "x"), ELOOP);
  EXPECT_TRUE(isLink(at("a.EEP")));
  EXPECT_TRUE(isLink(at("b.EEP")));
}

// Root may write anywhere, so as root the save runs as "nobody"; any other
// user is refused by a folder of mode 555 even when it is their own.
int saveAsUnprivileged(const std::string& path, const std::string& bytes) {
  if (::geteuid() != 0) return safeSave(path, bytes);
  std::string why;
  const auto nobody = testing::nobodyForRoot(why);
  // No errno value is negative, so -1 cannot be mistaken for a result of safeSave.
  if (!nobody) return -1;
  return testing::runAs(*nobody, [&] { return safeSave(path, bytes); });
}

TEST_F(SafeSaveTest, AFolderThatRefusesNewFilesHasAWritableFileReplacedInPlace) {
  struct Case {
    const char* what;
    mode_t folder;
    mode_t file;  // 0: no file there
    int result;
    bool inPlace;  // the same file (inode) holds the data afterwards
  };
  // Making a new file needs write permission on the folder, writing in place only on the file.
  // Hence 0555 with 0666 is written in place, while 0777 gets a new file. A read-only file is
  // refused although its folder is not the reason, and with no file there is nothing to write
  // into.
  const Case cases[] = {
      {"writable file, folder refuses new files", 0555, 0666, 0, true},
      {"writable folder: replaced by a new file", 0777, 0666, 0, false},
      {"read-only file", 0555, 0444, EACCES, false},
      {"no file yet", 0555, 0, EACCES, false},
  };
  // mkdtemp makes the folder with mode 0700, which would stop the other user before the case under
  // test is reached.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);  // another user may enter
  // 32 bytes against the 5 of "new\r\n": a save in place that did not cut the file would leave 27
  // old bytes at the end.
  const std::string old = "old content, longer than the new";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // c refers to the array element itself, so the difference of the addresses is its index and
    // the folders are f0 to f3.
    const std::string folder = at(std::string("f") + std::to_string(&c - cases));
    const std::string file = folder + "/unit.EEP";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    if (c.file) {
      put(file, old);
      ASSERT_EQ(::chmod(file.c_str(), c.file), 0);
    }
    // Set only after the file is in place, as a folder of mode 555 takes no new file from an
    // ordinary user.
    ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    const ino_t before = inodeOf(file);

    const int result = saveAsUnprivileged(file, "new\r\n");
    ASSERT_NE(result, -1) << "could not act as another user";
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(slurp(file), c.result == 0 ? "new\r\n" : c.file ? old : "");
    // Compared only after a successful save, since a refused one leaves the old inode anyway.
    if (c.result == 0) EXPECT_EQ(inodeOf(file) == before, c.inPlace);
    if (c.file) EXPECT_EQ(modeOf(file), c.file);
    EXPECT_EQ(entriesOf(folder), c.file ? std::set<std::string>{"unit.EEP"} : std::set<std::string>{});
  }
}

// A link planted in a sticky folder that everybody may write to (as /tmp):
// followed only where the kernel's link protection would follow it.
TEST_F(SafeSaveTest, ALinkOfAnotherUserInASharedStickyFolderIsNotFollowed) {
  std::string why;
  const auto nobody = testing::nobodyForRoot(why);
  if (!nobody) GTEST_SKIP() << why;
  ASSERT_EQ(::mkdir(at("private").c_str(), 0700), 0);
  const std::string secret = at("private/secret");
  struct Case {
    const char* what;
    mode_t folderMode;
    bool folderOfOther;  // the shared folder belongs to the other user
    bool linkOfOther;    // the link belongs to the other user
    bool followed;
  };
  // Refused only when everything comes together: the folder is sticky, everybody may write to it,
  // and the link belongs neither to the caller nor to the folder's owner. Each later row changes
  // one of these, such as 01755, which takes away the others' write permission, and the link is
  // followed.
  const Case cases[] = {
      {"other user's link, sticky shared folder", 01777, false, true, false},
      {"own link, sticky shared folder", 01777, false, false, true},
      {"link of the folder's owner", 01777, true, true, true},
      {"other user's link, folder not sticky", 0777, false, true, true},
      {"other user's link, sticky folder only its owner writes", 01755, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew in each pass, since a followed link has overwritten it with "parameters".
    put(secret, "secret");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const std::string shared = at(std::string("shared") + std::to_string(&c - cases));
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    if (c.folderOfOther) ASSERT_EQ(::chown(shared.c_str(), nobody->uid, nobody->gid), 0);
    const std::string link = shared + "/params.EEP";
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    // The link itself changes hands; chown would follow it and change the owner of the secret
    // file.
    if (c.linkOfOther) ASSERT_EQ(::lchown(link.c_str(), nobody->uid, nobody->gid), 0);

    EXPECT_EQ(safeSave(link, "parameters"), c.followed ? 0 : EACCES);
    EXPECT_EQ(slurp(secret), c.followed ? "parameters" : "secret");
    EXPECT_TRUE(isLink(link));
    EXPECT_EQ(linkTarget(link), secret);
    EXPECT_EQ(modeOf(secret), 0600u);
  }

  // Every link of a chain counts: an own link leading to a planted one.
  put(secret, "secret");
  const std::string shared = at("chain");
  ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::symlink(secret.c_str(), (shared + "/planted").c_str()), 0);
  ASSERT_EQ(::lchown((shared + "/planted").c_str(), nobody->uid, nobody->gid), 0);
  // The first link is the caller's own and may be followed, the second is not. A check of the
  // first alone would end up writing to the secret file.
  ASSERT_EQ(::symlink("planted", (shared + "/params.EEP").c_str()), 0);
  EXPECT_EQ(safeSave(shared + "/params.EEP", "parameters"), EACCES);
  EXPECT_EQ(slurp(secret), "secret");
}

}  // namespace
}  // namespace velmora
