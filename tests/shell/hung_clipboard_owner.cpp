#include "tests/shell/hung_clipboard_owner.h"

#include <stdexcept>

#include <X11/Xlib.h>

namespace kivo::testing {

HungClipboardOwner::HungClipboardOwner() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw std::runtime_error("no X display");
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
  XSync(display, False);
  display_ = display;
}

HungClipboardOwner::~HungClipboardOwner() {
  XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace kivo::testing
