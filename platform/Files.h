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
#include <cstdio>
#include <functional>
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
// Whether an error number says that the file (or a folder on its way) is
// not there.
bool isMissing(int errnum);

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

// Refused by WritableFile::open, no system error either: the file is one the
// program keeps (isKept said so).
constexpr int kSameFile = -3;

// The last part of a path (Windows: after '/' or '\\').
std::string nameOf(const std::string& path);

// Makes the folder a file goes in, and those above it that are missing
// (Linux: 0700, as they hold the user's own files). 0 or the error number.
int makeFolderOf(const std::string& file);

// 0 when something stands at the path (Linux: links followed), else the
// system's error number (a missing file's among them).
int findFile(const std::string& path);

// Which file a path leads to, so that one file is known by any of its names:
// where it exists, its identity (Linux: device and inode, links followed
// under the rule below; Windows: volume serial number and file index, a
// reparse point not followed); where not, the absolute place it would be
// created at.
struct FilePlace {
  bool exists = false;
  uint64_t volume = 0;
  uint64_t index = 0;
  std::string where;
};
FilePlace placeOf(const std::string& path);
bool samePlace(const FilePlace& a, const FilePlace& b);

// The rules for a file opened by a name the user gave (a trace, a log, the
// history store), the same as safeSave()'s:
//   - Linux: a link is followed, but in a sticky folder that everybody may
//     write to (/tmp) only a link of this user or of the folder's owner,
//     whatever the kernel's own link protection says (EACCES);
//   - Windows: a reparse point is not followed but refused
//     (ERROR_ACCESS_DENIED);
//   - only a regular file: a pipe, device or socket is refused at once
//     (kNotRegularFile) and never waited on.
// checkFileName applies them before a library that opens a file only by its
// name (SQLite) opens or creates it: 0 where nothing stands there yet or a
// regular file does.
int checkFileName(const std::string& path);

enum class WriteMode { Replace, Append };

// A file written by a name the user gave. open() applies the rules above,
// refuses a file without write permission (on Linux its mode bits count for
// root too), creates a missing file (Linux: 0666 less the umask), and cuts
// an existing one (Replace) only after every check passed; isKept is asked
// with the place before the file is created and with the opened file's
// identity, and refuses with kSameFile when it says yes.
class WritableFile {
 public:
  using KeptTest = std::function<bool(const FilePlace&)>;
  WritableFile() = default;
  ~WritableFile();
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  // 0, the system's error number, kNotRegularFile or kSameFile.
  int open(const std::string& path, WriteMode mode, const KeptTest& isKept = {});
  // The whole text in one write: 0, or the system's error number (a short
  // write counts as a full disk). Appended lines of programs sharing a local
  // file never interleave.
  int write(const std::string& text);
  // Hands the file over as a binary stdio stream, which the caller closes;
  // nullptr (and error set) when the system makes none.
  std::FILE* takeStream(int& error);

 private:
  std::intptr_t handle_ = -1;
  WriteMode mode_ = WriteMode::Replace;
};

}  // namespace platform
}  // namespace velmora
