// Where the workspace keeps one layout per account between launches, and
// the one-time claim on the single-pet preferences of earlier versions.
// Nothing here throws or reports: a layout that cannot be read loads as
// none, one that cannot be stored is not. The account is the account id
// text exactly as the workspace has it. GUI thread.
#pragma once

#include <optional>
#include <string_view>

#include "companions/companion_layout.h"

namespace companions {

class CompanionLayoutStorage {
 public:
  virtual ~CompanionLayoutStorage() = default;
  virtual std::optional<CompanionLayout> load(std::string_view account) = 0;
  virtual void save(const CompanionLayout& layout, std::string_view account) = 0;
  // True for exactly one call per store, which records `account`.
  virtual bool claimLegacy(std::string_view account) = 0;
};

}  // namespace companions
