/*
 * Shows one desktop notification per key over the session bus and turns the service's signals back
 * into keys. A show waits in a queue until the bus is connected and the service's capabilities are
 * known, then sends Notify; the answer brings the id that later replacements and closings name.
 * The shared State holds both directions of that mapping, and pending calls and signal
 * subscriptions own references to it, so it can outlive the notifier. There are no locks: calls
 * and answers are expected on one thread, with its main loop running.
 */
#include "shell/platform/desktop_notifier.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <gio/gio.h>

namespace kivo::platform {
namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
constexpr const char* kServiceInterface = "org.freedesktop.Notifications";

struct Content {
  std::string title;
  std::string body;
};

// A key's notification: the id the service gave it, and what waits while a call is under way.
// Calls for one key go one at a time, so a replacement always names the id of the one before.
struct Entry {
  // 0 while no notification of this key is known to be shown; sent as the id to replace, it asks
  // for a new one.
  guint32 id = 0;
  // Set from show until the answer to Notify, so it also covers the wait for the connection.
  bool in_flight = false;
  // Holds just the newest content: a further show overwrites it, and what it held is not sent.
  std::optional<Content> next;
  // A withdraw came while the id was still unknown; the closing follows the answer. A later show
  // clears it.
  bool withdraw_after = false;
};

// From idle, the next show starts connecting; connecting means an answer is awaited that leads to
// ready or back to idle.
enum class Stage { idle, connecting, ready };

}  // namespace

struct DesktopNotifier::State {
  Options options;
  // Cleared by the notifier's destructor: answers that arrive later only free what they hold.
  bool alive = true;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  Stage stage = Stage::idle;
  // Whether the service reads bodies as markup (then text must be escaped).
  bool markup = false;
  // Calls held back until the stage is ready. They capture the state that owns this list, a cycle
  // that lasts until the list is emptied, which both on_capabilities and give_up do.
  std::vector<std::function<void()>> waiting;
  std::vector<guint> subscriptions;
  std::map<std::string, Entry> entries;
  // The reverse of Entry::id, by which signals find their key. An id missing here belongs to
  // another program or to a notification already forgotten, and its signals are ignored.
  std::map<guint32, std::string> keys;
  // Tokens wait here between the ActivationToken signal and the ActionInvoked that uses them.
  std::map<guint32, std::string> activation_tokens;

  ~State() {
    g_object_unref(cancellable);
    if (bus != nullptr) g_object_unref(bus);
  }
};

