// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What files need from the system, the same on every system we build for.
// Paths are UTF-8; error numbers are the system's own (errno on Linux, the
// thread's last error on Windows), given to systemReason() for their text.
//
// safeSave() replaces a file's content so that at no time a half-written
// file stands under its name, and nothing planted beside it is followed:
// the data goes into a new file of a unique name in the same folder, is
// flushed to the disk and put over the target in one step; a failed save
// leaves the old file and no temporary one. Only a regular file is replaced,
// and a read-only one is refused and left alone.
//   - Linux: a link at the path is followed to the file it names (the link
//     stays), but only where the kernel's link protection lets a plain open
//     follow it: in a sticky folder that everybody may write to (/tmp), only
//     a link of this user or of the folder's owner; another is refused with
//     EACCES. The new file gets the old one's mode (and owner and group where
//     allowed). Where the folder refuses the new file (EACCES, EPERM, EROFS)
//     but the existing file may be written, the file is overwritten in place
//     and cut to the new length, then synced; a failure midway may then leave
//     part of the new data in it.
//   - Windows: a reparse point (a link or junction) at the path is not
//     followed but refused; the new file replaces the old one with
//     MoveFileExW (REPLACE_EXISTING | WRITE_THROUGH).
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora {

// 0 when saved, otherwise the system's error number.
int safeSave(const std::string& path, const std::string& bytes);

// The system's text for an error number in the user's language (on Linux
// the locale's LC_MESSAGES, on Windows the user's display language), UTF-8;
// English where the system has no translation.
std::string systemReason(int errnum);

namespace platform {

// readRegularFile's refusals that are no system error.
constexpr int kNotRegularFile = -1;  // a folder is a system error; a pipe, device, socket this
constexpr int kTooLarge = -2;

// The bytes of a regular file of at most `limit` bytes: 0, a system error
// number, kNotRegularFile (refused before anything is read, so that nothing
// waits on a pipe) or kTooLarge (also for a file that grew meanwhile).
int readRegularFile(const std::string& path, std::size_t limit, std::string& bytes);

// "Is a directory" as the system says it.
int isDirectoryError();

// Whether this user may make files in the folder, as the system decides it
// (read-only mounts and access lists included); false for what is no folder.
bool folderWritable(const std::string& path);

// A file written from its start by one writer, piece by piece (a recording
// that grows while it runs). Others may read it meanwhile.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Creates the file or empties it. 0 or the system's error number.
  int create(const std::string& path);
  // One write of up to n bytes; `written` gets how many went. 0 or the
  // system's error number.
  int write(const char* data, std::size_t n, std::size_t& written);
  // Cuts the file to `size` bytes. 0 or the system's error number.
  int truncate(std::uint64_t size);
  // 0 (also when it was not open) or the system's error number: some file
  // systems report a full disk only here.
  int close();
  bool isOpen() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;
};

// "No space left on the device" as the system says it.
int diskFullError();

// A file that lines are appended to, each in one write, so that programs
// appending to the same local file never interleave their lines.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  // Creates the file when it is not there. 0 or the system's error number.
  int open(const std::string& path);
  // The whole text in one write: 0, or the system's error number (a short
  // write counts as a full disk).
  int append(const std::string& text);

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace platform
}  // namespace velmora
