#include "shell/video_window.h"

#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_call.h"

namespace kivo {
namespace {

using namespace std::chrono;
using testing::call;

// Stands in for the desktop: records windows and refuses a label it already has.
class RecordingShell : public platform::Shell {
 public:
  void run_on_main(std::function<void()> task) override { task(); }
  void open_external_window(platform::ExternalWindowSpec spec,
                            std::function<void(std::optional<std::string>)> done) override {
    std::lock_guard lock(mutex);
    if (!labels.insert(spec.label).second) {
      return done("a window with label `" + spec.label + "` already exists");
    }
    opened.push_back(std::move(spec));
    done(std::nullopt);
  }
  void open_with_default_handler(std::string,
                                 std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }

  std::mutex mutex;
  std::set<std::string> labels;
  std::vector<platform::ExternalWindowSpec> opened;
};

TEST(VideoWindow, LabelIsEpochMillisecondsAndZeroBeforeTheEpoch) {
  EXPECT_EQ(video_window_label(system_clock::time_point(milliseconds(1765843200123))),
            "video_1765843200123");
  EXPECT_EQ(video_window_label(system_clock::time_point(milliseconds(-5))), "video_0");
}

TEST(VideoWindow, TitleIsTrimmedOrVideo) {
  EXPECT_EQ(video_window_title("  Концерт \t"), "Концерт");
  EXPECT_EQ(video_window_title(" \xE3\x80\x80 "), "Видео");
  EXPECT_EQ(video_window_title(""), "Видео");
}

TEST(VideoWindow, OpensA960By600WindowPerCall) {
  RecordingShell shell;
  bridge::Registry registry;
  register_video_window_command(registry, shell);

  const bridge::Outcome first = call(registry, "open_video_window",
                                     {{"url", "https://vk.com/video-1_2"}, {"title", " Клип "}});
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_TRUE(first.value.is_null());
  ASSERT_EQ(shell.opened.size(), 1u);
  const auto& window = shell.opened.front();
  EXPECT_EQ(window.url, "https://vk.com/video-1_2");
  EXPECT_EQ(window.title, "Клип");
  EXPECT_EQ(window.width, 960);
  EXPECT_EQ(window.height, 600);
  EXPECT_EQ(window.label.rfind("video_", 0), 0u);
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
  EXPECT_GT(relative.error.size(), std::string("Неверный URL: ").size());
  EXPECT_TRUE(shell.opened.empty());

  EXPECT_EQ(call(registry, "open_video_window", {{"url", "https://x.test/"}}).error,
            "command open_video_window missing required key title");
}

TEST(VideoWindow, TwoCallsInTheSameMillisecondOpenOneWindow) {
  RecordingShell shell;
  bridge::Registry registry;
  const auto frozen = system_clock::time_point(milliseconds(1765843200123));
  register_video_window_command(registry, shell, [frozen] { return frozen; });

  const Json args = {{"url", "https://x.test/"}, {"title", "t"}};
  EXPECT_TRUE(call(registry, "open_video_window", args).ok);
  EXPECT_EQ(call(registry, "open_video_window", args).error,
            "Не удалось открыть окно видео: a window with label `video_1765843200123` already "
            "exists");
  EXPECT_EQ(shell.opened.size(), 1u);
}

}  // namespace
}  // namespace kivo
