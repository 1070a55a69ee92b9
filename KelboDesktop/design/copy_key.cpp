/*
 * Builds two tables on first use, the key list by counting up from 0 and the name lookup from that
 * list; later calls only read them.
 */
#include "design/copy_key.h"

#include <unordered_map>

namespace design {

const std::array<CopyKey, kCopyKeyCount>& allCopyKeys() {
  static const std::array<CopyKey, kCopyKeyCount> keys = [] {
    std::array<CopyKey, kCopyKeyCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<CopyKey>(i);
    return all;
  }();
  return keys;
}

std::optional<CopyKey> copyKeyFromRaw(std::string_view raw) {
  static const std::unordered_map<std::string_view, CopyKey> byName = [] {
    std::unordered_map<std::string_view, CopyKey> names;
    // The map's views point into the string literals behind kCopyKeyNames, which live as long as
    // the program.
    for (CopyKey key : allCopyKeys()) names.emplace(rawValue(key), key);
    return names;
  }();
  const auto found = byName.find(raw);
  if (found == byName.end()) return std::nullopt;
  return found->second;
}

}  // namespace design
