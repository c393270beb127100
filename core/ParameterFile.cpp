// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ParameterFile.h"

#include "common/FileChecks.h"
#include "common/QuotedText.h"
#include "common/RuntimeError.h"
#include "platform/Files.h"

namespace velmora {

// Turns failures to read or save a parameter file into EFOpenError exceptions that carry a German
// and an English text. The message functions build the German half and can be used without
// throwing. Reading hands the size limit to readRegularFile() and picks the exception by the
// refusal it reports; saving hands the bytes to safeSave() and turns a non-zero errno value into
// the create error.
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

// Takes the wording from a FileCheck filled in by hand, so no file is touched and the text is the
// one readParameterFile() gives for NotRegular.
std::string notARegularFileReason() {
  FileCheck c;
  c.refusal = FileCheck::NotRegular;
  return c.reasonGerman();
}

std::string readParameterFile(const std::string& path) {
  std::string bytes;
  const FileCheck check = readRegularFile(path, kMaxParameterFileBytes, bytes);
  switch (check.refusal) {
    case FileCheck::None: return bytes;
    case FileCheck::TooLarge: throw fileTooLargeError(path);
    case FileCheck::NotRegular:
      throw EFOpenError(fileOpenMessage(path, check.reasonGerman()),
                        "File " + shownName(path) + " cannot be opened. " + check.reason());
    // The refusals not named above are explained by the errno value in check.error.
    default: throw fileOpenError(path, check.error);
  }
}

void saveParameterFile(const std::string& path, const std::string& bytes) {
  // safeSave() returns 0 or an errno value, for example EACCES for a file without write bits. When
  // writing or renaming fails, the old file still stands, as the bytes went to a temporary beside
  // it.
  if (const int e = safeSave(path, bytes)) throw fileCreateError(path, e);
}

}  // namespace velmora
