// Where the session credentials' stored text lives between launches: one
// optional text that a write replaces (none deletes it). The holder calls
// it from its worker thread, one call at a time; implementations may block.
//
// VaultError is what a failing store throws: a status from the table
// below, never the stored text. VolatileCredentialVault keeps the text in
// memory only, for tests of the holder; the program uses the secret store
// (secret_service_vault.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/files/write_probe.h"

namespace account {

class CredentialVault {
 public:
  virtual ~CredentialVault() = default;
  // The stored text, or none when nothing is stored.
  virtual std::optional<std::string> read() = 0;
  // A text replaces what is stored; none deletes it, and deleting nothing
  // is no error.
  virtual void write(const std::optional<std::string>& text) = 0;
};

class VaultError : public std::runtime_error {
 public:
  // The statuses, with the text each one shows.
  enum Status : int32_t {
    // The store answered, but the item's data is not UTF-8 text.
    notText = 0,
    // The item or its collection is locked; unlocking would need the user.
    locked = -25308,
    // The store has no default collection to keep the item in.
    noDefaultCollection = -25307,
    // No secret service answers on the session bus, or there is no bus.
    noSecretService = -25291,
    // Any other failure of the store.
    failure = -26276,
  };

  // `volume`: why the store could not keep a write, when the volume of its
  // files is known to be full or read-only.
  explicit VaultError(int32_t status,
                      platform::files::WriteRefusal volume = platform::files::WriteRefusal::none);

  int32_t status() const { return status_; }
  platform::files::WriteRefusal volume() const { return volume_; }
  // The text of a status of the table; "unknown status" for any other.
  static std::string_view describe(int32_t status);

 private:
  int32_t status_;
  platform::files::WriteRefusal volume_;
};

class VolatileCredentialVault final : public CredentialVault {
 public:
  std::optional<std::string> read() override;
  void write(const std::optional<std::string>& text) override;

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

}  // namespace account
