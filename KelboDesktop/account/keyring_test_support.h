// Locks the session keyring's default collection, as a user's screen lock or
// logout would, so that a test sees what the program does with a keyring it
// cannot read. The lock holds for the rest of the keyring's life: run such a
// test on a keyring of its own.
#pragma once

#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace testing_support {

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

}  // namespace testing_support
