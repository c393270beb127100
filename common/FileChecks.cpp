// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/FileChecks.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace velmora {

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

namespace {

// The kernel's rule for links in a sticky folder that everybody may write to
// (fs.protected_symlinks), kept here whether the kernel keeps it or not: such
// a link is followed only when it belongs to this user or to the folder's
// owner. Anyone could have planted any other link there.
int mayFollow(const std::string& link, const struct stat& linkStat) {
  struct stat folder {};
  if (::stat(folderOf(link).c_str(), &folder) != 0) return errno;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  if (!shared || linkStat.st_uid == ::geteuid() || linkStat.st_uid == folder.st_uid) return 0;
  return EACCES;
}

FileCheck systemError(int error) {
  FileCheck c;
  c.refusal = FileCheck::System;
  c.error = error;
  return c;
}

FileCheck refused(FileCheck::Refusal why) {
  FileCheck c;
  c.refusal = why;
  return c;
}

// Where a path's file is: its device and inode when it exists, else the
// absolute place it would be created at.
struct Place {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string where;
};

Place placeOf(const std::string& path) {
  Place p;
  std::string target;
  if (resolveLinks(path, target) != 0) target = path;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    p.exists = true;
    p.device = st.st_dev;
    p.inode = st.st_ino;
    return p;
  }
  char folder[PATH_MAX];
  if (::realpath(folderOf(target).c_str(), folder)) p.where = std::string(folder) + "/" + nameOf(target);
  return p;
}

bool samePlace(const Place& a, const Place& b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.device == b.device && a.inode == b.inode;
  return !a.where.empty() && a.where == b.where;
}

// The first of `kept` that is the file at `place`.
const KeptFile* keptAt(const Place& place, const std::vector<KeptFile>& kept) {
  for (const KeptFile& k : kept)
    if (!k.path.empty() && samePlace(place, placeOf(k.path))) return &k;
  return nullptr;
}

FileCheck same(FileRole role) {
  FileCheck c = refused(FileCheck::SameFile);
  c.sameAs = role;
  return c;
}

}  // namespace

std::string roleName(FileRole role) {
  switch (role) {
    case FileRole::Input: return "the input file";
    case FileRole::Output: return "the output file";
    case FileRole::Log: return "the log";
    case FileRole::Trace: return "the trace";
    case FileRole::History: return "the history store";
  }
  return "";
}

std::string roleNameGerman(FileRole role) {
  switch (role) {
    case FileRole::Input: return "die Eingabedatei";
    case FileRole::Output: return "die Ausgabedatei";
    case FileRole::Log: return "das Protokoll";
    case FileRole::Trace: return "der USB-Mitschnitt";
    case FileRole::History: return "die Historie";
  }
  return "";
}

std::string FileCheck::reason() const {
  switch (refusal) {
    case None: return "";
    case System: return systemReason(error);
    case NotRegular: return "Not a regular file.";
    case TooLarge: return "Too large (more than " + std::to_string(limit) + " bytes).";
    case SameFile: return "It is the same file as " + roleName(sameAs) + ".";
  }
  return "";
}

std::string FileCheck::reasonGerman() const {
  switch (refusal) {
    case None: return "";
    case System: return systemReason(error);
    case NotRegular: return "Keine gewöhnliche Datei.";
    case TooLarge: return "Zu groß (mehr als " + std::to_string(limit) + " Bytes).";
    case SameFile: return "Es ist dieselbe Datei wie " + roleNameGerman(sameAs) + ".";
  }
  return "";
}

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

int makeFolders(const std::string& folder) {
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (at == std::string::npos) return 0;
  }
}

FileCheck checkNotKept(const std::string& path, const std::vector<KeptFile>& kept) {
  if (const KeptFile* k = keptAt(placeOf(path), kept)) return same(k->role);
  return {};
}

FileCheck checkFileName(const std::string& path) {
  std::string target;
  if (const int e = resolveLinks(path, target)) return systemError(e);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return errno == ENOENT ? FileCheck{} : systemError(errno);
  if (S_ISDIR(st.st_mode)) return systemError(EISDIR);
  if (!S_ISREG(st.st_mode)) return refused(FileCheck::NotRegular);
  return {};
}

FileCheck readRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes) {
  bytes.clear();
  // O_NONBLOCK: opening a pipe or a device does not wait; only a regular
  // file is read, so nothing waits on a writer that sends nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return systemError(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return systemError(errno);
  if (S_ISDIR(st.st_mode)) return systemError(EISDIR);
  if (!S_ISREG(st.st_mode)) return refused(FileCheck::NotRegular);
  FileCheck tooLarge = refused(FileCheck::TooLarge);
  tooLarge.limit = maxBytes;
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) return tooLarge;

  // One byte more than allowed tells a file that grew meanwhile.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  while (got <= maxBytes) {
    if (got == bytes.size()) bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      bytes.clear();
      return systemError(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > maxBytes) {
    bytes.clear();
    return tooLarge;
  }
  bytes.resize(got);
  return {};
}

FileCheck openForWriting(const std::string& path, WriteMode mode, const std::vector<KeptFile>& kept, int& fd) {
  fd = -1;
  std::string target;
  if (const int e = resolveLinks(path, target)) return systemError(e);
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return systemError(EISDIR);
    if (!S_ISREG(st.st_mode)) return refused(FileCheck::NotRegular);
    // The mode bits count even for root, who may write anything.
    if ((st.st_mode & 0222) == 0) return systemError(EACCES);
  } else if (errno != ENOENT) {
    return systemError(errno);
  }
  if (const FileCheck notKept = checkNotKept(target, kept); !notKept.ok()) return notKept;

  // O_NOFOLLOW: a link put there meanwhile is not followed; O_NONBLOCK: nor
  // is a pipe waited for (ENXIO when it has no reader).
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC |
                    (mode == WriteMode::Append ? O_APPEND : 0);
  const int opened = ::open(target.c_str(), flags, 0666);
  if (opened < 0) return errno == ENXIO ? refused(FileCheck::NotRegular) : systemError(errno);
  // What was opened is checked once more, by its descriptor.
  FileCheck check;
  if (::fstat(opened, &st) != 0) {
    check = systemError(errno);
  } else if (!S_ISREG(st.st_mode)) {
    check = refused(FileCheck::NotRegular);
  } else {
    Place place;
    place.exists = true;
    place.device = st.st_dev;
    place.inode = st.st_ino;
    if (const KeptFile* k = keptAt(place, kept)) check = same(k->role);
  }
  if (check.ok() && mode == WriteMode::Replace && ::ftruncate(opened, 0) != 0) check = systemError(errno);
  const int status = ::fcntl(opened, F_GETFL);
  if (check.ok() && (status < 0 || ::fcntl(opened, F_SETFL, status & ~O_NONBLOCK) != 0)) check = systemError(errno);
  if (!check.ok()) {
    ::close(opened);
    return check;
  }
  fd = opened;
  return {};
}

}  // namespace velmora
