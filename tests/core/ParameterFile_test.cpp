// SPDX-License-Identifier: GPL-3.0-or-later
// Reading parameter files with a bound, and the file messages.
#include "core/ParameterFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <cstdlib>
#include <fstream>
#include <string>

#include "GermanLocale.h"
#include "NonRegularFiles.h"
#include "common/RuntimeError.h"

namespace velmora {
namespace {

// Checks what readParameterFile returns and the exact message when it refuses. For each test the
// fixture makes a new folder and sets LC_ALL to C, so that the system's reasons can be compared in
// English, and puts the old value back afterwards. messageOf turns the exception into its text,
// which the tests compare with the output of fileOpenMessage and fileTooLargeMessage; the wording
// of those is pinned down by the FileMessages test.
class ParameterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be an array that can be changed,
    // not a pointer to a literal.
    char name[] = "/tmp/velmora-parameterfile-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    // English reasons, whatever the machine's locale.
    const char* all = std::getenv("LC_ALL");
    // Copied at once, because the setenv below may invalidate the pointer from getenv. hadLcAll is
    // kept apart, since a variable set to "" is not the same as one that is not set.
    if (all) savedLcAll = all;
    hadLcAll = all != nullptr;
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override {
    if (hadLcAll)
      setenv("LC_ALL", savedLcAll.c_str(), 1);
    else
      unsetenv("LC_ALL");
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string at(const std::string& name) const { return dir + "/" + name; }
  std::string messageOf(const std::string& path) {
    try {
      readParameterFile(path);
    } catch (const EFOpenError& e) {
      return e.what();
    }
    return "no error";
  }
  std::string dir, savedLcAll;
  bool hadLcAll = false;
};

TEST(FileMessages, AreTheRuntimesWords) {
  EXPECT_EQ(fileOpenMessage("/a/b.EEP", "Keine Berechtigung"),
            "Datei /a/b.EEP kann nicht geöffnet werden. Keine Berechtigung");
  EXPECT_EQ(fileCreateMessage("/a/b.EEP", "Keine Berechtigung"),
            "Datei /a/b.EEP kann nicht erstellt werden. Keine Berechtigung");
  EXPECT_EQ(fileTooLargeMessage("/a/b.EEP"),
            "Datei /a/b.EEP ist zu groß für eine Parameterdatei (mehr als 65536 Bytes).");
}

TEST_F(ParameterFileTest, AFileUpToTheBoundIsReadWhole) {
  // Exactly the bound is still allowed; the next test adds one byte and is refused. An empty file
  // is no error either and gives an empty string.
  const std::string bytes(kMaxParameterFileBytes, '7');
  std::ofstream(at("full.EEP"), std::ios::binary) << bytes;
  EXPECT_EQ(readParameterFile(at("full.EEP")), bytes);
  std::ofstream(at("empty.EEP"), std::ios::binary).flush();
  EXPECT_EQ(readParameterFile(at("empty.EEP")), "");
}

TEST_F(ParameterFileTest, WhatCannotBeReadGivesTheOpenOrSizeMessage) {
  ASSERT_EQ(::mkdir(at("folder.EEP").c_str(), 0755), 0);
  {
    // The block closes the stream, so all bytes are on disk before the file is read.
    std::ofstream big(at("big.EEP"), std::ios::binary);
    big << std::string(kMaxParameterFileBytes + 1, '1');
  }
  {
    std::ofstream(at("huge.EEP"), std::ios::binary).flush();
    // truncate lengthens the empty file to 100,000,000 bytes without writing data, so a very large
    // file costs neither time nor space.
    ASSERT_EQ(::truncate(at("huge.EEP").c_str(), 100'000'000), 0);  // sparse
  }
  EXPECT_EQ(messageOf(at("folder.EEP")),
            fileOpenMessage(at("folder.EEP"), systemReason(EISDIR)));
  EXPECT_EQ(messageOf(at("missing.EEP")),
            fileOpenMessage(at("missing.EEP"), systemReason(ENOENT)));
  EXPECT_EQ(messageOf(at("big.EEP")), fileTooLargeMessage(at("big.EEP")));
  EXPECT_EQ(messageOf(at("huge.EEP")), fileTooLargeMessage(at("huge.EEP")));
}

// Only a regular file is read; nothing else may make the reader wait. A test
// that hangs is failed by the watchdog, which then lets the reader go.
TEST_F(ParameterFileTest, AnythingButARegularFileIsRefusedAtOnce) {
  testing::NonRegularFiles files(at("silent.EEP"), at("nowriter.EEP"), at("socket.EEP"));
  ASSERT_EQ(files.error, "");

  struct Case {
    std::string path;
    std::string reason;
  };
  // /dev/zero never ends and /dev/null reads as an empty file, so a check of the size alone would
  // not refuse them rightly. Opening the socket fails before its kind can be looked at, hence the
  // system's own reason.
  const Case cases[] = {
      {files.silentFifo, notARegularFileReason()},
      {files.writerlessFifo, notARegularFileReason()},
      {"/dev/zero", notARegularFileReason()},
      {"/dev/null", notARegularFileReason()},
      {files.socket, "No such device or address"},  // a socket cannot be opened at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The read runs in its own thread so that this one can stop waiting after 15 seconds.
    auto message = std::async(std::launch::async, [&] { return messageOf(c.path); });
    if (message.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
      ADD_FAILURE() << "reading waits";
      // Lets a waiting reader go; otherwise message.get() below would wait as long as the reader
      // does.
      files.endSilence();
    }
    EXPECT_EQ(message.get(), fileOpenMessage(c.path, c.reason));
  }
}

TEST_F(ParameterFileTest, TheSystemsReasonIsInTheUsersLanguage) {
  EXPECT_EQ(systemReason(EACCES), "Permission denied");
  // Declared after the English check, since it switches the language for the rest of the test.
  testing::GermanLocale german;
  if (!german.available()) GTEST_SKIP() << "no German locale or libc translations here";
  EXPECT_EQ(systemReason(EACCES), "Keine Berechtigung");
  EXPECT_EQ(systemReason(EISDIR), "Ist ein Verzeichnis");
  EXPECT_EQ(systemReason(ENOSPC), "Auf dem Gerät ist kein Speicherplatz mehr verfügbar");
  // The same path as for a missing file above, now with the reason in German inside the whole
  // message.
  EXPECT_EQ(messageOf(at("missing.EEP")),
            fileOpenMessage(at("missing.EEP"), "Datei oder Verzeichnis nicht gefunden"));
}

}  // namespace
}  // namespace velmora
