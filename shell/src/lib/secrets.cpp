#include "lib/secrets.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "lib/request.hpp"


namespace varnoke {

namespace {

// Items carry the application's identifier and the page's key; the schema
// name is not matched so that only these two attributes decide.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.helmardtronix.varnokemail.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

constexpr char kService[] = "com.helmardtronix.varnokemail";

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashFree {
  void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};

struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

struct ValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

struct ServiceFree {
  void operator()(SecretService* s) const { g_object_unref(s); }
};
using ServicePtr = std::unique_ptr<SecretService, ServiceFree>;

std::unique_ptr<GHashTable, HashFree> attributes(const std::string& key) {
  GHashTable* h = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(h, const_cast<char*>("service"), const_cast<char*>(kService));
  g_hash_table_insert(h, const_cast<char*>("account"), const_cast<char*>(key.c_str()));
  return std::unique_ptr<GHashTable, HashFree>(h);
}

// The bus, the service, a locked collection or a refused prompt: the store
// cannot be reached. Everything else is a failure of the store itself.
SecretFailure classify(const GError* e) {
  if (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR) return SecretFailure::Unavailable;
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) return SecretFailure::Unavailable;
  return SecretFailure::Other;
}

std::string failure(GError* raw) {
  ErrorPtr e(raw);
  std::string description = e->message ? e->message : "unknown error";
  // D-Bus names its remote errors in front of the message; the name is noise here.
  if (g_dbus_error_is_remote_error(e.get()) && g_dbus_error_strip_remote_error(e.get()) && e->message) {
    description = e->message;
  }
  return secret_failure_text(classify(e.get()), description);
}

// The Secret Service itself over D-Bus. The library's own password calls
// may pick a file in the home folder instead (in a sandbox, or when told so
// by the environment); talking to the service directly never does.
Result<ServicePtr> service() {
  GError* error = nullptr;
  ServicePtr s(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
  if (error) return fail(failure(error));
  if (!s) return fail(secret_failure_text(SecretFailure::Unavailable, "no Secret Service"));
  return s;
}

// D-Bus attribute values end at a NUL: "a\0b" would name the item of "a".
Status check_key(std::string_view key) {
  if (key.find('\0') != std::string_view::npos) return fail("Attribute account is invalid: it contains a NUL character");
  return {};
}

}  // namespace

std::string secret_failure_text(SecretFailure kind, std::string_view description) {
  return std::string(kind == SecretFailure::Unavailable ? kAccessPrefix : kFailurePrefix) + std::string(description);
}

Status secret_set(std::string_view key, std::string_view value) {
  if (auto ok = check_key(key); !ok) return ok;
  const std::string k(key);
  const std::string v(value);
  const std::string label = std::string(kService) + " " + k;
  auto attrs = attributes(k);
  auto s = service();
  if (!s) return fail(s.error());
  GError* error = nullptr;
  std::unique_ptr<SecretValue, ValueFree> secret(secret_value_new(v.data(), static_cast<gssize>(v.size()), "text/plain"));
  // Storing with the same attributes replaces the item's secret.
  const gboolean ok = secret_service_store_sync(s->get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                secret.get(), nullptr, &error);
  if (!ok) return fail(error ? failure(error) : secret_failure_text(SecretFailure::Other, "the item was not stored"));
  return {};
}

Result<std::optional<std::string>> secret_get(std::string_view key) {
  if (auto ok = check_key(key); !ok) return fail(ok.error());
  const std::string k(key);
  auto attrs = attributes(k);
  auto s = service();
  if (!s) return fail(s.error());
  GError* error = nullptr;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  std::unique_ptr<GList, ListFree> found(secret_service_search_sync(s->get(), schema(), attrs.get(), flags, nullptr, &error));
  if (error) return fail(failure(error));
  const guint count = g_list_length(found.get());
  if (count == 0) return std::optional<std::string>{};
  if (count > 1) return fail("Entry is matched by " + std::to_string(count) + " credentials");
  auto* item = static_cast<SecretItem*>(found.get()->data);
  std::unique_ptr<SecretValue, ValueFree> secret(secret_item_get_secret(item));
  if (!secret) {
    if (!secret_item_load_secret_sync(item, nullptr, &error)) {
      return fail(error ? failure(error) : secret_failure_text(SecretFailure::Other, "the item's secret cannot be read"));
    }
    secret.reset(secret_item_get_secret(item));
    if (!secret) return fail(secret_failure_text(SecretFailure::Other, "the item has no secret"));
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret.get(), &length);
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  // A NUL is a character like any other here.
  if (to_valid_utf8(text) != text) return fail("Data is not UTF-8 encoded");
  return std::optional<std::string>(std::move(text));
}

Status secret_delete(std::string_view key) {
  if (auto ok = check_key(key); !ok) return ok;
  const std::string k(key);
  auto attrs = attributes(k);
  auto s = service();
  if (!s) return fail(s.error());
  GError* error = nullptr;
  // FALSE without an error means there was no item: that is success.
  secret_service_clear_sync(s->get(), schema(), attrs.get(), nullptr, &error);
  if (error) return fail(failure(error));
  return {};
}

}  // namespace varnoke
