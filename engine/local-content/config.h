// The settings of a library root, kept in its "config.json": the format
// version, the byte budget of the object store and the bounds of the natural
// idle pause. A plain value; every function here is pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "local-content/error.h"

namespace local_content::model {

struct Config {
  static constexpr uint32_t kVersion = 2;
  static constexpr uint64_t kMinBudget = 1073741824;   // 1 GiB
  static constexpr uint64_t kMaxBudget = 34359738368;  // 32 GiB
  static constexpr uint32_t kMaxIdleSeconds = 3600;
  // The size "config.json" may have.
  static constexpr uint64_t kFileLimit = 4096;

  uint32_t version = kVersion;
  uint64_t budget_bytes = 17179869184;  // 16 GiB
  bool budget_customized = false;
  uint32_t idle_min_seconds = 30;
  uint32_t idle_max_seconds = 60;

  // Reads the object form (keys in any order, unknown keys skipped, missing
  // keys defaulted) or the array form (at most five values in field order).
  // Errors are the JSON reader's texts; nothing is validated here.
  static Result<Config> read(std::string_view text);

  // "Unsupported settings" unless the version is current, the budget lies in
  // [kMinBudget, kMaxBudget] and 1 <= idle min <= idle max <= kMaxIdleSeconds.
  Result<void> validate() const;

  // Brings a version-1 configuration to the current version: a customised
  // budget stays so, the old 2 GiB default becomes the current default, and
  // any other budget is kept and counts as customised. Other versions are
  // left alone.
  void carry_over();

  // The file's text: one member per line, indented by two spaces, keys in
  // field order, no line feed after the closing brace.
  std::string write_pretty() const;

  bool operator==(const Config&) const = default;
};

}  // namespace local_content::model
