// ClientContext::installationID, kept apart from the context's Qt-free
// library because the settings file it reads is QSettings.
#include "platform/settings/settings_file.h"
#include "platform/uuid/uuid.h"
#include "request-records/client_context.h"

namespace account {

namespace {

constexpr std::string_view kInstallationIDKey = "infrastructure.installation-id.v1";

}  // namespace

std::string ClientContext::installationID(
    const std::shared_ptr<platform::settings::SettingsFile>& defaults) {
  if (defaults) {
    // A valid id is returned as stored, in its own letter case.
    std::optional<std::string> stored = defaults->text(kInstallationIDKey);
    if (stored && platform::UUID::isCanonicalText(*stored)) return std::move(*stored);
  }
  std::string made = platform::UUID::random().uppercaseText();
  // An unwritable store still yields an id for this launch.
  if (defaults) defaults->setText(kInstallationIDKey, made);
  return made;
}

}  // namespace account
