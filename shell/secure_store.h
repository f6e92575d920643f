#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo {

// Secrets kept in the system's credential store (the Secret Service), one item per key with the
// attributes service = application identifier and account = key. Calls block until the store
// answers; failures throw bridge::CommandError with the store's code and description.
class SecureStore {
 public:
  explicit SecureStore(std::string service);

  void set(std::string_view key, std::string_view value) const;
  // The value, or nullopt when there is no item or its data is not valid UTF-8.
  std::optional<std::string> get(std::string_view key) const;
  // Removes the item; removing one that does not exist succeeds.
  void remove(std::string_view key) const;
  // Connects to the store and opens its session with a lookup that cannot match an item (an
  // empty account is never a key), so the first real call does not pay for that. Reads nothing,
  // changes nothing; a store that is not there is left for the real calls to report.
  void warm_up() const;

 private:
  std::string service_;
};

}  // namespace kivo
