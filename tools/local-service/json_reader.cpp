/*
 * Reads JSON values as checked C++ types and turns each mismatch into a ConfigurationError that
 * names the file and path. A caller parses the file, wraps an object in an ObjectReader and asks
 * for its keys; JsonPlace grows by one step for each level down. The reader collects the keys
 * asked for, so finish() has to come after the last read.
 */
#include "json_reader.h"

#include <filesystem>
#include <fstream>

#include "local_service.h"

namespace local_service {

namespace {

// optionalArray() returns a reference, so the empty answer needs an object that outlives the call.
const nlohmann::json kEmptyArray = nlohmann::json::array();

}  // namespace

JsonPlace::JsonPlace(std::string file, std::string path)
    : file_(std::move(file)), path_(std::move(path)) {}

JsonPlace JsonPlace::key(const std::string& name) const {
  // At the root there is no dot: "accounts" stays "accounts", while "uid" below "accounts[1]"
  // gives "accounts[1].uid".
  return JsonPlace(file_, path_.empty() ? name : path_ + "." + name);
}

JsonPlace JsonPlace::index(size_t position) const {
  return JsonPlace(file_, path_ + "[" + std::to_string(position) + "]");
}

void JsonPlace::fail(const std::string& problem) const {
  throw ConfigurationError(file_ + ": " + (path_.empty() ? "" : path_ + ": ") + problem);
}

nlohmann::json readJsonFile(const std::string& file, size_t maxBytes) {
  JsonPlace place(file);
  std::error_code error;
  // The error code overload keeps a missing file from throwing a filesystem error. The size is
  // checked before any memory is reserved for the text.
  auto size = std::filesystem::file_size(file, error);
  if (error) place.fail("cannot be read");
  if (size > maxBytes) place.fail("larger than " + std::to_string(maxBytes) + " bytes");
  std::ifstream in(file, std::ios::binary);
  std::string text(size, '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(size))) place.fail("cannot be read");
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& parseError) {
    place.fail(std::string("not valid JSON (byte ") + std::to_string(parseError.byte) + ")");
  }
}

std::string expectString(const nlohmann::json& value, const JsonPlace& place) {
  if (!value.is_string()) place.fail("expected a string");
  return value.get<std::string>();
}

int64_t expectInteger(const nlohmann::json& value, const JsonPlace& place, int64_t min,
                      int64_t max) {
  if (!value.is_number_integer()) place.fail("expected an integer");
  // A value above INT64_MAX would wrap when read as signed: 2^63 would turn negative and could
  // pass a range with a negative minimum.
  if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)) {
    place.fail("out of range");
  }
  auto number = value.get<int64_t>();
  if (number < min || number > max) {
    place.fail("expected " + std::to_string(min) + " to " + std::to_string(max));
  }
  return number;
}

// Holds a reference to `value`, so the parsed document must outlive the reader.
ObjectReader::ObjectReader(const nlohmann::json& value, JsonPlace place)
    : value_(value), place_(std::move(place)) {
  if (!value_.is_object()) place_.fail("expected an object");
}

bool ObjectReader::has(const std::string& key) const { return value_.contains(key); }

const nlohmann::json& ObjectReader::member(const std::string& key) {
  known_.insert(key);
  auto found = value_.find(key);
  if (found == value_.end()) place_.key(key).fail("missing");
  return *found;
}

JsonPlace ObjectReader::placeOf(const std::string& key) const { return place_.key(key); }

std::string ObjectReader::string(const std::string& key) {
  return expectString(member(key), placeOf(key));
}

std::optional<std::string> ObjectReader::optionalString(const std::string& key) {
  known_.insert(key);
  // A key that is present with null is not absent: it goes on to the typed read, which refuses it.
  if (!has(key)) return std::nullopt;
  return string(key);
}

int64_t ObjectReader::integer(const std::string& key, int64_t min, int64_t max) {
  return expectInteger(member(key), placeOf(key), min, max);
}

std::optional<int64_t> ObjectReader::optionalInteger(const std::string& key, int64_t min,
                                                     int64_t max) {
  known_.insert(key);
  if (!has(key)) return std::nullopt;
  return integer(key, min, max);
}

std::optional<bool> ObjectReader::optionalBoolean(const std::string& key) {
  known_.insert(key);
  if (!has(key)) return std::nullopt;
  const auto& value = member(key);
  if (!value.is_boolean()) placeOf(key).fail("expected true or false");
  return value.get<bool>();
}

const nlohmann::json& ObjectReader::optionalArray(const std::string& key) {
  known_.insert(key);
  if (!has(key)) return kEmptyArray;
  const auto& value = member(key);
  if (!value.is_array()) placeOf(key).fail("expected an array");
  return value;
}

// Covers this object's own keys; a nested object needs its own reader and its own finish().
void ObjectReader::finish() const {
  for (const auto& [key, value] : value_.items()) {
    if (!known_.contains(key)) place_.key(key).fail("unknown key");
  }
}

}  // namespace local_service
