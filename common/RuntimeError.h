// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The runtime's exceptions with their German messages. An operation that meets
// one of these ends at once; the window shows the message in its standard
// error box and goes on. Each carries the same message in English too, for
// velmora-cli under a locale that is not German.
#include <memory>
#include <stdexcept>
#include <string>

#include "common/QuotedText.h"

namespace velmora {

class RuntimeError : public std::runtime_error {
 public:
  // A message that reads the same in both.
  explicit RuntimeError(const std::string& messageUtf8) : RuntimeError(messageUtf8, messageUtf8) {}
  RuntimeError(const std::string& germanUtf8, const std::string& englishUtf8)
      : std::runtime_error(germanUtf8), english_(std::make_shared<const std::string>(englishUtf8)) {}
  const char* english() const noexcept { return english_->c_str(); }

 private:
  std::shared_ptr<const std::string> english_;  // shared: copying an exception does not throw
};

// A text that is not a whole number. The text is quoted as quotedText()
// shows it: a line of any length from a file gives a short message.
class EConvertError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
  static EConvertError invalidInteger(const std::string& text) {
    return EConvertError("''" + quotedText(text) + "'' ist kein gültiger Integer-Wert",
                         "'" + quotedText(text) + "' is not a valid integer value");
  }
  static EConvertError invalidFloat(const std::string& text) {
    return EConvertError("''" + quotedText(text) + "'' ist kein gültiger Gleitkommawert",
                         "'" + quotedText(text) + "' is not a valid floating point value");
  }
};

// A value or an index outside its range.
class ERangeError : public RuntimeError {
 public:
  ERangeError() : RuntimeError("Fehler bei Bereichsprüfung", "Range check error") {}
};

// A line index beyond the end of a list of lines.
class EStringListError : public RuntimeError {
 public:
  explicit EStringListError(int index)
      : RuntimeError("Listenindex überschreitet das Maximum (" + std::to_string(index) + ")",
                     "List index exceeds the maximum (" + std::to_string(index) + ")") {}
};

// A file that cannot be opened or created.
class EFOpenError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

}  // namespace velmora
