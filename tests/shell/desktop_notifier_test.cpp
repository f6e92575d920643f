// The desktop notifier against a real notification service on the session bus: the stand-in
// tests/support/notification_standin.cpp, started by each test that needs one.
#include "shell/platform/desktop_notifier.h"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "shell/bridge/json.h"
#include "shell/notification_commands.h"
#include "tests/shell/bridge_call.h"
#include "tests/support/process.h"

namespace kivo {
namespace {

using platform::DesktopNotifier;

// One connection serves all helpers and the notifiers that are handed it. The static keeps its
// reference until the process ends, so callers must not unref it.
GDBusConnection* session_bus() {
  static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// Runs the main context until `done` holds, within a generous limit; answers whether it held.
bool run_until(const std::function<bool()>& done) {
  // Monotonic time, in microseconds, so a change of the wall clock cannot stretch or cut the 30
  // seconds.
  const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  return true;
}

// As run_until, ending the test when the limit passes.
void until(const std::function<bool()>& done, const std::string& what) {
  // An exception also works from a constructor, as in StandIn, where GoogleTest's ASSERT macros
  // cannot be used.
  if (!run_until(done)) throw std::runtime_error("timed out waiting for " + what);
}

// Asks the bus daemon, not the service, so the question neither needs nor starts a notification
// service. A call that fails counts as no owner.
bool name_has_owner() {
  GVariant* answer = g_dbus_connection_call_sync(
      session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (answer != nullptr) {
    g_variant_get(answer, "(b)", &owned);
    g_variant_unref(answer);
  }
  return owned;
}

// The stand-in service, owning the name until it is destroyed.
class StandIn {
 public:
  // Starts the service and returns normally only when it owns the bus name, so the first call of a
  // test finds it. If the spawn fails, the failure is recorded and pid_ stays 0.
  explicit StandIn(const testing::TempDir& dir, std::vector<std::string> flags = {})
      : record_(dir.path() + "/calls.jsonl") {
    std::vector<std::string> args = {KIVO_NOTIFICATION_STANDIN, "--record", record_};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    // argv borrows the buffers of args, so args must not change from here on; the null pointer
    // ends the list for the spawn call.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Without DO_NOT_REAP_CHILD GLib would not leave the process as a child to be waited for, and
    // the waitpid in the destructor could not collect it.
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                       &pid_, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    until(name_has_owner, "the stand-in to own the notification service's name");
  }

  // Ends the service, collects the process and waits for the bus to drop its name, so that the
  // next test or the next StandIn starts with the name free. It uses run_until and not until,
  // because an exception that leaves a destructor ends the program.
  ~StandIn() {
    // Nothing was spawned. Going on would be harmful: kill with pid 0 signals the whole process
    // group of the test.
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
    if (!run_until([] { return !name_has_owner(); })) {
      ADD_FAILURE() << "the notification service's name stayed taken";
    }
  }

  // Reads the record anew on each call, one JSON value per line, so the result is a snapshot in
  // the order of writing and a polling condition sees calls as they arrive. A file that does not
  // exist yet gives an empty list.
  std::vector<Json> calls() const {
    std::vector<Json> calls;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) calls.push_back(Json::parse(line));
    return calls;
  }

  // Keeps the order of the record, so index 0 is the first call of that method and back() the
  // latest. Callers use these only once they have waited for a call to be there.
  std::vector<Json> calls_named(const std::string& method) const {
    std::vector<Json> named;
    for (const Json& call : calls()) {
      if (call["method"] == method) named.push_back(call);
    }
    return named;
  }

  // Acts on a notification as a user would: "Invoke" it with an action, or "Dismiss" it.
  void user(const char* method, guint32 id, const char* action = "default") {
    // Both variants are floating, and the call below takes them over, so there is nothing to unref
    // here. For a method other than Invoke the action is ignored.
    GVariant* parameters = std::string(method) == "Invoke" ? g_variant_new("(us)", id, action)
                                                           : g_variant_new("(u)", id);
    GError* error = nullptr;
    // The blocking call does not run the default main context. Signals the service sends in
    // response reach the notifier's callbacks later, when the test pumps the context through
    // until.
    GVariant* answer = g_dbus_connection_call_sync(
        session_bus(), "org.freedesktop.Notifications", "/app/kivo/TestNotifications",
        "app.kivo.TestNotifications", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    if (answer == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    g_variant_unref(answer);
  }

 private:
  // Lies in the TempDir given to the constructor, which has to outlive this object; the tests
  // declare it first.
  std::string record_;
  // 0 means that no process was started, which the destructor relies on.
  GPid pid_ = 0;
};

// What the notifier reported to the application.
struct Reports {
  // Pairs of key and activation token, in the order they were reported.
  std::vector<std::pair<std::string, std::string>> activated;
  std::vector<std::string> closed;
  std::vector<std::string> unavailable;
};

// The callbacks keep a reference to `reports`, so it must outlive the notifier; the tests declare
// it before the notifier for that reason.
DesktopNotifier::Options options(Reports& reports, int timeout_ms = 10'000) {
  DesktopNotifier::Options o;
  o.app_name = "KIVO Messenger";
  o.app_icon = "app.kivo.messenger";
  o.desktop_entry = "app.kivo.messenger";
  o.call_timeout_ms = timeout_ms;
  o.on_activated = [&reports](const std::string& key, const std::string& token) {
    reports.activated.emplace_back(key, token);
  };
  o.on_closed = [&reports](const std::string& key) { reports.closed.push_back(key); };
  o.on_unavailable = [&reports](const std::string& reason) {
    reports.unavailable.push_back(reason);
  };
  return o;
}

// Follows one key through its life: a new notification with replaces_id 0, replacements under the
// same id, a withdrawal, and a new notification with replaces_id 0 again. A second key runs beside
// it to show that ids are kept per key.
TEST(DesktopNotifier, ShowsOneNotificationPerKeyReplacedInPlaceAndWithdrawn) {
  testing::TempDir dir;
  StandIn service(dir);
  Reports reports;
  // No connection given: the session bus is fetched when first needed, as in the application.
  DesktopNotifier notifier(options(reports));

  notifier.show("conversation:a", "Борис Смирнов", "Привет <b>&</b>");
  until([&] { return service.calls_named("Notify").size() == 1; }, "the first Notify");
  const Json first = service.calls_named("Notify")[0];
  EXPECT_EQ(first["app_name"], "KIVO Messenger");
  EXPECT_EQ(first["replaces_id"], 0);
  EXPECT_EQ(first["app_icon"], "app.kivo.messenger");
  EXPECT_EQ(first["summary"], "Борис Смирнов");
  // The service reads markup: the text is escaped so it shows as written.
  EXPECT_EQ(first["body"], "Привет &lt;b&gt;&amp;&lt;/b&gt;");
  EXPECT_EQ(first["actions"], Json::array({"default", "Открыть"}));
  EXPECT_EQ(first["hints"]["desktop-entry"], "app.kivo.messenger");
  EXPECT_EQ(first["hints"]["category"], "im.received");
  EXPECT_EQ(first["expire_timeout"], -1);

  // Shown again, the key's notification is replaced, not doubled; three shows in a row go out
  // one after another, each naming the id the one before got, and the last content wins.
  notifier.show("conversation:a", "Борис Смирнов", "2 новых сообщения");
  notifier.show("conversation:a", "Борис Смирнов", "3 новых сообщения");
  notifier.show("conversation:a", "Борис Смирнов", "4 новых сообщения");
  notifier.show("conversation:b", "Вера", "Привет");
  const auto sent = [&](const char* body) {
    for (const Json& call : service.calls_named("Notify")) {
      if (call["body"] == body) return true;
    }
    return false;
  };
  // Waits for the last body of each key, not for a number of calls, so it does not matter which
  // key's call is recorded last.
  until([&] { return sent("4 новых сообщения") && sent("Привет"); }, "the replacements");
  std::vector<Json> notified = service.calls_named("Notify");
  for (const Json& call : notified) {
    // The second key must get an id of its own. Among the others, the first call is recognised by
    // comparing the whole record and skipped, since it alone replaced nothing.
    if (call["summary"] == "Вера") {
      EXPECT_EQ(call["replaces_id"], 0);
      EXPECT_NE(call["id"], first["id"]);
    } else if (call != first) {
      EXPECT_EQ(call["replaces_id"], first["id"]) << call.dump();
      EXPECT_EQ(call["id"], first["id"]);
    }
  }

  notifier.withdraw("conversation:a");
  until([&] { return !service.calls_named("CloseNotification").empty(); }, "CloseNotification");
  EXPECT_EQ(service.calls_named("CloseNotification")[0]["id"], first["id"]);
  // After a withdrawal the key starts a new notification.
  notifier.show("conversation:a", "Борис Смирнов", "Снова");
  // back() is valid here because the record has held Notify calls since the start of the test.
  until([&] { return service.calls_named("Notify").back()["body"] == "Снова"; }, "a new one");
  EXPECT_EQ(service.calls_named("Notify").back()["replaces_id"], 0);
  EXPECT_TRUE(reports.unavailable.empty());
  // The service's closing at our own request is no news to the application.
  EXPECT_TRUE(reports.closed.empty());
}

TEST(DesktopNotifier, PlainTextGoesAsItIsToAServiceWithoutMarkup) {
  testing::TempDir dir;
  StandIn service(dir, {"--plain"});
  Reports reports;
  DesktopNotifier notifier(options(reports), session_bus());
  notifier.show("k", "Заголовок", "a < b & c");
  until([&] { return service.calls_named("Notify").size() == 1; }, "Notify");
  EXPECT_EQ(service.calls_named("Notify")[0]["body"], "a < b & c");
}

TEST(DesktopNotifier, AClickReportsItsKeyWithTheTokenAndADismissalReportsTheKey) {
  testing::TempDir dir;
  StandIn service(dir);
  Reports reports;
  DesktopNotifier notifier(options(reports), session_bus());
  notifier.show("conversation:a", "Борис", "Привет");
  notifier.show("conversation:b", "Вера", "Привет");
  until([&] { return service.calls_named("Notify").size() == 2; }, "two notifications");
  // Finds ids by summary, so the order in which the two Notify calls were recorded does not
  // matter. The 0 for no match is never a real id in the notification protocol.
  const auto id_of = [&](const char* summary) {
    for (const Json& call : service.calls_named("Notify")) {
      if (call["summary"] == summary) return call["id"].get<guint32>();
    }
    return guint32{0};
  };

  // Another action than the default one opens nothing.
  service.user("Invoke", id_of("Вера"), "other");
  service.user("Invoke", id_of("Борис"), "default");
  until([&] { return !reports.activated.empty(); }, "the click to be reported");
  EXPECT_EQ(reports.activated, (std::vector<std::pair<std::string, std::string>>{
                                   {"conversation:a", "kivo-test-activation"}}));
  // Both notifications are closed after their action, the one with the other action too, and the
  // closings are reported in the order of the two calls.
  until([&] { return reports.closed.size() == 2; }, "both closings to be reported");
  EXPECT_EQ(reports.closed, (std::vector<std::string>{"conversation:b", "conversation:a"}));

  // Closed by the service, a key starts anew: no replacement of an id that is gone.
  notifier.show("conversation:a", "Борис", "Ещё");
  until([&] { return service.calls_named("Notify").size() == 3; }, "a new notification");
  EXPECT_EQ(service.calls_named("Notify").back()["replaces_id"], 0);
  // Withdrawing a notification the service closed asks nothing of it.
  notifier.withdraw("conversation:b");
  notifier.withdraw("never-shown");
  EXPECT_TRUE(reports.unavailable.empty());
}

TEST(DesktopNotifier, WithoutAServiceNothingHappensAndAServiceThatComesLaterIsFound) {
  // The test needs a bus on which nobody owns the name. StandIn's destructor waits for the name to
  // fall free, so earlier tests do not break this.
  ASSERT_FALSE(name_has_owner());
  Reports reports;
  DesktopNotifier notifier(options(reports), session_bus());
  // With nobody to call, the show must end in a report through on_unavailable, while the
  // withdrawal of a key never shown must report no closing.
  notifier.show("conversation:a", "Борис", "Привет");
  notifier.withdraw("conversation:b");
  until([&] { return !reports.unavailable.empty(); }, "the failure to be reported");
  EXPECT_TRUE(reports.activated.empty());
  EXPECT_TRUE(reports.closed.empty());

  testing::TempDir dir;
  StandIn service(dir);
  notifier.show("conversation:a", "Борис", "Теперь есть кому показать");
  until([&] { return service.calls_named("Notify").size() == 1; }, "Notify");
  // The failed show left no id behind, so the same key starts from 0 with the service that came
  // later.
  EXPECT_EQ(service.calls_named("Notify")[0]["replaces_id"], 0);
}

// Covers two ways to fail: an error as the answer, and no answer until the call's time limit of
// 300 ms runs out. Either way the application hears of it through on_unavailable alone.
TEST(DesktopNotifier, ARefusingOrSilentServiceIsReportedAndNeverCallsBack) {
  for (const char* flag : {"--refuse", "--silent"}) {
    SCOPED_TRACE(flag);
    testing::TempDir dir;
    StandIn service(dir, {flag});
    Reports reports;
    // A short limit for the silent one; the application's own is longer.
    DesktopNotifier notifier(options(reports, 300), session_bus());
    notifier.show("conversation:a", "Борис", "Привет");
    // The main context has not run since the first show, so its answer cannot have been handled
    // yet. The count of one Notify below shows that this second content was not sent on its own
    // while the first was pending.
    notifier.show("conversation:a", "Борис", "Ещё");
    until([&] { return !reports.unavailable.empty(); }, "the failure to be reported");
    EXPECT_EQ(service.calls_named("Notify").size(), 1u);
    EXPECT_TRUE(reports.activated.empty());
    EXPECT_TRUE(reports.closed.empty());
  }
}

TEST(DesktopNotifier, AServiceThatRestartsGetsNoneOfThePreviousOnesIdsAndIsAskedAnew) {
  Reports reports;
  DesktopNotifier notifier(options(reports), session_bus());
  {
    // The end of this block stops the first service and waits for its name to fall free, while the
    // notifier lives on with what it learned about conversation:a.
    testing::TempDir dir;
    StandIn before(dir);
    notifier.show("conversation:a", "Борис", "a < b");
    until([&] { return before.calls_named("Notify").size() == 1; }, "the first Notify");
    EXPECT_EQ(before.calls_named("Notify")[0]["body"], "a &lt; b");
  }
  // The next service numbers its notifications from the start again, and reads no markup.
  testing::TempDir dir;
  StandIn after(dir, {"--plain"});
  // Let the notifier hear of the change of owner, told before the name was found taken.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // Вера goes first and takes the new service's first number, which may be the very id Борис had
  // before. Had the notifier kept the old id, Борис would now replace her notification;
  // replaces_id 0 and two different ids rule that out.
  notifier.show("conversation:b", "Вера", "Привет");
  until([&] { return after.calls_named("Notify").size() == 1; }, "Вера's Notify");
  notifier.show("conversation:a", "Борис", "a < b");
  until([&] { return after.calls_named("Notify").size() == 2; }, "Борис's Notify");
  const Json vera = after.calls_named("Notify")[0];
  const Json boris = after.calls_named("Notify")[1];
  EXPECT_EQ(boris["replaces_id"], 0);
  EXPECT_NE(boris["id"], vera["id"]);
  // The same text went out as `a &lt; b` to the first service, so what a service can do must be
  // asked again after a change of owner.
  EXPECT_EQ(boris["body"], "a < b");

  // If the number is one the old service gave to conversation:a, the click must still lead to the
  // key that holds it now.
  after.user("Invoke", vera["id"]);
  until([&] { return !reports.activated.empty(); }, "the click to be reported");
  EXPECT_EQ(reports.activated[0].first, "conversation:b");
}

TEST(DesktopNotifier, WithdrawingAllAtTheEndClosesEveryShownNotificationWithoutTheMainLoop) {
  testing::TempDir dir;
  StandIn service(dir);
  Reports reports;
  DesktopNotifier notifier(options(reports), session_bus());
  notifier.show("conversation:a", "Борис", "Привет");
  notifier.show("summary", "KIVO Messenger", "5 новых сообщений в 2 чатах");
  until([&] { return service.calls_named("Notify").size() == 2; }, "both Notify calls");
  // Replacements name the ids the first answers gave: by then the notifier knows them.
  notifier.show("conversation:a", "Борис", "2 новых сообщения");
  notifier.show("summary", "KIVO Messenger", "6 новых сообщений в 2 чатах");
  until([&] { return service.calls_named("Notify").size() == 4; }, "the replacements");
  for (const Json& call : service.calls_named("Notify")) {
    if (call["body"] == "2 новых сообщения" || call["body"] == "6 новых сообщений в 2 чатах") {
      EXPECT_NE(call["replaces_id"], 0) << call.dump();
    }
  }
  // From here to the end the test does not run the main context, so the closing requests have to
  // leave the process without its help, as they must when an application is quitting.
  notifier.withdraw_all();
  // A set, because a replacement repeats the id it replaces: the four Notify calls carry two ids.
  std::set<guint32> shown;
  for (const Json& call : service.calls_named("Notify")) shown.insert(call["id"].get<guint32>());
  // Read by the service from another process: wait for it, without running this main loop.
  const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  std::set<guint32> closed;
  // Sleeps instead of calling until, which would run the main context and so hide a withdrawal
  // that depends on it. The record is read again in each round, and the deadline lets the
  // comparison below fail instead of hanging.
  while (closed != shown && g_get_monotonic_time() < deadline) {
    closed.clear();
    for (const Json& call : service.calls_named("CloseNotification")) {
      closed.insert(call["id"].get<guint32>());
    }
    g_usleep(10'000);
  }
  EXPECT_EQ(closed, shown);
}

TEST(NotificationCommands, DecodeTheirArgumentsAndReachTheNotifier) {
  testing::TempDir dir;
  StandIn service(dir);
  Reports reports;
  DesktopNotifier notifier(options(reports), session_bus());
  bridge::Registry registry;
  register_notification_commands(registry, notifier);

  const bridge::Outcome missing =
      testing::call(registry, "notification_show", {{"key", "k"}, {"title", "T"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "command notification_show missing required key body");
  // The arguments are complete this time, so the refusal can only come from the caller passed
  // along.
  const bridge::Outcome refused =
      testing::call(registry, "notification_show", {{"key", "k"}, {"title", "T"}, {"body", "B"}},
                    bridge::Caller{false, false});
  EXPECT_FALSE(refused.ok);

  const bridge::Outcome shown =
      testing::call(registry, "notification_show", {{"key", "k"}, {"title", "T"}, {"body", "B"}});
  EXPECT_TRUE(shown.ok);
  EXPECT_TRUE(shown.value.is_null());
  // One Notify in total: the two failed calls before must not have sent any.
  until([&] { return service.calls_named("Notify").size() == 1; }, "Notify");
  EXPECT_TRUE(testing::call(registry, "notification_withdraw", {{"key", "k"}}).ok);
  until([&] { return service.calls_named("CloseNotification").size() == 1; }, "the withdrawal");
}

}  // namespace
}  // namespace kivo
