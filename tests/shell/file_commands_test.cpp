#include "shell/file_commands.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "shell/net/picked_files.h"
#include "tests/shell/bridge_call.h"
#include "tests/support/process.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::call;

// Runs everything at once on the caller's thread.
class InlineShell : public platform::Shell {
 public:
  void run_on_main(std::function<void()> task) override { task(); }
  void open_external_window(platform::ExternalWindowSpec,
                            std::function<void(std::optional<std::string>)> done) override {
    done("no windows here");
  }
  void open_with_default_handler(std::string,
                                 std::function<void(std::optional<std::string>)> done) override {
    done("nothing to open with");
  }
};

// Answers with what the test set and remembers what it was asked.
class FakeDesk : public platform::FileDesk {
 public:
  void choose_files(bool multiple, std::function<void(std::vector<std::string>)> done) override {
    asked_multiple = multiple;
    done(chosen);
  }
  void read_clipboard(std::function<void(platform::ClipboardFiles)> done) override {
    done(clipboard);
  }
  void open_download(std::uint64_t id, Done done) override {
    opened.push_back(id);
    done(refusal);
  }
  void show_download_in_folder(std::uint64_t id, Done done) override {
    shown.push_back(id);
    done(refusal);
  }

  std::vector<std::string> chosen;
  platform::ClipboardFiles clipboard;
  std::optional<std::string> refusal;
  std::optional<bool> asked_multiple;
  std::vector<std::uint64_t> opened, shown;
};

class FileCommands : public ::testing::Test {
 protected:
  FileCommands() { register_file_commands(registry_, shell_, desk_); }
  void SetUp() override { net::picked_files().forget_all(); }
  std::string write(const std::string& name, const std::string& content) {
    const fs::path path = fs::path(dir_.path()) / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  testing::TempDir dir_;
  InlineShell shell_;
  FakeDesk desk_;
  bridge::Registry registry_;
};

TEST_F(FileCommands, PickedFilesComeBackAsHandlesToThoseFilesOnly) {
  const std::string a = write("a.txt", "hello");
  const std::string b = write("фото.png", std::string(300, 'p'));
  desk_.chosen = {a, dir_.path(), b, dir_.path() + "/missing"};
  const bridge::Outcome outcome = call(registry_, "pick_files", {{"multiple", true}});
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(desk_.asked_multiple, true);
  ASSERT_EQ(outcome.value.size(), 2u) << outcome.value.dump();
  const std::vector<std::tuple<std::string, std::string, std::uint64_t, std::string>> expected = {
      {a, "a.txt", 5, "text/plain"}, {b, "фото.png", 300, "image/png"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& entry = outcome.value[i];
    const auto& [path, name, size, mime] = expected[i];
    EXPECT_EQ(entry["name"], name);
    EXPECT_EQ(entry["size"], size);
    EXPECT_EQ(entry["mime_type"], mime);
    const std::optional<net::PickedFile> held =
        net::picked_files().find(entry["handle"].get<std::string>());
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->path, path);
    // The page never learns where the file is.
    EXPECT_EQ(entry.dump().find(dir_.path()), std::string::npos);
  }
  EXPECT_EQ(net::picked_files().size(), 2u);
}

TEST_F(FileCommands, ACancelledChoiceIsAnEmptyList) {
  desk_.chosen = {};
  const bridge::Outcome outcome = call(registry_, "pick_files", {{"multiple", false}});
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(desk_.asked_multiple, false);
  EXPECT_EQ(outcome.value, Json::array());
  EXPECT_FALSE(call(registry_, "pick_files", {{"multiple", "yes"}}).ok);
  EXPECT_FALSE(call(registry_, "pick_files", Json::object()).ok);
}

TEST_F(FileCommands, TheClipboardGivesFilesFirstThenAnImage) {
  desk_.clipboard = {{write("c.txt", "c")}, std::string("\x89PNG", 4)};
  bridge::Outcome outcome = call(registry_, "clipboard_files", Json::object());
  ASSERT_TRUE(outcome.ok) << outcome.error;
  ASSERT_EQ(outcome.value.size(), 1u);
  EXPECT_EQ(outcome.value[0]["name"], "c.txt");

  desk_.clipboard = {{}, std::string("\x89PNG\r\n", 6)};
  outcome = call(registry_, "clipboard_files", Json::object());
  ASSERT_TRUE(outcome.ok) << outcome.error;
  ASSERT_EQ(outcome.value.size(), 1u);
  const Json& image = outcome.value[0];
  EXPECT_TRUE(std::regex_match(image["name"].get<std::string>(),
                               std::regex(R"(image-\d{4}-\d{2}-\d{2}-\d{4}\.png)")))
      << image.dump();
  EXPECT_EQ(image["mime_type"], "image/png");
  EXPECT_EQ(image["size"], 6);
  const auto held = net::picked_files().find(image["handle"].get<std::string>());
  ASSERT_TRUE(held.has_value());
  ASSERT_NE(held->bytes, nullptr);
  EXPECT_EQ(*held->bytes, std::string("\x89PNG\r\n", 6));

  desk_.clipboard = {};
  outcome = call(registry_, "clipboard_files", Json::object());
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.value, Json::array());
}

TEST_F(FileCommands, DownloadsAreOpenedAndShownByIdOnly) {
  EXPECT_TRUE(call(registry_, "open_download", {{"id", 4}}).ok);
  EXPECT_TRUE(call(registry_, "show_download_in_folder", {{"id", 9}}).ok);
  EXPECT_EQ(desk_.opened, std::vector<std::uint64_t>{4});
  EXPECT_EQ(desk_.shown, std::vector<std::uint64_t>{9});
  for (const Json& bad : {Json("/etc/passwd"), Json(-1), Json(0), Json(1.5), Json(nullptr)}) {
    EXPECT_FALSE(call(registry_, "open_download", {{"id", bad}}).ok) << bad.dump();
  }
  desk_.refusal = "no finished download with this id";
  const bridge::Outcome refused = call(registry_, "show_download_in_folder", {{"id", 2}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Не удалось показать файл в папке: no finished download with this id");
  EXPECT_EQ(call(registry_, "open_download", {{"id", 2}}).error,
            "Не удалось открыть файл: no finished download with this id");
}

TEST_F(FileCommands, OnlyTheMainWindowMayAsk) {
  desk_.chosen = {write("x.txt", "x")};
  const bridge::Outcome outcome =
      call(registry_, "pick_files", {{"multiple", true}}, bridge::Caller{true, false});
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(desk_.asked_multiple.has_value());
}

}  // namespace
}  // namespace kivo
