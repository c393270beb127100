// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Files.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmora {

namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// The kernel's rule for links in a sticky folder that everybody may write to
// (fs.protected_symlinks): a plain open follows such a link only when it
// belongs to this user or to the folder's owner. Anyone could have planted
// any other link there.
int mayFollow(const std::string& link, const struct stat& linkStat) {
  struct stat folder {};
  if (::stat(folderOf(link).c_str(), &folder) != 0) return errno;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  if (!shared || linkStat.st_uid == ::geteuid() || linkStat.st_uid == folder.st_uid) return 0;
  return EACCES;
}

// The file a path leads to: links followed (also a link to a file not yet
// there), relative link targets taken from the link's folder. ELOOP after
// 40 links.
int resolveLinks(const std::string& path, std::string& target) {
  target = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;  // not there yet
    if (!S_ISLNK(st.st_mode)) return 0;
    if (const int e = mayFollow(target, st)) return e;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) >= link.size()) return ENAMETOOLONG;  // changed meanwhile
    link.resize(static_cast<std::size_t>(n));
    target = (!link.empty() && link[0] == '/') ? link : folderOf(target) + "/" + link;
  }
  return ELOOP;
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

std::string systemReason(int errnum) {
  // The messages from the user's locale, the characters always as UTF-8.
  locale_t messages = newlocale(LC_MESSAGES_MASK, "", static_cast<locale_t>(nullptr));
  if (!messages) messages = newlocale(LC_MESSAGES_MASK, "C", static_cast<locale_t>(nullptr));
  if (!messages) return std::strerror(errnum);
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", messages);
  if (utf8) messages = utf8;  // newlocale took it over
  std::string text = strerror_l(errnum, messages);
  freelocale(messages);
  return text;
}

namespace platform {

int readRegularFile(const std::string& path, std::size_t limit, std::string& bytes) {
  // O_NONBLOCK: opening a pipe or a device does not wait; only a regular
  // file is read, so nothing waits on a writer that sends nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  if (static_cast<unsigned long long>(st.st_size) > limit) return kTooLarge;

  // One byte more than allowed tells a file that grew meanwhile.
  bytes.assign(limit + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      bytes.clear();
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return got > limit ? kTooLarge : 0;
}

int isDirectoryError() { return EISDIR; }

bool folderWritable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The system knows about read-only mounts and ACLs; asked for the effective
  // user, who will write there.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

OutputFile::~OutputFile() { close(); }

int OutputFile::create(const std::string& path) {
  close();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  handle_ = fd;
  return 0;
}

int OutputFile::write(const char* data, std::size_t n, std::size_t& written) {
  written = 0;
  ssize_t done;
  do {
    done = ::write(static_cast<int>(handle_), data, n);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return errno;
  written = static_cast<std::size_t>(done);
  return 0;
}

int OutputFile::truncate(std::uint64_t size) {
  return ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int OutputFile::close() {
  if (handle_ == -1) return 0;
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  return ::close(fd) == 0 ? 0 : errno;
}

int diskFullError() { return ENOSPC; }

bool isMissing(int errnum) { return errnum == ENOENT; }

std::string nameOf(const std::string& path) { return velmora::nameOf(path); }

int makeFolderOf(const std::string& file) {
  const std::string folder = folderOf(file);
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (at == std::string::npos) return 0;
  }
}

int findFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

FilePlace placeOf(const std::string& path) {
  FilePlace p;
  std::string target;
  if (resolveLinks(path, target) != 0) target = path;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    p.exists = true;
    p.volume = static_cast<uint64_t>(st.st_dev);
    p.index = static_cast<uint64_t>(st.st_ino);
    return p;
  }
  char folder[PATH_MAX];
  if (::realpath(folderOf(target).c_str(), folder)) p.where = std::string(folder) + "/" + velmora::nameOf(target);
  return p;
}

bool samePlace(const FilePlace& a, const FilePlace& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.volume == b.volume && a.index == b.index;
  return !a.where.empty() && a.where == b.where;
}

int checkFileName(const std::string& path) {
  std::string target;
  if (const int e = resolveLinks(path, target)) return e;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  return 0;
}

WritableFile::~WritableFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int WritableFile::open(const std::string& path, WriteMode mode, const KeptTest& isKept) {
  std::string target;
  if (const int e = resolveLinks(path, target)) return e;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return kNotRegularFile;
    // The mode bits count even for root, who may write anything.
    if ((st.st_mode & 0222) == 0) return EACCES;
  } else if (errno != ENOENT) {
    return errno;
  }
  if (isKept && isKept(placeOf(target))) return kSameFile;

  // O_NOFOLLOW: a link put there meanwhile is not followed; O_NONBLOCK: nor
  // is a pipe waited for (ENXIO when it has no reader).
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC |
                    (mode == WriteMode::Append ? O_APPEND : 0);
  const int fd = ::open(target.c_str(), flags, 0666);
  if (fd < 0) return errno == ENXIO ? kNotRegularFile : errno;
  // What was opened is checked once more, by its descriptor.
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = kNotRegularFile;
  } else if (isKept) {
    FilePlace opened;
    opened.exists = true;
    opened.volume = static_cast<uint64_t>(st.st_dev);
    opened.index = static_cast<uint64_t>(st.st_ino);
    if (isKept(opened)) error = kSameFile;
  }
  if (!error && mode == WriteMode::Replace && ::ftruncate(fd, 0) != 0) error = errno;
  const int status = ::fcntl(fd, F_GETFL);
  if (!error && (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) error = errno;
  if (error) {
    ::close(fd);
    return error;
  }
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = fd;
  mode_ = mode;
  return 0;
}

int WritableFile::write(const std::string& text) {
  ssize_t n;
  do {
    n = ::write(static_cast<int>(handle_), text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(text.size())) return 0;
  // A second write() for the rest could land after another program's line.
  return n < 0 ? errno : ENOSPC;
}

std::FILE* WritableFile::takeStream(int& error) {
  std::FILE* f = ::fdopen(static_cast<int>(handle_), mode_ == WriteMode::Append ? "ab" : "wb");
  error = f ? 0 : errno;
  if (f) handle_ = -1;
  return f;
}

}  // namespace platform
}  // namespace velmora
