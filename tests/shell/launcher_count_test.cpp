// The launcher count and set_unread_count against a real session bus (scripts/with-test-env.sh
// starts a private one): a second connection listens for the launcher entry signal as a dock
// does.
#include "shell/platform/launcher_count.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "shell/bridge/json.h"
#include "shell/unread_commands.h"
#include "tests/shell/bridge_call.h"
#include "tests/support/session_bus.h"

namespace kivo {
namespace {

constexpr const char* kAppUri = "application://app.kivo.messenger.desktop";
constexpr const char* kObjectPath = "/app/kivo/messenger/launcher";

GDBusConnection* session_bus() {
  static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

void until(const std::function<bool()>& done, const std::string& what) {
  const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > deadline)
      throw std::runtime_error("timed out waiting for " + what);
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
}

struct Update {
  std::string path;
  std::string signature;
  std::string app_uri;
  std::string count_type;
  std::int64_t count = -1;
  bool visible = false;
  std::string visible_type;
};

// A dock: its own connection to the bus, subscribed to every launcher entry update.
class Dock {
 public:
  Dock() {
    bus_ = kivo::testing::new_session_connection();
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_update, this, nullptr);
    // The match rule is in place once a round trip to the bus has been answered.
    GVariant* answer = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (answer != nullptr) g_variant_unref(answer);
  }

  ~Dock() {
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }

  // The next update, waiting for it.
  Update next() {
    until([this] { return taken_ < updates_.size(); }, "a launcher update");
    return updates_[taken_++];
  }

 private:
  static void on_update(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                        const gchar*, GVariant* parameters, gpointer data) {
    Update update;
    update.path = path;
    update.signature = g_variant_get_type_string(parameters);
    if (update.signature == "(sa{sv})") {
      const gchar* uri = nullptr;
      GVariant* properties = nullptr;
      g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
      update.app_uri = uri;
      if (GVariant* count = g_variant_lookup_value(properties, "count", nullptr)) {
        update.count_type = g_variant_get_type_string(count);
        if (g_variant_is_of_type(count, G_VARIANT_TYPE_INT64))
          update.count = g_variant_get_int64(count);
        g_variant_unref(count);
      }
      if (GVariant* visible = g_variant_lookup_value(properties, "count-visible", nullptr)) {
        update.visible_type = g_variant_get_type_string(visible);
        if (g_variant_is_of_type(visible, G_VARIANT_TYPE_BOOLEAN)) {
          update.visible = g_variant_get_boolean(visible) != FALSE;
        }
        g_variant_unref(visible);
      }
      g_variant_unref(properties);
    }
    static_cast<Dock*>(data)->updates_.push_back(update);
  }

  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::vector<Update> updates_;
  std::size_t taken_ = 0;
};

platform::LauncherCount::Options options(std::vector<std::string>* failures = nullptr) {
  platform::LauncherCount::Options options;
  options.app_uri = kAppUri;
  options.object_path = kObjectPath;
  options.on_unavailable = [failures](const std::string& reason) {
    if (failures != nullptr) failures->push_back(reason);
  };
  return options;
}

void expect_update(const Update& update, std::int64_t count, bool visible) {
  EXPECT_EQ(update.path, kObjectPath);
  EXPECT_EQ(update.signature, "(sa{sv})");
  EXPECT_EQ(update.app_uri, kAppUri);
  EXPECT_EQ(update.count_type, "x");
  EXPECT_EQ(update.count, count);
  EXPECT_EQ(update.visible_type, "b");
  EXPECT_EQ(update.visible, visible);
}

TEST(LauncherCount, SendsTheCountAndShowsItOnlyWhenAboveZero) {
  Dock dock;
  std::vector<std::string> failures;
  platform::LauncherCount launcher(options(&failures), session_bus());
  for (const auto& [count, visible] :
       std::vector<std::pair<std::int64_t, bool>>{{3, true}, {0, false}, {1, true}, {42, true}}) {
    launcher.show(count);
    SCOPED_TRACE(count);
    expect_update(dock.next(), count, visible);
  }
  EXPECT_TRUE(failures.empty());
}

TEST(LauncherCount, FetchesTheSessionBusItselfAndSendsTheLatestCountOnceItIsThere) {
  Dock dock;
  platform::LauncherCount launcher(options());
  // Both are asked for before the bus has been fetched: only the second is still true.
  launcher.show(7);
  launcher.show(9);
  expect_update(dock.next(), 9, true);
  launcher.show(0);
  expect_update(dock.next(), 0, false);
}

TEST(UnreadWindowTitle, CarriesTheCountOnlyWhenThereIsOne) {
  EXPECT_EQ(unread_window_title(0), "KIVO Messenger");
  EXPECT_EQ(unread_window_title(1), "(1) KIVO Messenger");
  EXPECT_EQ(unread_window_title(128), "(128) KIVO Messenger");
}

TEST(UnreadCommands, SetUnreadCountReachesTheLauncherAndTheTitleAndRefusesWhatIsNoCount) {
  Dock dock;
  platform::LauncherCount launcher(options(), session_bus());
  std::vector<std::string> titles;
  bridge::Registry registry;
  register_unread_commands(registry, launcher,
                           [&titles](const std::string& title) { titles.push_back(title); });

  const std::string invalid = "invalid args `count` for command `set_unread_count`: ";
  const std::vector<std::pair<Json, std::string>> refusals = {
      {Json::object(), "command set_unread_count missing required key count"},
      {{{"count", -1}}, invalid + "invalid value: integer `-1`, expected a non-negative integer"},
      {{{"count", 1.5}},
       invalid + "invalid type: floating point `1.5`, expected a non-negative integer"},
      {{{"count", "3"}}, invalid + "invalid type: string \"3\", expected a non-negative integer"},
      {{{"count", true}},
       invalid + "invalid type: boolean `true`, expected a non-negative integer"},
      {{{"count", nullptr}}, invalid + "invalid type: null, expected a non-negative integer"},
  };
  for (const auto& [args, error] : refusals) {
    SCOPED_TRACE(args.dump());
    const bridge::Outcome outcome = testing::call(registry, "set_unread_count", args);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, error);
  }
  EXPECT_FALSE(
      testing::call(registry, "set_unread_count", {{"count", 2}}, bridge::Caller{false, false}).ok);
  EXPECT_TRUE(titles.empty());

  // None of the refused calls sent anything: the first update the dock sees is the first count.
  const std::vector<std::tuple<Json, std::int64_t, std::string>> accepted = {
      {5, 5, "(5) KIVO Messenger"},
      {0, 0, "KIVO Messenger"},
      {1'000'000'000, kMaxUnreadCount, "(99999) KIVO Messenger"},
  };
  for (const auto& [count, shown, title] : accepted) {
    SCOPED_TRACE(count.dump());
    const bridge::Outcome outcome = testing::call(registry, "set_unread_count", {{"count", count}});
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(outcome.value.is_null());
    expect_update(dock.next(), shown, shown > 0);
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), title);
  }
  EXPECT_EQ(titles.size(), accepted.size());
}

}  // namespace
}  // namespace kivo
