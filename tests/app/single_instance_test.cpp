// The real application started twice on one X display and session bus (scripts/with-test-env.sh,
// no window manager): a second start brings the running window forward and exits, while copies
// with another data directory or under automation run beside it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Before Xlib, whose macros (None, Bool, Status) would clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include "tests/support/process.h"

extern char** environ;

namespace kivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAppId = "app.kivo.messenger";

// Polls `holds` until it does or the generous limit has passed; a loaded machine only makes it
// take longer.
bool eventually(const std::function<bool()>& holds, std::chrono::seconds limit = 90s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (holds()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return holds();
}

// The application under test: this build's, or another copy of it named in KIVO_APP_BINARY (an
// unpacked package, say).
std::string app_binary() {
  const char* other = std::getenv("KIVO_APP_BINARY");
  return other != nullptr && *other != '\0' ? other : KIVO_APP_BINARY;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One start of the application, its output in a log file; stopped by the destructor.
class AppProcess {
 public:
  AppProcess(const std::vector<std::string>& arguments,
             const std::map<std::string, std::optional<std::string>>& env_changes, fs::path log)
      : log_(std::move(log)) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const auto equals = text.find('=');
      if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : env_changes) {
      if (value) {
        env[name] = *value;
      } else {
        env.erase(name);
      }
    }
    std::vector<std::string> env_lines;
    for (const auto& [name, value] : env) env_lines.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& line : env_lines) envp.push_back(line.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{app_binary()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : argv_text) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + argv_text[0]);
  }

  ~AppProcess() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    if (!eventually([this] { return !running(); }, 30s)) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  pid_t pid() const { return pid_; }

  bool running() {
    if (status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }

  // The exit code once it has exited by itself, -1 when a signal ended it.
  std::optional<int> exit_code() {
    if (running()) return std::nullopt;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }

  std::string output() const { return read_text(log_); }

 private:
  fs::path log_;
  pid_t pid_ = 0;
  std::optional<int> status_;
};

int ignore_x_errors(::Display*, XErrorEvent*) {
  // Windows come and go while they are looked at; a vanished one is simply not counted.
  return 0;
}

// The test's own connection to the display, reading what a window manager or a task bar would.
class XDisplay {
 public:
  XDisplay() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("no X display (run under with-test-env.sh)");
    XSetErrorHandler(ignore_x_errors);
  }
  ~XDisplay() { XCloseDisplay(display_); }
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  ::Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  // Top-level windows, bottom of the stack first.
  std::vector<Window> toplevels() const {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(display_, root(), &root_return, &parent, &children, &count) != 0) {
      out.assign(children, children + count);
    }
    if (children != nullptr) XFree(children);
    return out;
  }

  bool viewable(Window window) const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
  }

  // WM_CLASS as instance name and class name.
  std::optional<std::pair<std::string, std::string>> wm_class(Window window) const {
    XClassHint hint{};
    if (XGetClassHint(display_, window, &hint) == 0) return std::nullopt;
    std::pair<std::string, std::string> out{hint.res_name != nullptr ? hint.res_name : "",
                                            hint.res_class != nullptr ? hint.res_class : ""};
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return out;
  }

  std::vector<unsigned long> cardinals(Window window, const char* property) const {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 1 << 22,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32) {
      // Xlib hands 32-bit items over as longs, sign-extended.
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) out.push_back(items[i] & 0xffffffffUL);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  // The application's windows on screen that belong to the process `pid`.
  std::vector<Window> app_windows(pid_t pid) const {
    std::vector<Window> out;
    for (Window window : toplevels()) {
      const auto names = wm_class(window);
      const auto owner = cardinals(window, "_NET_WM_PID");
      if (viewable(window) && names && names->second == kAppId && owner.size() == 1 &&
          static_cast<pid_t>(owner[0]) == pid) {
        out.push_back(window);
      }
    }
    return out;
  }

  // The top-level window holding the keyboard focus (or an ancestor of it), 0 for none.
  Window focused_toplevel() const {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    while (focus != 0 && focus != PointerRoot && focus != root()) {
      Window root_return = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display_, focus, &root_return, &parent, &children, &count) == 0) return 0;
      if (children != nullptr) XFree(children);
      if (parent == root()) return focus;
      focus = parent;
    }
    return 0;
  }

  // Whether `upper` lies above `lower` in the stacking order.
  bool stacked_above(Window upper, Window lower) const {
    const std::vector<Window> stack = toplevels();
    const auto up = std::find(stack.begin(), stack.end(), upper);
    const auto low = std::find(stack.begin(), stack.end(), lower);
    return up != stack.end() && low != stack.end() && up > low;
  }

 private:
  ::Display* display_;
};

