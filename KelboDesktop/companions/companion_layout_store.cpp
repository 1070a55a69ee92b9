/*
 * Guards the stored layouts with the same checks in both directions. Saving validates, encodes,
 * measures and then writes; loading reads, measures, decodes and then validates, and a failure at
 * any of these steps ends quietly with no layout or no write. The legacy claim is separate from
 * the layouts and rests on a single marker shared by all accounts.
 */
#include "companions/companion_layout_store.h"

#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

#include "pet-settings/desktop_pet_size.h"

namespace companions {

namespace {

std::string keyOf(std::string_view account) {
  return CompanionLayoutStore::kKeyPrefix + std::string(account);
}

// An optional sign, then digits only, within int64_t, at least 1.
bool isPetKey(std::string_view key) {
  const bool negative = !key.empty() && key.front() == '-';
  if (!key.empty() && (key.front() == '+' || negative)) key.remove_prefix(1);
  // Refusing the minus sign here also turns away "-0".
  if (key.empty() || negative) return false;
  for (const char c : key) {
    if (c < '0' || c > '9') return false;
  }
  // from_chars accepts no plus sign, which is why it was stripped above. Digits alone can still
  // overflow: "9223372036854775808" is one past the int64_t maximum and comes back with an error.
  int64_t value = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
  return error == std::errc() && end == key.data() + key.size() && value >= 1;
}

bool validEntry(const SavedPreferences& entry) {
  // NaN compares false with both bounds and would pass them, so finiteness is tested separately.
  if (!std::isfinite(entry.size) || entry.size < pet_settings::DesktopPetSize::minimum ||
      entry.size > pet_settings::DesktopPetSize::maximum) {
    return false;
  }
  return !entry.placement ||
         (std::isfinite(entry.placement->x) && std::isfinite(entry.placement->y));
}

bool validEnabled(const std::vector<int64_t>& enabled) {
  if (enabled.size() > CompanionLayoutStore::kMaxEnabled) return false;
  std::set<int64_t> seen;
  for (const int64_t id : enabled) {
    // insert() reports false in second when the id was already there, which catches duplicates
    // such as {2, 2}.
    if (id < 1 || !seen.insert(id).second) return false;
  }
  return true;
}

}  // namespace

CompanionLayoutStore::CompanionLayoutStore(
    std::shared_ptr<platform::settings::SettingsFile> defaults)
    : defaults_(std::move(defaults)) {}

bool CompanionLayoutStore::valid(const CompanionLayout& layout) {
  if (layout.pets.size() > kMaxPets || !validEnabled(layout.enabled)) return false;
  for (const auto& [key, entry] : layout.pets) {
    if (!isPetKey(key) || !validEntry(entry)) return false;
  }
  return true;
}

std::optional<CompanionLayout> CompanionLayoutStore::load(std::string_view account) {
  if (!defaults_) return std::nullopt;
  std::optional<std::string> data;
  try {
    data = defaults_->data(keyOf(account));
  } catch (const std::invalid_argument&) {
    return std::nullopt;  // an account text no key can hold
  }
  // The size is checked before decoding, so oversized data is never parsed.
  if (!data || data->size() >= kMaxLayoutBytes) return std::nullopt;
  try {
    CompanionLayout layout = CompanionLayout::decode(*data);
    if (valid(layout)) return layout;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void CompanionLayoutStore::save(const CompanionLayout& layout, std::string_view account) {
  if (!valid(layout)) return;
  std::string data;
  try {
    data = layout.encode().dump();
  } catch (const std::exception&) {
    return;
  }
  // The same bound as in load(), so a layout that load() would refuse for its size is not written.
  if (data.size() >= kMaxLayoutBytes || !defaults_) return;
  try {
    defaults_->setData(keyOf(account), data);
  } catch (const std::invalid_argument&) {
  }
}

bool CompanionLayoutStore::claimLegacy(std::string_view account) {
  // Any recorded text blocks the claim, whichever account it names, so a second account cannot
  // claim either.
  if (!defaults_ || defaults_->text(kMigratedKey)) return false;
  defaults_->setText(kMigratedKey, account);
  return true;
}

}  // namespace companions
