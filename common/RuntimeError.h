// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The runtime's exceptions with their German messages. An operation that meets
// one of these ends at once; the window shows the message in its standard
// error box and goes on.
#include <stdexcept>
#include <string>

#include "common/QuotedText.h"

namespace velmora {

class RuntimeError : public std::runtime_error {
 public:
  explicit RuntimeError(const std::string& messageUtf8) : std::runtime_error(messageUtf8) {}
};

// A text that is not a whole number. The text is quoted as quotedText()
// shows it: a line of any length from a file gives a short message.
class EConvertError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
  static EConvertError invalidInteger(const std::string& text) {
    return EConvertError("''" + quotedText(text) + "'' ist kein gültiger Integer-Wert");
  }
  static EConvertError invalidFloat(const std::string& text) {
    return EConvertError("''" + quotedText(text) + "'' ist kein gültiger Gleitkommawert");
  }
};

// A value or an index outside its range.
class ERangeError : public RuntimeError {
 public:
  ERangeError() : RuntimeError("Fehler bei Bereichsprüfung") {}
};

// A line index beyond the end of a list of lines.
class EStringListError : public RuntimeError {
 public:
  explicit EStringListError(int index)
      : RuntimeError("Listenindex überschreitet das Maximum (" + std::to_string(index) + ")") {}
};

// A file that cannot be opened or created.
class EFOpenError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

}  // namespace velmora
