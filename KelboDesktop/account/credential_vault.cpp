/*
 * Turns a vault status into the error text users see and keeps the in-memory vault. A VaultError
 * builds its whole message when constructed, from the status table and the state of the disk.
 */
#include "account/credential_vault.h"

#include <array>
#include <utility>

namespace account {
namespace {

struct StatusText {
  int32_t status;
  std::string_view text;
};

// Each Status needs a row here; without one, describe() falls back to "unknown status".
constexpr std::array<StatusText, 5> kStatusTexts = {{
    {VaultError::notText, "the stored item is not text"},
    {VaultError::locked, "the secret store is locked"},
    {VaultError::noDefaultCollection, "the secret store has no default collection"},
    {VaultError::noSecretService, "no secret service is available"},
    {VaultError::failure, "the secret store failed"},
}};

std::string message(int32_t status, platform::files::WriteRefusal volume) {
  using platform::files::WriteRefusal;
  const std::string_view cause = volume == WriteRefusal::full       ? " (its disk is full)"
                                 : volume == WriteRefusal::readOnly ? " (its disk is read-only)"
                                                                    : "";
  // For locked with a full disk: "Secret store error -25308: the secret store is locked (its disk
  // is full)".
  return "Secret store error " + std::to_string(status) + ": " +
         std::string(VaultError::describe(status)) + std::string(cause);
}

}  // namespace

VaultError::VaultError(int32_t status, platform::files::WriteRefusal volume)
    : std::runtime_error(message(status, volume)), status_(status), volume_(volume) {}

std::string_view VaultError::describe(int32_t status) {
  for (const auto& entry : kStatusTexts) {
    if (entry.status == status) return entry.text;
  }
  return "unknown status";
}

std::optional<std::string> VolatileCredentialVault::read() {
  // The copy is made before the lock is released, so a concurrent write() cannot tear it.
  std::lock_guard lock(mutex_);
  return text_;
}

void VolatileCredentialVault::write(const std::optional<std::string>& text) {
  std::lock_guard lock(mutex_);
  text_ = text;
}

}  // namespace account
