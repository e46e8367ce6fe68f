#pragma once
// The system's store of secrets (a password by service and user name).
// Adapters: the Secret Service over D-Bus through libsecret (Linux), and a
// memory store for tests and headless runs. Calls block; make them from a
// blocking worker.
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace calyvane::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret, or nothing when there is no entry. Failure: the store's text.
  virtual std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                      std::string_view user) = 0;
  // Creates or replaces the entry.
  virtual std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                                 std::string_view secret) = 0;
  // Removes the entry; a missing entry is no failure.
  virtual std::expected<void, std::string> remove(std::string_view service, std::string_view user) = 0;
};

// The Secret Service of the session (the desktop's keyring); `label`
// names the entries it makes for people browsing their keyring.
std::shared_ptr<CredentialStore> secret_service_credential_store(std::string label);

// Entries in memory; `failure` set makes every call fail with it.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mu_);
    if (failure_) return std::unexpected(*failure_);
    auto it = entries_.find({std::string(service), std::string(user)});
    if (it == entries_.end()) return std::optional<std::string>{};
    return it->second;
  }
  std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                         std::string_view secret) override {
    std::lock_guard lock(mu_);
    if (failure_) return std::unexpected(*failure_);
    entries_[{std::string(service), std::string(user)}] = std::string(secret);
    return {};
  }
  std::expected<void, std::string> remove(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mu_);
    if (failure_) return std::unexpected(*failure_);
    entries_.erase({std::string(service), std::string(user)});
    return {};
  }
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    failure_ = std::move(text);
  }

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<std::string> failure_;
};

}  // namespace calyvane::platform
