/*
 * Reads, checks, upgrades and writes the settings text. The steps are separate: read() accepts any
 * values of the right types, carry_over() lifts version 1 to the current version, and validate()
 * refuses every other version, so an old file must be carried over before it is validated.
 */
#include "local-content/config.h"

#include <array>

#include "support/json.h"
#include "support/json_fields.h"

namespace local_content::model {
namespace {

namespace json = support::json;

// The position matters: read_record() and write_pretty() address these names by index, and the
// array form follows the same order.
constexpr std::array<std::string_view, 5> kFields = {"version", "budgetBytes", "budgetCustomized",
                                                     "idleMinSeconds", "idleMaxSeconds"};
constexpr json::RecordShape kShape{"Config", kFields, json::UnknownKeys::Skip};

constexpr uint64_t kOldDefaultBudget = 2147483648;  // 2 GiB, the version-1 default

json::Result<Config> read_record(std::string_view text) {
  KELBO_ASSIGN_OR_RETURN(json::Value value, json::parse(text));
  KELBO_ASSIGN_OR_RETURN(json::Record record, json::Record::open(value, kShape));
  // Starts from the defaults, which absent keys leave in place. A text without "version" therefore
  // counts as current and is not carried over.
  Config config;
  KELBO_TRY(read_field(record, 0, config.version, json::read_u32));
  KELBO_TRY(read_field(record, 1, config.budget_bytes, json::read_u64));
  KELBO_TRY(read_field(record, 2, config.budget_customized, json::read_bool));
  KELBO_TRY(read_field(record, 3, config.idle_min_seconds, json::read_u32));
  KELBO_TRY(read_field(record, 4, config.idle_max_seconds, json::read_u32));
  return config;
}

}  // namespace

Result<Config> Config::read(std::string_view text) { return lift(read_record(text)); }

Result<void> Config::validate() const {
  // The upper limit is tested on the maximum alone; the minimum cannot exceed the maximum, so it
  // is bounded too.
  bool valid = version == kVersion && budget_bytes >= kMinBudget && budget_bytes <= kMaxBudget &&
               idle_min_seconds >= 1 && idle_min_seconds <= idle_max_seconds &&
               idle_max_seconds <= kMaxIdleSeconds;
  if (!valid) return support::fail(Error("Unsupported settings"));
  return {};
}

void Config::carry_over() {
  if (version != 1) return;
  if (!budget_customized) {
    if (budget_bytes == kOldDefaultBudget) {
      budget_bytes = Config{}.budget_bytes;
    } else {
      // Marking a kept budget, say 5 GiB, records that it is not the default.
      budget_customized = true;
    }
  }
  version = kVersion;
}

std::string Config::write_pretty() const {
  // Values are inserted unescaped, which suffices for numbers and booleans.
  auto member = [](std::string_view key, const std::string& value) {
    return "  \"" + std::string(key) + "\": " + value;
  };
  return "{\n" + member(kFields[0], std::to_string(version)) + ",\n" +
         member(kFields[1], std::to_string(budget_bytes)) + ",\n" +
         member(kFields[2], budget_customized ? "true" : "false") + ",\n" +
         member(kFields[3], std::to_string(idle_min_seconds)) + ",\n" +
         member(kFields[4], std::to_string(idle_max_seconds)) + "\n}";
}

}  // namespace local_content::model
