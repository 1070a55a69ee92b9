#include "account/secret_service_vault.h"

#include <libsecret/secret.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace account {
namespace {

using platform::files::WriteRefusal;

// Items are matched by these two attributes only, whichever schema name
// they carry, as `secret-tool` matches them.
const SecretSchema kSchema = {
    .name = "app.kelbo.desktop.SessionCredentials",
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    .reserved = 0,
    .reserved1 = nullptr,
    .reserved2 = nullptr,
    .reserved3 = nullptr,
    .reserved4 = nullptr,
    .reserved5 = nullptr,
    .reserved6 = nullptr,
    .reserved7 = nullptr,
};

struct ObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectRelease>;

struct TableRelease {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableRelease>;
struct ValueRelease {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueRelease>;

// Receives a GError out-parameter and owns what it gets.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (error_ != nullptr) g_error_free(error_);
  }
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* get() const { return error_; }

 private:
  GError* error_ = nullptr;
};

bool isMissingService(const GError* error) {
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void failWith(const ErrorSlot& error) {
  const GError* gerror = error.get();
  if (gerror->domain == SECRET_ERROR && gerror->code == SECRET_ERROR_IS_LOCKED) {
    throw VaultError(VaultError::locked);
  }
  if (isMissingService(gerror)) throw VaultError(VaultError::noSecretService);
  throw VaultError(VaultError::failure);
}

TablePtr attributesOf(const std::string& service) {
  const std::string account(SecretServiceVault::kAccount);
  return TablePtr(secret_attributes_build(&kSchema, "service", service.c_str(), "account",
                                          account.c_str(), nullptr));
}

// The items a search found, owned.
class ItemList {
 public:
  explicit ItemList(GList* list) : list_(list) {}

  SecretItem* first() const { return list_ ? SECRET_ITEM(list_->data) : nullptr; }
  std::vector<SecretItem*> all() const {
    std::vector<SecretItem*> items;
    for (GList* node = list_.get(); node != nullptr; node = node->next) {
      items.push_back(SECRET_ITEM(node->data));
    }
    return items;
  }

 private:
  struct Release {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
  };
  std::unique_ptr<GList, Release> list_;
};

// The secret service and its default collection, for one call.
class Store {
 public:
  Store() {
    ErrorSlot error;
    // A bus or service that cannot be reached, whatever the reason.
    service_.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service_) throw VaultError(VaultError::noSecretService);
    collection_.reset(secret_collection_for_alias_sync(
        service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (error) failWith(error);
    if (!collection_) throw VaultError(VaultError::noDefaultCollection);
  }

  bool locked() const { return secret_collection_get_locked(collection_.get()); }
  void requireUnlocked() const {
    if (locked()) throw VaultError(VaultError::locked);
  }

  // The items of the default collection with the two attributes, locked
  // ones included; nothing is unlocked.
  ItemList search(const std::string& service) const {
    const TablePtr attributes = attributesOf(service);
    ErrorSlot error;
    ItemList items(secret_collection_search_sync(collection_.get(), &kSchema, attributes.get(),
                                                 SECRET_SEARCH_ALL, nullptr, error.out()));
    if (error) failWith(error);
    return items;
  }

  void create(const std::string& service, SecretValue* value) const {
    const TablePtr attributes = attributesOf(service);
    const std::string label(SecretServiceVault::kLabel);
    ErrorSlot error;
    ObjectPtr<SecretItem> item(
        secret_item_create_sync(collection_.get(), &kSchema, attributes.get(), label.c_str(), value,
                                SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
    if (error) failWith(error);
  }

 private:
  ObjectPtr<SecretService> service_;
  ObjectPtr<SecretCollection> collection_;
};

// A default collection missing because the store's disk refused it: it
// holds nothing, and nothing needs deleting from it.
bool neverMade(int32_t status, WriteRefusal refusal) {
  return status == VaultError::noDefaultCollection && refusal != WriteRefusal::none;
}

void requireUnlocked(SecretItem* item) {
  if (secret_item_get_locked(item)) throw VaultError(VaultError::locked);
}

void remove(SecretItem* item) {
  ErrorSlot error;
  if (!secret_item_delete_sync(item, nullptr, error.out())) failWith(error);
}

std::string textOf(SecretItem* item) {
  ErrorSlot error;
  if (!secret_item_load_secret_sync(item, nullptr, error.out())) failWith(error);
  const ValuePtr value(secret_item_get_secret(item));
  if (!value) throw VaultError(VaultError::locked);
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  if (!g_utf8_validate(data, static_cast<gssize>(length), nullptr)) {
    throw VaultError(VaultError::notText);
  }
  return std::string(data, length);
}

}  // namespace

SecretServiceVault::SecretServiceVault(std::string_view nameSpace, std::string_view purpose)
    : service_(std::string(nameSpace) + "." + std::string(purpose)) {}

std::optional<std::string> SecretServiceVault::read() {
  try {
    return find();
  } catch (const VaultError& error) {
    if (neverMade(error.status(), refusalBehind(error.status()))) return std::nullopt;
    throw;
  }
}

void SecretServiceVault::write(const std::optional<std::string>& text) {
  try {
    change(text);
  } catch (const VaultError& error) {
    const WriteRefusal refusal = refusalBehind(error.status());
    if (!text && neverMade(error.status(), refusal)) return;
    throw VaultError(error.status(), refusal);
  }
  collectionRefusal_ = {};
}

std::optional<std::string> SecretServiceVault::find() const {
  const Store store;
  const ItemList items = store.search(service_);
  SecretItem* item = items.first();
  if (item == nullptr) return std::nullopt;
  requireUnlocked(item);
  return textOf(item);
}

WriteRefusal SecretServiceVault::refusalBehind(int32_t status) {
  const bool collection = status == VaultError::noDefaultCollection || status == VaultError::locked;
  if (!collection || collectionRefusal_.status != status) collectionRefusal_ = {};
  // The store answers a write its disk refused with a generic failure, and
  // one to a default collection it could not make or unlock on such a disk
  // with a missing or locked one; its folder tells why.
  if (status != VaultError::failure && !collection) return WriteRefusal::none;
  const auto folder = std::filesystem::path(g_get_user_data_dir()) / "keyrings";
  const WriteRefusal refusal = platform::files::probeRefusal(folder);
  if (refusal == WriteRefusal::none) return collectionRefusal_.refusal;
  // The store does not make or unlock that collection again by itself when
  // room returns: until it has one, the disk stays why.
  if (collection) collectionRefusal_ = {status, refusal};
  return refusal;
}

void SecretServiceVault::change(const std::optional<std::string>& text) {
  const Store store;
  const ItemList items = store.search(service_);
  if (!text) {
    if (items.first() == nullptr) return;
    store.requireUnlocked();
    for (SecretItem* item : items.all()) remove(item);
    return;
  }
  store.requireUnlocked();
  const ValuePtr value(
      secret_value_new(text->data(), static_cast<gssize>(text->size()), "text/plain"));
  SecretItem* existing = items.first();
  if (existing == nullptr) {
    store.create(service_, value.get());
    return;
  }
  requireUnlocked(existing);
  ErrorSlot error;
  if (!secret_item_set_secret_sync(existing, value.get(), nullptr, error.out())) {
    failWith(error);
  }
  // One item only, whatever else once came to carry the same attributes.
  const std::vector<SecretItem*> all = items.all();
  for (auto it = all.begin() + 1; it != all.end(); ++it) remove(*it);
}

}  // namespace account
