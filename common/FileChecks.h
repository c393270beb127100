// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rules for every file the programs open by a name the user gave, in one
// place for the save, the trace, the log, the history store and the settings:
//   - links: followed to the file they name, but in a sticky folder that
//     everybody may write to (/tmp) only a link of this user or of the
//     folder's owner, whatever the kernel's own link protection says;
//   - type: only regular files; a pipe or device is refused at once and
//     never waited on (opened without blocking, then fstat);
//   - identity: a file written is never one the program reads or keeps
//     (same device and inode, or the same place where neither exists yet);
//   - nothing is cut before every check passed.
// No Qt; the system calls stay in FileChecks.cpp.
#include <cstddef>
#include <string>
#include <vector>

namespace velmora {

// The folder of a path ("." for a bare name) and its last part.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// The system's text for an error number in the user's language (LC_ALL,
// LC_MESSAGES, LANG), UTF-8; English where the system has no translation.
std::string systemReason(int errnum);

// Makes the folder and those above it that are missing (0700, as they hold
// the user's own files). 0, or the errno.
int makeFolders(const std::string& folder);

// The file a path leads to: links followed (also a link to a file not yet
// there), relative link targets taken from the link's folder. EACCES for a
// link the rule above refuses, ELOOP after 40 links.
int resolveLinks(const std::string& path, std::string& target);

// What a program does with a file besides writing it, for the message that
// refuses to write over it.
enum class FileRole { Input, Output, Log, Trace, History };
std::string roleName(FileRole role);        // "the input file", ...
std::string roleNameGerman(FileRole role);  // "die Eingabedatei", ...

struct KeptFile {
  FileRole role;
  std::string path;
};

struct FileCheck {
  enum Refusal { None, System, NotRegular, TooLarge, SameFile };
  Refusal refusal = None;
  int error = 0;  // System: the errno
  std::size_t limit = 0;  // TooLarge: the most bytes taken
  FileRole sameAs = FileRole::Input;  // SameFile: which one
  bool ok() const { return refusal == None; }
  // The reason in English / German, without the file's name.
  std::string reason() const;
  std::string reasonGerman() const;
};

// SameFile when path leads to one of `kept` (the same device and inode, or
// the same place where neither exists yet).
FileCheck checkNotKept(const std::string& path, const std::vector<KeptFile>& kept);

// Before a library that takes only a name (SQLite) opens or creates the file:
// the link rule, and the file there, if any, is a regular file.
FileCheck checkFileName(const std::string& path);

// The whole content of a regular file of at most maxBytes, read without
// waiting on anything that is no regular file. A bigger file is refused
// before it is read. Links are followed as a plain open follows them.
FileCheck readRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes);

enum class WriteMode { Replace, Append };

// Opens path for writing as safely as a save: the link rule, a regular file
// only, none of `kept` (nor the same file by another name), no file without
// a write bit (root included); created with 0666 less the umask when absent.
// Replace cuts the file only after all of that. fd: blocking, close-on-exec.
FileCheck openForWriting(const std::string& path, WriteMode mode, const std::vector<KeptFile>& kept, int& fd);

}  // namespace velmora
