// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rules for every file the programs open by a name the user gave, in one
// place for the save, the trace, the log, the history store and the settings:
//   - links: as a save takes them (platform/Files.h): on Linux followed, but
//     in a sticky folder that everybody may write to (/tmp) only a link of
//     this user or of the folder's owner; on Windows a reparse point is
//     refused;
//   - type: only regular files; a pipe or device is refused at once and
//     never waited on;
//   - identity: a file written is never one the program reads or keeps
//     (the same file, or the same place where neither exists yet);
//   - nothing is cut before every check passed.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace velmora {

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
  int error = 0;  // System: the system's error number
  std::size_t limit = 0;  // TooLarge: the most bytes taken
  FileRole sameAs = FileRole::Input;  // SameFile: which one
  bool ok() const { return refusal == None; }
  // The reason in English / German, without the file's name.
  std::string reason() const;
  std::string reasonGerman() const;
};

// SameFile when path leads to one of `kept` (the same file, or the same
// place where neither exists yet).
FileCheck checkNotKept(const std::string& path, const std::vector<KeptFile>& kept);

// Before a library that takes only a name (SQLite) opens or creates the file:
// the link rule, and the file there, if any, is a regular file.
FileCheck checkFileName(const std::string& path);

// The whole content of a regular file of at most maxBytes, read without
// waiting on anything that is no regular file. A bigger file is refused
// before it is read.
FileCheck readRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes);

using platform::WriteMode;

// Opens path for writing as safely as a save: the link rule, a regular file
// only, none of `kept` (nor the same file by another name), no file without
// write permission (on Linux no file without a write bit, root included).
// Replace cuts the file only after all of that.
FileCheck openForWriting(const std::string& path, WriteMode mode, const std::vector<KeptFile>& kept,
                         platform::WritableFile& file);

}  // namespace velmora
