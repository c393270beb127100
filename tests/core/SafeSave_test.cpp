// SPDX-License-Identifier: GPL-3.0-or-later
// The one save of the window and velmora-cli: what it leaves on disk.
#include "core/SafeSave.h"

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

namespace velmora {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string linkTarget(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

class SafeSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/velmora-safesave-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string at(const std::string& name) const { return dir + "/" + name; }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
      closedir(d);
    }
    return names;
  }
  std::string dir;
};

TEST_F(SafeSaveTest, NewFileGetsTheDataAndNothingElseIsLeft) {
  ASSERT_EQ(safeSave(at("unit.EEP"), "1\r\n2\r\n"), 0);
  EXPECT_EQ(slurp(at("unit.EEP")), "1\r\n2\r\n");
  EXPECT_EQ(entries(), std::set<std::string>{"unit.EEP"});
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(modeOf(at("unit.EEP")), 0666 & ~mask);
}

TEST_F(SafeSaveTest, APlantedPartLinkIsNotFollowed) {
  put(at("victim"), "keep");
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
  const Case cases[] = {{"absolute.EEP", at("real/unit.EEP")},
                        {"relative.EEP", "real/unit.EEP"},
                        {"twice.EEP", "absolute.EEP"}};
  for (const Case& c : cases) ASSERT_EQ(::symlink(c.target.c_str(), at(c.link).c_str()), 0);
  for (const Case& c : cases) {
    const std::string data = std::string("through ") + c.link;
    ASSERT_EQ(safeSave(at(c.link), data), 0) << c.link;
    EXPECT_TRUE(isLink(at(c.link))) << c.link;
    EXPECT_EQ(linkTarget(at(c.link)), c.target) << c.link;
    EXPECT_EQ(slurp(at("real/unit.EEP")), data) << c.link;
    EXPECT_EQ(modeOf(at("real/unit.EEP")), 0640u) << c.link;
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"real", "absolute.EEP", "relative.EEP", "twice.EEP"}));
}

TEST_F(SafeSaveTest, ALinkToAFileNotYetThereCreatesIt) {
  ASSERT_EQ(::symlink("later.EEP", at("unit.EEP").c_str()), 0);
  ASSERT_EQ(safeSave(at("unit.EEP"), "data"), 0);
  EXPECT_TRUE(isLink(at("unit.EEP")));
  EXPECT_EQ(slurp(at("later.EEP")), "data");
}

TEST_F(SafeSaveTest, TheModeOfAnExistingFileIsKept) {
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
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{4, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  const int error = safeSave(at("unit.EEP"), "longer than four bytes");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, handler);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(slurp(at("unit.EEP")), "old");
  EXPECT_EQ(entries(), (std::set<std::string>{"folder.EEP", "unit.EEP"}));
}

TEST_F(SafeSaveTest, ALinkLoopIsAnError) {
  ASSERT_EQ(::symlink("b.EEP", at("a.EEP").c_str()), 0);
  ASSERT_EQ(::symlink("a.EEP", at("b.EEP").c_str()), 0);
  EXPECT_EQ(safeSave(at("a.EEP"), "x"), ELOOP);
  EXPECT_TRUE(isLink(at("a.EEP")));
  EXPECT_TRUE(isLink(at("b.EEP")));
}

}  // namespace
}  // namespace velmora
