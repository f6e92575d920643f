#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support.h"
#include "webdriver_client.h"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::DevService;
using testing::Environment;
using testing::WebDriverSession;

// Starts a bridge call from the page; its outcome lands in window.kivoUpdateE2E[key] as
// {ok, value} or {ok: false, error}, for the test to poll.
constexpr const char* kStartInvoke = R"JS(
  const [key, name, args] = arguments;
  window.kivoUpdateE2E = window.kivoUpdateE2E || {};
  window.kivoHost.invoke(name, args).then(
    (value) => { window.kivoUpdateE2E[key] = { ok: true, value }; },
    (error) => { window.kivoUpdateE2E[key] = { ok: false, error: String(error) }; });
)JS";

constexpr const char* kNotes = "Faster start-up and a newer version number";

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kivo-update-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "keys");
    fs::create_directories(root_ / "home/cache");
    fs::create_directories(data_dir_);
    app_dir_ = root_ / "opt/kivo-messenger";
    next_dir_ = root_ / "next/kivo-messenger";

    testing::run_program({"scripts/dev-ca.sh"}, root_ / "dev-ca.log",
                         {{"KIVO_DATA_DIR", data_dir_.string()}}, KIVO_SOURCE_DIR);
    service_ = std::make_unique<DevService>(data_dir_, root_);

    // The application as a user has it (the directory the updater may replace), and the newer
    // build laid out the same way, which becomes the release.
    install(KIVO_CURRENT_BUILD_DIR, app_dir_);
    install(KIVO_NEXT_BUILD_DIR, next_dir_);
    ASSERT_TRUE(fs::is_regular_file(app_dir_ / "kivo-messenger"));
    ASSERT_TRUE(fs::is_regular_file(next_dir_ / "kivo-messenger"));

    make_key_pair("trusted");
    trusted_key_ = testing::base64(testing::read_file(root_ / "keys/trusted.pub"));
  }

  void TearDown() override {
    if (app_) quit();
    service_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void install(const std::string& build_dir, const fs::path& prefix) {
    testing::run_program({"cmake", "--install", build_dir, "--prefix", prefix.string()},
                         root_ / "install.log");
  }

  void make_key_pair(const std::string& name) {
    const fs::path keys = root_ / "keys";
    testing::run_program({"minisign", "-G", "-W", "-p", (keys / (name + ".pub")).string(), "-s",
                          (keys / (name + ".sec")).string()},
                         root_ / "minisign.log");
  }

  // Packs and signs a build (the newer one unless told otherwise) with `scripts/release` and
  // publishes the archive and the manifest on the development service; `offered_version`, when
  // given, replaces the version in the manifest afterwards, as someone who controls the service
  // but not the key could. Returns the manifest.
  Json publish_release(const std::string& key_name, const fs::path& app_dir = {},
                       const std::string& version = KIVO_NEXT_VERSION,
                       const std::string& offered_version = {}) {
    const fs::path out = root_ / ("release-" + key_name);
    testing::run_program(
        {fs::path(KIVO_SOURCE_DIR) / "scripts/release", "--app-dir",
         (app_dir.empty() ? next_dir_ : app_dir).string(), "--version", version, "--secret-key",
         (root_ / "keys" / (key_name + ".sec")).string(), "--url-base",
         service_->base_url() + "/releases/files", "--notes", kNotes, "--out", out.string()},
        root_ / "release.log");
    std::string manifest_text = testing::read_file(out / "messenger-latest.json");
    if (!offered_version.empty()) {
      Json changed = Json::parse(manifest_text);
      changed["version"] = offered_version;
      manifest_text = changed.dump(2);
    }
    const Json manifest = Json::parse(manifest_text);
    const std::string url = manifest.at("platforms").at("linux-x86_64").at("url");
    const std::string archive_name = url.substr(url.rfind('/') + 1);
    service_->control("PUT", "/release/files/" + archive_name,
                      testing::read_file(out / archive_name), "application/octet-stream");
    // Served exactly as the release script wrote it.
    service_->control(
        "POST", "/release",
        Json{{"manifest", manifest_text}, {"version_file", {{"version", KIVO_NEXT_VERSION}}}}
            .dump());
    return manifest;
  }

  // Starts the installed application under WebKitWebDriver, pointed at the service.
  void launch() {
    const fs::path home = root_ / "home";
    app_ = std::make_unique<WebDriverSession>((app_dir_ / "kivo-messenger").string(),
                                              std::vector<std::string>{"--automation"},
                                              Environment{
                                                  {"XDG_DATA_HOME", (home / "data").string()},
                                                  {"XDG_CONFIG_HOME", (home / "config").string()},
                                                  {"XDG_CACHE_HOME", (home / "cache").string()},
                                                  {"KIVO_SERVICE_BASE_URL", service_->base_url()},
                                                  {"KIVO_DATA_DIR", data_dir_.string()},
                                                  {"KIVO_UPDATER_PUBKEY", trusted_key_},
                                              });
    const Json ready =
        app_->wait_for("return document.readyState === 'complete' && !!window.kivoHost");
    ASSERT_EQ(ready, true);
  }

  // Ends the session and waits until the application and the web engine's processes it started
  // have exited, so nothing of it still runs when the test looks at the installation.
  void quit() {
    const std::set<int> processes = testing::processes_started_from(root_);
    app_.reset();
    ASSERT_FALSE(processes.empty()) << "the application was not running from " << root_;
    const std::set<int> applications = testing::applications_among(processes, root_);
    EXPECT_TRUE(testing::wait_until_ended(applications, std::chrono::seconds(60)))
        << "the application kept running after its session ended";
    // The web engine's helpers may linger a moment after their application on a busy machine;
    // they never touch the installation, so the test does not wait on them for long.
    if (!testing::wait_until_ended(processes, std::chrono::seconds(20))) {
      testing::kill_processes(processes);
      testing::wait_until_ended(processes, std::chrono::seconds(10));
    }
  }

  // Calls a bridge command from the page and waits for its outcome.
  Json invoke(const std::string& name, const Json& args) {
    const std::string key = name + "-" + std::to_string(calls_++);
    app_->execute(kStartInvoke, Json::array({key, name, args}));
    return app_->wait_for("return (window.kivoUpdateE2E || {})[" + Json(key).dump() + "] || null",
                          180000);
  }

  // The names beside the installed directory: a finished or refused installation leaves no
  // staging or backup copy there.
  std::set<std::string> beside_app() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_dir_.parent_path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  static inline int counter_ = 0;
  const fs::path data_dir_ = KIVO_UPDATE_E2E_DATA_DIR;
  fs::path root_;
  fs::path app_dir_;
  fs::path next_dir_;
  std::string trusted_key_;
  std::unique_ptr<DevService> service_;
  std::unique_ptr<WebDriverSession> app_;
  int calls_ = 0;
};

