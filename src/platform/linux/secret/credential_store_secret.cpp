// The Secret Service adapter of the credential store (libsecret). Every
// entry carries the attributes "service" and "user" under the schema of the
// application; the secret itself never leaves libsecret except as the
// answer of a read.
#include <libsecret/secret.h>

#include "platform/credential_store.hpp"

namespace calyvane::platform {

namespace {

// The attribute list ends at the entry with the null name. The schema is static, so the returned
// pointer stays valid for the whole run. Without the flag that turns it off, libsecret matches the
// schema name as well, so entries stored under another name would no longer be found.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.calyvane.app.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SecretSchemaAttributeType(0)},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes over the error and frees it, so the caller must not touch it afterwards. A null error is
// allowed and gives the general text.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return text;
}

// Every operation blocks its thread until the Secret Service has answered. The arguments are
// copied into strings first because libsecret needs terminated text and a string_view does not
// promise that.
class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string label) : label_(std::move(label)) {}

  std::expected<std::optional<std::string>, std::string> read(std::string_view service, std::string_view user) override {
    const std::string s(service), u(user);
    GError* error = nullptr;
    // The attributes are name and value pairs ended by a null pointer; without that end the call
    // would read past its arguments.
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "user", u.c_str(),
                                                nullptr);
    if (error) return std::unexpected(take_error(error));
    // Null without an error means that no entry matches, which is a successful read with no value.
    if (!secret) return std::optional<std::string>{};
    std::string out(secret);
    // Memory from a lookup has to go back through libsecret's own function, which also wipes it.
    secret_password_free(secret);
    return out;
  }

  std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                         std::string_view secret) override {
    const std::string s(service), u(user), v(secret);
    GError* error = nullptr;
    // An entry with the same attributes is replaced, so writing twice leaves one. The label is
    // what people see in a keyring program and plays no part in lookups.
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label_.c_str(), v.c_str(),
                                                   nullptr, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
    if (error || !ok) return std::unexpected(take_error(error));
    return {};
  }

  std::expected<void, std::string> remove(std::string_view service, std::string_view user) override {
    const std::string s(service), u(user);
    GError* error = nullptr;
    // The returned flag is not needed: false without an error means nothing matched, so removing
    // an absent entry succeeds.
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
    if (error) return std::unexpected(take_error(error));
    return {};
  }

 private:
  std::string label_;
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_credential_store(std::string label) {
  return std::make_shared<SecretServiceStore>(std::move(label));
}

}  // namespace calyvane::platform
