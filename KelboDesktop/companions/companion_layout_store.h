// The application's layout store: one layout per account in the user
// defaults, as JSON data under "companion.layout.v1." followed by the
// account text unchanged, and the legacy claim marker, a text under
// "companion.layout.migrated". A layout is loaded and saved only when it is
// valid and its JSON is under kMaxLayoutBytes; anything else loads as none
// and is not written, silently, leaving the stored value as it was. A store
// without defaults (diagnostic runs) loads nothing, writes nothing and never
// claims. Shares the defaults it is given; GUI thread.
#pragma once

#include <memory>

#include "companions/companion_layout_storage.h"
#include "platform/settings/settings_file.h"

namespace companions {

class CompanionLayoutStore : public CompanionLayoutStorage {
 public:
  // Stored layouts are below this many JSON bytes.
  static constexpr size_t kMaxLayoutBytes = 262'144;
  static constexpr size_t kMaxPets = 128;
  static constexpr size_t kMaxEnabled = 3;
  static constexpr const char* kKeyPrefix = "companion.layout.v1.";
  static constexpr const char* kMigratedKey = "companion.layout.migrated";

  explicit CompanionLayoutStore(std::shared_ptr<platform::settings::SettingsFile> defaults);

  // At most 128 pets keyed by a decimal int64_t of at least 1 (an optional
  // sign, digits only), sizes finite within 180...480, placements finite;
  // at most 3 distinct enabled ids of at least 1.
  static bool valid(const CompanionLayout& layout);

  std::optional<CompanionLayout> load(std::string_view account) override;
  void save(const CompanionLayout& layout, std::string_view account) override;
  bool claimLegacy(std::string_view account) override;

 private:
  std::shared_ptr<platform::settings::SettingsFile> defaults_;
};

}  // namespace companions
