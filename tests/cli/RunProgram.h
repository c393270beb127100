#pragma once
// Runs the built command-line program as a child process and collects its
// output and exit status.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
  explicit Child(const std::vector<std::string>& args, std::vector<std::string> extraEnv = {}) {
    outFd_ = mkstemp(outName_);
    errFd_ = mkstemp(errName_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd_, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd_, 2);
    std::vector<std::string> all{VELMORA_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : extraEnv) envp.push_back(e.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, VELMORA_CLI, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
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

}  // namespace velmora::testing
