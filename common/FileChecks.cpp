// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/FileChecks.h"

namespace velmora {

namespace {

// Translates the platform layer's file answers into FileCheck values, and those into English or
// German reasons. checkOf maps the plain codes, while keptAt finds which of the program's own
// files a place belongs to, so that a SameFile refusal can name its role. checkNotKept asks keptAt
// directly; openForWriting hands it to the platform's open as a callback, so the comparison takes
// part in the opening itself.
FileCheck refused(FileCheck::Refusal why) {
  FileCheck c;
  c.refusal = why;
  return c;
}

FileCheck same(FileRole role) {
  FileCheck c = refused(FileCheck::SameFile);
  c.sameAs = role;
  return c;
}

// A platform answer (0, an error number or one of its refusals) as a check.
FileCheck checkOf(int code) {
  switch (code) {
    case 0: return {};
    case platform::kNotRegularFile: return refused(FileCheck::NotRegular);
    case platform::kTooLarge: return refused(FileCheck::TooLarge);
    // The code alone carries no role, so sameAs keeps its default here; openForWriting answers
    // this case itself when its callback found the file.
    case platform::kSameFile: return refused(FileCheck::SameFile);
    default: {
      FileCheck c = refused(FileCheck::System);
      c.error = code;
      return c;
    }
  }
}

// The first of `kept` that is the file at `place`.
const KeptFile* keptAt(const platform::FilePlace& place, const std::vector<KeptFile>& kept) {
  // An entry with an empty path is passed over. When two entries lead to the same file, the
  // earlier one gives the role.
  for (const KeptFile& k : kept)
    if (!k.path.empty() && platform::samePlace(place, platform::placeOf(k.path))) return &k;
  return nullptr;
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

FileCheck checkNotKept(const std::string& path, const std::vector<KeptFile>& kept) {
  if (const KeptFile* k = keptAt(platform::placeOf(path), kept)) return same(k->role);
  return {};
}

FileCheck checkFileName(const std::string& path) { return checkOf(platform::checkFileName(path)); }

FileCheck readRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes) {
  FileCheck check = checkOf(platform::readRegularFile(path, maxBytes, bytes));
  // A refused read hands back an empty string, never part of a file or the caller's earlier
  // content.
  if (!check.ok()) bytes.clear();
  // checkOf does not know the limit, and the message needs it: maxBytes 1024 gives "Too large
  // (more than 1024 bytes)."
  if (check.refusal == FileCheck::TooLarge) check.limit = maxBytes;
  return check;
}

FileCheck openForWriting(const std::string& path, WriteMode mode, const std::vector<KeptFile>& kept,
                         platform::WritableFile& file) {
  // Filled by the callback while open runs; returning true there reports the place as one that
  // must not be written.
  const KeptFile* found = nullptr;
  const int code = file.open(path, mode, [&](const platform::FilePlace& place) {
    found = keptAt(place, kept);
    return found != nullptr;
  });
  // Both conditions are needed: the code says that open refused for this reason, and found says
  // whose file it was. Any other failure is translated by its code, even if the callback had run.
  if (code == platform::kSameFile && found) return same(found->role);
  return checkOf(code);
}

}  // namespace velmora