TEST_F(SelfUpdateTest, InstallsTheSignedNewerReleaseAndTheNextLaunchRunsIt) {
  const Json manifest = publish_release("trusted");
  const auto before = testing::tree_checksums(app_dir_);
  const auto release = testing::tree_checksums(next_dir_);
  ASSERT_NE(before, release) << "the newer build should differ from the installed one";
  const auto neighbours = beside_app();

  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_EQ(app_->execute("return window.kivoHost.clientVersion"), KIVO_CURRENT_VERSION);
  const Json check = invoke("updater_check", Json::object());
  ASSERT_EQ(check["ok"], true) << check.dump();
  const Json& update = check["value"];
  ASSERT_TRUE(update.is_object()) << check.dump();
  EXPECT_EQ(update["version"], KIVO_NEXT_VERSION);
  EXPECT_EQ(update["currentVersion"], KIVO_CURRENT_VERSION);
  EXPECT_EQ(update["body"], kNotes);
  EXPECT_EQ(update["date"], manifest["pub_date"]);
  // The same members as published; their order is the page's.
  EXPECT_EQ(nlohmann::json::parse(update["rawJson"].dump()),
            nlohmann::json::parse(manifest.dump()));
  ASSERT_TRUE(update["rid"].is_number_integer()) << check.dump();

  const Json installed = invoke("updater_download_and_install", Json{{"rid", update["rid"]}});
  ASSERT_EQ(installed["ok"], true) << installed.dump();
  EXPECT_TRUE(installed["value"].is_null()) << installed.dump();
  ASSERT_NO_FATAL_FAILURE(quit());

  // The installed directory now holds exactly the release's files.
  EXPECT_EQ(testing::tree_checksums(app_dir_), release);
  EXPECT_EQ(beside_app(), neighbours);

  // The next launch runs the new version, and the same release is no longer offered.
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_EQ(app_->execute("return window.kivoHost.clientVersion"), KIVO_NEXT_VERSION);
  const Json again = invoke("updater_check", Json::object());
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_TRUE(again["value"].is_null()) << again.dump();
}

