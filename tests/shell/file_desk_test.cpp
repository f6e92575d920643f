// The GTK file desk against a real X clipboard (xclip under the test display), a stand-in file
// manager on the private session bus and a stand-in default application declared the XDG way.
#include "shell/platform/gtk_file_desk.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "tests/shell/hung_clipboard_owner.h"
#include "tests/support/process.h"
#include "tests/support/session_bus.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;
using kivo::testing::TempDir;

// Runs the main context until `done` holds, within a generous limit.
void until(const std::function<bool()>& done, const std::string& what) {
  const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > deadline)
      throw std::runtime_error("timed out waiting for " + what);
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri;
  g_free(uri);
  return out;
}

std::string clipboard_targets() {
  FILE* pipe = popen("xclip -o -selection clipboard -t TARGETS 2>/dev/null", "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

// Puts a file's bytes into the clipboard under one target. xclip keeps serving the selection from
// a background copy of itself, which must not hold the test's output open (the test runner waits
// for it to close), and takes it from there: this waits until the clipboard offers that target
// and nothing else.
void set_clipboard(const std::string& target, const fs::path& file) {
  const std::string command = "xclip -selection clipboard -t '" + target + "' -i '" +
                              file.string() + "' </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  until([&] { return clipboard_targets() == "TARGETS\n" + target + "\n"; },
        "xclip to own the clipboard");
}

// The process's own XDG folders, set before GIO first reads them: a default application for
// text files and folders that writes each address it is given to a record file.
struct Desktop {
  TempDir root;
  fs::path record;
  Desktop() {
    const fs::path base = root.path();
    record = base / "opened.txt";
    fs::create_directories(base / "data/applications");
    fs::create_directories(base / "config");
    const fs::path script = base / "open.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(base / "data/applications/kivo-test-open.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << script.string()
        << " %u\nMimeType=text/plain;inode/directory;\nNoDisplay=true\n";
    std::ofstream(base / "config/mimeapps.list")
        << "[Default Applications]\ntext/plain=kivo-test-open.desktop\n"
           "inode/directory=kivo-test-open.desktop\n";
    setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
  }
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(record));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

Desktop& desktop() {
  static Desktop* const d = new Desktop();
  return *d;
}

// A stand-in file manager: owns org.freedesktop.FileManager1 on a connection of its own and
// records what ShowItems was asked to show.
class FileManagerStandIn {
 public:
  FileManagerStandIn() {
    connection_ = kivo::testing::new_session_connection();
    node_ = g_dbus_node_info_new_for_xml(R"XML(<node>
      <interface name="org.freedesktop.FileManager1">
        <method name="ShowItems">
          <arg type="as" direction="in"/><arg type="s" direction="in"/>
        </method>
      </interface></node>)XML",
                                         nullptr);
    static const GDBusInterfaceVTable vtable = {&FileManagerStandIn::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                      node_->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        connection_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<FileManagerStandIn*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    until([this] { return owned_; }, "the file manager's name");
  }
  ~FileManagerStandIn() {
    g_bus_unown_name(owner_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(node_);
  }

  std::vector<std::vector<std::string>> calls;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FileManagerStandIn*>(data);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    std::vector<std::string> call;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call.emplace_back(uri);
    g_variant_iter_free(uris);
    call.emplace_back(std::string("startup:") + startup);
    self->calls.push_back(std::move(call));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint owner_ = 0;
  bool owned_ = false;
};

class FileDeskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  }

  ClipboardFiles read_clipboard() {
    std::optional<ClipboardFiles> got;
    desk_.read_clipboard([&](ClipboardFiles files) { got = std::move(files); });
    until([&] { return got.has_value(); }, "the clipboard");
    return *got;
  }

  std::optional<std::string> run(void (GtkFileDesk::*method)(std::uint64_t, FileDesk::Done),
                                 std::uint64_t id) {
    bool finished = false;
    std::optional<std::string> error;
    (desk_.*method)(id, [&](std::optional<std::string> e) {
      error = std::move(e);
      finished = true;
    });
    until([&] { return finished; }, "the desk's answer");
    return error;
  }

  TempDir files_;
  FinishedDownloads downloads_;
  GtkFileDesk desk_{[] { return static_cast<GtkWindow*>(nullptr); }, downloads_};
};

TEST_F(FileDeskTest, AnImageInTheClipboardComesAsItsPngBytes) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 5000; ++i) png.push_back(static_cast<char>(i * 13 % 256));
  const fs::path file = fs::path(files_.path()) / "copied.png";
  std::ofstream(file, std::ios::binary) << png;
  set_clipboard("image/png", file);
  const ClipboardFiles got = read_clipboard();
  EXPECT_TRUE(got.paths.empty());
  ASSERT_TRUE(got.png.has_value());
  EXPECT_EQ(*got.png, png);
}

