#pragma once

namespace kivo::testing {

// Holds the CLIPBOARD selection from a bare X connection of its own and never answers a request
// for it, as a hung program would, until destroyed. (Xlib's macros stay out of the tests' own
// files, where they clash with GoogleTest's names.)
class HungClipboardOwner {
 public:
  HungClipboardOwner();
  HungClipboardOwner(const HungClipboardOwner&) = delete;
  HungClipboardOwner& operator=(const HungClipboardOwner&) = delete;
  ~HungClipboardOwner();

 private:
  void* display_ = nullptr;
};

}  // namespace kivo::testing
