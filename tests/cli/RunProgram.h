// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the built command-line program as a child process and collects its
// output and exit status (POSIX only: the Windows build tests in process).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CliTestSupport.h"

extern char** environ;

namespace velmora::testing {

struct ProgramRun {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out, err;
};

class Child {
 public:
  // extraEnv ("NAME=value") goes ahead of this process's environment.
  explicit Child(const std::vector<std::string>& args, std::vector<std::string> extraEnv = {})
      : Child(VELMORA_CLI, args, withEnvironment(std::move(extraEnv))) {}
  // Another program, with exactly the environment given (NAME=value entries).
  Child(const std::string& program, const std::vector<std::string>& args, std::vector<std::string> env) {
    outFd_ = mkstemp(outName_);
    errFd_ = mkstemp(errName_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd_, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd_, 2);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  static std::vector<std::string> withEnvironment(std::vector<std::string> env) {
    for (char** e = environ; *e; ++e) env.push_back(*e);
    return env;
  }
  ~Child() {
    if (pid_ > 0) finish();
    close(outFd_);
    close(errFd_);
    unlink(outName_);
    unlink(errName_);
  }

  // Waits (generously) until the standard output holds a whole line.
  bool waitForLine() {
    for (int i = 0; i < 2000; ++i) {
      if (slurp(outName_).find('\n') != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void interrupt() {
    if (pid_ > 0) kill(pid_, SIGINT);
  }
  ProgramRun finish() {
    ProgramRun run;
    if (pid_ > 0) {
      int wstatus = 0;
      waitpid(pid_, &wstatus, 0);
      pid_ = 0;
      run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    run.out = slurp(outName_);
    run.err = slurp(errName_);
    return run;
  }

 private:
  char outName_[32] = "/tmp/velmora-cli-out-XXXXXX";
  char errName_[32] = "/tmp/velmora-cli-err-XXXXXX";
  int outFd_ = -1, errFd_ = -1;
  pid_t pid_ = 0;
};

inline ProgramRun runProgram(const std::vector<std::string>& args,
                             const std::vector<std::string>& extraEnv = {}) {
  return Child(args, extraEnv).finish();
}

// The environment of this process without the variables named.
class EnvironmentWithout {
 public:
  explicit EnvironmentWithout(const std::vector<std::string>& names) {
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool dropped = false;
      for (const std::string& n : names) dropped = dropped || entry.rfind(n + "=", 0) == 0;
      if (!dropped) entries_.push_back(entry);
    }
  }
  EnvironmentWithout& add(const std::string& entry) {
    entries_.push_back(entry);
    return *this;
  }
  const std::vector<std::string>& get() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

inline ProgramRun runProgramIn(const std::vector<std::string>& env, const std::vector<std::string>& args,
                               const std::string& program = VELMORA_CLI) {
  return Child(program, args, env).finish();
}

// The command line and what it printed, for a failure's message.
inline std::string describe(const std::vector<std::string>& args, const ProgramRun& r) {
  std::string s;
  for (const auto& a : args) s += a + ' ';
  return s + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// A file saved from simulated unit 0 (serial number 1 2 3 4 5 6 7 8).
inline std::string savedFile(const std::string& name) {
  const std::string path = tempPath(name);
  std::remove(path.c_str());
  EXPECT_EQ(runProgram({"--simulate", "save", path}).status, 0);
  return path;
}

}  // namespace velmora::testing
