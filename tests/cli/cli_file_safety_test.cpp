// SPDX-License-Identifier: GPL-3.0-or-later
// What velmora-cli does with files and names it must not trust: links another
// user planted, folders that refuse new files, pipes and devices, and names
// holding control characters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "SharedFolderTest.h"
#include "CliTestSupport.h"
#include "NonRegularFiles.h"
#include "OtherUser.h"
#include "RunProgram.h"

namespace velmora {
namespace {

using testing::crlfLines;
using testing::linesOf;
using testing::ProgramRun;
using testing::runProgram;
using testing::slurp;
using testing::writeText;

// Prepares files, links, pipes and folders on disk, runs the built command-line program on them
// with simulated units, and judges each run by its exit status, its output and what is left on
// disk. The paths come from at(), which the fixture supplies. A refusal is expected as status 2
// with a reason on standard error, and a file that had to survive is read again afterwards. The
// messages are compared as text, so the runs use the C locale.
const std::vector<std::string> kEnglish = {"LC_ALL=C"};

class CliFileSafety : public velmora::testing::SharedFolderTest {};

// Tells a file rewritten in place, which keeps its inode number, from a new file renamed over the
// old name, which gets another. A failed stat gives 0, so the file must exist when the first
// number is taken. Links are followed.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The program runs as root here, so the secret's own mode would not stop it from writing through
// the link: the refusal has to come from how the link is treated. Without a second user to own the
// link the test is skipped.
TEST_F(CliFileSafety, SaveFollowsNoLinkAnotherUserPlantedInASharedStickyFolder) {
  std::string why;
  const auto nobody = testing::nobodyForRoot(why);
  if (!nobody) GTEST_SKIP() << why;
  ASSERT_EQ(::mkdir(at("root-only").c_str(), 0700), 0);
  const std::string secret = at("root-only/secret");
  writeText(secret, "secret");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string shared = at("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  // mkdir filters its mode through the umask, chmod does not, so the sticky bit and the write
  // permission for everyone are set separately.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string link = shared + "/params.EEP";
  ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
  // lchown changes the link itself, where chown would follow it and give the secret away. The link
  // then belongs neither to the program's user nor to the folder's owner, the case in which
  // Linux's protection of links in sticky folders applies.
  ASSERT_EQ(::lchown(link.c_str(), nobody->uid, nobody->gid), 0);

  const ProgramRun r = runProgram({"--simulate", "save", link}, kEnglish);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(link), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(slurp(secret), "secret");
  // readlink adds no terminating zero. The cleared buffer and the byte held back supply it, so
  // target can be compared as a string. A link still pointing at the secret shows that the save
  // did not put a file in its place.
  char target[256] = {};
  EXPECT_EQ(::readlink(link.c_str(), target, sizeof target - 1), static_cast<ssize_t>(secret.size()));
  EXPECT_EQ(target, secret);
}

// No temporary file can be created beside the target in a folder of mode 0555, so the save has to
// write into the existing file. That file must exist before the folder is locked.
TEST_F(CliFileSafety, SaveReplacesAWritableFileInAFolderThatRefusesNewFiles) {
  const std::string folder = at("locked");
  const std::string file = folder + "/unit.EEP";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  writeText(file, std::string(1000, 'x'));  // longer than what replaces it
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const ino_t before = inodeOf(file);

  std::vector<std::string> args = {"--simulate", "save", file};
  // Root may write anywhere: the program runs as "nobody" then.
  std::string program = VELMORA_CLI;
  if (::geteuid() == 0) {
    std::string why;
    const auto nobody = testing::nobodyForRoot(why);
    if (!nobody) GTEST_SKIP() << why;
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run the program as nobody";
    // The inserted words go before the program's own arguments, giving setpriv, its options, the
    // program, then --simulate save and the file. Without --clear-groups the supplementary groups
    // of root would not be dropped.
    args.insert(args.begin(), {"--reuid=" + std::to_string(nobody->uid), "--regid=" + std::to_string(nobody->gid),
                               "--clear-groups", VELMORA_CLI});
    program = "/usr/bin/setpriv";
  }
  // Settings and history of its own, not root's.
  std::vector<std::string> env = testing::Child::withEnvironment(
      {"LC_ALL=C", "XDG_CONFIG_HOME=" + at("no-config"), "XDG_DATA_HOME=" + at("no-data")});
  const ProgramRun r = testing::runProgramIn(env, args, program);
  EXPECT_EQ(r.status, 0) << r.err;
  // The 1000 letters written at first hold no line end, so 68 lines can only come from the save.
  EXPECT_EQ(crlfLines(slurp(file)).size(), 68u);
  EXPECT_EQ(slurp(file).find('x'), std::string::npos);  // cut to the new length
  EXPECT_EQ(inodeOf(file), before);
}

// Only regular files are loaded; nothing else makes the program wait. Should
// one wait, the test's time-out fails it.
TEST_F(CliFileSafety, WriteAndVerifyRefuseAnythingButARegularFileAtOnce) {
  // The error is checked first because a pipe that was not made would also yield "cannot be
  // opened", and the runs below would pass for the wrong reason.
  testing::NonRegularFiles files(at("silent.EEP"), at("nowriter.EEP"), at("socket.EEP"));
  ASSERT_EQ(files.error, "");

  for (const std::string command : {"write", "verify"}) {
    for (const std::string& path : {files.silentFifo, files.writerlessFifo, std::string("/dev/zero"),
                                    std::string("/dev/null"), files.socket}) {
      SCOPED_TRACE(command + " " + path);
      const ProgramRun r = runProgram({"--simulate", command, path}, kEnglish);
      EXPECT_EQ(r.status, 2);
      // rfind with position 0 finds the text only at the very start. The system's reason after it
      // is left open, as it differs between a pipe, a device and a socket.
      EXPECT_EQ(r.err.rfind("velmora-cli: File " + path + " cannot be opened. ", 0), 0u) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(CliFileSafety, ControlCharactersInANameReachNoMessageRaw) {
  struct Case {
    std::string name, shown;
  };
  // Each control byte is expected as a backslash, an x and two capital hex digits: the newline,
  // byte 10, becomes \x0A.
  const Case cases[] = {
      {"no\x1B[31m", "no\\x1B[31m"},
      {"line\nbreak", "line\\x0Abreak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // A folder that is not there: the save fails and names the path.
    const ProgramRun failed = runProgram({"--simulate", "save", at(c.name + "/x.EEP")}, kEnglish);
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.err.rfind("velmora-cli: File " + at(c.shown + "/x.EEP") + " cannot be created. ", 0), 0u) << failed.err;
    EXPECT_EQ(failed.err.find('\x1B'), std::string::npos);
    // A newline copied raw from the name would be found before the one that ends the message.
    EXPECT_EQ(failed.err.find('\n'), failed.err.size() - 1);  // one line

    // This run has to come before the save below, which creates a file of this very name; until
    // then loading it fails.
    const ProgramRun loaded = runProgram({"--simulate", "write", at(c.name + ".EEP")}, kEnglish);
    EXPECT_EQ(loaded.status, 2);
    EXPECT_EQ(loaded.err.rfind("velmora-cli: File " + at(c.shown + ".EEP") + " cannot be opened. ", 0), 0u) << loaded.err;

    // Saved, the file has the name as given; the line that says so shows it escaped.
    const ProgramRun saved = runProgram({"--simulate", "save", at(c.name + ".EEP")}, kEnglish);
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(crlfLines(slurp(at(c.name + ".EEP"))).size(), 68u);
    EXPECT_EQ(saved.out, "saved " + at(c.shown + ".EEP") + "\n");
  }
}

// The trace, the log and the history store are never one another, nor the
// file a command reads or saves, whatever name leads there; the file stays
// as it was and the run stops before any unit is touched.
TEST_F(CliFileSafety, ATraceOrLogNeverWritesOverAFileTheRunReadsOrKeeps) {
  const std::string eep = at("unit.EEP"), store = at("h.sqlite"), log = at("run.log");
  const std::string defaultStore = at("data/velmora/history.sqlite");
  const std::vector<std::string> env = {"LC_ALL=C", "XDG_DATA_HOME=" + at("data"),
                                        "XDG_CONFIG_HOME=" + at("config")};
  // Goes to the default store, since no --history is given, and makes the file that the cases
  // read.
  ASSERT_EQ(runProgram({"--simulate", "save", eep}, env).status, 0);
  // Both stores hold a record, and the log a line.
  ASSERT_EQ(runProgram({"--simulate", "--history", store, "--log", log, "write", eep}, env).status, 0);
  ASSERT_EQ(runProgram({"--simulate", "write", eep}, env).status, 0);
  ASSERT_EQ(::symlink(eep.c_str(), at("link.EEP").c_str()), 0);
  ASSERT_EQ(::symlink(log.c_str(), at("link.log").c_str()), 0);
  // The folder stays empty. It lets sub/../unit.EEP resolve to unit.EEP, a second spelling of one
  // file that a comparison of names would miss.
  ASSERT_EQ(::mkdir(at("sub").c_str(), 0755), 0);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string kept;     // the file that must stay as it was
    std::string message;  // the line on standard error
  };
  // Covers the same name, a link, another spelling, SQLite's -wal file beside the store, and the
  // trace's second file, whose name ends in .1: a trace to h collides with a store at h.1. That
  // last store does not exist yet, so it has no content to compare.
  const Case cases[] = {
      {"trace over the input", {"--trace", eep, "write", eep}, eep,
       "cannot write the trace: " + eep + ": It is the same file as the input file."},
      {"trace over the input through a link", {"--trace", at("link.EEP"), "verify", eep}, eep,
       "cannot write the trace: " + at("link.EEP") + ": It is the same file as the input file."},
      {"trace over the file saved", {"--trace", eep, "save", at("sub/../unit.EEP")}, eep,
       "cannot write the trace: " + eep + ": It is the same file as the output file."},
      {"trace over the named store", {"--trace", store, "--history", store, "write", eep}, store,
       "cannot write the trace: " + store + ": It is the same file as the history store."},
      {"trace over the store's log", {"--trace", store + "-wal", "--history", store, "write", eep}, store,
       "It is the same file as the history store."},
      {"trace over the default store", {"--trace", defaultStore, "read"}, defaultStore,
       "cannot write the trace: " + defaultStore + ": It is the same file as the history store."},
      {"trace's older half over the store", {"--trace", at("h"), "--history", at("h.1"), "read"}, "",
       "cannot write the trace: " + at("h.1") + ": It is the same file as the history store."},
      {"trace over the log", {"--trace", log, "--log", log, "write", eep}, log,
       "File " + log + " cannot be opened. It is the same file as the trace."},
      {"trace over the log through a link", {"--trace", at("link.log"), "--log", log, "write", eep}, log,
       "File " + log + " cannot be opened. It is the same file as the trace."},
      {"log over the input", {"--log", eep, "write", eep}, eep,
       "File " + eep + " cannot be opened. It is the same file as the input file."},
      {"log over the store", {"--log", store, "--history", store, "verify", eep}, store,
       "File " + store + " cannot be opened. It is the same file as the history store."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = c.kept.empty() ? "" : slurp(c.kept);
    // An empty or missing file would equal itself afterwards and prove nothing.
    if (!c.kept.empty()) ASSERT_GT(before.size(), 0u);
    std::vector<std::string> args = {"--simulate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun r = runProgram(args, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    if (!c.kept.empty()) EXPECT_EQ(slurp(c.kept), before);
  }
  // Nothing was written to a unit or recorded meanwhile.
  const ProgramRun listed = runProgram({"--history", store, "history", "--json"}, env);
  // The one record is that of the write with --history made during the preparation. A case on the
  // named store that got through would have added another.
  EXPECT_EQ(linesOf(listed.out).size(), 1u) << listed.out << listed.err;
}

// Should one wait on a pipe, the test's time-out fails it.
TEST_F(CliFileSafety, TraceLogAndStoreRefuseAnythingButARegularFileAtOnce) {
  testing::NonRegularFiles files(at("silent"), at("nowriter"), at("socket"));
  ASSERT_EQ(files.error, "");
  const std::string eep = at("unit.EEP");
  // A valid input file leaves the path under test as the only reason for the write rows to fail.
  ASSERT_EQ(runProgram({"--simulate", "save", eep}, kEnglish).status, 0);
  for (const std::string& path : {files.silentFifo, files.writerlessFifo, files.socket}) {
    SCOPED_TRACE(path);
    struct Case {
      std::vector<std::string> args;
      std::string message;
    };
    const Case cases[] = {
        {{"--trace", path, "read"}, "cannot write the trace: " + path + ": Not a regular file."},
        {{"--log", path, "write", eep}, "File " + path + " cannot be opened. Not a regular file."},
        {{"--history", path, "write", eep}, path + ": Not a regular file."},
        {{"--history", path, "history"}, path + ": Not a regular file."},
    };
    for (const Case& c : cases) {
      std::vector<std::string> args = {"--simulate"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const ProgramRun r = runProgram(args, kEnglish);
      EXPECT_EQ(r.status, 2) << c.args[0];
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
}

// The same planted link as for the save, now under the names that the trace, the log, the store
// and SQLite's -wal file would be opened by.
TEST_F(CliFileSafety, TraceLogAndStoreFollowNoLinkAnotherUserPlantedInASharedStickyFolder) {
  std::string why;
  const auto nobody = testing::nobodyForRoot(why);
  if (!nobody) GTEST_SKIP() << why;
  ASSERT_EQ(::mkdir(at("root-only").c_str(), 0700), 0);
  const std::string secret = at("root-only/secret");
  writeText(secret, "secret");
  const std::string shared = at("shared");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string eep = at("unit.EEP");
  ASSERT_EQ(runProgram({"--simulate", "save", eep}, kEnglish).status, 0);
  for (const std::string name : {"trace.pcap", "run.log", "h.sqlite", "h.sqlite-wal"}) {
    const std::string link = shared + "/" + name;
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), nobody->uid, nobody->gid), 0);
  }
  const std::vector<std::vector<std::string>> runs = {
      {"--trace", shared + "/trace.pcap", "read"},
      {"--log", shared + "/run.log", "write", eep},
      {"--history", shared + "/h.sqlite", "write", eep},
      {"--history", at("h.sqlite"), "write", eep},  // beside it: h.sqlite-wal, below
  };
  // The store's own path is no link in the last run. The -wal name beside it leads to the planted
  // link in the shared folder and from there to the secret, so the refusal must also cover a link
  // met on the second hop.
  ASSERT_EQ(::symlink((shared + "/h.sqlite-wal").c_str(), at("h.sqlite-wal").c_str()), 0);
  for (const auto& run : runs) {
    SCOPED_TRACE(run[1]);
    std::vector<std::string> args = {"--simulate"};
    args.insert(args.end(), run.begin(), run.end());
    const ProgramRun r = runProgram(args, kEnglish);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(secret), "secret");
  }
}

}  // namespace
}  // namespace velmora
