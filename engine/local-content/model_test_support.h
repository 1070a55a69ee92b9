// Fixtures of the catalog and descriptor tests, and a way to make a fixture
// faulty in exactly one place.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "build_paths.h"
#include "support/json.h"

namespace local_content::model::testing {

inline std::string fixture(std::string_view name) {
  std::ifstream in(std::string(KELBO_TESTDATA) + "/testdata/" + std::string(name),
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// `json` with the value at `path` (object keys, or indices into arrays)
// replaced by the JSON text `replacement`, added when the key is missing, or
// removed when `replacement` is none. Repeated keys are all replaced.
inline std::string edited(std::string_view json, const std::vector<std::string>& path,
                          std::optional<std::string_view> replacement) {
  support::json::Result<support::json::Value> root = support::json::parse(json);
  EXPECT_TRUE(root.ok());
  support::json::Value* at = &*root;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (at->is_array()) {
      at = &at->items().at(std::stoul(path[i]));
    } else {
      at = const_cast<support::json::Value*>(at->find(path[i]));
      EXPECT_NE(at, nullptr) << path[i];
    }
  }
  const std::string& last = path.back();
  std::optional<support::json::Value> value;
  if (replacement) value = *support::json::parse(*replacement);
  if (at->is_array()) {
    auto& items = at->items();
    const size_t index = std::stoul(last);
    if (!value) {
      items.erase(items.begin() + index);
    } else if (index < items.size()) {
      items[index] = *value;
    } else {
      items.push_back(*value);
    }
    return support::json::write(*root);
  }
  auto& members = at->members();
  if (!value) {
    std::erase_if(members, [&](const support::json::Member& m) { return m.first == last; });
    return support::json::write(*root);
  }
  bool found = false;
  for (auto& [key, member] : members) {
    if (key == last) {
      member = *value;
      found = true;
    }
  }
  if (!found) members.emplace_back(last, *value);
  return support::json::write(*root);
}

}  // namespace local_content::model::testing
