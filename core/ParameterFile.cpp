// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ParameterFile.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/QuotedText.h"
#include "common/RuntimeError.h"
#include "core/SafeSave.h"

namespace velmora {

std::string fileOpenMessage(const std::string& path, const std::string& reason) {
  return "Datei " + shownName(path) + " kann nicht geöffnet werden. " + reason;
}

std::string fileCreateMessage(const std::string& path, const std::string& reason) {
  return "Datei " + shownName(path) + " kann nicht erstellt werden. " + reason;
}

std::string fileTooLargeMessage(const std::string& path) {
  return "Datei " + shownName(path) + " ist zu groß für eine Parameterdatei (mehr als " +
         std::to_string(kMaxParameterFileBytes) + " Bytes).";
}

EFOpenError fileOpenError(const std::string& path, int errnum) {
  const std::string reason = systemReason(errnum);
  return EFOpenError(fileOpenMessage(path, reason), "File " + shownName(path) + " cannot be opened. " + reason);
}

EFOpenError fileCreateError(const std::string& path, int errnum) {
  const std::string reason = systemReason(errnum);
  return EFOpenError(fileCreateMessage(path, reason), "File " + shownName(path) + " cannot be created. " + reason);
}

EFOpenError fileTooLargeError(const std::string& path) {
  return EFOpenError(fileTooLargeMessage(path), "File " + shownName(path) + " is too large for a parameter file (more than " +
                                                    std::to_string(kMaxParameterFileBytes) + " bytes).");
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

std::string notARegularFileReason() { return "Keine gewöhnliche Datei."; }

std::string readParameterFile(const std::string& path) {
  // O_NONBLOCK: opening a pipe or a device does not wait; only a regular
  // file is read, so nothing waits on a writer that sends nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw fileOpenError(path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw fileOpenError(path, errno);
  if (S_ISDIR(st.st_mode)) throw fileOpenError(path, EISDIR);
  if (!S_ISREG(st.st_mode))
    throw EFOpenError(fileOpenMessage(path, notARegularFileReason()),
                      "File " + shownName(path) + " cannot be opened. Not a regular file.");
  if (static_cast<unsigned long long>(st.st_size) > kMaxParameterFileBytes) throw fileTooLargeError(path);

  // One byte more than allowed tells a file that grew meanwhile.
  std::string bytes(kMaxParameterFileBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fileOpenError(path, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxParameterFileBytes) throw fileTooLargeError(path);
  bytes.resize(got);
  return bytes;
}

void saveParameterFile(const std::string& path, const std::string& bytes) {
  if (const int e = safeSave(path, bytes)) throw fileCreateError(path, e);
}

}  // namespace velmora
