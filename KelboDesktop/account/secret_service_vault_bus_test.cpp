// The vault against a real secret service. Run through
// testing/with-session-bus.sh: the Locked tests on a fresh keyring of
// their own (they lock it for good), the NoSecretService tests on a bus
// without the service, the others on an unlocked keyring.
#include "account/secret_service_vault.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/keyring_test_support.h"

namespace account {
namespace {

bool onBus(const char* mode) {
  const char* current = std::getenv("KELBO_SESSION_BUS");
  return current != nullptr && std::string(current) == mode;
}

#define REQUIRE_BUS(mode)                                                   \
  if (!onBus(mode)) {                                                       \
    GTEST_SKIP() << "needs testing/with-session-bus.sh (" << (mode) << ")"; \
  }

// Standard output of a shell command.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string output;
  std::array<char, 256> buffer{};
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
    output += buffer.data();
  }
  return output;
}

// How many items `secret-tool` finds for the vault's attributes.
int itemsFound(const SecretServiceVault& vault) {
  const std::string listing = run("secret-tool search --all service '" + vault.service() +
                                  "' account credentials 2>/dev/null");
  int count = 0;
  for (size_t at = 0; (at = listing.find("\n[", at)) != std::string::npos; ++at) ++count;
  return count + (listing.rfind('[', 0) == 0 ? 1 : 0);
}

// The vault's namespace for one test, so tests never share an item.
std::string uniqueNamespace() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("test.kelbo.") + info->name();
}

// Stores bytes under the vault's attributes, as another program could.
void storeRaw(const std::string& service, const std::string& bytes) {
  SecretService* secretService =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  ASSERT_NE(secretService, nullptr);
  SecretValue* value =
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>("credentials"));
  EXPECT_TRUE(secret_service_store_sync(secretService, nullptr, attributes,
                                        SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, nullptr));
  g_hash_table_unref(attributes);
  secret_value_unref(value);
  g_object_unref(secretService);
}

// Watches the bus for what would show the user a prompt: a request to
// unlock, or a prompt being shown.
class PromptWatch {
 public:
  PromptWatch() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(address, nullptr);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    EXPECT_NE(connection_, nullptr);
    filter_ = g_dbus_connection_add_filter(connection_, &PromptWatch::see, this, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Monitoring", "BecomeMonitor", g_variant_new_parsed("(@as [], @u 0)"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_NE(reply, nullptr) << (error ? error->message : "");
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) g_error_free(error);
  }
  ~PromptWatch() {
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  // Calls seen so far: "Unlock" of the service, or anything of a prompt.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Calls seen at all, so that a watch that saw nothing proves something.
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // A monitor receives copies of the bus's messages: the calls are only
  // looked at, never handled; everything else passes.
  static GDBusMessage* see(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                           gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return message;
    }
    auto* watch = static_cast<PromptWatch*>(self);
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    const std::string call = std::string(interface ? interface : "") + "." + (member ? member : "");
    {
      std::lock_guard lock(watch->mutex_);
      if (call.rfind("org.freedesktop.Secret.", 0) == 0) ++watch->calls_;
      if (call.ends_with(".Unlock") || call.rfind("org.freedesktop.Secret.Prompt.", 0) == 0) {
        watch->seen_.push_back(call);
      }
    }
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  std::mutex mutex_;
  std::vector<std::string> seen_;
  int calls_ = 0;
};

// The default collection locked, as the keyring itself reports it.
void lockDefaultCollectionChecked() {
  testing_support::lockDefaultCollection();
  const std::string locked =
      run("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
          "/org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get "
          "string:org.freedesktop.Secret.Collection string:Locked");
  ASSERT_NE(locked.find("boolean true"), std::string::npos) << locked;
}

int32_t statusOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const VaultError& error) {
    return error.status();
  }
  ADD_FAILURE() << "no VaultError";
  return 1;
}

TEST(SecretServiceVault, ServiceIsTheNamespaceAndThePurpose) {
  EXPECT_EQ(SecretServiceVault("app.kelbo.desktop").service(),
            "app.kelbo.desktop.desktop-session.v2");
  EXPECT_EQ(SecretServiceVault(" a.", ".b ").service(), " a...b ");
}

