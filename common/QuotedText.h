// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text from outside (a line of a file, typed text) as a message quotes it:
// at most kQuotedCharacters characters, then an ellipsis; control characters
// and bytes that are no UTF-8 shown escaped, so nothing is cut off at a NUL,
// and no line break or direction mark reaches the message raw.
#include <cstddef>
#include <string>

namespace velmora {

constexpr std::size_t kQuotedCharacters = 40;

// UTF-8 in, UTF-8 out. C0 controls, DEL and bytes that are no UTF-8 become
// "\xHH"; C1 controls, line and paragraph separators and direction marks
// become "\uHHHH"; beyond kQuotedCharacters characters of the input the rest
// becomes "…".
std::string quotedText(const std::string& utf8);

// A file name (the file system's bytes) as every message shows it: escaped as
// quotedText() escapes, but whole.
std::string shownName(const std::string& name);

}  // namespace velmora
