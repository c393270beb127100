// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/SafeSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/FileChecks.h"

namespace velmora {

namespace {

int writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// A new file beside the target under a name no file has (a dangling link
// included), mode 0600 until the caller sets it.
int createTemporary(const std::string& target, std::string& name, int& fd) {
  static constexpr char kSuffix[] = ".tmp";
  name = folderOf(target) + "/." + nameOf(target) + ".XXXXXX" + kSuffix;
  fd = ::mkostemps(name.data(), sizeof kSuffix - 1, O_CLOEXEC);
  return fd >= 0 ? 0 : errno;
}

// The mode a newly created file gets: 0666 less the process's mask, read
// where Linux shows it rather than set and reset under other threads.
mode_t newFileMode() {
  mode_t mask = 022;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[128];
    unsigned value = 0;
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "Umask: %o", &value) == 1) mask = static_cast<mode_t>(value);
    std::fclose(status);
  }
  return 0666 & ~mask;
}

// Overwrites the file itself: only the same regular file that was checked,
// never through a link; the old content goes only as far as the new one is
// written. Not atomic, so only where no file may be made beside it. -1 when
// the file could not be opened as checked (it is untouched then).
int replaceInPlace(const std::string& target, const struct stat& checked, const std::string& bytes) {
  // O_NONBLOCK: a pipe put there meanwhile is not waited for.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != checked.st_dev ||
      st.st_ino != checked.st_ino) {
    ::close(fd);
    return -1;
  }
  int error = writeAll(fd, bytes);
  if (!error && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) error = errno;
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  return error;
}

}  // namespace

int safeSave(const std::string& path, const std::string& bytes) {
  std::string target;
  if (const int e = resolveLinks(path, target)) return e;

  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists) {
    if (S_ISDIR(old.st_mode)) return EISDIR;
    if (!S_ISREG(old.st_mode)) return EINVAL;  // a device or pipe is not replaced by a file
    // The mode bits count even for root, who may write anything.
    if ((old.st_mode & 0222) == 0) return EACCES;
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  }

  std::string temporary;
  int fd = -1;
  if (const int e = createTemporary(target, temporary, fd)) {
    // A folder that refuses new files may still hold a file this user may write.
    if (exists && (e == EACCES || e == EPERM || e == EROFS)) {
      const int inPlace = replaceInPlace(target, old, bytes);
      if (inPlace >= 0) return inPlace;
    }
    return e;
  }
  int error = 0;
  if (!exists) {
    if (::fchmod(fd, newFileMode()) != 0) error = errno;
  } else {
    // Owner and group only where allowed (root, or the group is one of ours); then the mode,
    // which a change of owner may have cut.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0) error = errno;
  }
  if (!error) error = writeAll(fd, bytes);
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename itself is on disk once the folder is.
  const int folder = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  return 0;
}

}  // namespace velmora
