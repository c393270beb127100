// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A folder of its own under the temporary folder, which another user may
// enter (for the cases that run as "nobody"), removed afterwards.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace velmora::testing {

class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::TempDir() + "velmora-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir = name;
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  }
  void TearDown() override { std::system(("chmod -R u+rwX '" + dir + "'; rm -rf '" + dir + "'").c_str()); }
  std::string at(const std::string& name) const { return dir + "/" + name; }
  std::string dir;
};

}  // namespace velmora::testing
