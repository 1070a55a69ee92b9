// The top-level dictionary of a property-list file in its XML form, as the
// bundle's "Info.plist" uses it. Values keep their type: only a <string> is
// a string, so a build number stored as <integer> reads as no string.
// A value record; reading touches nothing but the file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::resources {

class PropertyList {
 public:
  // Larger files are refused unread.
  static constexpr size_t kMaxBytes = 1 << 20;

  // An empty list when the file is missing, unreadable, too large, or not a
  // property list whose top is a dictionary.
  static PropertyList read(const std::filesystem::path& file);
  static PropertyList parse(std::string_view xml);

  // The value of `key` when it is a string.
  std::optional<std::string> string(std::string_view key) const;

 private:
  // Only the string values of the top-level dictionary.
  std::map<std::string, std::string, std::less<>> strings_;
};

}  // namespace platform::resources
