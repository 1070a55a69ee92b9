/*
 * Checks the settings value through its public functions: the exact text it writes, the forms and
 * errors of reading, the limits of validation and the upgrade from version 1. The tests are tables
 * of whole Config values compared with the defaulted equality, so a field that changes
 * unexpectedly fails a case even if the case is about another field.
 */
#include "local-content/config.h"

#include <gtest/gtest.h>

#include "local-content/files.h"
#include "local-content/library_test_support.h"

namespace local_content::model {
namespace {

using local_content::testing::kDefaultConfig;

// Fills the fields by position, so the arguments must follow the declaration order in Config.
Config make(uint32_t version, uint64_t budget, bool customized, uint32_t idle_min,
            uint32_t idle_max) {
  return Config{version, budget, customized, idle_min, idle_max};
}

TEST(Config, WritesTheDefaultFileByteForByte) {
  std::string text = Config{}.write_pretty();
  EXPECT_EQ(text, kDefaultConfig);
  // The length and digest pin the text independently of kDefaultConfig, so editing that constant
  // together with the writer still fails here.
  EXPECT_EQ(text.size(), 125u);
  EXPECT_EQ(files::digest(text),
            "d51e41d785b36cdce532ec40a8deda178ead11075fe51887a33d3d73db07a7bd");
  EXPECT_EQ(make(2, 34359738368, true, 1, 3600).write_pretty(),
            "{\n  \"version\": 2,\n  \"budgetBytes\": 34359738368,\n"
            "  \"budgetCustomized\": true,\n  \"idleMinSeconds\": 1,\n"
            "  \"idleMaxSeconds\": 3600\n}");
}

// On an error row only the message is compared; `expected` is then a mere placeholder.
struct ReadCase {
  const char* text;
  Config expected;
  const char* error;  // "" when the text reads
};

TEST(Config, ReadsObjectAndArrayForms) {
  const Config defaults;
  // Reading checks types and integer widths but no settings rules, so version 3, a budget of 5 and
  // the largest 64-bit budget all read. Short arrays keep the defaults for the rest: "[3]" sets
  // the version alone. One above a field's range, such as 4294967296 for a 32-bit version, is
  // already an error here. A repeated key is refused even when both values agree.
  const ReadCase cases[] = {
      {"{}", defaults, ""},
      {" {} \n", defaults, ""},
      {kDefaultConfig, defaults, ""},
      {R"({"idleMaxSeconds":90,"extra":[1,{"x":null}],"version":1,"budgetBytes":5,)"
       R"("budgetCustomized":true,"idleMinSeconds":2})",
       make(1, 5, true, 2, 90), ""},
      {"[]", defaults, ""},
      {"[3]", make(3, 17179869184, false, 30, 60), ""},
      {"[2,1073741824,true,1,3600]", make(2, 1073741824, true, 1, 3600), ""},
      {R"({"budgetBytes":18446744073709551615})", make(2, UINT64_MAX, false, 30, 60), ""},
      {"[2,1073741824,true,1,3600,0]", defaults,
       "invalid length 6, expected fewer elements in array at line 1 column 28"},
      {R"({"version":2,"version":2})", defaults, "duplicate field `version` at line 1 column 24"},
      {R"("config")", defaults,
       "invalid type: string \"config\", expected struct Config at line 1 column 8"},
      {"7", defaults, "invalid type: integer `7`, expected struct Config at line 1 column 1"},
      {"null", defaults, "invalid type: null, expected struct Config at line 1 column 4"},
      {R"({"version":4294967296})", defaults,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"budgetBytes":18446744073709551616})", defaults,
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 35"},
      {R"({"idleMinSeconds":-1})", defaults,
       "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"idleMinSeconds":1.5})", defaults,
       "invalid type: floating point `1.5`, expected u32 at line 1 column 21"},
      {R"({"budgetCustomized":1})", defaults,
       "invalid type: integer `1`, expected a boolean at line 1 column 21"},
      {R"({"version":null})", defaults, "invalid type: null, expected u32 at line 1 column 15"},
      {"{} {}", defaults, "trailing characters at line 1 column 4"},
      {"{", defaults, "EOF while parsing an object at line 1 column 1"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Config> read = Config::read(c.text);
    // An empty error text marks a row that must read successfully.
    if (*c.error == '\0') {
      ASSERT_TRUE(read.ok()) << read.error().message();
      EXPECT_EQ(*read, c.expected);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message(), c.error);
    }
  }
}

TEST(Config, ValidatesBudgetIdleBoundsAndVersion) {
  // Pairs of rows enclose each limit: 1073741824 bytes is the smallest valid budget and 1073741823
  // fails, 34359738368 is the largest and 34359738369 fails. Equal idle bounds are valid, but 61
  // to 60 is not. Each refused row departs from a valid configuration in a single respect.
  const struct {
    Config config;
    bool valid;
  } cases[] = {
      {Config{}, true},
      {make(2, 1073741824, false, 1, 1), true},
      {make(2, 34359738368, false, 3600, 3600), true},
      {make(2, 1073741823, false, 30, 60), false},
      {make(2, 34359738369, false, 30, 60), false},
      {make(2, 17179869184, false, 0, 60), false},
      {make(2, 17179869184, false, 30, 3601), false},
      {make(2, 17179869184, false, 61, 60), false},
      {make(1, 17179869184, false, 30, 60), false},
      {make(3, 17179869184, false, 30, 60), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.write_pretty());
    Result<void> checked = c.config.validate();
    EXPECT_EQ(checked.ok(), c.valid);
    if (!checked.ok()) {
      EXPECT_EQ(checked.error().message(), "Unsupported settings");
    }
  }
}

TEST(Config, CarriesVersionOneBudgetsOver) {
  // The same 2147483648 bytes gives three outcomes: replaced in version 1 when not customised,
  // kept in version 1 when customised, and untouched in versions 2 and 3. The idle bounds 5 and 9
  // show that the upgrade leaves the pause alone.
  const struct {
    Config before;
    Config after;
  } cases[] = {
      // The old default becomes the new default and stays the default.
      {make(1, 2147483648, false, 30, 60), make(2, 17179869184, false, 30, 60)},
      // Any other budget was chosen by the user.
      {make(1, 5368709120, false, 30, 60), make(2, 5368709120, true, 30, 60)},
      {make(1, 2147483648, true, 5, 9), make(2, 2147483648, true, 5, 9)},
      // Other versions are not touched.
      {make(2, 2147483648, false, 30, 60), make(2, 2147483648, false, 30, 60)},
      {make(3, 2147483648, false, 30, 60), make(3, 2147483648, false, 30, 60)},
  };
  for (const auto& c : cases) {
    Config config = c.before;
    config.carry_over();
    // The configuration before the upgrade is printed on failure, since `config` has already been
    // changed.
    EXPECT_EQ(config, c.after) << c.before.write_pretty();
  }
}

}  // namespace
}  // namespace local_content::model
