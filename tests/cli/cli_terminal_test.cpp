// SPDX-License-Identifier: GPL-3.0-or-later
// The command line at a terminal: the progress line while the program waits,
// and what --quiet and --verbose say.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "RunProgram.h"

namespace velmora {
namespace {

using testing::lineCount;
using testing::ProgramRun;
using testing::runProgram;
using testing::tempPath;
using testing::writeText;
using testing::zeroParameterFile;

// Runs the program with standard error on a terminal; err is what the
// terminal received.
ProgramRun runAtTerminal(const std::vector<std::string>& args, unsigned short columns = 200) {
  // The child gets a pseudo-terminal as standard error and a temporary file as standard output, so
  // the parent has one stream to read while it runs and takes the other from the file afterwards.
  // If no terminal can be opened, run goes back as it was built.
  ProgramRun run;
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
  char outName[] = "/tmp/velmora-cli-term-XXXXXX";
  const int outFd = mkstemp(outName);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, master);
  std::vector<std::string> all{VELMORA_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of all, which must not change until the spawn; the list
  // ends with a null pointer.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = testing::Child::withEnvironment({"LC_ALL=C"});
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const bool started = posix_spawn(&pid, VELMORA_CLI, &actions, nullptr, argv.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // As long as the parent holds this side open, the read below gets no end when the child exits,
  // and the loop would stop only at the poll's limit.
  close(slave);
  // Read as it comes, so that the child never waits for the terminal.
  char buffer[4096];
  while (started) {
    pollfd p{master, POLLIN, 0};
    // 20 s is the longest silence allowed, counted anew after each piece of output, not a limit
    // for the whole run.
    if (poll(&p, 1, 20000) <= 0) break;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed its end
    run.err.append(buffer, static_cast<size_t>(n));
  }
  if (started) {
    int status = 0;
    waitpid(pid, &status, 0);
    // An ending by signal is given as 128 plus its number, as shells do: signal 11 gives 139.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  close(master);
  run.out = testing::slurp(outName);
  close(outFd);
  unlink(outName);
  return run;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string goodFile() {
  const std::string path = tempPath("terminal.EEP");
  writeText(path, zeroParameterFile());
  return path;
}

// Each case makes the program wait long enough for a progress line to be drawn, through a slow
// unit or a late reference, and looks for one part of that line anywhere in what the terminal
// received.
TEST(CliTerminal, LongWaitsShowWhatIsWaitedForTheTimeAndTheTimeOut) {
  const std::string file = goodFile();
  const std::string saved = tempPath("terminal-saved.EEP");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string shown;  // a part of the progress line
  };
  const Case cases[] = {
      {"a reference run says what to do",
       {"--simulate", "--simulate-reference-frames", "120", "reference"},
       "unit 0: move the scale over its reference mark, 0.5 s of 60 s (Ctrl+C ends)"},
      {"a slow unit's write", {"--simulate-latency", "300", "write", file}, " s (time-out 1000 ms per exchange)"},
      {"a slow unit's save", {"--simulate-latency", "300", "save", saved}, "unit 0: waiting for the "},
      {"every unit at once", {"--simulate-units", "3", "--simulate-latency", "300", "write", "--all", file},
       "write: 0 of 3 units done, 0.5 s (time-out 1000 ms per exchange)"},
  };
  for (const Case& c : cases) {
    const ProgramRun r = runAtTerminal(c.args);
    // 0 and 1 both pass, as the test is about the drawing; 2 and 3, the statuses for refused
    // options and for a silent unit, do not.
    EXPECT_LE(r.status, 1) << c.name << "\n" << r.err;
    EXPECT_TRUE(has(r.err, c.shown)) << c.name << "\n" << r.err;
    // Each drawing starts at the line's start and clears it; the last one is wiped.
    EXPECT_TRUE(has(r.err, "\r\033[Kvelmora-cli: ")) << c.name;
    EXPECT_FALSE(has(r.out, "velmora-cli:")) << c.name << " progress stays off standard output";
    // What follows the last clearing must not name a unit again, so the final act on the line is
    // to wipe it.
    const std::string tail = r.err.substr(r.err.rfind("\r\033[K"));
    EXPECT_EQ(tail.find("velmora-cli: unit"), std::string::npos) << c.name << " the line is wiped at the end";
  }
}

TEST(CliTerminal, TheLineFitsANarrowTerminalSoItIsDrawnOverNotWrapped) {
  const ProgramRun r = runAtTerminal({"--simulate", "--simulate-reference-frames", "100", "reference"}, 40);
  EXPECT_EQ(r.status, 0) << r.err;
  size_t drawn = 0;
  for (size_t at = r.err.find("\r\033[K"); at != std::string::npos; at = r.err.find("\r\033[K", at + 1)) {
    const size_t start = at + 4;
    // A drawing ends at the next carriage return or newline, whichever comes first. npos is the
    // largest size_t, so min also works when one is missing, and only if both are does the line
    // reach to the end of the text.
    const size_t end = std::min(r.err.find('\r', start), r.err.find('\n', start));
    const std::string line = r.err.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A clearing with nothing after it is the wipe, not a drawing.
    if (line.empty()) continue;
    ++drawn;
    // One less than the 40 columns given to the terminal: a line that fills the last column may
    // wrap, and a carriage return then no longer reaches its start.
    EXPECT_LE(line.size(), 39u) << line;
  }
  // Otherwise the test would pass with no line drawn at all.
  EXPECT_GT(drawn, 0u) << r.err;
}

// The same 300 ms latency draws a line in the first test, so here its absence comes from the quiet
// option or from standard error not being a terminal; the last case has a terminal but no latency.
// The result on standard output stays in all four.
TEST(CliTerminal, NoProgressWhenQuietOrNotAtATerminalOrQuick) {
  const std::string file = goodFile();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool terminal;
  };
  const Case cases[] = {
      {"quiet", {"-q", "--simulate-latency", "300", "write", file}, true},
      {"quiet, long form, after the command", {"--simulate-latency", "300", "write", file, "--quiet"}, true},
      {"standard error in a file", {"--simulate-latency", "300", "write", file}, false},
      {"a quick unit", {"--simulate", "write", file}, true},
  };
  for (const Case& c : cases) {
    const ProgramRun r = c.terminal ? runAtTerminal(c.args) : runProgram(c.args, {"LC_ALL=C"});
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_FALSE(has(r.err, "waiting for")) << c.name << "\n" << r.err;
    EXPECT_FALSE(has(r.err, "\033[K")) << c.name;
    EXPECT_TRUE(has(r.out, "parameter memory compared: good")) << c.name << "\n" << r.out;
  }
}

TEST(CliTerminal, QuietKeepsErrorsAndDataVerboseTellsEachExchangeAndTheSources) {
  // The file's serial number differs from the unit's: a notice without -q.
  std::string other;
  for (int n = 1; n <= 63; ++n) other += (n >= 31 && n <= 38 ? "9" : "0") + std::string("\r\n");
  const std::string file = tempPath("other-serial.EEP");
  writeText(file, other);
  const std::string log = tempPath("verbose.log");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    // inErr lists parts that standard error must contain, notInErr parts that it must not; an
    // empty list checks nothing.
    std::vector<std::string> inErr, notInErr;
  };
  const Case cases[] = {
      {"plain", {"--simulate", "write", file}, {}, 0, {"keeps its serial number"}, {"exchange", "bytes out"}},
      {"quiet", {"-q", "--simulate", "write", file}, {}, 0, {}, {"keeps its serial number"}},
      {"quiet keeps errors", {"-q", "--simulate-fault", "silent", "write", file}, {}, 3,
       {"no answer within 1000 ms"}, {}},
      {"verbose",
       {"-v", "--simulate", "--operator", "Ann", "write", file},
       {"VELMORA_LOG=" + log, "VELMORA_HISTORY=" + tempPath("verbose.sqlite")},
       0,
       {"unit 0: register read: 64 bytes out, 33 back in ", "unit 0: parameter write: 64 bytes out, 64 back in ",
        "(time-out 1000 ms)", "history store: " + tempPath("verbose.sqlite") + " (from VELMORA_HISTORY)",
        "operator: Ann (from --operator)", "log: " + log + " (from VELMORA_LOG)", "units: simulated",
        "keeps its serial number"},
       {}},
      {"verbose, long form, and quiet together", {"--verbose", "--quiet", "--simulate", "read"}, {}, 2,
       {"--quiet excludes --verbose"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("LC_ALL=C");
    const ProgramRun r = runProgram(c.args, env);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    for (const std::string& part : c.inErr) EXPECT_TRUE(has(r.err, part)) << c.name << ": " << part << "\n" << r.err;
    for (const std::string& part : c.notInErr)
      EXPECT_FALSE(has(r.err, part)) << c.name << ": " << part << "\n" << r.err;
    if (c.status == 0) EXPECT_TRUE(has(r.out, "parameter memory compared: good")) << c.name << "\n" << r.out;
  }
  // Quiet and plain give the same data.
  EXPECT_EQ(runProgram({"-q", "--simulate", "read"}).out, runProgram({"--simulate", "read"}).out);
  // With -q a silent unit leaves a single line, the error itself.
  EXPECT_EQ(lineCount(runProgram({"-q", "--simulate-fault", "silent", "read"}).err), 1);
}

}  // namespace
}  // namespace velmora
