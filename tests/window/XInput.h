// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Mouse input made by the X server itself (the XTest extension), as a user's
// mouse makes it: it reaches the program through its X connection. Kept apart
// from Qt's headers, which Xlib's macros would trip over.

namespace velmora::testing {

class XInput {
 public:
  XInput();  // on the display of $DISPLAY
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;
  bool open() const { return display_ != nullptr; }
  // Moves the pointer to (x, y) on the screen and clicks the first button.
  void click(int x, int y);

 private:
  void* display_ = nullptr;
};

}  // namespace velmora::testing