namespace {

using StatePtr = std::shared_ptr<DesktopNotifier::State>;

// What an asynchronous call carries to its answer: the state, kept alive until then.
struct Pending {
  StatePtr state;
  std::string key;
};

// Takes over `error`, which must not be null, and frees it; the text is copied first because it
// lives inside. Cancellation is the notifier's own shutdown and is not reported.
void report(const StatePtr& state, GError* error) {
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  const std::string reason = error->message;
  g_error_free(error);
  if (cancelled || !state->alive || !state->options.on_unavailable) return;
  state->options.on_unavailable(reason);
}

// Without a service nothing waits any longer; the next show tries again from the start, so a
// service that comes up later is found.
void give_up(const StatePtr& state, GError* error) {
  state->stage = Stage::idle;
  state->waiting.clear();
  for (auto it = state->entries.begin(); it != state->entries.end();) {
    Entry& entry = it->second;
    entry.in_flight = false;
    entry.next.reset();
    // An entry with an id stays, since its notification may still be on screen and the next show
    // should replace it. One with id 0 stands for nothing and goes.
    it = entry.id == 0 ? state->entries.erase(it) : std::next(it);
  }
  report(state, error);
}

void forget(const StatePtr& state, const std::string& key) {
  const auto it = state->entries.find(key);
  if (it == state->entries.end()) return;
  state->keys.erase(it->second.id);
  state->activation_tokens.erase(it->second.id);
  state->entries.erase(it);
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
               GVariant* parameters, gpointer data) {
  // A copy, not a reference: a handler called below may destroy the notifier, whose unsubscribing
  // releases the pointer behind `data`.
  const StatePtr state = *static_cast<StatePtr*>(data);
  if (!state->alive) return;
  const std::string name = signal;
  // The type is checked before unpacking, because g_variant_get requires a format that matches the
  // value. The strings it yields here are borrowed from `parameters`.
  if (name == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &token);
    if (state->keys.count(id) != 0) state->activation_tokens[id] = token;
  } else if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    const auto key = state->keys.find(id);
    if (key == state->keys.end() || std::string(action) != "default") return;
    std::string token;
    if (auto it = state->activation_tokens.find(id); it != state->activation_tokens.end()) {
      // Taken out of the map, so a second click does not pass on the same token.
      token = std::move(it->second);
      state->activation_tokens.erase(it);
    }
    if (state->options.on_activated) state->options.on_activated(key->second, token);
  } else if (name == "NotificationClosed" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // Notifications this side withdrew are forgotten already; only the service's own closing
    // of one it still shows is news.
    const auto key = state->keys.find(id);
    if (key == state->keys.end()) return;
    // Copied because both branches below erase the map node that holds the string.
    const std::string closed = key->second;
    Entry& entry = state->entries[closed];
    // The entry must survive here, or on_notified would drop the answer under way. Say id 7 is
    // closed while its replacement is pending: the id becomes 0, and the answer 8 is then stored
    // as usual.
    if (entry.in_flight) {
      // A replacement is on its way; the service will give it a new id.
      state->keys.erase(id);
      state->activation_tokens.erase(id);
      entry.id = 0;
    } else {
      forget(state, closed);
    }
    if (state->options.on_closed) state->options.on_closed(closed);
  }
}

// The service went away, or another took its name (a desktop shell or notification daemon
// restarted): the next one numbers its notifications afresh, so an id the previous one gave would
// replace, close or be clicked as someone else's notification. The previous one's notifications
// went with it; what the next one can do (body markup) is asked again before the next call.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant*, gpointer data) {
  const StatePtr state = *static_cast<StatePtr*>(data);
  if (!state->alive) return;
  // Entries are reset rather than erased, because calls under way still look them up by key.
  for (auto& [key, entry] : state->entries) entry.id = 0;
  state->keys.clear();
  state->activation_tokens.clear();
  // A connecting stage is left alone: its answer is still to come and will settle the stage. This
  // happens when the capabilities call itself starts the service and the name gains its owner.
  if (state->stage == Stage::ready) state->stage = Stage::idle;
}

void release_state(gpointer data) {
  delete static_cast<StatePtr*>(data);
}

void subscribe(const StatePtr& state) {
  // ask_capabilities comes here again after a failure or a change of owner; a second pair of
  // subscriptions would deliver each signal twice.
  if (!state->subscriptions.empty()) return;
  state->subscriptions.push_back(g_dbus_connection_signal_subscribe(
      state->bus, kServiceName, kServiceInterface, nullptr, kServicePath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_signal, new StatePtr(state), release_state));
  // The service name is the filter on the first argument, so owner changes of other bus names do
  // not arrive. Each subscription owns its own StatePtr on the heap, freed by release_state once
  // it ends.
  state->subscriptions.push_back(g_dbus_connection_signal_subscribe(
      state->bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", kServiceName, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed,
      new StatePtr(state), release_state));
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  const StatePtr& state = pending->state;
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (answer == nullptr) return give_up(state, error);
  GVariantIter* capabilities = nullptr;
  g_variant_get(answer, "(as)", &capabilities);
  const gchar* capability = nullptr;
  // Reset first, since this may be a different service from the one asked before.
  state->markup = false;
  while (g_variant_iter_next(capabilities, "&s", &capability)) {
    if (std::string(capability) == "body-markup") state->markup = true;
  }
  g_variant_iter_free(capabilities);
  g_variant_unref(answer);
  state->stage = Stage::ready;
  // Moved out before running, so a call that queues again does not change the list being walked.
  // The stage is already ready at this point.
  std::vector<std::function<void()>> waiting = std::move(state->waiting);
  state->waiting.clear();
  for (auto& run : waiting) run();
}