TEST(SecretServiceVault, ReadsWritesReplacesAndDeletesOneItem) {
  REQUIRE_BUS("secret-service");
  SecretServiceVault vault(uniqueNamespace());
  EXPECT_EQ(vault.read(), std::nullopt);
  EXPECT_NO_THROW(vault.write(std::nullopt));

  vault.write("{\"first\":1}");
  vault.write("{\"second\":\"é\"}");
  EXPECT_EQ(itemsFound(vault), 1);
  EXPECT_EQ(vault.read(), "{\"second\":\"é\"}");
  EXPECT_EQ(run("secret-tool lookup service '" + vault.service() + "' account credentials"),
            "{\"second\":\"é\"}");

  vault.write(std::nullopt);
  EXPECT_EQ(itemsFound(vault), 0);
  EXPECT_EQ(vault.read(), std::nullopt);
  EXPECT_NO_THROW(vault.write(std::nullopt));
}

TEST(SecretServiceVault, VaultsOfOtherServicesAreApart) {
  REQUIRE_BUS("secret-service");
  SecretServiceVault first(uniqueNamespace() + ".a");
  SecretServiceVault second(uniqueNamespace() + ".b");
  first.write("one");
  EXPECT_EQ(second.read(), std::nullopt);
  second.write(std::nullopt);
  EXPECT_EQ(first.read(), "one");
}

TEST(SecretServiceVault, ItemsAddedBesideTheVaultsOwnBecomeOne) {
  REQUIRE_BUS("secret-service");
  SecretServiceVault vault(uniqueNamespace());
  vault.write("mine");
  // An item another program stored under the same attributes.
  // (An extra attribute, or the store would replace the vault's item.)
  run("printf other | secret-tool store --label=other service '" + vault.service() +
      "' account credentials origin other");
  EXPECT_EQ(itemsFound(vault), 2);
  vault.write("latest");
  EXPECT_EQ(itemsFound(vault), 1);
  EXPECT_EQ(vault.read(), "latest");
}

TEST(SecretServiceVault, DataThatIsNotTextIsStatusZero) {
  REQUIRE_BUS("secret-service");
  SecretServiceVault vault(uniqueNamespace());
  storeRaw(vault.service(), std::string("\xFF\xFE{", 3));
  EXPECT_EQ(statusOf([&] { vault.read(); }), VaultError::notText);
  vault.write("text again");
  EXPECT_EQ(vault.read(), "text again");
}

TEST(Locked, ALockedCollectionFailsAtOnceWithoutAPrompt) {
  REQUIRE_BUS("secret-service");
  SecretServiceVault vault(uniqueNamespace());
  SecretServiceVault empty(uniqueNamespace() + ".empty");
  vault.write("stored before the lock");
  lockDefaultCollectionChecked();

  PromptWatch watch;
  EXPECT_EQ(statusOf([&] { vault.read(); }), VaultError::locked);
  EXPECT_EQ(statusOf([&] { vault.write("new"); }), VaultError::locked);
  EXPECT_EQ(statusOf([&] { vault.write(std::nullopt); }), VaultError::locked);
  EXPECT_EQ(statusOf([&] { empty.write("new"); }), VaultError::locked);
  // On a disk that takes writes the lock is the user's: no disk is blamed.
  try {
    empty.write("new");
  } catch (const VaultError& error) {
    EXPECT_EQ(error.volume(), platform::files::WriteRefusal::none);
  }
  // Nothing to read or delete needs no unlocking.
  EXPECT_EQ(empty.read(), std::nullopt);
  EXPECT_NO_THROW(empty.write(std::nullopt));

  // The monitor sees the vault's calls, so it would have seen a prompt.
  EXPECT_GT(watch.calls(), 0);
  EXPECT_TRUE(watch.seen().empty()) << watch.seen().front();
  EXPECT_EQ(itemsFound(vault), 1);
}

TEST(NoSecretService, EveryCallFailsAtOnce) {
  REQUIRE_BUS("none");
  SecretServiceVault vault(uniqueNamespace());
  EXPECT_EQ(statusOf([&] { vault.read(); }), VaultError::noSecretService);
  EXPECT_EQ(statusOf([&] { vault.write("text"); }), VaultError::noSecretService);
  EXPECT_EQ(statusOf([&] { vault.write(std::nullopt); }), VaultError::noSecretService);
}

TEST(VaultError, StatusesAndTheirTexts) {
  const struct {
    int32_t status;
    const char* text;
  } cases[] = {
      {VaultError::notText, "Secret store error 0: the stored item is not text"},
      {VaultError::locked, "Secret store error -25308: the secret store is locked"},
      {VaultError::noDefaultCollection,
       "Secret store error -25307: the secret store has no default collection"},
      {VaultError::noSecretService, "Secret store error -25291: no secret service is available"},
      {VaultError::failure, "Secret store error -26276: the secret store failed"},
      {5, "Secret store error 5: unknown status"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(VaultError(c.status).what(), c.text);
    EXPECT_EQ(VaultError(c.status).status(), c.status);
  }
}

}  // namespace
}  // namespace account
