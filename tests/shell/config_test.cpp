/*
 * Checks how an update channel follows from a key and a marker file, how a channel is spelled as
 * text, and how a list of hosts is split. The channel cases share a fixture that owns a scratch
 * directory and rewrites its marker between cases; the other two tests need no files.
 */
#include "shell/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kivo::config {
namespace {

namespace fs = std::filesystem;

class UpdateChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("kivo-config-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void mark(const std::string& text) {
    // Binary mode writes the bytes as given, CRLF included. The temporary stream closes at the end
    // of the statement, so the file is complete before it is read.
    std::ofstream(dir_ / "kivo-messenger.appdir", std::ios::binary) << text;
  }

  fs::path dir_;
};

TEST_F(UpdateChannelTest, TheKeyAndTheInstalledMarkerDecide) {
  const std::string header = "This directory is a KIVO Messenger installation.\n";
  struct Case {
    const char* label;
    const char* key;
    std::string marker;  // empty: no marker file at all
    UpdateChannel expected;
  };
  // Without a key the answer is off whatever the marker says. With one, the line has to match as a
  // whole: `# install package` and `install packages` still give self.
  const Case cases[] = {
      {"release archive", "a2V5", header + "version 0.1.0\n", UpdateChannel::self},
      {"package", "a2V5", header + "version 0.1.0\ninstall package\n", UpdateChannel::package},
      {"package, CRLF lines", "a2V5", header + "version 0.1.0\r\ninstall package\r\n",
       UpdateChannel::package},
      {"package, no key", "", header + "version 0.1.0\ninstall package\n", UpdateChannel::off},
      {"release archive, no key", "", header + "version 0.1.0\n", UpdateChannel::off},
      {"words about a package elsewhere", "a2V5", header + "# install package\ninstall packages\n",
       UpdateChannel::self},
      {"build tree without marker", "a2V5", "", UpdateChannel::self},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the marker of the case before; removing a file that is not there is no error.
    fs::remove(dir_ / "kivo-messenger.appdir");
    if (!c.marker.empty()) mark(c.marker);
    EXPECT_EQ(update_channel_of(c.key, dir_), c.expected);
  }
}

TEST(UpdateChannelName, NamesWhatThePageReads) {
  EXPECT_EQ(update_channel_name(UpdateChannel::self), "self");
  EXPECT_EQ(update_channel_name(UpdateChannel::package), "package");
  EXPECT_EQ(update_channel_name(UpdateChannel::off), "off");
}

TEST(HostList, SplitsOnCommasAndBlanksAndSkipsEmptyEntries) {
  const struct {
    std::string list;
    std::vector<std::string> hosts;
  } cases[] = {
      {"", {}},
      {" , ,", {}},
      {"youtu.be", {"youtu.be"}},
      {"www.youtube.com,i.ytimg.com", {"www.youtube.com", "i.ytimg.com"}},
      {" rutube.ru ,, vkvideo.ru\tvk.com\n", {"rutube.ru", "vkvideo.ru", "vk.com"}},
  };
  for (const auto& c : cases) EXPECT_EQ(host_list_of(c.list), c.hosts) << c.list;
}

}  // namespace
}  // namespace kivo::config