void ask_capabilities(const StatePtr& state) {
  subscribe(state);
  g_dbus_connection_call(state->bus, kServiceName, kServicePath, kServiceInterface,
                         "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                         state->options.call_timeout_ms, state->cancellable, on_capabilities,
                         new Pending{state, {}});
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  const StatePtr& state = pending->state;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) return give_up(state, error);
  // The reference from g_bus_get_finish is kept until the state is destroyed, so later reconnects
  // skip this step.
  state->bus = bus;
  ask_capabilities(state);
}

// Runs `run` at once when ready, otherwise queues it. The first caller starts the connection and
// those after it just join the queue. On failure the queued calls are dropped without being run.
void when_ready(const StatePtr& state, std::function<void()> run) {
  if (state->stage == Stage::ready) return run();
  state->waiting.push_back(std::move(run));
  if (state->stage == Stage::connecting) return;
  state->stage = Stage::connecting;
  if (state->bus != nullptr) return ask_capabilities(state);
  g_bus_get(G_BUS_TYPE_SESSION, state->cancellable, on_bus, new Pending{state, {}});
}

void close_notification(const StatePtr& state, const std::string& key) {
  const auto it = state->entries.find(key);
  if (it == state->entries.end()) return;
  // Read before forget, which erases the entry. Forgetting comes before the call, so the
  // NotificationClosed that follows finds no key and on_closed stays silent for a withdrawal.
  const guint32 id = it->second.id;
  forget(state, key);
  if (id == 0 || state->bus == nullptr) return;
  g_dbus_connection_call(
      state->bus, kServiceName, kServicePath, kServiceInterface, "CloseNotification",
      g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, state->options.call_timeout_ms,
      state->cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (answer != nullptr) g_variant_unref(answer);
        // One that is already gone is what was wanted.
        if (error != nullptr) g_error_free(error);
      },
      new Pending{state, key});
}

void send_notify(const StatePtr& state, const std::string& key, const Content& content);

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  const StatePtr& state = pending->state;
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  const auto it = state->entries.find(pending->key);
  // withdraw_all cleared the entries while the call was under way; the answer has no entry to
  // update and is only freed.
  if (it == state->entries.end()) {
    if (answer != nullptr) g_variant_unref(answer);
    if (error != nullptr) g_error_free(error);
    return;
  }
  Entry& entry = it->second;
  entry.in_flight = false;
  if (answer == nullptr) {
    // The waiting content falls with the failed call instead of being tried at once. An earlier
    // notification keeps its entry, so a later show can still replace it.
    entry.next.reset();
    if (entry.withdraw_after) {
      close_notification(state, pending->key);
    } else if (entry.id == 0) {
      state->entries.erase(it);
    }
    return report(state, error);
  }
  guint32 id = 0;
  g_variant_get(answer, "(u)", &id);
  g_variant_unref(answer);
  // A service may keep the id or give a new one. From 7 to 7 nothing is erased; from 7 to 8 the
  // mapping of 7 goes, so its late signals no longer reach this key.
  if (entry.id != id) {
    state->keys.erase(entry.id);
    state->activation_tokens.erase(entry.id);
  }
  entry.id = id;
  state->keys[id] = pending->key;
  // withdraw_after and next exclude each other: withdraw clears next, and show clears
  // withdraw_after. Whichever was called last decides what happens here.
  if (entry.withdraw_after) return close_notification(state, pending->key);
  if (entry.next) {
    const Content next = std::move(*entry.next);
    entry.next.reset();
    entry.in_flight = true;
    send_notify(state, pending->key, next);
  }
}

