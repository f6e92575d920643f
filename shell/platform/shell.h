#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kivo::platform {

// A top-level window with one web view showing an outside page, without any bridge.
struct ExternalWindowSpec {
  std::string label;
  std::string url;
  std::string title;
  int width = 960;
  int height = 600;
};

// What the commands need from the desktop shell. Every method may be called from any thread; the
// work itself happens on the main thread, where the shell owns all windows.
class Shell {
 public:
  virtual ~Shell() = default;

  // Runs `task` on the main thread.
  virtual void run_on_main(std::function<void()> task) = 0;

  // Creates and shows a window centred on the screen; calls `done` on the main thread with nothing
  // on success or the shell's error text (for example when the label is taken).
  virtual void open_external_window(ExternalWindowSpec spec,
                                    std::function<void(std::optional<std::string>)> done) = 0;

  // Hands a URL to the desktop's default handler; `done` gets nothing or the error text.
  virtual void open_with_default_handler(std::string url,
                                         std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace kivo::platform
