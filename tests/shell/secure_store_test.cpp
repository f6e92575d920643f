/*
 * Exercises the secure_store commands against a live Secret Service and looks at the same items
 * directly through libsecret. The fixture registers the host commands for each test, but stored
 * items live outside the process and are shared by all tests. The two tests that use session_token
 * therefore delete it at the end, which keeps their item counts independent of each other.
 */
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "bridge_call.h"
#include "shell/bridge/command_table.h"
#include "shell/config.h"

namespace kivo {
namespace {

using testing::call;

// The flag makes lookups go by the service and account attributes alone, so items are found even
// if they were stored under another schema name.
const SecretSchema kGeneric = {"org.freedesktop.Secret.Generic",
                               SECRET_SCHEMA_DONT_MATCH_NAME,
                               {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr};

// Number of items the Secret Service holds for our service and this account.
int items_for(const std::string& account) {
  GHashTable* attributes =
      secret_attributes_build(&kGeneric, "service", std::string(config::app_identifier()).c_str(),
                              "account", account.c_str(), nullptr);
  GError* error = nullptr;
  // Asking for all matches is what makes duplicates visible; without the flag the search would
  // return one item at most.
  GList* items =
      secret_password_searchv_sync(&kGeneric, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  // The search does not take over the table, so it is released here, before the error check, on
  // both outcomes.
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    // Minus one can equal no expected count, so the caller's check fails too.
    return -1;
  }
  const int count = static_cast<int>(g_list_length(items));
  // The list owns a reference to each item, so the items are released together with the list.
  g_list_free_full(items, g_object_unref);
  return count;
}

class SecureStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { register_host_commands(registry_); }
  bridge::Registry registry_;
};

TEST_F(SecureStoreTest, SetGetReplaceAndDelete) {
  // A key that was never stored reads as null with no value, and deleting it counts as success.
  EXPECT_EQ(call(registry_, "secure_store_get", {{"key", "never_set"}}).value, nullptr);
  const bridge::Outcome absent = call(registry_, "secure_store_delete", {{"key", "never_set"}});
  EXPECT_TRUE(absent.ok) << absent.error;

  ASSERT_TRUE(
      call(registry_, "secure_store_set", {{"key", "session_token"}, {"value", "first"}}).ok);
  ASSERT_TRUE(
      call(registry_, "secure_store_set", {{"key", "session_token"}, {"value", "второй ✓"}}).ok);
  // The second set must replace the first item. Two items under one account would make it unclear
  // which value a read returns.
  EXPECT_EQ(items_for("session_token"), 1);
  EXPECT_EQ(call(registry_, "secure_store_get", {{"key", "session_token"}}).value, "второй ✓");

  ASSERT_TRUE(call(registry_, "secure_store_set", {{"key", "empty"}, {"value", ""}}).ok);
  // An empty string is a stored value and must stay distinct from null, which means absent.
  EXPECT_EQ(call(registry_, "secure_store_get", {{"key", "empty"}}).value, "");

  EXPECT_TRUE(call(registry_, "secure_store_delete", {{"key", "session_token"}}).ok);
  EXPECT_EQ(items_for("session_token"), 0);
  EXPECT_EQ(call(registry_, "secure_store_get", {{"key", "session_token"}}).value, nullptr);
}

TEST_F(SecureStoreTest, WarmingUpChangesNothingAndCallsStillAnswer) {
  ASSERT_TRUE(
      call(registry_, "secure_store_set", {{"key", "session_token"}, {"value", "kept"}}).ok);
  warm_up_secure_store();
  EXPECT_EQ(call(registry_, "secure_store_get", {{"key", "session_token"}}).value, "kept");
  EXPECT_EQ(items_for("session_token"), 1);
  // Warming up must not leave behind an item with an empty account name.
  EXPECT_EQ(items_for(""), 0);
  EXPECT_TRUE(call(registry_, "secure_store_delete", {{"key", "session_token"}}).ok);
}

TEST_F(SecureStoreTest, DataThatIsNotUtf8ReadsAsNotFound) {
  // Written directly through libsecret, because these two bytes are not valid UTF-8 and the test
  // needs them in the store exactly as they are.
  SecretValue* value = secret_value_new("\xFF\xFE", 2, "application/octet-stream");
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(
      &kGeneric, SECRET_COLLECTION_DEFAULT, "binary", value, nullptr, &error, "service",
      std::string(config::app_identifier()).c_str(), "account", "binary", nullptr))
      << (error ? error->message : "");
  secret_value_unref(value);
  // The item exists, yet the command answers null just as for an absent key.
  EXPECT_EQ(call(registry_, "secure_store_get", {{"key", "binary"}}).value, nullptr);
}

TEST_F(SecureStoreTest, ConcurrentCallsAllComplete) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const std::string key = "parallel_" + std::to_string(i);
      // The read runs only after its own write succeeded. Each thread has its own key and stores
      // the key as the value, so an answer mixed up between threads would not match.
      if (call(registry_, "secure_store_set", {{"key", key}, {"value", key}}).ok &&
          call(registry_, "secure_store_get", {{"key", key}}).value == key) {
        ++ok;
      }
    });
  }
  // Joining comes before the counter is read and before the vector of threads is destroyed, which
  // would terminate the program if one were still joinable.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
}

}  // namespace
}  // namespace kivo
