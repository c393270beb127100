// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Tests of what another user's files and folders do to this user. CI runs the
// tests as root, whom no mode bit stops: those parts then run as the user
// "nobody". A test that needs a second user skips where there is none to be.
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

struct OtherUser {
  uid_t uid;
  gid_t gid;
};

// "nobody", when this process is root (so it can act as nobody and give
// files to nobody); otherwise nothing, and `why` says so.
inline std::optional<OtherUser> nobodyForRoot(std::string& why) {
  if (::geteuid() != 0) {
    why = "not running as root: cannot act as or give files to another user";
    return std::nullopt;
  }
  const passwd* pw = ::getpwnam("nobody");
  if (!pw) {
    why = "no user \"nobody\" on this system";
    return std::nullopt;
  }
  return OtherUser{pw->pw_uid, pw->pw_gid};
}

// Runs `body` as `user` in a forked child (single-threaded callers only);
// the child's result (0..255), or -1 when it could not switch or died.
inline int runAs(const OtherUser& user, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(255);
    ::_exit(body() & 0xFF);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

// The effective user and groups of the whole process switched to `user`
// while this lives; the real ids stay root's, so they can be switched back.
// For tests of the window, which run in this process.
class ActingAs {
 public:
  explicit ActingAs(const OtherUser& user) : uid_(::geteuid()), gid_(::getegid()) {
    groups_.resize(static_cast<size_t>(::getgroups(0, nullptr)));
    groups_.resize(static_cast<size_t>(::getgroups(static_cast<int>(groups_.size()), groups_.data())));
    const gid_t gid = user.gid;
    ok_ = ::setgroups(1, &gid) == 0 && ::setegid(user.gid) == 0 && ::seteuid(user.uid) == 0;
  }
  ~ActingAs() {
    (void)!::seteuid(uid_);
    (void)!::setegid(gid_);
    (void)!::setgroups(groups_.size(), groups_.data());
  }
  bool ok() const { return ok_; }

 private:
  uid_t uid_;
  gid_t gid_;
  std::vector<gid_t> groups_;
  bool ok_ = false;
};

}  // namespace velmora::testing