// The process that owns `name` on the session bus, if any does.
std::optional<pid_t> bus_name_owner(const std::string& name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    ADD_FAILURE() << "no session bus: " << error->message;
    g_error_free(error);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

struct Icon {
  unsigned long width = 0;
  unsigned long height = 0;
  std::vector<unsigned long> argb;
};

// The images of a window's _NET_WM_ICON: width, height and the ARGB pixels, one after another.
std::vector<Icon> icons_of(const std::vector<unsigned long>& property) {
  std::vector<Icon> out;
  for (size_t at = 0; at + 2 <= property.size();) {
    Icon icon{property[at], property[at + 1], {}};
    const size_t pixels = icon.width * icon.height;
    if (pixels == 0 || at + 2 + pixels > property.size()) break;
    icon.argb.assign(property.begin() + at + 2, property.begin() + at + 2 + pixels);
    out.push_back(std::move(icon));
    at += 2 + pixels;
  }
  return out;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() { fs::create_directories(root() / "home"); }

  fs::path root() const { return home_.path(); }

  // A scratch home whose default data directories start empty; the service address leads nowhere,
  // as the login screen needs none.
  std::map<std::string, std::optional<std::string>> default_dirs() const {
    return {{"HOME", (root() / "home").string()},
            {"XDG_DATA_HOME", std::nullopt},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_CACHE_HOME", std::nullopt},
            {"KIVO_SERVICE_BASE_URL", "https://127.0.0.1:9/"}};
  }

  // The same home with a data directory of its own, as a second profile would have.
  std::map<std::string, std::optional<std::string>> other_data_dir(const std::string& name) const {
    auto env = default_dirs();
    env["XDG_DATA_HOME"] = (root() / name).string();
    return env;
  }

  std::unique_ptr<AppProcess> start(const std::vector<std::string>& arguments,
                                    const std::map<std::string, std::optional<std::string>>& env) {
    return std::make_unique<AppProcess>(arguments, env,
                                        root() / ("app-" + std::to_string(starts_++) + ".log"));
  }

  // Waits until `app` shows exactly one main window and answers it.
  Window main_window_of(AppProcess& app) {
    std::vector<Window> windows;
    const bool shown = eventually([&] {
      windows = x_.app_windows(app.pid());
      return !windows.empty() || !app.running();
    });
    EXPECT_TRUE(shown && app.running()) << "no window appeared:\n" << app.output();
    EXPECT_EQ(windows.size(), 1u);
    return windows.empty() ? 0 : windows.front();
  }

  // A window of the test's own that takes the top of the stack and the focus from the app.
  Window take_focus() {
    if (own_window_ == 0) {
      own_window_ = XCreateSimpleWindow(x_.get(), x_.root(), 0, 0, 200, 200, 0, 0, 0);
      XMapWindow(x_.get(), own_window_);
    }
    XRaiseWindow(x_.get(), own_window_);
    XSetInputFocus(x_.get(), own_window_, RevertToParent, CurrentTime);
    XSync(x_.get(), False);
    return own_window_;
  }

  testing::TempDir home_;
  XDisplay x_;
  Window own_window_ = 0;
  int starts_ = 0;
};

TEST_F(SingleInstanceTest, ASecondStartBringsTheRunningWindowForwardAndExits) {
  struct Profile {
    const char* name;
    bool default_data_dir;
  };
  // What a second start may be given: nothing (the menu), a link (`%u` of the desktop entry),
  // options and words it does not know.
  const std::vector<std::vector<std::string>> second_starts = {
      {},
      {"https://127.0.0.1:9/chat/42"},
      {"--unknown-option", "two words", "kivo://localhost/index.html"},
  };
  for (const Profile profile :
       {Profile{"default data directory", true}, Profile{"a data directory of its own", false}}) {
    SCOPED_TRACE(profile.name);
    const auto env = profile.default_data_dir ? default_dirs() : other_data_dir("profile-2");
    auto first = start({}, env);
    const Window window = main_window_of(*first);
    ASSERT_NE(window, 0u);

    // The window carries the application's identity: WM_CLASS as the desktop entry's
    // StartupWMClass names it, and an icon (the built-in one: this home has no icon theme).
    const auto names = x_.wm_class(window);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->first, kAppId);
    EXPECT_EQ(names->second, kAppId);
    const std::vector<Icon> icons = icons_of(x_.cardinals(window, "_NET_WM_ICON"));
    ASSERT_FALSE(icons.empty()) << "the window has no icon";
    for (const Icon& icon : icons) {
      EXPECT_EQ(icon.width, icon.height);
      EXPECT_TRUE(std::any_of(icon.argb.begin(), icon.argb.end(), [](unsigned long argb) {
        return (argb >> 24) != 0;
      })) << "the icon is fully transparent";
    }
    // The running copy answers on the bus under the application id; the usual data directory
    // keeps it plain.
    if (profile.default_data_dir) {
      EXPECT_EQ(bus_name_owner(kAppId), first->pid());
    }

    // Its own start-up gives it the focus; wait for that before taking it away.
    ASSERT_TRUE(eventually([&] { return x_.focused_toplevel() == window; }));
    for (const auto& arguments : second_starts) {
      SCOPED_TRACE(::testing::PrintToString(arguments));
      const Window other = take_focus();
      ASSERT_EQ(x_.focused_toplevel(), other);
      ASSERT_TRUE(x_.stacked_above(other, window));

      auto second = start(arguments, env);
      ASSERT_TRUE(eventually([&] { return !second->running(); }))
          << "the second start keeps running:\n"
          << second->output();
      EXPECT_EQ(second->exit_code(), 0) << second->output();
      EXPECT_TRUE(x_.app_windows(second->pid()).empty());

      // The first copy brings its one window to the top with the focus and runs on.
      EXPECT_TRUE(eventually([&] {
        return x_.focused_toplevel() == window && x_.stacked_above(window, other);
      })) << "the running window did not come forward";
      EXPECT_TRUE(first->running()) << first->output();
      EXPECT_EQ(x_.app_windows(first->pid()), std::vector<Window>{window});
    }
  }
}

