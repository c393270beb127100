// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// velmora.ini, the settings file of the window and velmora-cli, read one way
// for every section:
//   [history]  store=      the history store (velmora-cli and the window)
//   [dialogs]  lastFolder= where the file dialogs start
//   [trend]    place=      where the trend window was, @Rect(x y w h)
// Lines end in LF or CRLF; a UTF-8 byte-order mark is skipped; ';' and '#'
// begin comments; values may be quoted and take backslash escapes, as files
// written by earlier versions hold them. Only a regular file of at most
// kMaxSettingsBytes is read; a pipe is never waited on.
// No Qt: both programs and every platform share it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

// The settings file (Linux: $XDG_CONFIG_HOME/velmora/velmora.ini or
// ~/.config/...; Windows: %APPDATA%\velmora\velmora.ini); empty when the
// system names no folder for it.
std::string settingsFilePath();

class Settings {
 public:
  // The file's settings. A file that is not there holds none; one that
  // cannot be read whole (no permission, a pipe, too large) holds none
  // either, and error() says why.
  static Settings read(const std::string& path);
  // The settings of the text of a file.
  static Settings parse(std::string text);

  // "velmora.ini: Permission denied"; empty when the file was read or is
  // not there.
  const std::string& error() const { return error_; }

  // The value of key in [section], its quotes and escapes taken off; the
  // first, where a key stands twice.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;

  // The file's text with key in [section] set to value (the section added
  // where missing), every other line kept as it was.
  std::string withValue(std::string_view section, std::string_view key, std::string_view value) const;

 private:
  struct Entry {
    std::string section, key, value;
    std::size_t line;  // index into lines_
  };
  std::string bom_;
  std::string eol_ = "\n";
  std::vector<std::string> lines_;  // without their line ends
  std::vector<Entry> entries_;
  std::string error_;
};

// Sets one value in the settings file at path, which is replaced safely;
// its folder is made when missing. A file that cannot be read is left alone.
// The error, or empty when saved.
std::string saveSetting(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace velmora
