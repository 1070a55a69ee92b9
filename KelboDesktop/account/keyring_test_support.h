// The session keyring changed as its user would change it, so that a test
// sees what the program does with a keyring it cannot read or write.
#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace testing_support {

// Locks the default collection, as a user's screen lock or logout would. The
// lock holds for the rest of the keyring's life: run such a test on a
// keyring of its own.
inline void lockDefaultCollection() {
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  ASSERT_NE(secrets, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(
      secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  EXPECT_EQ(secret_service_lock_sync(secrets, objects, nullptr, nullptr, nullptr), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(secrets);
}

// Whether the keyring has a default collection at all.
inline bool hasDefaultCollection() {
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  EXPECT_NE(secrets, nullptr);
  if (secrets == nullptr) return false;
  SecretCollection* collection = secret_collection_for_alias_sync(
      secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
  if (collection != nullptr) g_object_unref(collection);
  g_object_unref(secrets);
  return collection != nullptr;
}

// Makes a default collection for a keyring that has none, as the keyring
// does when its user gives it the password of a new one. It asks for that
// when a program stores into the missing collection, which the program's
// vault never does; this speaks for the user through the keyring's own
// call for it, which asks nothing.
inline void createDefaultCollection() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  const auto call = [bus](const char* interface, const char* method, GVariant* arguments,
                          const char* replyType) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface, method, arguments,
        replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        &error);
    EXPECT_NE(reply, nullptr) << method << ": " << (error ? error->message : "");
    if (error != nullptr) g_error_free(error);
    return reply;
  };
  // The password travels in a plain session of this connection.
  GVariant* opened = call("org.freedesktop.Secret.Service", "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
  if (opened != nullptr) {
    GVariant* output = nullptr;
    const char* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("Login"));
    static constexpr char kPassword[] = "kelbo-test";
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, sizeof kPassword - 1, 1),
        "text/plain");
    GVariant* created = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                             "CreateWithMasterPassword",
                             g_variant_new("(a{sv}@(oayays))", &properties, secret), "(o)");
    if (created != nullptr) {
      const char* collection = nullptr;
      g_variant_get(created, "(&o)", &collection);
      GVariant* aliased = call("org.freedesktop.Secret.Service", "SetAlias",
                               g_variant_new("(so)", "default", collection), nullptr);
      if (aliased != nullptr) g_variant_unref(aliased);
      g_variant_unref(created);
    }
    g_variant_unref(output);
    g_variant_unref(opened);
  }
  g_object_unref(bus);
}

}  // namespace testing_support
