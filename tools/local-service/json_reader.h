// Reads the service's own JSON files (the world, the script) with errors
// that name the file and the JSON path of the offending value, and refuses
// keys it was not asked about. A reader is used on one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace local_service {

// Where a value sits: the file and a path such as "accounts[1].uid".
class JsonPlace {
 public:
  JsonPlace(std::string file, std::string path = {});
  JsonPlace key(const std::string& name) const;
  JsonPlace index(size_t position) const;
  // Throws ConfigurationError "<file>: <path>: <problem>".
  [[noreturn]] void fail(const std::string& problem) const;

 private:
  std::string file_;
  std::string path_;
};

// Reads and parses a JSON file of at most `maxBytes`.
nlohmann::json readJsonFile(const std::string& file, size_t maxBytes);

// Typed reads of one JSON object; finish() refuses every key not read.
class ObjectReader {
 public:
  ObjectReader(const nlohmann::json& value, JsonPlace place);

  bool has(const std::string& key) const;
  // The member's value and its place; marks the key as known.
  const nlohmann::json& member(const std::string& key);
  JsonPlace placeOf(const std::string& key) const;

  std::string string(const std::string& key);
  std::optional<std::string> optionalString(const std::string& key);
  int64_t integer(const std::string& key, int64_t min, int64_t max);
  std::optional<int64_t> optionalInteger(const std::string& key, int64_t min, int64_t max);
  std::optional<bool> optionalBoolean(const std::string& key);
  // An array member (absent: empty); each element with its place.
  const nlohmann::json& optionalArray(const std::string& key);

  void finish() const;

 private:
  const nlohmann::json& value_;
  JsonPlace place_;
  std::set<std::string> known_;
};

// Each element of an array member (absent: none) read by `read(value, place)`.
template <typename Item, typename Read>
std::vector<Item> readList(ObjectReader& reader, const std::string& key, Read read) {
  const auto& list = reader.optionalArray(key);
  std::vector<Item> items;
  for (size_t i = 0; i < list.size(); ++i)
    items.push_back(read(list[i], reader.placeOf(key).index(i)));
  return items;
}

std::string expectString(const nlohmann::json& value, const JsonPlace& place);
int64_t expectInteger(const nlohmann::json& value, const JsonPlace& place, int64_t min,
                      int64_t max);

}  // namespace local_service
