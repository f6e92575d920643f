/*
 * Sends URLs through the shell_open_url command of a bridge registry that is wired to a fake
 * desktop, and compares what the page asked for with what the desktop received. An accepted URL
 * travels from call() through the registered operation into the fake's list of opened URLs. A
 * refused one must come back as an error and leave that list empty. Each test builds its own shell
 * and registry, so the lists start empty and their final sizes can be checked exactly.
 */
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_call.h"
#include "shell/bridge/command_table.h"

namespace kivo {
namespace {

using testing::call;

// Stands in for the desktop: records what is handed to the default handler.
class RecordingShell : public platform::Shell {
 public:
  // Runs the task inline on the calling thread, so no main loop is needed for it to finish.
  void run_on_main(std::function<void()> task) override { task(); }
  void open_external_window(platform::ExternalWindowSpec,
                            std::function<void(std::optional<std::string>)> done) override {
    done("no windows here");
  }
  void open_with_default_handler(std::string url,
                                 std::function<void(std::optional<std::string>)> done) override {
    {
      std::lock_guard lock(mutex);
      opened.push_back(std::move(url));
    }
    // Called once the lock is released, because the callback may let the test go on to lock the
    // same mutex and read the list.
    done(std::nullopt);
  }

  std::mutex mutex;
  std::vector<std::string> opened;
};

TEST(OpenUrl, MailtoLinksKeepOnlyTheMessageFields) {
  // {what the page asks to open, what the desktop gets}
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mailto:anna@kivo.test", "mailto:anna@kivo.test"},
      {"mailto:anna@kivo.test?subject=Hi&attach=/etc/passwd&body=Text%20here",
       "mailto:anna@kivo.test?subject=Hi&body=Text%20here"},
      {"mailto:anna@kivo.test?attach=%2Fhome%2Fanna%2F.ssh%2Fid_ed25519", "mailto:anna@kivo.test"},
      {"MAILTO:anna@kivo.test?ATTACHMENT=x&Subject=S&FILE=y&BCC=b@kivo.test",
       "MAILTO:anna@kivo.test?Subject=S&BCC=b@kivo.test"},
      {"mailto:a@kivo.test,b@kivo.test?to=c@kivo.test&cc=d@kivo.test&in-reply-to=x&bcc=e@kivo.test",
       "mailto:a@kivo.test,b@kivo.test?cc=d@kivo.test&bcc=e@kivo.test"},
      // Values stay as written, escapes included; an escaped name is not recognised.
      {"mailto:?body=a%26attach%3D%2Fetc%2Fpasswd&%61ttach=/etc/passwd",
       "mailto:?body=a%26attach%3D%2Fetc%2Fpasswd"},
      {"mailto:anna@kivo.test?&&subject&body=&attach&", "mailto:anna@kivo.test?subject&body="},
      {"mailto:anna@kivo.test?subject=a=b?c&Body=x", "mailto:anna@kivo.test?subject=a=b?c&Body=x"},
      {"mailto:anna@kivo.test?", "mailto:anna@kivo.test"},
      // Other schemes go as they are.
      {"https://kivo.test/page?attach=x", "https://kivo.test/page?attach=x"},
      {"tel:+70000000000", "tel:+70000000000"},
  };
  RecordingShell shell;
  bridge::Registry registry;
  register_open_url_operation(registry, shell);
  for (const auto& [url, handed] : cases) {
    const bridge::Outcome outcome = call(registry, "shell_open_url", {{"url", url}});
    ASSERT_TRUE(outcome.ok) << url << ": " << outcome.error;
    std::lock_guard lock(shell.mutex);
    // Must stop the test when nothing arrived, since back() on an empty vector is undefined.
    ASSERT_FALSE(shell.opened.empty()) << url;
    EXPECT_EQ(shell.opened.back(), handed) << url;
  }
  // One entry per case: a URL handed over twice would pass the check on the last entry but break
  // this count.
  EXPECT_EQ(shell.opened.size(), cases.size());
}

TEST(OpenUrl, OtherSchemesAreRefusedWithoutReachingTheDesktop) {
  RecordingShell shell;
  bridge::Registry registry;
  register_open_url_operation(registry, shell);
  // "mailtox" shows that the scheme is compared whole, not as a prefix, and the empty string that
  // a URL without a scheme is refused as well.
  for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)", "mailtox:a@b", ""}) {
    const bridge::Outcome outcome = call(registry, "shell_open_url", {{"url", url}});
    EXPECT_FALSE(outcome.ok) << url;
    EXPECT_EQ(outcome.error, "Ссылку нельзя открыть: разрешены только http, https, mailto и tel")
        << url;
  }
  EXPECT_TRUE(shell.opened.empty());
}

}  // namespace
}  // namespace kivo
