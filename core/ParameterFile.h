// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading and saving parameter image files (*.EEP) for the window and
// velmora-cli, with the runtime's German messages. Paths are the file
// system's bytes (UTF-8 on the systems we run on) and are quoted as given,
// their control characters escaped (shownName).
#include <cstddef>
#include <string>

#include "common/FileChecks.h"  // systemReason
#include "common/RuntimeError.h"

namespace velmora {

// A parameter image file has 68 short lines (about 400 bytes); anything
// beyond this is refused before it is parsed.
constexpr std::size_t kMaxParameterFileBytes = 64 * 1024;

// "Datei %1 kann nicht geöffnet werden. %2"
std::string fileOpenMessage(const std::string& path, const std::string& reason);
// "Datei %1 kann nicht erstellt werden. %2"
std::string fileCreateMessage(const std::string& path, const std::string& reason);
// A file beyond kMaxParameterFileBytes.
std::string fileTooLargeMessage(const std::string& path);

// The errors with these messages, each also in English with the same reason.
EFOpenError fileOpenError(const std::string& path, int errnum);
EFOpenError fileCreateError(const std::string& path, int errnum);
EFOpenError fileTooLargeError(const std::string& path);

// Why a pipe, a device or a socket is not read.
std::string notARegularFileReason();

// The file's bytes, at most kMaxParameterFileBytes. Only a regular file is
// read: anything else (a folder, a pipe, a device, a socket) is refused at
// once. Throws EFOpenError with the open message (also a missing file, no
// permission) or with fileTooLargeMessage.
std::string readParameterFile(const std::string& path);

// safeSave(); throws EFOpenError with the create message when it fails.
void saveParameterFile(const std::string& path, const std::string& bytes);

}  // namespace velmora
