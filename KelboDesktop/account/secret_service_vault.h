// The credential vault of the program: one item in the default collection
// of the user's secret store (the freedesktop Secret Service, through
// libsecret), found by the attributes "service" (`<namespace>.<purpose>`)
// and "account" ("credentials"), so `secret-tool search service <service>
// account credentials` finds it. The value is the stored text as UTF-8.
//
// It never asks the user anything: a read searches without unlocking, a
// write or delete first checks that the collection is unlocked, and a
// locked item or collection, a missing default collection or a missing
// secret service is a VaultError with its status, at once (but see read()
// and write() for a collection missing because of its disk). There is no
// fallback to a file. Nothing found is nothing stored; data that is not
// UTF-8 text is status 0.
//
// Holds its service name and why the store last lacked a usable default
// collection; the calls block on D-Bus, so the holder makes them from its
// worker thread. Any thread, one call at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/credential_vault.h"

namespace account {

class SecretServiceVault final : public CredentialVault {
 public:
  static constexpr std::string_view kDefaultPurpose = "desktop-session.v2";
  static constexpr std::string_view kAccount = "credentials";
  // The item's label, as the user's keyring manager lists it.
  static constexpr std::string_view kLabel = "KELBO Desktop sign-in";

  explicit SecretServiceVault(std::string_view nameSpace,
                              std::string_view purpose = kDefaultPurpose);

  // The namespace, one full stop and the purpose, nothing trimmed.
  const std::string& service() const { return service_; }

  // The stored text. A default collection that is missing because the
  // store's disk refused it (below) holds nothing: none.
  std::optional<std::string> read() override;
  // A text replaces the one item (creating it when there is none); none
  // deletes it, which such a missing collection needs not. A store that
  // fails names the full or read-only disk of its files (the user's
  // keyring folder) when there is one. A default collection found missing
  // or locked on such a disk keeps naming it, after room returns too, until
  // a write succeeds or the store answers otherwise: the store does not
  // make or unlock it again by itself.
  void write(const std::optional<std::string>& text) override;

 private:
  struct CollectionRefusal {
    int32_t status = 0;
    platform::files::WriteRefusal refusal = platform::files::WriteRefusal::none;
  };

  std::optional<std::string> find() const;
  void change(const std::optional<std::string>& text);
  // The refusal of the disk behind a failed call's status; none when the
  // disk is not why.
  platform::files::WriteRefusal refusalBehind(int32_t status);

  std::string service_;
  CollectionRefusal collectionRefusal_;
};

}  // namespace account