TEST_F(SingleInstanceTest, CopiesWithAnotherDataDirectoryOrUnderAutomationRunBesideIt) {
  auto first = start({}, default_dirs());
  ASSERT_NE(main_window_of(*first), 0u);
  ASSERT_EQ(bus_name_owner(kAppId), first->pid());

  // Each of these opens a window of its own and keeps running: another profile, and two
  // automation runs on the very same data directory as the first copy.
  std::vector<std::unique_ptr<AppProcess>> beside;
  beside.push_back(start({}, other_data_dir("profile-2")));
  beside.push_back(start({}, other_data_dir("profile-3")));
  beside.push_back(start({"--automation"}, default_dirs()));
  beside.push_back(start({"--automation"}, default_dirs()));
  std::set<Window> windows{main_window_of(*first)};
  for (auto& app : beside) windows.insert(main_window_of(*app));
  EXPECT_EQ(windows.size(), 1 + beside.size());
  EXPECT_EQ(windows.count(0), 0u);
  for (auto& app : beside) EXPECT_TRUE(app->running()) << app->output();
  EXPECT_TRUE(first->running());
  EXPECT_EQ(bus_name_owner(kAppId), first->pid());
}

TEST_F(SingleInstanceTest, TheWindowTakesTheIconThemesIconWhenTheApplicationIsInstalled) {
  // An installed icon of one plain colour, where the package puts it, in the user's own data
  // directory: the built-in mark has no such image.
  constexpr guint32 kRgba = 0x12a4e0ff;
  const fs::path apps = root() / "home/.local/share/icons/hicolor/48x48/apps";
  fs::create_directories(apps);
  GdkPixbuf* plain = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
  gdk_pixbuf_fill(plain, kRgba);
  ASSERT_TRUE(gdk_pixbuf_save(plain, (apps / (std::string(kAppId) + ".png")).c_str(), "png",
                              nullptr, nullptr));
  g_object_unref(plain);

  auto app = start({}, default_dirs());
  const Window window = main_window_of(*app);
  ASSERT_NE(window, 0u);
  const std::vector<Icon> icons = icons_of(x_.cardinals(window, "_NET_WM_ICON"));
  ASSERT_FALSE(icons.empty()) << "the window has no icon";
  const unsigned long argb = 0xff000000UL | (kRgba >> 8);
  for (const Icon& icon : icons) {
    EXPECT_TRUE(std::all_of(icon.argb.begin(), icon.argb.end(),
                            [argb](unsigned long pixel) { return pixel == argb; }))
        << icon.width << "x" << icon.height << " is not the theme's icon";
  }
}

}  // namespace
}  // namespace kivo
