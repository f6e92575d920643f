#include "shell/platform/launcher_count.h"

#include <optional>
#include <utility>

#include <gio/gio.h>

namespace kivo::platform {

constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";

struct LauncherCount::State {
  Options options;
  bool alive = true;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  bool connecting = false;
  // The count to send once the bus is there; only the latest one matters.
  std::optional<std::int64_t> waiting;

  ~State() {
    g_object_unref(cancellable);
    if (bus != nullptr) g_object_unref(bus);
  }
};

namespace {

using StatePtr = std::shared_ptr<LauncherCount::State>;

void report(const StatePtr& state, GError* error) {
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  const std::string reason = error->message;
  g_error_free(error);
  if (cancelled || !state->alive || !state->options.on_unavailable) return;
  state->options.on_unavailable(reason);
}

void send(const StatePtr& state, std::int64_t count) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count));
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(
          state->bus, nullptr, state->options.object_path.c_str(), kLauncherInterface, "Update",
          g_variant_new("(sa{sv})", state->options.app_uri.c_str(), &properties), &error)) {
    report(state, error);
  }
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<StatePtr> state(static_cast<StatePtr*>(data));
  (*state)->connecting = false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    (*state)->waiting.reset();
    return report(*state, error);
  }
  (*state)->bus = bus;
  if (!(*state)->alive) return;
  if (const std::optional<std::int64_t> count = std::exchange((*state)->waiting, std::nullopt)) {
    send(*state, *count);
  }
}

}  // namespace

LauncherCount::LauncherCount(Options options, GDBusConnection* bus)
    : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  if (bus != nullptr) state_->bus = G_DBUS_CONNECTION(g_object_ref(bus));
}

LauncherCount::~LauncherCount() {
  state_->alive = false;
  g_cancellable_cancel(state_->cancellable);
}

void LauncherCount::show(std::int64_t count) {
  if (state_->bus != nullptr) return send(state_, count);
  // Without a bus yet, the count waits for it; a later one replaces it. A bus that cannot be had
  // is tried again with the next count.
  state_->waiting = count;
  if (state_->connecting) return;
  state_->connecting = true;
  g_bus_get(G_BUS_TYPE_SESSION, state_->cancellable, on_bus, new StatePtr(state_));
}

}  // namespace kivo::platform