TEST_F(FileDeskTest, FilesCopiedInAFileManagerComeAsTheirPaths) {
  const fs::path a = fs::path(files_.path()) / "отчёт май.txt";
  const fs::path b = fs::path(files_.path()) / "b.bin";
  std::ofstream(a) << "a";
  std::ofstream(b) << "b";
  const fs::path list = fs::path(files_.path()) / "list";
  std::ofstream(list) << "# copied\r\n" << file_uri(a) << "\r\n" << file_uri(b) << "\r\n";
  set_clipboard("text/uri-list", list);
  const ClipboardFiles got = read_clipboard();
  EXPECT_FALSE(got.png.has_value());
  EXPECT_EQ(got.paths, (std::vector<std::string>{a.string(), b.string()}));
}

TEST_F(FileDeskTest, PlainTextInTheClipboardIsNoFile) {
  const fs::path text = fs::path(files_.path()) / "text";
  std::ofstream(text) << "file:///etc/passwd";
  set_clipboard("UTF8_STRING", text);
  const ClipboardFiles got = read_clipboard();
  EXPECT_TRUE(got.paths.empty());
  EXPECT_FALSE(got.png.has_value());
}

// A clipboard owner that never answers (a program hung while it holds the selection) ends the read
// with nothing at the deadline; the next owner is read as usual, and a read asked for while one
// runs finds nothing at once instead of taking the running one's place.
TEST_F(FileDeskTest, AClipboardOwnerThatNeverAnswersEndsTheReadAtTheDeadline) {
  auto hung = std::make_unique<kivo::testing::HungClipboardOwner>();

  ClipboardReader reader(1);
  std::optional<ClipboardFiles> first;
  std::optional<ClipboardFiles> second;
  reader.read([&](ClipboardFiles files) { first = std::move(files); });
  reader.read([&](ClipboardFiles files) { second = std::move(files); });
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(first.has_value());
  until([&] { return first.has_value(); }, "the read's deadline");
  EXPECT_TRUE(first->paths.empty());
  EXPECT_FALSE(first->png.has_value());
  hung.reset();

  const fs::path a = fs::path(files_.path()) / "after.txt";
  std::ofstream(a) << "a";
  const fs::path list = fs::path(files_.path()) / "list";
  std::ofstream(list) << file_uri(a) << "\r\n";
  set_clipboard("text/uri-list", list);
  std::optional<ClipboardFiles> next;
  reader.read([&](ClipboardFiles files) { next = std::move(files); });
  until([&] { return next.has_value(); }, "the next read");
  EXPECT_EQ(next->paths, std::vector<std::string>{a.string()});
}

TEST_F(FileDeskTest, OpenHandsAFinishedDownloadToTheDefaultApplication) {
  const fs::path file = fs::path(files_.path()) / "report.txt";
  std::ofstream(file) << "report";
  downloads_.add(7, file.string());
  const std::size_t before = desktop().opened().size();
  EXPECT_EQ(run(&GtkFileDesk::open_download, 7), std::nullopt);
  until([&] { return desktop().opened().size() > before; }, "the default application");
  // A local file goes to the application as its path.
  EXPECT_EQ(desktop().opened().back(), file.string());
  // An id that is not a finished download of this run opens nothing.
  EXPECT_EQ(run(&GtkFileDesk::open_download, 8), "no finished download with this id");
}

TEST_F(FileDeskTest, ShowInFolderAsksTheFileManager) {
  const fs::path file = fs::path(files_.path()) / "shown.txt";
  std::ofstream(file) << "x";
  downloads_.add(3, file.string());
  FileManagerStandIn manager;
  const std::size_t before = desktop().opened().size();
  EXPECT_EQ(run(&GtkFileDesk::show_download_in_folder, 3), std::nullopt);
  ASSERT_EQ(manager.calls.size(), 1u);
  EXPECT_EQ(manager.calls[0], (std::vector<std::string>{file_uri(file.string()), "startup:"}));
  EXPECT_EQ(desktop().opened().size(), before);
  EXPECT_EQ(run(&GtkFileDesk::show_download_in_folder, 4), "no finished download with this id");
  EXPECT_EQ(manager.calls.size(), 1u);
}

TEST_F(FileDeskTest, ShowInFolderWithoutAFileManagerOpensTheFolder) {
  const fs::path file = fs::path(files_.path()) / "alone.txt";
  std::ofstream(file) << "x";
  downloads_.add(5, file.string());
  const std::size_t before = desktop().opened().size();
  EXPECT_EQ(run(&GtkFileDesk::show_download_in_folder, 5), std::nullopt);
  until([&] { return desktop().opened().size() > before; }, "the folder's application");
  EXPECT_EQ(desktop().opened().back(), files_.path());
}

}  // namespace
}  // namespace kivo::platform
