#include "shell/secure_store.h"

#include <libsecret/secret.h>

#include "shell/bridge/errors.h"
#include "shell/text.h"

namespace kivo {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {"org.freedesktop.Secret.Generic",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

[[noreturn]] void fail(GError* error) {
  std::string message = "Ошибка хранилища паролей (код " + std::to_string(error->code) +
                        "): " + (error->message != nullptr ? error->message : "");
  g_error_free(error);
  throw bridge::CommandError(std::move(message));
}

}  // namespace

SecureStore::SecureStore(std::string service) : service_(std::move(service)) {}

void SecureStore::set(std::string_view key, std::string_view value) const {
  const std::string account(key);
  const std::string label = service_ + ": " + account;
  SecretValue* secret =
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error, "service",
      service_.c_str(), "account", account.c_str(), nullptr);
  secret_value_unref(secret);
  if (!stored || error != nullptr) {
    if (error == nullptr) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "not stored");
    fail(error);
  }
}

std::optional<std::string> SecureStore::get(std::string_view key) const {
  const std::string account(key);
  GError* error = nullptr;
  SecretValue* secret = secret_password_lookup_binary_sync(
      schema(), nullptr, &error, "service", service_.c_str(), "account", account.c_str(), nullptr);
  if (error != nullptr) fail(error);
  if (secret == nullptr) return std::nullopt;
  gsize length = 0;
  const gchar* data = secret_value_get(secret, &length);
  std::string value(data, length);
  secret_value_unref(secret);
  if (!text::is_valid_utf8(value)) return std::nullopt;
  return value;
}

void SecureStore::warm_up() const {
  GError* error = nullptr;
  SecretValue* secret = secret_password_lookup_binary_sync(
      schema(), nullptr, &error, "service", service_.c_str(), "account", "", nullptr);
  if (secret != nullptr) secret_value_unref(secret);
  if (error != nullptr) g_error_free(error);
}

void SecureStore::remove(std::string_view key) const {
  const std::string account(key);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                             account.c_str(), nullptr);
  if (error != nullptr) fail(error);
}

}  // namespace kivo
