#pragma once
// Runs the built command-line program as a child process and collects its
// output and exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CliTestSupport.h"

extern char** environ;

namespace velmora::testing {

struct ProgramRun {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out, err;
};

inline ProgramRun runProgram(const std::vector<std::string>& args) {
  char outName[] = "/tmp/velmora-cli-out-XXXXXX";
  char errName[] = "/tmp/velmora-cli-err-XXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  std::vector<std::string> all{VELMORA_CLI};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgramRun run;
  pid_t pid = 0;
  if (posix_spawn(&pid, VELMORA_CLI, &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(outFd);
  close(errFd);
  run.out = slurp(outName);
  run.err = slurp(errName);
  unlink(outName);
  unlink(errName);
  return run;
}

}  // namespace velmora::testing
