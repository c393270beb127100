// SPDX-License-Identifier: GPL-3.0-or-later
#include "XInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace velmora::testing {

// Holds its own X connection for faked mouse input; callers need open() to be true before they use
// click().
XInput::XInput() : display_(XOpenDisplay(nullptr)) {}

XInput::~XInput() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void XInput::click(int x, int y) {
  auto* d = static_cast<Display*>(display_);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  // Sends the queued requests and waits until the server has handled them.
  XSync(d, False);
}

}  // namespace velmora::testing