// The user's way to the same installation: the profile dialog shows the signed newer release
// with an install button, and pressing it replaces the installed copy.
TEST_F(SelfUpdateTest, TheProfileDialogOffersTheSignedNewerReleaseAndItsButtonInstallsIt) {
  publish_release("trusted");
  const auto release = testing::tree_checksums(next_dir_);
  ASSERT_NE(testing::tree_checksums(app_dir_), release);
  const auto neighbours = beside_app();

  ASSERT_NO_FATAL_FAILURE(launch());
  // The guest preview runs the update check without an account; the pill opens the dialog.
  ASSERT_EQ(app_->wait_for("return !!document.querySelector('.tg-auth-card .tg-link-btn')"), true);
  app_->click(app_->find_css(".tg-auth-card .tg-link-btn"));
  ASSERT_EQ(app_->wait_for("return !!document.querySelector('.tg-conn-pill')"), true);
  app_->click(app_->find_css(".tg-conn-pill"));
  const std::string offer = "Установить v" KIVO_NEXT_VERSION;
  const Json shown = app_->wait_for(
      "const b = document.querySelector('.tg-profile-modal .tg-modal-actions .tg-btn-primary');"
      "return b && b.textContent === " +
          Json(offer).dump() + " ? b.textContent : null;",
      180000);
  ASSERT_EQ(shown, offer);
  const Json desc = app_->execute(
      "return document.querySelector('.tg-profile-update .tg-star-desc').textContent");
  EXPECT_EQ(desc, "Доступна новая версия клиента " KIVO_NEXT_VERSION "!");
  app_->click(app_->find_css(".tg-profile-modal .tg-modal-actions .tg-btn-primary"));

  // The page says nothing when the installation ends; the installed directory does. While it
  // runs, staging copies sit beside it, so both together mean that it has finished.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!(beside_app() == neighbours && testing::tree_checksums(app_dir_) == release)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the release was never installed";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_NO_FATAL_FAILURE(quit());
  EXPECT_EQ(testing::tree_checksums(app_dir_), release);

  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_EQ(app_->execute("return window.kivoHost.clientVersion"), KIVO_NEXT_VERSION);
}

// An installation already updated to the newer build is offered the older build, a genuine
// release signed with the trusted key, under a manifest that calls it 9.9.9.
TEST_F(SelfUpdateTest, RefusesAnOlderSignedReleaseOfferedUnderAHigherVersion) {
  const fs::path old_dir = root_ / "old/kivo-messenger";
  fs::remove_all(app_dir_);
  install(KIVO_NEXT_BUILD_DIR, app_dir_);
  install(KIVO_CURRENT_BUILD_DIR, old_dir);
  publish_release("trusted", old_dir, KIVO_CURRENT_VERSION, "9.9.9");
  const auto before = testing::tree_checksums(app_dir_);
  ASSERT_NE(before, testing::tree_checksums(old_dir));
  const auto neighbours = beside_app();

  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_EQ(app_->execute("return window.kivoHost.clientVersion"), KIVO_NEXT_VERSION);
  const Json check = invoke("updater_check", Json::object());
  if (check["ok"] == true && check["value"].is_object()) {
    // Were it offered, installing it must still not roll the installation back.
    invoke("updater_download_and_install", Json{{"rid", check["value"]["rid"]}});
  }
  ASSERT_NO_FATAL_FAILURE(quit());
  EXPECT_EQ(testing::tree_checksums(app_dir_), before);
  EXPECT_EQ(beside_app(), neighbours);
  ASSERT_EQ(check["ok"], false) << check.dump();
  const std::string error = check["error"].get<std::string>();
  EXPECT_NE(error.find("kivo-messenger " KIVO_CURRENT_VERSION " linux-x86_64"), std::string::npos)
      << error;
}

// Refused by the check already: the page is never offered a release the installation would refuse.
TEST_F(SelfUpdateTest, RefusesAReleaseSignedWithAnotherKeyAndLeavesTheInstallationAlone) {
  make_key_pair("other");
  publish_release("other");
  const auto before = testing::tree_checksums(app_dir_);
  const auto neighbours = beside_app();

  ASSERT_NO_FATAL_FAILURE(launch());
  const Json check = invoke("updater_check", Json::object());
  ASSERT_EQ(check["ok"], false) << check.dump();
  const std::string error = check["error"].get<std::string>();
  EXPECT_NE(error.find("another key"), std::string::npos) << error;
  ASSERT_NO_FATAL_FAILURE(quit());

  EXPECT_EQ(testing::tree_checksums(app_dir_), before);
  EXPECT_EQ(beside_app(), neighbours);
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_EQ(app_->execute("return window.kivoHost.clientVersion"), KIVO_CURRENT_VERSION);
}

}  // namespace
}  // namespace kivo