// Callers have found the entry and marked it in flight. Its current id goes along as the one to
// replace, and on_notified receives the answer.
void send_notify(const StatePtr& state, const std::string& key, const Content& content) {
  const DesktopNotifier::Options& options = state->options;
  // Escaped only for a service that reads markup; another would show the entities literally. The
  // title goes out as it is in both cases.
  gchar* escaped = state->markup ? g_markup_escape_text(content.body.c_str(), -1) : nullptr;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // Actions come in pairs of key and label. This key is the one on_signal compares with, so the
  // two must stay the same.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Открыть");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!options.desktop_entry.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(options.desktop_entry.c_str()));
  }
  g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("im.received"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", options.app_name.c_str(), state->entries[key].id,
                    options.app_icon.c_str(), content.title.c_str(),
                    escaped != nullptr ? escaped : content.body.c_str(), &actions, &hints, -1);
  // g_variant_new has copied the text by now. It has also consumed both builders, which need no
  // clearing.
  g_free(escaped);
  g_dbus_connection_call(state->bus, kServiceName, kServicePath, kServiceInterface, "Notify",
                         parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                         options.call_timeout_ms, state->cancellable, on_notified,
                         new Pending{state, key});
}

}  // namespace

DesktopNotifier::DesktopNotifier(Options options, GDBusConnection* bus)
    : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  // Takes its own reference, so the caller keeps its own. With a bus given, when_ready goes
  // straight to the capabilities.
  if (bus != nullptr) state_->bus = G_DBUS_CONNECTION(g_object_ref(bus));
}

DesktopNotifier::~DesktopNotifier() {
  // Cleared before cancelling, so that answers ending from here on reach no callback of the owner.
  // Notifications already shown stay on screen; closing them takes withdraw_all beforehand.
  state_->alive = false;
  g_cancellable_cancel(state_->cancellable);
  for (const guint id : state_->subscriptions) {
    g_dbus_connection_signal_unsubscribe(state_->bus, id);
  }
}

void DesktopNotifier::show(const std::string& key, const std::string& title,
                           const std::string& body) {
  Entry& entry = state_->entries[key];
  entry.withdraw_after = false;
  // With A under way, showing B and then C leaves only C waiting: the service gets A, then C. If A
  // still waits for the connection, C goes out in its place.
  if (entry.in_flight) {
    entry.next = Content{title, body};
    return;
  }
  // Set before when_ready, which may run the lambda at once, and the lambda returns if the flag is
  // not set.
  entry.in_flight = true;
  when_ready(state_, [state = state_, key, content = Content{title, body}] {
    // Withdrawn or given up on while the connection was being made.
    const auto it = state->entries.find(key);
    if (it == state->entries.end() || !it->second.in_flight) return;
    if (it->second.withdraw_after) {
      it->second.in_flight = false;
      return close_notification(state, key);
    }
    // The newest content wins over the captured one. Cleared afterwards, or on_notified would send
    // it a second time.
    send_notify(state, key, it->second.next.value_or(content));
    it->second.next.reset();
  });
}

void DesktopNotifier::withdraw(const std::string& key) {
  const auto it = state_->entries.find(key);
  if (it == state_->entries.end()) return;
  // The id to close may not be known yet, or may be about to change, so the closing is left to
  // whoever handles the pending show.
  if (it->second.in_flight) {
    it->second.next.reset();
    it->second.withdraw_after = true;
    return;
  }
  close_notification(state_, key);
}

void DesktopNotifier::withdraw_all() {
  State& state = *state_;
  if (state.bus == nullptr || state.keys.empty()) return;
  // Goes by the known ids and asks for no replies, so no main loop has to run afterwards. The
  // flags also keep a closing from starting a service that is not running.
  for (const auto& [id, key] : state.keys) {
    GDBusMessage* message = g_dbus_message_new_method_call(kServiceName, kServicePath,
                                                           kServiceInterface, "CloseNotification");
    g_dbus_message_set_body(message, g_variant_new("(u)", id));
    g_dbus_message_set_flags(message,
                             static_cast<GDBusMessageFlags>(G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED |
                                                            G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
    g_dbus_connection_send_message(state.bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    g_object_unref(message);
  }
  state.entries.clear();
  state.keys.clear();
  state.activation_tokens.clear();
  // Blocks until the messages are written out; without it, a process that exits right after could
  // lose them.
  g_dbus_connection_flush_sync(state.bus, nullptr, nullptr);
}

}  // namespace kivo::platform
