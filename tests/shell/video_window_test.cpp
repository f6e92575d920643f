/*
 * Covers the open_video_window command and the rules for which pages the windows may load. A call
 * goes through the registry, which checks the arguments and URL, builds a label from the clock and
 * a trimmed title, and hands a window spec to the fake shell; the shell's answer becomes the
 * outcome. The clock can be passed in at registration, which lets tests hold it still or move it
 * on. The policy functions are plain checks on URI strings and are tested by tables.
 */
#include "shell/video_window.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_call.h"
#include "shell/platform/navigation_policy.h"

namespace kivo {
namespace {

using namespace std::chrono;
using testing::call;

// Stands in for the desktop: records windows and refuses a label it already has.
class RecordingShell : public platform::Shell {
 public:
  // Runs the task at once on the calling thread, so the tests need no main loop.
  void run_on_main(std::function<void()> task) override { task(); }
  void open_external_window(platform::ExternalWindowSpec spec,
                            std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> error;
    {
      std::lock_guard lock(mutex);
      // The label is copied into the set before the spec is moved away. An insert that finds the
      // label already there reports false and leaves the list of opened windows as it was.
      if (labels.insert(spec.label).second) {
        opened.push_back(std::move(spec));
      } else {
        error = "a window with label `" + spec.label + "` already exists";
      }
    }
    // Answered after the lock is released: the answer may let the test end and destroy this shell.
    done(std::move(error));
  }
  void open_with_default_handler(std::string,
                                 std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }

  std::mutex mutex;
  // Labels are never removed, so one stays taken for the life of the shell.
  std::set<std::string> labels;
  std::vector<platform::ExternalWindowSpec> opened;
};

TEST(VideoWindow, LabelIsEpochMillisecondsAndZeroBeforeTheEpoch) {
  EXPECT_EQ(video_window_label(system_clock::time_point(milliseconds(1765843200123))),
            "video_1765843200123");
  // A clock set before 1970 gives a negative count, which is clamped to zero so that the label has
  // no minus sign.
  EXPECT_EQ(video_window_label(system_clock::time_point(milliseconds(-5))), "video_0");
}

TEST(VideoWindow, TitleIsTrimmedOrVideo) {
  EXPECT_EQ(video_window_title("  Концерт \t"), "Концерт");
  // U+3000 counts as white space, so nothing remains after trimming and the default title is used.
  EXPECT_EQ(video_window_title(" \xE3\x80\x80 "), "Видео");
  EXPECT_EQ(video_window_title(""), "Видео");
}

TEST(VideoWindow, OpensA960By600WindowPerCall) {
  RecordingShell shell;
  bridge::Registry registry;
  // No clock is passed, so the label comes from the default one and only its shape can be checked
  // below.
  register_video_window_command(registry, shell);

  const bridge::Outcome first = call(registry, "open_video_window",
                                     {{"url", "https://vk.com/video-1_2"}, {"title", " Клип "}});
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_TRUE(first.value.is_null());
  // Must hold before front() is used, which is undefined on an empty vector.
  ASSERT_EQ(shell.opened.size(), 1u);
  const auto& window = shell.opened.front();
  EXPECT_EQ(window.url, "https://vk.com/video-1_2");
  EXPECT_EQ(window.title, "Клип");
  EXPECT_EQ(window.width, 960);
  EXPECT_EQ(window.height, 600);
  // A search that may match only at position 0 serves as a prefix test.
  EXPECT_EQ(window.label.rfind("video_", 0), 0u);
  // Six characters of prefix and 13 digits: the count of milliseconds since 1970 keeps 13 digits
  // until the year 2286.
  EXPECT_EQ(window.label.size(), 6u + 13u);
}

TEST(VideoWindow, RejectsRelativeUrlsAndTakenLabels) {
  RecordingShell shell;
  bridge::Registry registry;
  register_video_window_command(registry, shell);

  const bridge::Outcome relative =
      call(registry, "open_video_window", {{"url", "/video"}, {"title", ""}});
  EXPECT_FALSE(relative.ok);
  EXPECT_EQ(relative.error.rfind("Неверный URL: ", 0), 0u) << relative.error;
  // Some cause must follow the prefix, though its wording is left open.
  EXPECT_GT(relative.error.size(), std::string("Неверный URL: ").size());
  EXPECT_TRUE(shell.opened.empty());

  // The URL is acceptable here, so the missing title alone causes the error.
  EXPECT_EQ(call(registry, "open_video_window", {{"url", "https://x.test/"}}).error,
            "command open_video_window missing required key title");
}

TEST(VideoWindow, OpensOnlyHttpsPages) {
  RecordingShell shell;
  bridge::Registry registry;
  // A clock that moves on with every call, so each accepted URL gets a label of its own.
  auto ticks = std::make_shared<std::atomic<long long>>(1765843200000);
  // The lambda keeps a shared pointer to the counter, so copies of it go on counting from the same
  // value. The first call gets 1765843200000 and the next one 1765843200001; with equal times the
  // fake shell would refuse the second window.
  register_video_window_command(
      registry, shell, [ticks] { return system_clock::time_point(milliseconds((*ticks)++)); });

  struct Case {
    const char* url;
    const char* cause;  // part of the rejection, or nullptr when the window opens
  };
  const Case cases[] = {
      {"https://vk.com/video-1_2", nullptr},
      {"HTTPS://vk.com/video", nullptr},
      {"file:///etc/passwd", "не file:"},
      {"data:text/html,<script>alert(1)</script>", "не data:"},
      {"http://vk.com/video-1_2", "не http:"},
      {"javascript:alert(1)", "не javascript:"},
      {"kivo://localhost/index.html", "не kivo:"},
      {"blob:https://vk.com/5b1e", "не blob:"},
      {"about:blank", "не about:"},
      {"https:///video", "нет имени сервера"},
  };
  for (const Case& c : cases) {
    const bridge::Outcome outcome =
        call(registry, "open_video_window", {{"url", c.url}, {"title", "t"}});
    if (c.cause == nullptr) {
      EXPECT_TRUE(outcome.ok) << c.url << ": " << outcome.error;
      continue;
    }
    EXPECT_FALSE(outcome.ok) << c.url;
    EXPECT_EQ(outcome.error.rfind("Неверный URL: ", 0), 0u) << outcome.error;
    // The cause names the refused scheme, or says that the server name is missing, so a URL turned
    // down for a different reason fails here.
    EXPECT_NE(outcome.error.find(c.cause), std::string::npos) << c.url << ": " << outcome.error;
  }
  // Only the first two cases are accepted; a refused URL that still opened a window would raise
  // this count.
  ASSERT_EQ(shell.opened.size(), 2u);
  // The scheme is compared without regard to case, but the URL is handed on as it was written.
  EXPECT_EQ(shell.opened[1].url, "HTTPS://vk.com/video");
}

// Web schemes match in either case. Of the about: pages only blank and srcdoc pass, with a
// fragment allowed: "about:blank#top" loads, while "about:blankx" does not, so a prefix comparison
// would be too loose.
TEST(VideoWindowPolicy, LoadsWebPagesAndNothingLocalInAnyFrame) {
  const std::pair<const char*, bool> cases[] = {
      {"https://vk.com/video_ext.php?oid=1", true},
      {"http://127.0.0.1:8080/player", true},
      {"HTTPS://VK.COM/", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"about:blank#top", true},
      {"file:///home/user/.ssh/id_rsa", false},
      {"FILE:///etc/passwd", false},
      {"kivo://localhost/index.html", false},
      {"data:text/html,<script>1</script>", false},
      {"javascript:alert(1)", false},
      {"blob:https://vk.com/0c9f", false},
      {"about:config", false},
      {"about:blankx", false},
      {"ftp://127.0.0.1/file", false},
      {"resource:///org/gtk/x", false},
      {"webkit-pdfjs-viewer://pdfjs/web/viewer.html", false},
      {"/relative/path", false},
      {"", false},
  };
  for (const auto& [uri, allowed] : cases) {
    EXPECT_EQ(platform::video_window_may_load(uri), allowed) << uri;
  }
}

// The app's own page must equal the start address exactly once a fragment is cut off:
// "index.html#top" passes, "index.html?x#top" keeps its query and fails. Even an upper-case scheme
// is refused. Unlike in the video window, about:blank and about:srcdoc may not start here.
TEST(MainViewPolicy, StartsOnlyTheAppsStartPageAndWebFrames) {
  const std::string start = "kivo://localhost/index.html";
  const std::pair<const char*, bool> cases[] = {
      {"kivo://localhost/index.html", true},
      {"kivo://localhost/index.html#top", true},
      {"kivo://localhost/index.html#", true},
      {"https://www.youtube.com/embed/x", true},
      {"http://127.0.0.1:5000/media?url=x", true},
      {"kivo://localhost/", false},
      {"kivo://localhost/nope.html", false},
      {"kivo://localhost/index.html?x", false},
      {"kivo://localhost/index.html?x#top", false},
      {"kivo://localhost/index.htmlx", false},
      {"kivo://localhost/index.htm", false},
      {"kivo://localhost/assets/index.html", false},
      {"kivo://localhost.evil/index.html", false},
      {"kivo://other/index.html", false},
      {"KIVO://localhost/index.html", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"data:text/html,x", false},
      {"javascript:void(0)", false},
      {"blob:kivo://localhost/1d2e", false},
      {"file:///etc/hostname", false},
      {"", false},
  };
  for (const auto& [uri, allowed] : cases) {
    EXPECT_EQ(platform::main_view_may_start(uri, start), allowed) << uri;
  }
}

TEST(MainViewPolicy, WithoutAStartPageNothingOfTheAppIsAStartPage) {
  // An empty start address would otherwise equal an empty URI, and "#x" becomes empty once its
  // fragment is cut, so an unset start page has to match nothing.
  EXPECT_FALSE(platform::is_start_page("", ""));
  EXPECT_FALSE(platform::is_start_page("#x", ""));
  EXPECT_FALSE(platform::main_view_may_start("kivo://localhost/index.html", ""));
}

TEST(VideoWindow, TwoCallsInTheSameMillisecondOpenOneWindow) {
  RecordingShell shell;
  bridge::Registry registry;
  const auto frozen = system_clock::time_point(milliseconds(1765843200123));
  // The clock returns the same instant both times, so both calls build the label
  // video_1765843200123.
  register_video_window_command(registry, shell, [frozen] { return frozen; });

  const Json args = {{"url", "https://x.test/"}, {"title", "t"}};
  EXPECT_TRUE(call(registry, "open_video_window", args).ok);
  // The refusal comes from the shell's answer, and the command puts its own prefix before that
  // text.
  EXPECT_EQ(call(registry, "open_video_window", args).error,
            "Не удалось открыть окно видео: a window with label `video_1765843200123` already "
            "exists");
  EXPECT_EQ(shell.opened.size(), 1u);
}

}  // namespace
}  // namespace kivo
