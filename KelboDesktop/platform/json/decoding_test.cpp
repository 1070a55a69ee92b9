/*
 * Checks the JSON reader from text to record: nesting and syntax in parse(), integer ranges in
 * decode(), then whole records with absent, null, unknown or mistyped members and the exact error
 * texts. Record carries both decode() and encode(), so the last test can also pin down what the
 * encoder writes.
 */
#include "platform/json/decoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/json/encoding.h"

namespace platform::json {
namespace {

// Balanced brackets, so only the depth can make the text fail: nested(2) is "[[]]".
std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonParse, AcceptsNestingUpToTheLimitAndRefusesDeeperWithoutRecursing) {
  EXPECT_NO_THROW(parse(nested(kMaxDepth)));
  // The limit is inclusive: 128 levels pass and 129 do not.
  EXPECT_THROW(parse(nested(kMaxDepth + 1)), ParseError);
  // Far beyond what a recursive reader or nlohmann's own tree could take.
  EXPECT_THROW(parse(std::string(1000000, '[')), ParseError);
  // The second brace stands where a key must, so this text ends as a syntax error at depth one,
  // before the limit matters.
  EXPECT_THROW(parse(std::string(500000, '{')), ParseError);
}

TEST(JsonParse, RefusesTextThatIsNotExactlyOneJsonValue) {
  // In turn: no value, an unclosed object, two values, a trailing comma in an array and in an
  // object, a byte that is not UTF-8, and a cut-off literal.
  for (const char* text : {"", "{", "{} {}", "[1,]", "{\"a\":1,}", "\"\xff\"", "nul"}) {
    EXPECT_THROW(parse(text), ParseError) << text;
  }
  EXPECT_EQ(parse(" \n{\"a\":[1]}\t").dump(), "{\"a\":[1]}");
}

TEST(JsonParse, TakesOnlyObjectsAndArraysAtTheTopWhenAskedTo) {
  for (const char* text : {"1", "\"a\"", "null", "true"}) {
    // Scalars are valid JSON, so only parseContainer() refuses them.
    EXPECT_NO_THROW(parse(text)) << text;
    EXPECT_THROW(parseContainer(text), ParseError) << text;
  }
  EXPECT_NO_THROW(parseContainer("[]"));
  EXPECT_NO_THROW(parseContainer("{}"));
}

TEST(JsonDecode, ReadsIntegersBuiltInCodeWhateverTheirSignedness) {
  // The parser would hold 3 as unsigned; built from int64_t it is held as signed and takes the
  // decoder's other branch.
  EXPECT_EQ(decode<uint64_t>(Json(int64_t{3})), 3u);
  EXPECT_THROW(decode<uint64_t>(Json(int64_t{-3})), DecodingError);
  EXPECT_EQ(decode<int64_t>(Json(uint64_t{3})), 3);
  // Must be refused and not wrap round to -1.
  EXPECT_THROW(decode<int64_t>(Json(UINT64_MAX)), DecodingError);
}

TEST(JsonDecode, ReadsIntegersOnlyFromIntegerTokensWithinTheirType) {
  struct Case {
    const char* text;
    // An empty optional means that decoding to this type must throw.
    std::optional<int64_t> asSigned;
    std::optional<uint64_t> asUnsigned;
  };
  // The rows sit on the edges of both types. One past the unsigned maximum is parsed as a float
  // and so is no integer at all, like 3.0 and 1e3 although their values are whole; "-0" is held as
  // signed and still reads as unsigned 0.
  const Case cases[] = {
      {"0", 0, 0u},
      {"-0", 0, 0u},
      {"9223372036854775807", INT64_MAX, 9223372036854775807u},
      {"9223372036854775808", std::nullopt, 9223372036854775808u},
      {"18446744073709551615", std::nullopt, UINT64_MAX},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"-1", -1, std::nullopt},
      {"3.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"\"3\"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Json value = parse(c.text);
    if (c.asSigned) {
      EXPECT_EQ(decode<int64_t>(value), *c.asSigned) << c.text;
    } else {
      EXPECT_THROW(decode<int64_t>(value), DecodingError) << c.text;
    }
    if (c.asUnsigned) {
      EXPECT_EQ(decode<uint64_t>(value), *c.asUnsigned) << c.text;
    } else {
      EXPECT_THROW(decode<uint64_t>(value), DecodingError) << c.text;
    }
  }
}

struct Record {
  std::string name;
  std::optional<int64_t> size;
  std::set<int64_t> ids;

  static Record decode(const Decoder& in) {
    // Braces evaluate left to right, so the first failing member in this order is the one
    // reported.
    return {in.required<std::string>("name"), in.optional<int64_t>("size"),
            in.required<std::set<int64_t>>("ids")};
  }
  Json encode() const {
    return Encoder().set("name", name).set("size", size).set("ids", ids).take();
  }
  bool operator==(const Record&) const = default;
};

TEST(JsonDecode, TreatsMissingAndNullAlikeAndIgnoresUnknownKeys) {
  const Record bare{"a", std::nullopt, {3, 5}};
  // The repeated 3 collapses in the set, and the order of the ids does not matter in the next line
  // either.
  EXPECT_EQ(decodeText<Record>(R"({"name":"a","ids":[3,3,5]})"), bare);
  EXPECT_EQ(decodeText<Record>(R"({"name":"a","size":null,"ids":[5,3],"other":{}})"), bare);
  EXPECT_EQ(decodeText<Record>(R"({"name":"a","size":2,"ids":[]})").size, 2);

  struct Failure {
    const char* text;
    const char* error;
  };
  const Failure failures[] = {
      {R"({"ids":[]})", "Missing value for key \"name\""},
      {R"({"name":null,"ids":[]})", "Missing value for key \"name\""},
      {R"({"name":"a","size":"2","ids":[]})", "Expected an integer for \"size\""},
      {R"({"name":"a","ids":[1,"2"]})", "Expected an integer for \"ids[1]\""},
      {R"([])", "Expected an object at the top level"},
  };
  for (const Failure& f : failures) {
    try {
      decodeText<Record>(f.text);
      // Reached only when nothing was thrown; an exception of another type passes the handler and
      // fails the test as well.
      ADD_FAILURE() << f.text << " decoded";
    } catch (const DecodingError& error) {
      EXPECT_STREQ(error.what(), f.error);
    }
  }
}

TEST(JsonEncode, LeavesAbsentOptionalsOut) {
  // The keys come out sorted, "ids" before "name", whatever order encode() set them in.
  EXPECT_EQ(Record({"a", std::nullopt, {}}).encode().dump(), R"({"ids":[],"name":"a"})");
  // A size of 0 is present and is written; only an empty optional leaves its key out.
  EXPECT_EQ(Record({"a", 0, {2, 1}}).encode().dump(), R"({"ids":[1,2],"name":"a","size":0})");
}

}  // namespace
}  // namespace platform::json
